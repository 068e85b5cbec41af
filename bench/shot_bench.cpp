// Scores shot detection on the labelled set that bench/shots/make_set.py makes.
//
//   shot_bench --chain [SIDE]               the filter text of a scene-cut run (SIDE: the
//                                           picture's smaller side in pixels)
//   shot_bench LABELS LOGS PART [--grid]    precision, recall and F1 per sensitivity
//
// LOGS holds "{video}.log", FFmpeg's standard error of the scene-cut filters behind
// "scdet=threshold=100:sc_pass=0,metadata=mode=print:key=lavfi.scd.score" (bench/shots/run logs
// them), so one decode gives FFmpeg's scene score of every frame (scdet's score times 2.55/100
// is exactly the select filter's, by which the fixed-threshold mode picks frames), the statistics the rule
// reads and the candidates a run writes. A detection matches a transition within 2 frames of it (a gradual
// one anywhere in its span), each transition and each detection once; the first frame is no cut.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "extract/shot_detect.h"

namespace {

using vidrane::FrameSample;
using vidrane::ShotRule;

// A labelled change of shot, as an inclusive range of frame numbers. The kind is the key under
// which found and total are counted.
struct Transition {
    long long first;
    long long last;
    std::string kind;
};

// One video's labels beside what its log gave. Frames and scores are both indexed by frame number,
// while candidates hold pts values, so a candidate has to be looked up by pts before it can be
// compared with a label.
struct Video {
    std::string name;
    double fps = 25.0;
    std::vector<Transition> transitions;
    std::vector<std::pair<long long, long long>> flashes;
    std::vector<FrameSample> frames;
    std::vector<long long> candidates;
    std::vector<double> scores;  // FFmpeg's scene score of each frame, 0..1
};

// The counts of one video, or the sum over several. Cuts near a flash are counted in false_cuts as
// well, so flash_cuts is a closer look at those and not a further kind of error.
struct Tally {
    int hits = 0;
    int false_cuts = 0;
    int misses = 0;
    int flash_cuts = 0;
    int most_per_flash = 0;
    std::map<std::string, std::pair<int, int>> by_kind;  // found, total

    void add(const Tally& other) {
        hits += other.hits;
        false_cuts += other.false_cuts;
        misses += other.misses;
        flash_cuts += other.flash_cuts;
        // The worst single flash of all videos, so it takes the maximum where the other counts add
        // up.
        most_per_flash = std::max(most_per_flash, other.most_per_flash);
        for (const auto& [kind, counts] : other.by_kind) {
            by_kind[kind].first += counts.first;
            by_kind[kind].second += counts.second;
        }
    }
    // With nothing detected precision is 1, and with nothing to find recall is 1, which also
    // avoids dividing by zero. For 8 hits, 2 false cuts and 4 misses precision is 0.80, recall
    // 0.67 and F1 0.73.
    double precision() const { return hits + false_cuts ? double(hits) / (hits + false_cuts) : 1.0; }
    double recall() const { return hits + misses ? double(hits) / (hits + misses) : 1.0; }
    double f1() const {
        const double p = precision(), r = recall();
        return p + r > 0 ? 2 * p * r / (p + r) : 0.0;
    }
};

// Makes score print each missed transition and false cut with the luma and difference of the
// frames around it. It is a global so that the scoring calls need no extra argument; main switches
// it per table row.
bool show_misses = false;

// Goes through the transitions in label order and lets each claim the nearest detection that is
// still free; what no transition claimed is a false cut. The list is taken by value because frame
// 0 is removed from it first.
Tally score(const Video& video, std::vector<long long> detected) {
    detected.erase(std::remove(detected.begin(), detected.end(), 0), detected.end());
    std::vector<bool> used(detected.size(), false);
    Tally tally;
    for (const Transition& t : video.transitions) {
        long long best = -1;
        long long best_distance = 1 << 30;
        for (std::size_t k = 0; k < detected.size(); ++k) {
            if (used[k] || detected[k] < t.first - 2 || detected[k] > t.last + 2) continue;
            // Zero inside the span, otherwise the frames to its nearer end. For a transition
            // 100..110 a detection at 98 is 2 away, one at 105 is 0 away, and one at 113 was
            // already passed over. On a tie the earlier entry in the list stays.
            const long long distance = detected[k] < t.first  ? t.first - detected[k]
                                       : detected[k] > t.last ? detected[k] - t.last
                                                              : 0;
            if (distance < best_distance) {
                best_distance = distance;
                best = static_cast<long long>(k);
            }
        }
        // Creates the kind at 0 of 0 when it is new. The total goes up before the match is judged,
        // so a missed transition counts in it too.
        auto& kind = tally.by_kind[t.kind];
        ++kind.second;
        if (best < 0 && show_misses) {
            std::printf("missed %s %s %lld..%lld:", video.name.c_str(), t.kind.c_str(), t.first, t.last);
            // The printed window is cut at frame 0 and at the last logged frame, since a log may
            // hold fewer frames than the labels say.
            for (long long f = std::max(0LL, t.first - 3);
                 f <= t.last + 3 && f < (long long)video.frames.size(); ++f)
                std::printf(" [%lld y%.0f d%.1f]", f, video.frames[f].luma, video.frames[f].difference);
            std::printf("\n");
        }
        if (best >= 0) {
            used[static_cast<std::size_t>(best)] = true;
            ++tally.hits;
            ++kind.first;
        } else {
            ++tally.misses;
        }
    }
    for (std::size_t k = 0; k < detected.size(); ++k) {
        if (used[k]) continue;
        ++tally.false_cuts;
        if (show_misses) {
            std::printf("false %s %lld:", video.name.c_str(), detected[k]);
            for (long long f = std::max(0LL, detected[k] - 3);
                 f <= detected[k] + 3 && f < (long long)video.frames.size(); ++f)
                std::printf(" [%lld y%.0f d%.1f]", f, video.frames[f].luma, video.frames[f].difference);
            std::printf("\n");
        }
    }
    // Runs after all transitions have claimed their detections, so a real cut beside a flash is
    // not held against the flash. For a flash at 50..52 unclaimed detections at 48 to 54 count;
    // two of them mean the flash was taken for two cuts.
    for (const auto& [first, last] : video.flashes) {
        int count = 0;
        for (std::size_t k = 0; k < detected.size(); ++k) {
            if (!used[k] && detected[k] >= first - 2 && detected[k] <= last + 2) ++count;
        }
        tally.flash_cuts += count;
        tally.most_per_flash = std::max(tally.most_per_flash, count);
    }
    return tally;
}

// The frames of the stills a scene-cut run keeps: every cut's own frame, a candidate or fetched.
std::vector<long long> rule_detections(const Video& video, const ShotRule& rule) {
    std::vector<long long> detected;
    for (const std::size_t frame : vidrane::detect_shots(video.frames, video.fps, rule))
        detected.push_back((long long)frame);
    return detected;
}

// How many of the cuts' frames wrote no candidate and are taken by seeking.
long long fetched_stills(const Video& video, const ShotRule& rule) {
    // Candidates are pts values and detect_shots returns frame indexes, so each cut is looked up
    // by its frame's pts. Only an exact match counts as written here, unlike in run_detections.
    std::set<long long> written(video.candidates.begin(), video.candidates.end());
    long long fetched = 0;
    for (const std::size_t frame : vidrane::detect_shots(video.frames, video.fps, rule))
        fetched += written.count(video.frames[frame].pts) ? 0 : 1;
    return fetched;
}

// The frames of the stills a raw-candidate run keeps: a candidate near each cut, else the cut's
// own frame fetched (counted in `fetched`).
std::vector<long long> run_detections(const Video& video, const ShotRule& rule, long long& fetched) {
    // Turns a candidate's pts back into the frame number that score compares with the labels.
    std::map<long long, long long> frame_of;
    for (std::size_t f = 0; f < video.frames.size(); ++f) frame_of[video.frames[f].pts] = (long long)f;
    std::vector<long long> detected;
    for (const auto& start :
         vidrane::shot_stills_of(video.frames, video.candidates, nullptr, video.fps, rule)) {
        // The candidate is an index into video.candidates, not a frame or a pts; without one the
        // cut's own frame stands in and is counted as fetched.
        if (start.candidate) {
            detected.push_back(frame_of[video.candidates[*start.candidate]]);
        } else {
            detected.push_back((long long)start.frame);
            ++fetched;
        }
    }
    return detected;
}

// The fixed-threshold mode: frame 0 and every frame whose score is strictly above the threshold.
// Frame 0 is a kept still but no cut, and score removes it again.
std::vector<long long> threshold_detections(const Video& video, double threshold) {
    std::vector<long long> detected{0};
    for (std::size_t i = 1; i < video.scores.size(); ++i) {
        if (video.scores[i] > threshold) detected.push_back((long long)i);
    }
    return detected;
}

// Joins a video's labels with its log. A label without one of the expected keys throws, which ends
// the benchmark.
Video load(const std::string& name, const nlohmann::json& label, const std::filesystem::path& logs) {
    Video video;
    video.name = name;
    video.fps = label.at("fps").get<double>();
    for (const auto& t : label.at("transitions"))
        video.transitions.push_back(
            {t.at("first").get<long long>(), t.at("last").get<long long>(), t.at("kind").get<std::string>()});
    for (const auto& f : label.at("flashes"))
        video.flashes.emplace_back(f.at("first").get<long long>(), f.at("last").get<long long>());
    std::ifstream in(logs / (name + ".log"));
    vidrane::ShotSeriesReader reader;
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the carriage return of a CRLF log at the end of the line, so it is
        // dropped before the line is read.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        reader.read(line);
        // The reader gets every line, and the score is picked out of the same line here. The key
        // with its equals sign is 16 characters long, so the number starts there; a logged 10.0
        // becomes 0.255.
        const auto at = line.find("lavfi.scd.score=");
        // scdet scores in percent of the full range, select in 8-bit levels / 100: the same
        // min(mafd, |mafd - previous mafd|) on two scales.
        if (at != std::string::npos) video.scores.push_back(std::stod(line.substr(at + 16)) * 2.55 / 100.0);
    }
    video.frames = reader.frames();
    video.candidates = reader.candidate_pts();
    if (const char* floor = std::getenv("SHOT_BENCH_FLOOR")) {
        // What a run with another candidate floor would write: select's scene score is scdet's.
        video.candidates.clear();
        for (std::size_t i = 0; i < video.frames.size() && i < video.scores.size(); ++i) {
            // The first frame is a candidate whatever its score. A floor that is not a number
            // makes stod throw.
            if (i == 0 || video.scores[i] > std::stod(floor)) video.candidates.push_back(video.frames[i].pts);
        }
    }
    // A mismatch is reported on standard error, away from the table, and the video is still scored
    // on what the log held. A log that is not there shows up here as 0 scores.
    const long long expected = label.at("frames").get<long long>();
    if ((long long)video.frames.size() != expected || (long long)video.scores.size() != expected)
        std::cerr << name << ": " << video.frames.size() << " frames logged, " << video.scores.size()
                  << " scores, labels say " << expected << "\n";
    return video;
}

// Adds up the counts of all videos before any ratio is taken, so a video with many transitions
// weighs more than one with few; it is not a mean of each video's F1.
Tally total(const std::vector<Video>& videos,
            const std::function<std::vector<long long>(const Video&)>& detect) {
    Tally sum;
    for (const Video& video : videos) sum.add(score(video, detect(video)));
    return sum;
}

// The columns must keep the order of the header printed in main. The kinds share the last column,
// in alphabetical order because they come from a map.
void print_row(const std::string& what, const Tally& t) {
    std::printf("| %s | %.2f | %.2f | %.2f | %d | %d | %d | %d |", what.c_str(), t.precision(), t.recall(),
                t.f1(), t.hits, t.false_cuts, t.misses, t.most_per_flash);
    for (const auto& [kind, counts] : t.by_kind)
        std::printf(" %s %d/%d", kind.c_str(), counts.first, counts.second);
    std::printf(" |\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--chain") {
        // The picture's smaller side decides how the statistics copy is made.
        const std::optional<int> side = argc >= 3 ? std::optional<int>(std::stoi(argv[2])) : std::nullopt;
        std::cout << vidrane::shot_filter_chain(vidrane::RAW_CANDIDATE_SCENE_FLOOR, true,
                                                vidrane::small_copy_line_halvings(side))
                  << "\n";
        return 0;
    }
    if (argc < 4) {
        std::cerr << "usage: shot_bench --chain [SIDE] | shot_bench LABELS LOGS PART [--grid]\n";
        return 2;
    }
    const nlohmann::json labels = nlohmann::json::parse(std::ifstream(argv[1]));
    const std::string part = argv[3];
    const bool grid = argc >= 5 && std::string(argv[4]) == "--grid";
    std::vector<Video> videos;
    int transitions = 0;
    long long frames = 0;
    for (const auto& [name, label] : labels.items()) {
        // Videos of the other parts are passed over before load, so their logs need not be there.
        if (label.at("part").get<std::string>() != part) continue;
        videos.push_back(load(name, label, argv[2]));
        transitions += (int)videos.back().transitions.size();
        // Frames are summed from the labels, not the logs, so an incomplete log does not change
        // this total.
        frames += label.at("frames").get<long long>();
    }
    std::printf("%s: %zu videos, %lld frames, %d transitions\n\n", part.c_str(), videos.size(), frames,
                transitions);
    std::printf(
        "| Detector | Precision | Recall | F1 | Found | False | Missed | Most cuts per flash | Found by kind "
        "|\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    // Each word serves twice: with its threshold for the fixed-threshold rows, and alone as the
    // sensitivity that shot_rule_for turns into a rule, so the two groups of rows can be compared
    // word by word.
    const std::pair<const char*, double> words[] = {
        {"low", 0.3}, {"medium", 0.18}, {"high", 0.1}, {"very high", 0.06}};
    for (const auto& [word, threshold] : words) {
        // Four characters of to_string's six decimals are enough for two places: 0.18 gives
        // "0.180000" and prints as "0.18".
        print_row(
            std::string("score > ") + std::to_string(threshold).substr(0, 4) + " (\"" + word + "\" before)",
            total(videos, [&](const Video& v) { return threshold_detections(v, threshold); }));
    }
    double best_fixed = 0.0, best_threshold = 0.0;
    // Tries one threshold for all videos in steps of 0.01 and keeps the lowest of equally good
    // ones. It is picked on the very videos it is scored on, so its row shows the best a fixed
    // threshold reaches at these steps.
    for (double threshold = 0.02; threshold <= 0.6; threshold += 0.01) {
        const double f1 =
            total(videos, [&](const Video& v) { return threshold_detections(v, threshold); }).f1();
        if (f1 > best_fixed) best_fixed = f1, best_threshold = threshold;
    }
    std::printf("| best fixed threshold %.2f | | | %.2f | | | | | |\n", best_threshold, best_fixed);
    for (const auto& [word, threshold] : words) {
        const ShotRule rule = vidrane::shot_rule_for(word);
        // The variable only has to exist, its value is not read. The details are printed while the
        // row is being computed, so they appear above the "high" row.
        show_misses = std::getenv("SHOT_BENCH_MISSES") && std::string(word) == "high";
        print_row(std::string("rule \"") + word + "\"",
                  total(videos, [&](const Video& v) { return rule_detections(v, rule); }));
    }
    long long candidates = 0, fetched = 0;
    Tally run_stills;
    long long uncovered = 0;
    for (const Video& v : videos) {
        candidates += (long long)v.candidates.size();
        // A cut at frame 100 with a candidate at 101 counts in fetched, as frame 100 itself wrote
        // none. When shot_stills_of gives the cut that candidate, it does not count in uncovered,
        // which run_detections raises through its reference.
        fetched += fetched_stills(v, vidrane::shot_rule_for("high"));
        run_stills.add(score(v, run_detections(v, vidrane::shot_rule_for("high"), uncovered)));
    }

    show_misses = false;
    print_row("run's stills \"high\" (a candidate within 2 frames, else fetched)", run_stills);
    std::printf(
        "\ncandidates written: %lld of %lld frames; at \"high\" cuts without their own: %lld, "
        "without one within 2 frames (fetched by seeking): %lld\n",
        candidates, frames, fetched, uncovered);

    // Scores every video for each of 6 x 6 x 5 x 3 = 540 combinations, so the time grows with the
    // size of the part.
    if (grid) {
        std::vector<std::pair<double, std::string>> results;
        for (double floor : {3.0, 4.0, 5.0, 6.0, 8.0, 10.0})
            for (double ratio : {2.0, 2.5, 3.0, 4.0, 5.0, 6.0})
                for (double peak : {1.3, 1.6, 2.0, 2.5, 3.0})
                    for (double window : {0.3, 0.5, 0.8}) {
                        // Starts from the "high" rule, so a field that is not swept keeps that
                        // rule's value.
                        ShotRule rule = vidrane::shot_rule_for("high");
                        rule.floor = floor;
                        rule.ratio = ratio;
                        rule.peak_ratio = peak;
                        rule.window_seconds = window;
                        const Tally t =
                            total(videos, [&](const Video& v) { return rule_detections(v, rule); });
                        char text[200];
                        std::snprintf(text, sizeof text,
                                      "floor %.1f ratio %.1f peak %.1f window %.1f: P %.3f R %.3f", floor,
                                      ratio, peak, window, t.precision(), t.recall());
                        results.emplace_back(t.f1(), text);
                    }
        // Sorting through reverse iterators puts the highest F1 first; equal scores are ordered by
        // their text.
        std::sort(results.rbegin(), results.rend());
        for (std::size_t k = 0; k < std::min<std::size_t>(25, results.size()); ++k)
            std::printf("F1 %.3f  %s\n", results[k].first, results[k].second.c_str());
    }
    return 0;
}
