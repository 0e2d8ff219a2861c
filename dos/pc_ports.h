#pragma once

#include <cstdint>

// The PC as the program uses it: its video modes and memory, its I/O ports, and the services of
// the BIOS and DOS that start.asm provides.

namespace tav0lin::dos {

// The BIOS video modes: 320x200 in 256 colours, and 80x25 text.
inline constexpr std::uint32_t kGraphicsMode = 0x13;
inline constexpr std::uint32_t kTextMode = 0x03;
// The VGA's frame memory, as a linear address.
inline constexpr std::uint32_t kFrameMemory = 0xA0000;
// The large buffers start past the program's own 64 KB segment.
inline constexpr std::uint32_t kFarBuffersOffset = 0x10000;
inline constexpr std::uint32_t kParagraphBytes = 16;

inline std::uint8_t readPort(std::uint16_t port) {
    std::uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

inline void writePort(std::uint16_t port, std::uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

}  // namespace tav0lin::dos

extern "C" {
// The BIOS video service's mode set: 0x13 (320x200, 256 colours) or 3 (80x25 text).
void dosSetVideoMode(std::uint32_t mode);
// The oldest keystroke in the BIOS queue (scan code high, character low), waiting for one.
std::uint32_t dosReadKeystroke();
// DOS's write of `length` bytes to standard output: the bytes written, or -1. The text must lie
// in the program's first 64 KB.
std::int32_t dosWrite(const char* text, std::uint32_t length);
// Back to DOS with the status, at once: only where neither the timer nor the video mode is the
// program's.
[[noreturn]] void dosExit(std::uint32_t status);
// The BIOS's time-of-day count, 18.2 a second since midnight.
std::uint32_t dosBiosTicks();
// With interrupts disabled: vector 8 saved and pointed at the program's handler, which calls
// dosMusicTick, and the timer set to the divisor.
void dosInstallTimer(std::uint32_t divisor);
// With interrupts disabled: vector 8 back as it was, and the timer at its power-on rate.
void dosRemoveTimer();
}
