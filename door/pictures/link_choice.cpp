#include "door/pictures/link_choice.h"

#include <algorithm>

#include "door/protocol/frame_flow.h"

namespace tav0lin::door {
namespace {

using Microseconds = std::chrono::microseconds;

constexpr PictureRung kSynctermLadder[] = {
    {"sixel-zoomed", PictureForm::kSixel, {}, 131'075},
    {"jxl-lossless", PictureForm::kJpegXl, kJpegXlLosslessQuality, 57'539},
    {"jxl-d1", PictureForm::kJpegXl, {1.0f, 1}, 17'927},
    {"jxl-d2", PictureForm::kJpegXl, kJpegXlDefaultQuality, 11'407},
    {"jxl-d3", PictureForm::kJpegXl, {3.0f, 1}, 8'719},
    {"jxl-d4", PictureForm::kJpegXl, {4.0f, 1}, 7'143},
    {"jxl-d6", PictureForm::kJpegXl, {6.0f, 1}, 5'491},
};

double seconds(Microseconds duration) {
    return static_cast<double>(duration.count()) / 1e6;
}

}  // namespace

std::span<const PictureRung> synctermLadder(bool withSixel) {
    return std::span<const PictureRung>(kSynctermLadder).subspan(withSixel ? 0 : 1);
}

std::size_t rungOf(std::span<const PictureRung> ladder, JpegXlQuality quality) {
    for (std::size_t i = 0; i < ladder.size(); ++i) {
        if (ladder[i].form == PictureForm::kJpegXl && ladder[i].quality == quality) {
            return i;
        }
    }
    return ladder.size() - 1;
}

double framesPerSecondCarried(double bytes, const LinkEstimate& link) {
    if (link.bytesPerSecond <= 0 || bytes <= 0) {
        return 0;
    }
    const double transfer = bytes / link.bytesPerSecond;
    const double byThroughput = 1.0 / transfer;
    const double byRoundTrip = kMaxFramesInFlight / (seconds(link.roundTrip) + transfer);
    return std::min({static_cast<double>(kFramesPerSecond), byThroughput, byRoundTrip});
}

std::size_t chooseRung(std::span<const PictureRung> ladder, const LinkEstimate& link,
                       std::size_t current, double currentBytesPerFrame) {
    if (ladder.empty() || current >= ladder.size() || link.bytesPerSecond <= 0) {
        return current;
    }
    // The other rungs' frames are as much larger or smaller than their table's as this one's.
    const double scale =
        currentBytesPerFrame > 0
            ? std::clamp(currentBytesPerFrame / ladder[current].bytesPerFrame, 0.5, 2.0)
            : 1.0;
    // A better rung must also leave the link headroom beyond its frames, a worse one just reach
    // the rate, and the current one keeps most of it.
    const auto reaches = [&](std::size_t rung, double rate) {
        const double bytes = ladder[rung].bytesPerFrame * scale;
        const double carried = framesPerSecondCarried(bytes, link);
        if (rung < current) {
            return carried >= rate && link.bytesPerSecond >= bytes * rate * kHeadroomToImprove;
        }
        return carried >= (rung == current ? rate * kShareToKeep : rate);
    };
    for (const double rate : {static_cast<double>(kFramesPerSecond), kLowestGoodFramesPerSecond}) {
        for (std::size_t rung = 0; rung < ladder.size(); ++rung) {
            if (reaches(rung, rate)) {
                return rung;
            }
        }
    }
    double most = 0;
    for (std::size_t rung = 0; rung < ladder.size(); ++rung) {
        most = std::max(most, framesPerSecondCarried(ladder[rung].bytesPerFrame * scale, link));
    }
    for (std::size_t rung = 0; rung < ladder.size(); ++rung) {
        if (framesPerSecondCarried(ladder[rung].bytesPerFrame * scale, link) >=
            most * kShareToKeep) {
            return rung;
        }
    }
    return ladder.size() - 1;
}

void RungFollower::framed(std::size_t bytes) {
    // The mean follows the last few dozen frames.
    constexpr double kSizeSmoothing = 1.0 / 32.0;
    const auto size = static_cast<double>(bytes);
    meanFrameBytes_ =
        meanFrameBytes_ == 0 ? size : meanFrameBytes_ + (size - meanFrameBytes_) * kSizeSmoothing;
    ++framesSinceChoice_;
}

bool RungFollower::follow(const LinkEstimate& link, SteadyTime now) {
    if (!lastChoice_) {
        lastChoice_ = now;
    }
    if (framesSinceChoice_ < kFramesBetweenChoices || now - *lastChoice_ < kTimeBetweenChoices) {
        return false;
    }
    if (now >= allowedAgainAt_) {
        bestAllowed_ = 0;
    }
    const std::size_t rung = bestAllowed_ + chooseRung(ladder_.subspan(bestAllowed_), link,
                                                       rung_ - bestAllowed_, meanFrameBytes_);
    if (rung > rung_) {
        const bool failedAgain = lastStepDown_ && now - *lastStepDown_ < 2 * backOff_;
        backOff_ = failedAgain ? std::min(2 * backOff_, kLongestBackOff) : kFirstBackOff;
        lastStepDown_ = now;
        bestAllowed_ = rung_ + 1;
        allowedAgainAt_ = now + backOff_;
    }
    if (rung == rung_) {
        return false;
    }
    rung_ = rung;
    meanFrameBytes_ = 0;
    framesSinceChoice_ = 0;
    lastChoice_ = now;
    ++changes_;
    return true;
}

}  // namespace tav0lin::door
