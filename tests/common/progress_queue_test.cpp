/*
 * Checks a queue that carries batch events from posting threads to a taker, first on one thread
 * and then with several posters at once. The helpers and post() add events, try_take() removes the
 * oldest, take_all() removes whatever is left, and wait_for_message() tells whether something can
 * be taken without taking it. An event is a variant of plain messages and typed events, so a test
 * picks the kind with message_of(), std::get_if or event_if() before it looks at fields. In the
 * threaded tests the main thread is the sole taker; where it drains in a loop, it joins the
 * posters only once the expected count has arrived.
 */
#include "common/progress_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vidrane {
namespace {

// The message an event holds; fails the test for a typed event.
const ProgressMessage& message_of(const BatchEvent& event) {
    // Static because the function returns a reference: after a failed check the caller still
    // compares against a live, empty message and does not follow a null pointer.
    static const ProgressMessage none;
    // The pointer leads into the event itself, so the returned reference is good only while the
    // caller keeps that event alive.
    const auto* message = std::get_if<ProgressMessage>(&event);
    EXPECT_NE(message, nullptr) << "a typed event where a message was posted";
    return message ? *message : none;
}

TEST(ProgressQueue, EachHelperPostsItsActionWithOnlyItsFields) {
    ProgressQueue queue;
    queue.queue_progress(42.5);
    queue.queue_status("Extracting");
    queue.queue_current_file("clip.mp4");
    queue.queue_log("line\n");
    queue.queue_done_message("Finished", "Done. Saved 3 JPG file(s) from 1 video(s).");
    queue.queue_error_message("Error", "boom");
    queue.queue_finish();

    struct Expected {
        const char* action;
        // monostate stands for a message without a value, which is how the done, error and finish
        // rows differ from an empty text or a zero.
        std::variant<std::monostate, double, std::string> value;
        const char* title;
        const char* message;
    };
    const std::vector<Expected> expected = {
        {"progress", 42.5, "", ""},
        {"status", std::string("Extracting"), "", ""},
        {"current_file", std::string("clip.mp4"), "", ""},
        {"log", std::string("line\n"), "", ""},
        {"done_message", std::monostate{}, "Finished", "Done. Saved 3 JPG file(s) from 1 video(s)."},
        {"error_message", std::monostate{}, "Error", "boom"},
        {"finish", std::monostate{}, "", ""},
    };
    // Each pass takes one event, so the rows must stay in the order of the calls above.
    for (const auto& e : expected) {
        SCOPED_TRACE(e.action);
        const auto event = queue.try_take();
        // ASSERT, not EXPECT: the next line dereferences the optional, which is undefined when the
        // queue gave nothing.
        ASSERT_TRUE(event.has_value());
        const ProgressMessage* message = &message_of(*event);
        EXPECT_EQ(action_text(message->action), e.action);
        EXPECT_EQ(action_from_text(e.action), message->action);
        EXPECT_EQ(message->value, e.value);
        EXPECT_EQ(message->title, e.title);
        EXPECT_EQ(message->message, e.message);
    }
    EXPECT_FALSE(queue.try_take().has_value());
    EXPECT_TRUE(queue.empty());
}

TEST(ProgressAction, EachWordNamesOneActionAndOtherTextsNone) {
    const std::vector<std::pair<std::string, ProgressAction>> words = {
        {"progress", ProgressAction::progress},
        {"status", ProgressAction::status},
        {"current_file", ProgressAction::current_file},
        {"log", ProgressAction::log},
        {"done_message", ProgressAction::done_message},
        {"error_message", ProgressAction::error_message},
        {"finish", ProgressAction::finish},
    };
    for (const auto& [word, action] : words) {
        EXPECT_EQ(action_text(action), word);
        EXPECT_EQ(action_from_text(word), action) << word;
    }
    // The lookup matches exactly, without trimming or case folding: the capital in "Progress" and
    // the blank after "finish" are each enough to give none.
    for (const std::string other : {"", "Progress", "finish ", "no such action", "ffmpeg_line"})
        EXPECT_EQ(action_from_text(other), ProgressAction::none) << other;
    EXPECT_EQ(action_text(ProgressAction::none), "");
    EXPECT_EQ(ProgressMessage{}.action, ProgressAction::none);
}

TEST(ProgressQueue, ValueAccessorsFallBackWhenTheOtherKindIsHeld) {
    ProgressMessage progress;
    progress.value = 12.0;
    EXPECT_EQ(progress.number(), 12.0);
    EXPECT_EQ(progress.text(), "");

    ProgressMessage status;
    status.value = std::string("Ready");
    EXPECT_EQ(status.number(), 0.0);
    EXPECT_EQ(status.text(), "Ready");

    // A message without a value answers both accessors with their fallback, so number() == 0.0
    // does not tell a posted zero from no number at all.
    const ProgressMessage finish;
    EXPECT_EQ(finish.number(), 0.0);
    EXPECT_EQ(finish.text(), "");
}

TEST(ProgressQueue, TakeAllEmptiesTheQueueInOrder) {
    ProgressQueue queue;
    for (int i = 0; i < 5; ++i) queue.queue_log(std::to_string(i));
    // One is taken singly first, so that take_all() has to deliver what a try_take() left behind
    // and not just a fresh batch.
    const auto first = queue.try_take();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(message_of(*first).text(), "0");
    const auto rest = queue.take_all();
    ASSERT_EQ(rest.size(), 4u);
    // "0" is already gone, so rest[0] holds "1" and rest[3] holds "4".
    for (int i = 0; i < 4; ++i) EXPECT_EQ(message_of(rest[i]).text(), std::to_string(i + 1));
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(queue.take_all().empty());
}

// Posters take turns in a fixed order; the taker must see exactly that order.
TEST(ProgressQueue, OrderFollowsPostingAcrossThreads) {
    ProgressQueue queue;
    constexpr int THREADS = 3;
    constexpr int ROUNDS = 300;
    std::mutex turn_mutex;
    std::condition_variable turn_changed;
    int turn = 0;  // which poster may post next

    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t) {
        posters.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                std::unique_lock lock(turn_mutex);
                // turn counts on to 900 without wrapping and serves as both ticket and text: turn
                // 4 belongs to poster 1 (4 % 3) and posts "4".
                turn_changed.wait(lock, [&] { return turn % THREADS == t; });
                // Posted while the turn lock is held. If the lock were released first, the next
                // poster could overtake and the expected order would no longer be defined.
                queue.queue_log(std::to_string(turn));
                ++turn;
                // All posters wait on one condition variable and just one of them has the turn;
                // notify_one could wake a wrong one, which would go back to sleep and leave
                // everyone waiting.
                turn_changed.notify_all();
            }
        });
    }
    std::vector<std::string> taken;
    // The count ends the loop, not an empty queue, which may simply mean that the next poster has
    // not had its turn yet.
    while (taken.size() < THREADS * ROUNDS) {
        if (auto message = queue.try_take()) {
            taken.push_back(message_of(*message).text());
        } else {
            std::this_thread::yield();
        }
    }
    for (auto& poster : posters) poster.join();
    for (std::size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], std::to_string(i));
}

// Free-running posters against a taker that drains meanwhile: nothing lost, nothing
// doubled, each poster's messages in its own order.
TEST(ProgressQueue, ConcurrentPostersLoseNothing) {
    ProgressQueue queue;
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 20000;
    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t) {
        posters.emplace_back([&queue, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                ProgressMessage message;
                message.action = ProgressAction::progress;
                // The number encodes poster and index: poster 2 at index 5 posts 40005, which
                // record() splits into 40005 / 20000 = 2 and 40005 % 20000 = 5. The largest,
                // 79999, is exact in a double.
                message.value = static_cast<double>(t * PER_THREAD + i);
                queue.post(std::move(message));
            }
        });
    }
    // The index expected next from each poster. It needs no lock, since record() runs on the main
    // thread alone.
    std::vector<int> next(THREADS, 0);
    int total = 0;
    bool in_order = true;
    auto record = [&](const BatchEvent& event) {
        const int number = static_cast<int>(message_of(event).number());
        const int poster = number / PER_THREAD;
        // A gap or a repeat makes the index differ from the expected one. A single flag collects
        // this, so one slip does not print thousands of failures.
        if (number % PER_THREAD != next[poster]) in_order = false;
        ++next[poster];
        ++total;
    };
    while (total < THREADS * PER_THREAD) {
        // Both ways of taking, mixed.
        if (auto one = queue.try_take()) record(*one);
        for (const auto& message : queue.take_all()) record(message);
    }
    // Joined before the final checks, because empty() says something lasting only once nobody can
    // post any more.
    for (auto& poster : posters) poster.join();
    EXPECT_TRUE(in_order);
    // The loop stops at 80000 or above, since a take_all() pass records its whole batch; equality
    // rules out surplus events.
    EXPECT_EQ(total, THREADS * PER_THREAD);
    EXPECT_TRUE(queue.empty());
}

// Typed events travel the same queue, in the order they were posted among the messages.
TEST(ProgressQueue, TypedEventsKeepTheirPlaceAndFields) {
    ProgressQueue queue;
    queue.queue_log("Batch started with 1 video(s).");
    queue.post(VideoStarted{1, 1, "/v/clip.mp4", "/v/clip - extracted images"});
    queue.queue_logged_status("clip.mp4: GPU failed, retrying on CPU",
                              "clip.mp4: GPU failed, retrying on CPU");
    queue.post(BatchFinished{BatchOutcome::finished, "Done."});
    const auto taken = queue.take_all();
    // Four events from four calls: queue_logged_status() posts its status and log text as one
    // event, not two.
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_EQ(message_of(taken[0]).text(), "Batch started with 1 video(s).");
    const auto* started = std::get_if<VideoStarted>(&taken[1]);
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->file_index, 1);
    EXPECT_EQ(started->output_dir, std::filesystem::path("/v/clip - extracted images"));
    const auto* logged = std::get_if<LoggedStatus>(&taken[2]);
    ASSERT_NE(logged, nullptr);
    EXPECT_EQ(logged->status, logged->log);
    ASSERT_TRUE(std::holds_alternative<BatchFinished>(taken[3]));
    EXPECT_EQ(std::get<BatchFinished>(taken[3]).summary, "Done.");
}

// A video's end is the largest event; it travels boxed, whole, and a copy of the event is a
// copy of all its fields.
TEST(ProgressQueue, VideoFinishedTravelsWholeAndCopiesDeep) {
    VideoFinished finished;
    finished.file_index = 2;
    finished.video_path = "/v/clip.mov";
    finished.status = VideoStatus::failed;
    finished.message = "FFmpeg failed on clip.mov.";
    finished.output_dir = std::filesystem::path("/v/clip (2) - extracted images");
    finished.warnings = {"clip.mov: warning: cut off"};
    ProgressQueue queue;
    // Passed without std::move, because finished is the yardstick for the comparisons further
    // down.
    queue.post(finished);
    queue.queue_progress(50.0);
    const std::optional<BatchEvent> taken = queue.try_take();
    ASSERT_TRUE(taken.has_value());
    // Asking for a kind the event does not hold gives null and does not throw.
    EXPECT_EQ(event_if<ProgressMessage>(*taken), nullptr);
    BatchEvent copy = *taken;
    const VideoFinished* original = event_if<VideoFinished>(*taken);
    const VideoFinished* copied = event_if<VideoFinished>(copy);
    ASSERT_NE(original, nullptr);
    ASSERT_NE(copied, nullptr);
    // Different addresses show that the copy owns its own VideoFinished; a shared box would give
    // the same pointer twice.
    EXPECT_NE(original, copied);
    // The original is checked along with the copy, as copying must not empty the event it was made
    // from.
    for (const VideoFinished* seen : {original, copied}) {
        EXPECT_EQ(seen->file_index, 2);
        EXPECT_EQ(seen->video_path, "/v/clip.mov");
        EXPECT_EQ(seen->status, VideoStatus::failed);
        EXPECT_EQ(seen->message, finished.message);
        EXPECT_EQ(seen->output_dir, finished.output_dir);
        EXPECT_EQ(seen->warnings, finished.warnings);
    }
    const std::optional<BatchEvent> next = queue.try_take();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(event_if<VideoFinished>(*next), nullptr);
    ASSERT_NE(event_if<ProgressMessage>(*next), nullptr);
    EXPECT_EQ(event_if<ProgressMessage>(*next)->number(), 50.0);
}

TEST(ProgressQueue, WaitForMessageWakesOnAPostAndTimesOutWithout) {
    using namespace std::chrono_literals;
    ProgressQueue queue;
    EXPECT_FALSE(queue.wait_for_message(1ms));

    queue.queue_status("already there");
    // A timeout of zero makes the wait a plain poll. It leaves the message in place, so the
    // try_take() after it still finds one.
    EXPECT_TRUE(queue.wait_for_message(0ms));
    EXPECT_TRUE(queue.try_take());
    EXPECT_FALSE(queue.wait_for_message(0ms));

    // A message left in the taker's drained batch counts as well.
    queue.queue_status("a");
    queue.queue_status("b");
    ASSERT_TRUE(queue.try_take());
    EXPECT_TRUE(queue.wait_for_message(0ms));
    // Removes "b" so that the threaded step starts empty; with a message pending, the long wait
    // would return at once and prove nothing.
    ASSERT_TRUE(queue.try_take());

    // A taker waiting far longer than the poster needs is woken by the post.
    std::thread poster([&queue] {
        // Gives the main thread time to be blocked in the wait before the post. The test also
        // passes if the post comes first.
        std::this_thread::sleep_for(20ms);
        queue.queue_finish();
    });
    const auto waited_from = std::chrono::steady_clock::now();
    EXPECT_TRUE(queue.wait_for_message(60s));
    // Woken, not timed out: far below the minute whatever the machine's load.
    EXPECT_LT(std::chrono::steady_clock::now() - waited_from, 30s);
    poster.join();
    ASSERT_EQ(queue.take_all().size(), 1u);
}

}  // namespace
}  // namespace vidrane
