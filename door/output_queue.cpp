/*
 * Holds unsent bytes in one vector behind a moving head: writing advances the head, and appending
 * cuts the sent front away only when the tail would pass the capacity.
 */
#include "door/output_queue.h"

#include <unistd.h>

#include <cerrno>

namespace tav0lin::door {

OutputQueue::OutputQueue(std::size_t capacityBytes) : capacity_(capacityBytes) {
    bytes_.reserve(capacityBytes);
}

void OutputQueue::reserve(std::size_t capacityBytes) {
    if (capacityBytes > capacity_) {
        capacity_ = capacityBytes;
        bytes_.reserve(capacityBytes);
    }
}

bool OutputQueue::append(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > room()) {
        return false;
    }
    // With capacity 100, 90 bytes stored and head_ at 60, room() is 70. Appending 20 would reach
    // 110, so the 60 sent bytes go first and the vector ends at 50, without reallocating.
    if (bytes_.size() + bytes.size() > capacity_) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
}

bool OutputQueue::append(std::string_view bytes) {
    return append(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

WriteOutcome OutputQueue::writeTo(int descriptor) {
    WriteOutcome outcome;
    while (!empty()) {
        const ssize_t written = ::write(descriptor, bytes_.data() + head_, size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                outcome.error = errno;
            }
            break;
        }
        // No progress and no errno to judge by: looping on could spin forever, so the rest stays
        // queued.
        if (written == 0) {
            break;
        }
        head_ += static_cast<std::size_t>(written);
        outcome.written += static_cast<std::size_t>(written);
    }
    if (empty()) {
        bytes_.clear();
        head_ = 0;
    }
    return outcome;
}

}  // namespace tav0lin::door
