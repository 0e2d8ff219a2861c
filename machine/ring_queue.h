#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace tav0lin {

// First in, first out, at most `Capacity` values in a fixed array: the BIOS keyboard buffer,
// the door's keys and replies from the terminal, its frames in flight. What a full queue does
// with one more value is the user's choice: refuse it, or take the oldest out first.
template <typename T, std::size_t Capacity>
class RingQueue {
  public:
    static constexpr std::size_t capacity() { return Capacity; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == Capacity; }
    std::size_t size() const { return count_; }

    // Adds `value` behind the others; false, and nothing added, when the queue is full.
    bool push(const T& value) {
        if (full()) {
            return false;
        }
        values_[(head_ + count_) % Capacity] = value;
        ++count_;
        return true;
    }
    // The oldest value, left in; only for a queue that is not empty.
    const T& front() const { return values_[head_]; }
    // Takes the oldest value out; nothing when the queue is empty.
    std::optional<T> pop() {
        if (empty()) {
            return std::nullopt;
        }
        const T oldest = values_[head_];
        head_ = (head_ + 1) % Capacity;
        --count_;
        return oldest;
    }

  private:
    std::array<T, Capacity> values_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace tav0lin
