#include "door/pictures/link_choice.h"

#include <algorithm>
#include <cstdio>

#include "door/protocol/frame_flow.h"

namespace tav0lin::door {
namespace {

using Microseconds = std::chrono::microseconds;

// A report sooner than this after its frame could start is taken at this: a sample of a tiny
// frame on a quiet machine says nothing about the link beyond "fast".
constexpr Microseconds kShortestInterval{200};
// A frame in flight this many times longer than the link as measured takes is late.
constexpr double kLateFactor = 2.0;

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

void LinkMeter::sent(SteadyTime now, std::size_t bytes) {
    // Full only if reports went missing: the oldest frame is then forgotten.
    if (inFlight_.full()) {
        bytesInFlight_ -= inFlight_.pop()->bytes;
    }
    static_cast<void>(inFlight_.push({now, bytes}));
    bytesInFlight_ += bytes;
}

void LinkMeter::acknowledged(SteadyTime now) {
    const std::optional<InFlight> popped = inFlight_.pop();
    if (!popped) {
        return;
    }
    const InFlight frame = *popped;
    bytesInFlight_ -= frame.bytes;
    Sample& sample = samples_[nextSample_];
    sample.at = now;
    sample.sentAt = frame.sentAt;
    // The frame could not arrive whole before the frame ahead of it had.
    sample.readyAt = reported_ ? std::max(frame.sentAt, lastReport_) : frame.sentAt;
    sample.bytes = frame.bytes;
    nextSample_ = (nextSample_ + 1) % kSamples;
    sampleCount_ = std::min(sampleCount_ + 1, kSamples);
    lastReport_ = now;
    reported_ = true;
    ++framesAcknowledged_;
    bytesAcknowledged_ += frame.bytes;
}

LinkEstimate LinkMeter::estimate(SteadyTime now) const {
    const auto recent = [&](const Sample& sample) { return now - sample.at <= kLinkWindow; };
    const auto rate = [](std::size_t bytes, SteadyTime from, SteadyTime to) {
        return static_cast<double>(bytes) /
               seconds(std::max(kShortestInterval,
                                std::chrono::duration_cast<Microseconds>(to - from)));
    };
    // The least report delay, and a throughput no sample overstates: a frame's bytes over its
    // whole trip (the reports' spacing can: a report the terminal held up brings the next on its
    // heels).
    const Sample* quickest = nullptr;
    double leastRate = 0;
    for (std::size_t i = 0; i < sampleCount_; ++i) {
        const Sample& sample = samples_[i];
        if (!recent(sample)) {
            continue;
        }
        leastRate = std::max(leastRate, rate(sample.bytes, sample.sentAt, sample.at));
        if (quickest == nullptr || sample.at - sample.sentAt < quickest->at - quickest->sentAt) {
            quickest = &sample;
        }
    }
    if (quickest == nullptr) {
        return {};
    }
    const auto leastDelay =
        std::chrono::duration_cast<Microseconds>(quickest->at - quickest->sentAt);
    const bool probeHolds = knownRoundTrip_ <= leastDelay;
    Microseconds roundTrip = knownRoundTrip_;
    if (!probeHolds) {
        const auto transfer = Microseconds{
            static_cast<std::int64_t>(static_cast<double>(quickest->bytes) / leastRate * 1e6)};
        roundTrip = std::max(Microseconds{0}, leastDelay - transfer);
    }
    // The second best sample: a report held up by the terminal brings the next on its heels, a
    // frame "carried" in no time, and one such sample alone does not set the throughput. A lone
    // sample gives what no sample overstates.
    double best = 0;
    double second = 0;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < sampleCount_; ++i) {
        const Sample& sample = samples_[i];
        if (recent(sample)) {
            const SteadyTime start = std::max(sample.sentAt + roundTrip, sample.readyAt);
            const double sampled = rate(sample.bytes, start, sample.at);
            second = std::max(second, std::min(best, sampled));
            best = std::max(best, sampled);
            ++counted;
        }
    }
    LinkEstimate link;
    link.bytesPerSecond = counted == 1 ? leastRate : second;
    link.roundTrip = leastDelay;
    for (std::size_t i = 0; i < sampleCount_; ++i) {
        const Sample& sample = samples_[i];
        if (!recent(sample)) {
            continue;
        }
        const auto transfer = Microseconds{static_cast<std::int64_t>(
            static_cast<double>(sample.bytes) / link.bytesPerSecond * 1e6)};
        const auto delay = std::chrono::duration_cast<Microseconds>(sample.at - sample.sentAt);
        link.roundTrip = std::min(link.roundTrip, std::max(Microseconds{0}, delay - transfer));
    }
    if (probeHolds) {
        link.roundTrip = std::max(link.roundTrip, knownRoundTrip_);
    }
    return link;
}

bool LinkMeter::roomFor(std::size_t bytes, SteadyTime now) const {
    if (inFlight_.empty()) {
        return true;
    }
    LinkEstimate link = estimate(now);
    if (link.bytesPerSecond <= 0) {
        link = lastEstimate();
    }
    if (link.bytesPerSecond <= 0) {
        return true;
    }
    double bytesPerSecond = link.bytesPerSecond;
    const double outFor =
        seconds(std::chrono::duration_cast<Microseconds>(now - inFlight_.front().sentAt));
    // A frame out for twice the time the link as measured takes to carry and report all in
    // flight is late: the link has slowed, and another frame would only wait behind it. Where
    // the link needs two frames in flight to keep the rate (far, or near full), their time is
    // long enough that the next tick comes sooner.
    const double expected =
        seconds(link.roundTrip) + static_cast<double>(bytesInFlight_) / bytesPerSecond;
    if (outFor > kLateFactor * expected) {
        return false;
    }
    // The link has not carried the oldest frame whole since it was sent: a link that fell
    // since it was measured shows so before any report does.
    if (outFor > 0) {
        bytesPerSecond = std::min(bytesPerSecond, static_cast<double>(bytesInFlight_) / outFor);
    }
    return static_cast<double>(bytesInFlight_ + bytes) <=
           bytesPerSecond * seconds(kMostTimeInFlight);
}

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

std::string describePicture(const PictureSummary& summary) {
    std::string text = summary.form;
    if (!text.empty()) {
        text += summary.formChanges == 0
                    ? " throughout, "
                    : " last after " + std::to_string(summary.formChanges) +
                          (summary.formChanges == 1 ? " change, " : " changes, ");
    }
    if (summary.link.bytesPerSecond <= 0) {
        return text + "link not measured";
    }
    char figures[96];
    std::snprintf(figures, sizeof figures, "link %.1f KB/s and %.1f ms round trip",
                  summary.link.bytesPerSecond / 1000.0,
                  static_cast<double>(summary.link.roundTrip.count()) / 1000.0);
    return text + figures;
}

}  // namespace tav0lin::door
