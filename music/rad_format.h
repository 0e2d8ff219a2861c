#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// What a RAD 1.0 module's bytes mean, as far as both the module check and the score compiler
// read or write them.
namespace tav0lin::rad {

inline constexpr std::string_view kSignature = "RAD by REALiTY!!";
inline constexpr std::uint8_t kVersion1 = 0x10;
// In the flags byte after the version: a description text follows the header.
inline constexpr std::uint8_t kFlagDescription = 0x80;
inline constexpr unsigned kMaxInstrument = 31;
inline constexpr std::size_t kInstrumentRegisterBytes = 11;
inline constexpr unsigned kMaxOrders = 128;
// An order-list entry with this bit set jumps to the entry in its low seven bits.
inline constexpr std::uint8_t kOrderJump = 0x80;
inline constexpr unsigned kPatternSlots = 32;
inline constexpr unsigned kLinesPerPattern = 64;
inline constexpr unsigned kChannels = 9;
// Marks the last line of a pattern, and the last note of a line.
inline constexpr std::uint8_t kLastFlag = 0x80;
// A note's instrument number has its bit 4 in the note byte's top bit.
inline constexpr std::uint8_t kInstrumentHighBit = 0x80;
inline constexpr unsigned kInstrumentHighValue = 16;

}  // namespace tav0lin::rad
