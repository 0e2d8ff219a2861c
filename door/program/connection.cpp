/*
 * Carries bytes both ways between the caller's link and the protocol. A message is escaped by the
 * protocol, queued whole and written by flush() as the link takes it; what pump() reads is fed to
 * the protocol, whose replies join the same queue. Once carrierLost_ or writeFailure_ is set,
 * send() refuses and flush() writes nothing more.
 */
#include "door/program/connection.h"

#include <algorithm>

namespace tav0lin::door {

CallerConnection::CallerConnection(CallerLink& link, CallerProtocol& protocol,
                                   std::size_t largestMessageBytes)
    // The protocol's escaping at most doubles a message.
    : link_(link), protocol_(protocol), queue_(2 * largestMessageBytes + kControlRoomBytes) {
    escaped_.reserve(2 * largestMessageBytes + kControlRoomBytes);
    // The protocol's opening goes before anything else.
    sendReplies();
}

bool CallerConnection::send(std::string_view bytes) {
    // The room is checked for the escaped size at its worst, so 100 bytes need 200 free. A message
    // refused here never reaches the protocol.
    if (carrierLost_ || writeFailure_ != 0 || !hasRoomFor(bytes.size())) {
        return false;
    }
    escaped_.clear();
    protocol_.appendForLink(bytes, escaped_);
    if (!queue_.append(escaped_)) {
        return false;
    }
    bytesQueued_ += escaped_.size();
    return true;
}

bool CallerConnection::send(std::span<const std::uint8_t> bytes) {
    return send(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void CallerConnection::reserve(std::size_t largestMessageBytes) {
    const std::size_t capacity = 2 * largestMessageBytes + kControlRoomBytes;
    queue_.reserve(capacity);
    escaped_.reserve(capacity);
}

void CallerConnection::sendReplies() {
    const std::string_view replies = protocol_.replies();
    if (replies.empty()) {
        return;
    }
    // The protocol's own bytes go as they are; with no room they wait in the protocol.
    if (queue_.append(replies)) {
        bytesQueued_ += replies.size();
        protocol_.clearReplies();
    }
}

bool CallerConnection::lookAtLink() {
    const std::optional<std::size_t> unsent = link_.unsentBytes();
    const std::size_t backlog = unsent.value_or(0);
    // Only a fall counts: a backlog going from 500 to 300 adds one delivery, from 300 to 500 none.
    // Either way the new figure is what the next look compares with.
    if (backlog < linkBacklog_) {
        ++deliveries_;
    }
    linkBacklog_ = backlog;
    return unsent.has_value();
}

void CallerConnection::flush() {
    // Looked at before writing, as the write can raise the backlog again and hide what has left
    // since the last look.
    lookAtLink();
    if (queue_.empty() || carrierLost_ || writeFailure_ != 0) {
        return;
    }
    const WriteOutcome outcome = link_.write(queue_.front());
    queue_.consume(outcome.written);
    bytesWritten_ += outcome.written;
    // A link that cannot tell counts what it took as passed on, as a pseudo-terminal's zero
    // does.
    if (outcome.written > 0 && (!lookAtLink() || linkBacklog_ == 0)) {
        ++deliveries_;
    }
    if (outcome.error != 0) {
        if (isCarrierLoss(outcome.error)) {
            carrierLost_ = true;
        } else {
            writeFailure_ = outcome.error;
        }
    }
}

bool CallerConnection::pump(SteadyTime now, SteadyTime wakeAt) {
    if (carrierLost_) {
        return false;
    }
    sendReplies();
    flush();
    // Rounded up, since 0.4 ms cut to 0 would make the loop spin until `wakeAt`. A `wakeAt`
    // already past gives 0, a wait that returns at once.
    const auto untilWake = std::chrono::ceil<std::chrono::milliseconds>(
        std::max(wakeAt - now, SteadyClock::duration{}));
    // Room to write is asked for only while bytes are queued; otherwise an idle, writable output
    // would end each wait immediately.
    const LinkReadiness ready = link_.wait(std::min(untilWake, kLongestWait), !queue_.empty());
    if (ready.hungUp) {
        carrierLost_ = true;
        return true;
    }
    bool received = false;
    if (ready.readable) {
        for (int reads = 0; reads < kReadsPerWake; ++reads) {
            const LinkRead read = link_.read(received_);
            if (read.ended) {
                carrierLost_ = true;
                return true;
            }
            if (read.bytes == 0) {
                break;
            }
            // The time is taken afresh because the wait may have made `now` stale.
            protocol_.feed({received_.data(), read.bytes}, SteadyClock::now());
            received = true;
            sendReplies();
        }
    }
    // Also a look at what the link passed on while the door waited.
    flush();
    return received;
}

}  // namespace tav0lin::door
