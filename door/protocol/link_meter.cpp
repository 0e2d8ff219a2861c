#include "door/protocol/link_meter.h"

#include <algorithm>

namespace tav0lin::door {
namespace {

using Microseconds = std::chrono::microseconds;

// A report sooner than this after its frame could start is taken at this: a sample of a tiny
// frame on a quiet machine says nothing about the link beyond "fast".
constexpr Microseconds kShortestInterval{200};
// A frame in flight this many times longer than the link as measured takes is late.
constexpr double kLateFactor = 2.0;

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

}  // namespace tav0lin::door
