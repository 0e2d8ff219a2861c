#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "door/program/caller_link.h"
#include "door/program/output_queue.h"
#include "door/protocol/caller_events.h"
#include "driver/frame_pacer.h"

namespace tav0lin::door {

// Bytes one wake-up reads at most before the loop looks at the time again; a caller sending
// without pause cannot keep frames from being made.
inline constexpr std::size_t kReadChunkBytes = 4096;
inline constexpr int kReadsPerWake = 4;
// The longest one wait lasts, so that a stop signal arriving just before it is seen soon.
inline constexpr std::chrono::milliseconds kLongestWait{100};
// Room in the output queue besides the largest frame: the report requests, the protocol's
// answers, the restoring bytes and the farewell.
inline constexpr std::size_t kControlRoomBytes = 16 * 1024;

// The caller at the protocol's level: what arrives goes through the protocol into its events,
// what is sent goes through the protocol into a bounded queue, written as the link takes it.
class CallerConnection {
  public:
    // `largestMessageBytes`: the longest one send() must take, before the protocol's escaping.
    CallerConnection(CallerLink& link, CallerProtocol& protocol, std::size_t largestMessageBytes);

    CallerProtocol& protocol() { return protocol_; }

    // Queues `bytes` whole, or nothing when the queue has no room for them (or the caller is
    // gone). Returns whether they were queued.
    bool send(std::string_view bytes);
    bool send(std::span<const std::uint8_t> bytes);
    // Whether everything queued has been handed to the link.
    bool drained() const { return queue_.empty(); }
    // Makes room for messages of up to `largestMessageBytes` from now on, before the frames
    // start.
    void reserve(std::size_t largestMessageBytes);
    // Whether a message of `bytes` would fit now.
    bool hasRoomFor(std::size_t bytes) const { return queue_.room() >= 2 * bytes; }

    // Waits until `wakeAt` at most (and kLongestWait at most) for the link, reads what came
    // into the protocol, answers it, and writes what the link takes. Returns whether anything
    // was read.
    bool pump(SteadyTime now, SteadyTime wakeAt);

    // The caller hung up: end of input, a reset connection, a closed pipe or pty.
    bool carrierLost() const { return carrierLost_; }
    // The errno of a write that failed for another reason (the link is unusable then too).
    int writeFailure() const { return writeFailure_; }
    // How many looks at the link so far found bytes passed on towards the caller: the link
    // took queued bytes and holds none of them, or the bytes it holds went down. A slow caller
    // who is still reading keeps this count going.
    std::uint64_t deliveries() const { return deliveries_; }
    // Bytes sent that have not reached the caller, in the door's queue or in the link.
    bool owes() const { return !queue_.empty() || linkBacklog_ > 0; }
    // Bytes queued so far as the link carries them, and those the link has taken.
    std::uint64_t bytesQueued() const { return bytesQueued_; }
    std::uint64_t bytesWritten() const { return bytesWritten_; }
    // What the link held unsent at the last look.
    std::size_t linkBacklog() const { return linkBacklog_; }

  private:
    void flush();
    void sendReplies();
    // Reads the link's unsent bytes; returns whether it could tell.
    bool lookAtLink();

    CallerLink& link_;
    CallerProtocol& protocol_;
    OutputQueue queue_;
    // One message as the link carries it, before it is queued.
    std::string escaped_;
    std::array<char, kReadChunkBytes> received_{};
    bool carrierLost_ = false;
    int writeFailure_ = 0;
    std::uint64_t deliveries_ = 0;
    std::uint64_t bytesQueued_ = 0;
    std::uint64_t bytesWritten_ = 0;
    std::size_t linkBacklog_ = 0;
};

}  // namespace tav0lin::door
