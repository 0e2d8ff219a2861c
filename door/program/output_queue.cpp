/*
 * Keeps unsent bytes in one vector, moving head_ forward as the link takes them and shifting the
 * rest down only when an append needs the space.
 */
#include "door/program/output_queue.h"

#include <algorithm>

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
    // With capacity 10, 8 bytes stored and 5 sent, 4 more fit only once the sent 5 are cut: 3 + 4
    // = 7. This invalidates earlier front() spans.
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

void OutputQueue::consume(std::size_t bytes) {
    head_ += std::min(bytes, size());
    if (empty()) {
        bytes_.clear();
        head_ = 0;
    }
}

}  // namespace tav0lin::door
