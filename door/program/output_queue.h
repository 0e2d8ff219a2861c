#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tav0lin::door {

// Bytes waiting for the link, in a buffer of fixed capacity obtained once: what does not fit is
// refused whole, so memory stays bounded whatever the link's speed. The loop writes what front()
// gives and says how much the link took.
class OutputQueue {
  public:
    explicit OutputQueue(std::size_t capacityBytes);

    // Raises the capacity to `capacityBytes`, keeping what is queued; never lowers it.
    void reserve(std::size_t capacityBytes);
    // Appends all of `bytes`, or nothing when they do not fit.
    [[nodiscard]] bool append(std::span<const std::uint8_t> bytes);
    [[nodiscard]] bool append(std::string_view bytes);
    // The oldest bytes not yet written; empty when nothing waits.
    std::span<const std::uint8_t> front() const { return {bytes_.data() + head_, size()}; }
    // The link took the first `bytes` of front().
    void consume(std::size_t bytes);

    bool empty() const { return head_ == bytes_.size(); }
    std::size_t size() const { return bytes_.size() - head_; }
    std::size_t room() const { return capacity_ - size(); }
    std::size_t capacity() const { return capacity_; }

  private:
    std::size_t capacity_;
    // Unsent bytes are bytes_[head_..]; the sent front is cut away when more must fit.
    std::vector<std::uint8_t> bytes_;
    std::size_t head_ = 0;
};

}  // namespace tav0lin::door
