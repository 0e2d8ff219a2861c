// The tune's stores among the frames, on links of several paces: a caller read at a steady rate,
// answering each store's request as soon as it has read it, a frame every 35th of a second once
// the picture runs.

#include "door/music/store_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "door/protocol/terminal_input.h"

namespace tav0lin::door {
namespace {

using namespace std::chrono_literals;

constexpr SteadyTime kStart{};
// The tune's files as the door makes them: the opening and the loop, in bytes.
constexpr std::size_t kOpeningBytes = 48'151;
constexpr std::size_t kLoopBytes = 142'237;
// A 16-colour frame at 80x25, about.
constexpr std::uint64_t kFrameBytes = 1'500;

TerminalReply replyTo(std::string_view bytes) {
    TerminalInput input;
    input.feed(bytes, kStart);
    return *input.takeReply();
}

struct Call {
    // The stores that ended before the first frame, and when it went and the music was queued.
    std::size_t storesBeforePicture = 0;
    std::optional<SteadyTime> pictureAt;
    std::optional<SteadyTime> musicAt;
    // The most the caller had unread behind a store's piece when it was sent.
    std::uint64_t mostBacklogAtPiece = 0;
};

// A first call on a link that carries `bytesPerSecond`: nothing in the caller's cache.
Call callAt(double bytesPerSecond) {
    const EncodedTune tune{std::vector<std::uint8_t>(kOpeningBytes, 0x4F),
                           std::vector<std::uint8_t>(kLoopBytes, 0x67)};
    TuneExchange music(tune);
    StoreSchedule schedule;
    std::uint64_t sent = music.start(kStart).size();
    double read = 0;
    std::vector<std::uint64_t> requestEnds;
    std::size_t confirmed = 0;
    std::uint64_t frames = 0;
    std::vector<std::uint64_t> frameEnds;
    Call call;
    for (SteadyTime now = kStart; now < kStart + 60s && !(call.musicAt && call.pictureAt);
         now += 1ms) {
        read = std::min<double>(static_cast<double>(sent),
                                read + bytesPerSecond * std::chrono::duration<double>(1ms).count());
        if (now == kStart + 20ms) {
            music.take(replyTo("\x1b_SyncTERM:C;L\n\x1b\\"));
            music.take(replyTo("\x1b_SyncTERM:C;L\n\x1b\\"));
        }
        // Each store's request answered once the caller has read up to it.
        while (confirmed < requestEnds.size() &&
               read >= static_cast<double>(requestEnds[confirmed])) {
            music.take(replyTo("\x1b[=67;84;101;114;109;1;332c"));
            ++confirmed;
        }
        music.advance(now);
        const auto backlog = static_cast<std::uint64_t>(static_cast<double>(sent) - read);
        if (!call.pictureAt && schedule.pictureMayStart(music, now)) {
            call.pictureAt = now;
            call.storesBeforePicture = music.storesEnded();
        }
        // A frame when one is due, unless two are unread or a store is under way.
        const auto unread =
            std::count_if(frameEnds.begin(), frameEnds.end(),
                          [&](std::uint64_t end) { return static_cast<double>(end) > read; });
        if (call.pictureAt && (now - *call.pictureAt) % 28ms == 0ms && !music.midStore() &&
            unread < 2) {
            sent += kFrameBytes;
            frameEnds.push_back(sent);
            ++frames;
        }
        // The door's queue takes one message a look; the link's backlog is as last seen.
        bool drained = true;
        while (!music.output().empty()) {
            const StoreLink link{call.pictureAt.has_value(), frames, drained,
                                 static_cast<std::size_t>(backlog)};
            if (schedule.next(music, link, now) != StoreStep::kSend) {
                break;
            }
            drained = false;
            if (music.midStore() || music.storeNext()) {
                call.mostBacklogAtPiece = std::max(call.mostBacklogAtPiece, backlog);
            }
            const std::size_t ended = music.storesEnded();
            sent += music.output().size();
            schedule.sent(music, frames, sent, now);
            if (music.storesEnded() > ended) {
                requestEnds.push_back(sent);
                EXPECT_EQ(schedule.confirmedBytes(requestEnds.size()), sent);
            }
            if (music.playing() && !call.musicAt) {
                call.musicAt = now;
            }
        }
    }
    return call;
}

TEST(DoorStoreSchedule, OnEachLinkThePictureWaitsForTheStoresThatFitItsHeadStart) {
    struct Case {
        double bytesPerSecond;
        // The stores ended before the first frame; when that frame goes, and by when the music
        // is queued, from the start.
        std::size_t storesBeforePicture;
        std::chrono::milliseconds pictureFrom;
        std::chrono::milliseconds pictureBy;
        std::chrono::milliseconds musicBy;
    };
    // The files take 64,204 and 189,652 bytes in base64, of which the link holds the last 64 KB
    // when their last piece goes; the listing is answered at 20 ms.
    const Case cases[] = {
        // Both in a tenth of a second: the music starts with the first frame.
        {2'000'000, 2, 90ms, 150ms, 150ms},
        // The opening read in 0.32 s; the loop, at that pace, would end by 1.3 s, within the head
        // start: both before the picture.
        {200'000, 2, 900ms, 1'000ms, 1'000ms},
        // The loop would take 2.95 times the opening's time, past the head start once half a
        // second has gone: the picture starts, the loop goes between frames.
        {100'000, 1, 500ms, 600ms, 2'000ms},
        // Likewise; the frames that fit around the loop's pieces hold it back to 10 s.
        {20'000, 1, 500ms, 600ms, 10'000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytesPerSecond);
        const Call call = callAt(c.bytesPerSecond);
        ASSERT_TRUE(call.pictureAt);
        ASSERT_TRUE(call.musicAt);
        EXPECT_EQ(call.storesBeforePicture, c.storesBeforePicture);
        EXPECT_GE(*call.pictureAt - kStart, c.pictureFrom);
        EXPECT_LE(*call.pictureAt - kStart, c.pictureBy);
        EXPECT_LE(*call.musicAt - kStart, c.musicBy);
        // With both files there the music is queued before the first frame; else after it.
        if (c.storesBeforePicture == 2) {
            EXPECT_LE(*call.musicAt, *call.pictureAt);
        } else {
            EXPECT_GT(*call.musicAt, *call.pictureAt);
        }
        // A piece never goes behind more than the link's allowance.
        EXPECT_LE(call.mostBacklogAtPiece, kLinkBacklogBytes);
    }
}

}  // namespace
}  // namespace tav0lin::door
