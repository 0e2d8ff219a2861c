#pragma once

#include <string_view>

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

}  // namespace tav0lin
