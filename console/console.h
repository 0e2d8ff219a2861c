#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace tav0lin {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no connection or
// file opened later can take one of them and receive what was meant for the terminal. Called
// first thing in main, before any library opens anything.
void openStandardDescriptors();

// Makes a write to a pipe whose reader has gone fail with EPIPE instead of ending the process
// silently, so the failure can be reported.
void ignoreBrokenPipes();

// Writes all of `bytes` to the descriptor: short writes are continued and writes interrupted
// by a signal retried. Returns 0, or the errno of the failure.
[[nodiscard]] int writeAll(int descriptor, std::string_view bytes);
[[nodiscard]] int writeAll(int descriptor, std::span<const std::uint8_t> bytes);

// Owns one open descriptor (or none, -1) and closes it when done with it.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Descriptor() { reset(); }

    int get() const { return descriptor_; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(descriptor_, -1); }
    // Closes the one held, then holds `descriptor`.
    void reset(int descriptor = -1);

  private:
    int descriptor_ = -1;
};

}  // namespace tav0lin
