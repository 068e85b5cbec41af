/*
 * Checks how FFprobe is called and how its output becomes the answers about a video. The parsing
 * tests feed text straight to parse_frame_rate and parse_probe_output, and expect a value that is
 * absent or malformed to come out empty. The process tests go through probe_video or the lower
 * run_probe, with fakes picked by program name, and cover failed starts, exit status, time limit
 * and stop flag. The last tests use real children: a shell, and FFprobe on generated clips.
 */
#include "extract/probe.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "extract/tone_map.h"
#include "support/fake_process.h"
#include "support/media.h"
#include "support/temp_dir.h"

namespace vidrane {
namespace {

// Serves the frame rate and duration tables alike; an `expected` of nullopt means that the text
// must give no value.
struct ProbeOutputCase {
    std::string output;
    std::optional<double> expected;
};

// Whitespace is accepted at both ends and around the slash, and each part may have a decimal point
// or an exponent. The result must be finite and above zero: "25/0", "0/1", "-25/1" and "inf" all
// give nothing, as do an empty side and a second slash.
TEST(ParseFrameRate, FractionsAndPlainNumbers) {
    const std::vector<ProbeOutputCase> cases = {
        {"30000/1001", 29.97002997002997},
        {"25/1", 25.0},
        {"24000/1001\n", 23.976023976023978},
        {"\r\n  60/1 \r\n", 60.0},
        {"25", 25.0},
        {"29.97", 29.97},
        {" 30000 / 1001 ", 29.97002997002997},
        {"50/2", 25.0},
        {"2.5e1/1", 25.0},
        {"0/0", std::nullopt},
        {"25/0", std::nullopt},
        {"25/-0", std::nullopt},
        {"0/1", std::nullopt},
        {"0", std::nullopt},
        {"-25/1", std::nullopt},
        {"25/-1", std::nullopt},
        {"-25", std::nullopt},
        {"", std::nullopt},
        {" \n ", std::nullopt},
        {"30000/1001/2", std::nullopt},
        {"/1001", std::nullopt},
        {"25/", std::nullopt},
        {"N/A", std::nullopt},
        {"inf", std::nullopt},
        {"nan/1", std::nullopt},
    };
    for (const ProbeOutputCase& c : cases) {
        // The brackets make leading and trailing whitespace visible in a failure message.
        SCOPED_TRACE("output: [" + c.output + "]");
        // Compares the doubles exactly, with no tolerance, so 30000/1001 has to be the quotient
        // itself and not a rounded 29.97.
        EXPECT_EQ(parse_frame_rate(c.output), c.expected);
    }
}

// Only an array under the top-level "streams" is read, and the rate must be a string there: the
// number 25 gives nothing, although the text "25" is fine for parse_frame_rate. An empty "streams"
// does not fall back to the program's copy.
TEST(ParseProbeOutput, FrameRateOfTheFirstVideoStream) {
    const std::vector<ProbeOutputCase> cases = {
        {R"({"streams": [{"r_frame_rate": "30000/1001"}], "format": {"duration": "2.0"}})",
         29.97002997002997},
        // A transport stream lists its stream again under its program; the stream itself counts.
        {R"({"programs": [{"streams": [{"r_frame_rate": "50/1"}]}], "streams": [{"r_frame_rate": "25/1"}]})",
         25.0},
        {R"({"programs": [{"streams": [{"r_frame_rate": "25/1"}]}], "streams": []})", std::nullopt},
        {R"({"streams": [{"r_frame_rate": "0/0"}]})", std::nullopt},
        {R"({"streams": [{"r_frame_rate": 25}]})", std::nullopt},
        {R"({"streams": [{}]})", std::nullopt},
        {R"({"streams": [25]})", std::nullopt},
        {R"({"streams": {"r_frame_rate": "25/1"}})", std::nullopt},
        {"25/1", std::nullopt},
        {"", std::nullopt},
    };
    for (const ProbeOutputCase& c : cases) {
        SCOPED_TRACE("output: " + c.output);
        EXPECT_EQ(parse_probe_output(c.output).fps, c.expected);
    }
}

// A duration may be a JSON number or a string holding one, and it must be above zero. It is taken
// from "format" alone, so a stream's own duration does not stand in for it. Text that is not one
// complete JSON value gives nothing, even when the duration itself is readable, as with the
// missing brace or the trailing word.
TEST(ParseProbeOutput, DurationJsonVariants) {
    const std::vector<ProbeOutputCase> cases = {
        {R"({"format": {"duration": "12.345000"}})", 12.345},
        {R"({"format": {"filename": "a.mp4", "duration": " 7.5 "}})", 7.5},
        {R"({"format": {"duration": 3.25}})", 3.25},
        {R"({"format": {"duration": 8}})", 8.0},
        {R"({"programs": [], "format": {"duration": "1e2"}})", 100.0},
        {R"({"format": {"duration": "0.000000"}})", std::nullopt},
        {R"({"format": {"duration": 0}})", std::nullopt},
        {R"({"format": {"duration": "-3.0"}})", std::nullopt},
        {R"({"format": {"duration": -3.0}})", std::nullopt},
        {R"({"format": {"duration": "N/A"}})", std::nullopt},
        {R"({"format": {"duration": "nan"}})", std::nullopt},
        {R"({"format": {"duration": ""}})", std::nullopt},
        {R"({"format": {"duration": null}})", std::nullopt},
        {R"({"format": {"duration": true}})", std::nullopt},
        {R"({"format": {"duration": ["12.0"]}})", std::nullopt},
        {R"({"format": {"duration": {"value": 12}}})", std::nullopt},
        {R"({"format": {}})", std::nullopt},
        {R"({"format": "12.0"})", std::nullopt},
        {R"({"streams": [{"duration": "12.0"}]})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([{"format": {"duration": "12.0"}}])", std::nullopt},
        {R"("12.0")", std::nullopt},
        {R"({"format": {"duration": "12.0"})", std::nullopt},
        {R"({"format": {"duration": "12.0"}} trailing)", std::nullopt},
        {"", std::nullopt},
        {"12.0", std::nullopt},
    };
    for (const ProbeOutputCase& c : cases) {
        SCOPED_TRACE("output: " + c.output);
        EXPECT_EQ(parse_probe_output(c.output).duration, c.expected);
    }
}

TEST(ParseProbeOutput, FirstVideoStreamsColourTags) {
    // `expected` lists transfer, primaries and space, in that order, while the JSON may name them
    // in another. A tag that is absent or is no string stays empty without affecting its
    // neighbours.
    struct Case {
        std::string output;
        VideoColor expected;
    };
    const std::vector<Case> cases = {
        {R"({"programs": [], "streams": [{"color_space": "bt2020nc", "color_transfer": "smpte2084",
            "color_primaries": "bt2020"}], "format": {"duration": "2.000000"}})",
         {"smpte2084", "bt2020", "bt2020nc"}},
        // A transport stream repeats the stream inside its program; the program part is not read.
        {R"({"programs": [{"streams": [{"color_transfer": "bt709"}]}],
            "streams": [{"color_transfer": "arib-std-b67", "color_primaries": "bt2020"}],
            "format": {"duration": "2.0"}})",
         {"arib-std-b67", "bt2020", ""}},
        {R"({"streams": [{}], "format": {"duration": "2.0"}})", {}},
        {R"({"streams": [], "format": {"duration": "2.0"}})", {}},
        {R"({"format": {"duration": "2.0"}})", {}},
        {R"({"streams": [{"color_transfer": 16, "color_primaries": null}]})", {}},
        {R"({"streams": {"color_transfer": "smpte2084"}})", {}},
        {R"({"streams": ["smpte2084"]})", {}},
        {R"({"streams": [{"color_transfer": "smpte2084"})", {}},
        {"", {}},
        {"25/1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("output: " + c.output);
        EXPECT_EQ(parse_probe_output(c.output).color, c.expected);
    }
    // One answer carries them all; a size that is no positive whole number is left out.
    EXPECT_EQ(parse_probe_output(R"({"streams": [{"r_frame_rate": "25/1", "width": 1920, "height": 1080,
                                     "color_transfer": "smpte2084", "pix_fmt": "yuv422p10le"}],
                                     "format": {"duration": "2.5"}})"),
              (ProbeAnswers{2.5, 25.0, {"smpte2084", "", ""}, 1920, 1080, {}, {}, {}, {}, 0, "yuv422p10le"}));
    // Only the height is bad here, so the width must survive, but frame_pixels needs both and
    // gives nothing. A quoted "1080" is refused too, unlike a quoted duration, and so is 1e12,
    // although it is a whole number.
    for (const std::string size : {"0", "-1080", "\"1080\"", "1080.5", "null", "1e12"}) {
        const ProbeAnswers answers =
            parse_probe_output(R"({"streams": [{"width": 1920, "height": )" + size + "}]}");
        EXPECT_EQ(answers.width, 1920) << size;
        EXPECT_EQ(answers.height, std::nullopt) << size;
        EXPECT_EQ(frame_pixels(answers), std::nullopt) << size;
    }
}

TEST(ProbeOutput, ReadsWhatTellsWhetherTheTimingIsRegular) {
    // Near-equal values sit side by side so that a mix-up shows: the nominal rate is 30 and the
    // average 2700/119, about 22.69; the stream starts at -0.033333 and the file at 1.5; the
    // stream lasts 3.966667 and the file 3.967.
    const ProbeAnswers answers = parse_probe_output(
        R"({"streams": [{"r_frame_rate": "30/1", "avg_frame_rate": "2700/119", "start_time": "-0.033333",
                         "duration": "3.966667", "has_b_frames": 2}],
            "format": {"duration": "3.967000", "start_time": "1.500000"}})");
    EXPECT_EQ(answers.avg_fps, std::optional<double>(2700.0 / 119.0));
    // A start time may be negative, unlike a duration.
    EXPECT_EQ(answers.stream_start, std::optional<double>(-0.033333));
    EXPECT_EQ(answers.stream_duration, std::optional<double>(3.966667));
    EXPECT_EQ(answers.start_time, std::optional<double>(1.5));
    EXPECT_EQ(answers.reorder_delay, 2);
    const ProbeAnswers unknown = parse_probe_output(
        R"({"streams": [{"avg_frame_rate": "0/0", "start_time": "N/A", "duration": "N/A"}],
            "format": {"start_time": "N/A"}})");
    EXPECT_EQ(unknown.avg_fps, std::nullopt);
    EXPECT_EQ(unknown.stream_start, std::nullopt);
    EXPECT_EQ(unknown.stream_duration, std::nullopt);
    EXPECT_EQ(unknown.start_time, std::nullopt);
    // An absent has_b_frames counts as 0, where the other unknown values stay empty.
    EXPECT_EQ(unknown.reorder_delay, 0);
}

TEST(ProbeArguments, FixedOrder) {
    const std::filesystem::path ffprobe = path_from_utf8("/opt/tools/ffprobe");
    EXPECT_EQ(
        probe_args(ffprobe, "/v/my clip.mp4"),
        (std::vector<std::string>{
            "/opt/tools/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
            "format=duration,start_time:stream=r_frame_rate,avg_frame_rate,start_time,duration,has_b_frames,"
            "width,height,color_transfer,color_primaries,color_space,pix_fmt",
            "-of", "json", "/v/my clip.mp4"}));
}

// What a probe needs of the application, with FFprobe at a chosen place.
struct ProbeHarness {
    Settings settings;
    ProgressQueue queue;
    std::atomic<bool> cancel_requested{false};
    CurrentProcess current_process;

    // The context is built from the harness's own members, so the harness must stay alive for as
    // long as the context is used. Passing nullopt stands for having no FFprobe at all.
    WorkerContext context(std::optional<std::filesystem::path> ffprobe) {
        return WorkerContext{settings,        queue,        cancel_requested,
                             current_process, std::nullopt, std::move(ffprobe)};
    }
};

// The clip is never written; what is tested is that a missing program ends in empty answers and
// not in an exception. No fake starter is set here.
TEST(Probes, MissingOrUnstartableFfprobeGivesNoValue) {
    ProbeHarness harness;
    test::TempDir dir;
    const std::string video = (dir / "clip.mp4").string();

    EXPECT_EQ(probe_video(harness.context(std::nullopt), video), ProbeAnswers{});
    EXPECT_EQ(probe_video(harness.context(dir / "no-such-ffprobe"), video), ProbeAnswers{});
}

// FFprobe stand-ins by name: a fixed output and exit status each.
test::FakeRun fake_probe(const std::vector<std::string>& argv) {
    // The program name picks the behaviour, so a test chooses it through the FFprobe path it
    // passes. A name not listed here cannot be started.
    test::FakeRun run;
    const std::string& name = argv.at(0);
    // Both names print the same valid JSON, which leaves the exit status as the only difference
    // between them.
    if (name == "ok" || name == "failing") {
        run.stdout_text =
            "{\"streams\": [{\"r_frame_rate\": \"30000/1001\"}], \"format\": {\"duration\": \"12.5\"}}\n";
        run.stderr_text = "noise\n";
        run.exit_status = name == "ok" ? 0 : 1;
    } else if (name == "hanging") {
        // Output is there before the hang, so a test can tell that the text of an unfinished probe
        // is dropped and not returned.
        run.stdout_text = "25/1\n";
        run.hangs = true;
    } else if (name == "quick") {
        run.stdout_text = "25/1\n";
    } else {
        run.cannot_start = true;
    }
    return run;
}

TEST(Probes, OutputCountsOnlyWithExitStatusZero) {
    ProbeHarness harness;
    test::FakeProcesses fakes(fake_probe);
    // Each call gives a fresh context whose FFprobe path is just the bare name, which fake_probe
    // then finds as the first argument.
    const auto context = [&](const std::string& name) {
        WorkerContext context = harness.context(std::filesystem::path(name));
        context.start_process = fakes.starter();
        return context;
    };
    // ProbeAnswers is filled by position, so a field added in the middle shifts the values here
    // and in the colour test. 12.5 is the duration, followed by the rate of 30000/1001.
    EXPECT_EQ(probe_video(context("ok"), "x.mp4"),
              (ProbeAnswers{12.5, 29.97002997002997, {}, std::nullopt, std::nullopt, {}, {}, {}, {}, 0, {}}));
    EXPECT_EQ(probe_video(context("failing"), "x.mp4"), ProbeAnswers{});
    EXPECT_EQ(probe_video(context("missing"), "x.mp4"), ProbeAnswers{});
    // One start for each call, the one that could not start included: a failed probe is not tried
    // again.
    EXPECT_EQ(fakes.started().size(), 3u);
}

TEST(Probes, AProbeThatDoesNotEndIsStoppedAtItsTimeLimit) {
    test::FakeProcesses fakes(fake_probe);
    // After 300 ms the probe is given up, and the "25/1" it has already printed does not count.
    EXPECT_EQ(run_probe({"hanging"}, std::chrono::milliseconds(300), nullptr, nullptr, fakes.starter()),
              std::nullopt);
    // An ASSERT, since the next line indexes the first process and would read past the end of an
    // empty list.
    ASSERT_EQ(fakes.processes().size(), 1u);
    EXPECT_TRUE(fakes.processes()[0]->was_terminated());

    // With a generous limit the text comes back as soon as the program ends, its newline included:
    // run_probe does not trim or parse.
    EXPECT_EQ(run_probe({"quick"}, std::chrono::milliseconds(20'000), nullptr, nullptr, fakes.starter()),
              std::string("25/1\n"));
}

TEST(Probes, RaisingAStopFlagEndsAHangingProbe) {
    test::FakeProcesses fakes(fake_probe);
    std::atomic<bool> stop{false};
    // run_probe blocks, so it runs on another thread. The future is declared last because its
    // destructor waits for that thread, which still uses `stop` and the fakes if an ASSERT returns
    // early.
    auto probe = std::async(std::launch::async, [&] {
        return run_probe({"hanging"}, PROBE_TIME_LIMIT, nullptr, &stop, fakes.starter());
    });
    while (fakes.processes().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Raised only once a process exists, so this covers ending a probe that is under way and not
    // one that was never started.
    stop = true;
    // get() alone would wait without a limit, so the 20 seconds are checked first.
    ASSERT_EQ(probe.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(probe.get(), std::nullopt);
    EXPECT_TRUE(fakes.processes()[0]->was_terminated());
}

// One probe with the real child: a program that is no FFprobe and fails gives no value.
#ifndef _WIN32
TEST(Probes, RealChildFailingGivesNoValue) {
    // Both commands print the same line; only the exit status of 2 makes the first one count for
    // nothing.
    EXPECT_EQ(run_probe({"/bin/sh", "-c", "echo 25/1; exit 2"}), std::nullopt);
    EXPECT_EQ(run_probe({"/bin/sh", "-c", "echo 25/1"}), std::string("25/1\n"));
}
#endif

TEST(Probes, RealFfprobeOnAGeneratedClip) {
    const auto ffprobe = test::system_ffprobe();
    if (!ffprobe || !test::system_ffmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not on the PATH";
    ProbeHarness harness;
    const auto context = harness.context(*ffprobe);
    test::TempDir dir;
    // The space and the accented letters, written as UTF-8 bytes, check that such a path reaches
    // FFprobe intact.
    const std::filesystem::path clip = dir / "clip \xc3\xa9t\xc3\xa9.mp4";
    test::make_test_clip(clip, 2.0, 25, 160, 120);

    const ProbeAnswers plain = probe_video(context, utf8_from_path(clip));
    ASSERT_TRUE(plain.duration.has_value());
    // A container's length can differ a little from what was asked for; 0.1 s is two and a half
    // frames at 25 fps. The rate below must match exactly.
    EXPECT_NEAR(*plain.duration, 2.0, 0.1);
    EXPECT_EQ(plain.fps, 25.0);
    EXPECT_EQ(frame_pixels(plain), 160 * 120);
    EXPECT_EQ(hdr_transfer_of(plain.color), HdrTransfer::none);

    // A transport stream, as AVCHD camcorders write them.
    const std::filesystem::path camcorder = dir / "00001.m2ts";
    test::make_test_clip(camcorder, 1.0, 25, 160, 120);
    EXPECT_EQ(probe_video(context, utf8_from_path(camcorder)).fps, 25.0);

    // A PQ copy: one FFprobe start gives its length, its rate and its colour tags.
    const std::filesystem::path pq = dir / "pq.mp4";
    // Made from the first clip, so length and rate are expected to be the same as before, and only
    // the colour tags are new.
    test::make_hdr_clip(clip, pq, "smpte2084");
    const ProbeAnswers answer = probe_video(context, utf8_from_path(pq));
    ASSERT_TRUE(answer.duration.has_value());
    EXPECT_NEAR(*answer.duration, 2.0, 0.1);
    EXPECT_EQ(answer.fps, 25.0);
    EXPECT_EQ(answer.color, (VideoColor{"smpte2084", "bt2020", "bt2020nc"}));

    // A file FFprobe cannot open exits non-zero: no values.
    const std::filesystem::path junk = dir / "junk.mp4";
    // The file exists and can be read, so the empty answers come from FFprobe's refusal and not
    // from a missing path.
    test::write_file(junk, "not a video at all");
    EXPECT_EQ(probe_video(context, utf8_from_path(junk)), ProbeAnswers{});
}

}  // namespace
}  // namespace vidrane
