/*
 * Walks a RAD module from its first byte and returns the reason for the first thing it refuses, or
 * nothing if the whole module passes. One reader runs through the header, the instrument list, the
 * order list and the pattern table, which lie one after the other. Patterns are reached by offset
 * instead, so each gets a reader of its own. The instrument list has to be read before the
 * patterns, since it fills the set of defined instruments that every note is checked against. A
 * refusal that holds a value means failure, and each caller passes it straight up.
 */
#include "music/module_check.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "music/rad_format.h"

namespace tav0lin {

namespace {

using namespace rad;

constexpr std::uint8_t kFlagSlowTimer = 0x40;
constexpr std::uint8_t kFlagUnused = 0x20;
constexpr std::uint8_t kSpeedMask = 0x1F;
constexpr std::uint8_t kJumpTargetMask = 0x7F;
constexpr std::size_t kPatternTableBytes = 2 * kPatternSlots;
// The player reads seven bits of a line byte as its number, so bit 6 makes a line past 63.
constexpr std::uint8_t kLineNumberMask = 0x7F;
constexpr std::uint8_t kChannelMask = 0x0F;
constexpr std::uint8_t kEffectMask = 0x0F;
constexpr std::uint8_t kEffectSetSpeed = 15;
// The tracker enters parameters as two decimal digits.
constexpr unsigned kMaxParameter = 99;

// The one-line reason a module is refused; nothing while it may be played.
using Refusal = std::optional<std::string>;

std::string truncated(std::string_view within) {
    return "truncated inside " + std::string(within);
}

// Reads the module's bytes in order; nothing once they run out.
class Reader {
  public:
    Reader(std::span<const std::uint8_t> module, std::size_t at) : module_(module), at_(at) {}

    // The position may already lie past the end, as when a pattern's offset points there; that too
    // reads as running out.
    std::optional<std::uint8_t> byte() {
        if (at_ >= module_.size()) {
            return std::nullopt;
        }
        return module_[at_++];
    }
    // Compares with the bytes left, so a large count cannot overflow a sum. The position must not
    // be past the end or the subtraction would wrap; only the reader that starts at 0 skips, and
    // neither of its moves can take it further than the end. On failure the position stays put.
    bool skip(std::size_t count) {
        if (module_.size() - at_ < count) {
            return false;
        }
        at_ += count;
        return true;
    }
    std::size_t at() const { return at_; }

  private:
    std::span<const std::uint8_t> module_;
    std::size_t at_;
};

using DefinedInstruments = std::array<bool, kMaxInstrument + 1>;

Refusal checkHeader(Reader& reader) {
    for (const char expected : kSignature) {
        const auto got = reader.byte();
        if (!got) {
            return truncated("the signature");
        }
        if (*got != static_cast<std::uint8_t>(expected)) {
            return "not a RAD module: no '" + std::string(kSignature) + "' signature";
        }
    }
    const auto version = reader.byte();
    if (!version) {
        return truncated("the header");
    }
    if (*version != kVersion1) {
        // The version byte holds one digit in each half, so 0x21 is reported as 2.1.
        return "RAD version " + std::to_string(*version >> 4) + "." +
               std::to_string(*version & 0x0F) + ", not 1.0";
    }
    const auto flags = reader.byte();
    if (!flags) {
        return truncated("the header");
    }
    if ((*flags & kFlagUnused) != 0) {
        return "flag bit 5 set, unused in RAD 1.0";
    }
    if ((*flags & kFlagSlowTimer) != 0) {
        return "a slow-timer module (18.2 ticks a second); the player runs at 50";
    }
    if ((*flags & kSpeedMask) == 0) {
        return "initial speed 0 ticks a line";
    }
    if ((*flags & kFlagDescription) != 0) {
        // It ends at a 0 byte.
        while (true) {
            const auto character = reader.byte();
            if (!character) {
                return truncated("the description");
            }
            if (*character == 0) {
                break;
            }
        }
    }
    return std::nullopt;
}

// Leaves the reader just after the 0 that ends the list, on the order count. Numbers must rise
// strictly, which also rules out duplicates: 1, 4, 9 passes, while 1, 4, 4 is refused at the
// second 4.
Refusal checkInstruments(Reader& reader, DefinedInstruments& defined) {
    unsigned last = 0;
    while (true) {
        const auto number = reader.byte();
        if (!number) {
            return truncated("the instrument list");
        }
        if (*number == 0) {
            return std::nullopt;
        }
        if (*number > kMaxInstrument || *number <= last) {
            return "instrument " + std::to_string(*number) + " out of order or above 31";
        }
        if (!reader.skip(kInstrumentRegisterBytes)) {
            return truncated("instrument " + std::to_string(*number));
        }
        // Set only once the instrument's register bytes are known to be there; entry 0 stays
        // false, as 0 ends the list.
        defined[*number] = true;
        last = *number;
    }
}

Refusal checkOrders(std::span<const std::uint8_t> orders, std::span<const std::uint8_t> table) {
    // Has to come before the jumps-only test, because all_of is true of an empty list.
    if (orders.empty()) {
        return "empty order list";
    }
    if (orders.size() > kMaxOrders) {
        return "order list of " + std::to_string(orders.size()) + " entries, more than 128";
    }
    // The loop below would refuse such a list as well, at its first entry; testing here gives the
    // reason that covers the whole list.
    if (std::all_of(orders.begin(), orders.end(),
                    [](std::uint8_t entry) { return (entry & kOrderJump) != 0; })) {
        return "order list of jumps only: no pattern plays";
    }
    // A slot is absent when both bytes of its offset are 0. The index is not checked here, so the
    // loop rules out patterns past the last slot before it calls this.
    const auto present = [&table](unsigned pattern) {
        return table[2 * pattern] != 0 || table[2 * pattern + 1] != 0;
    };
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const std::string entry = "order entry " + std::to_string(i);
        if ((orders[i] & kOrderJump) != 0) {
            // The player follows one jump only: a jump onto a jump reads past its patterns.
            const unsigned target = orders[i] & kJumpTargetMask;
            // The byte 0x83 gives target 3, which a list of 3 entries, numbered 0 to 2, does not
            // have. This test also keeps the lookup of the target below within the list.
            if (target >= orders.size()) {
                return entry + " jumps to entry " + std::to_string(target) +
                       ", past the list's end";
            }
            if ((orders[target] & kOrderJump) != 0) {
                return entry + " jumps to entry " + std::to_string(target) +
                       ", which is itself a jump";
            }
        } else if (orders[i] >= kPatternSlots) {
            return entry + " plays pattern " + std::to_string(orders[i]) + ", above 31";
        } else if (!present(orders[i])) {
            // A pattern break into an absent pattern has the player read from no pattern at all.
            return entry + " plays pattern " + std::to_string(orders[i]) +
                   ", which the module does not hold";
        }
    }
    return std::nullopt;
}

// One note of a pattern line: its channel, note, instrument and effect, and the effect's
// parameter if it has one.
Refusal checkNote(Reader& reader, const std::string& pattern, const std::string& where,
                  const DefinedInstruments& defined, bool& lastOfLine) {
    const auto channelByte = reader.byte();
    if (!channelByte) {
        return truncated(pattern);
    }
    // Handed back before anything can be refused, so the caller's loop knows whether another note
    // follows on this line.
    lastOfLine = (*channelByte & kLastFlag) != 0;
    const unsigned channel = *channelByte & kChannelMask;
    if (channel >= kChannels) {
        return where + " uses channel " + std::to_string(channel) + ", above 8";
    }
    const auto note = reader.byte();
    const auto instrumentEffect = reader.byte();
    if (!note || !instrumentEffect) {
        return truncated(pattern);
    }
    // The instrument number is split: its low four bits are the upper half of this byte, and its
    // high bit sits in the note byte. The lower half is the effect, so 0x5F is instrument 5, or 5
    // plus the high value, with effect 15.
    const unsigned instrument = ((*note & kInstrumentHighBit) != 0 ? kInstrumentHighValue : 0) |
                                static_cast<unsigned>(*instrumentEffect >> 4);
    // The player keeps no instrument it was not given; one it lacks is stray memory.
    if (instrument != 0 && !defined[instrument]) {
        return where + " plays instrument " + std::to_string(instrument) +
               ", which the module does not define";
    }
    const unsigned effect = *instrumentEffect & kEffectMask;
    // Without an effect no parameter byte follows; reading one here would put every later note out
    // of step.
    if (effect == 0) {
        return std::nullopt;
    }
    const auto parameter = reader.byte();
    if (!parameter) {
        return truncated(pattern);
    }
    if (*parameter > kMaxParameter) {
        return where + " gives effect " + std::to_string(effect) + " the parameter " +
               std::to_string(*parameter) + ", above 99";
    }
    // Speed 0 stalls the song: the player's line counter wraps to 256 ticks.
    if (effect == kEffectSetSpeed && *parameter == 0) {
        return where + " sets the speed to 0 ticks a line";
    }
    return std::nullopt;
}

Refusal checkPattern(std::span<const std::uint8_t> module, std::size_t start, unsigned number,
                     const DefinedInstruments& defined) {
    const std::string pattern = "pattern " + std::to_string(number);
    Reader reader(module, start);
    int previousLine = -1;
    bool lastLine = false;
    while (!lastLine) {
        const auto lineByte = reader.byte();
        if (!lineByte) {
            return truncated(pattern);
        }
        // The flag marks the last line, whose notes still follow, so the loop ends only after they
        // are read.
        lastLine = (*lineByte & kLastFlag) != 0;
        const unsigned line = *lineByte & kLineNumberMask;
        if (line >= kLinesPerPattern) {
            return pattern + " has line " + std::to_string(line) + ", above 63";
        }
        if (static_cast<int>(line) <= previousLine) {
            return pattern + " has line " + std::to_string(line) + " after line " +
                   std::to_string(previousLine);
        }
        previousLine = static_cast<int>(line);
        const std::string where = pattern + " line " + std::to_string(line);
        bool lastNote = false;
        // A line holds at least one note, since the flag that ends it is carried by a note.
        while (!lastNote) {
            if (auto refusal = checkNote(reader, pattern, where, defined, lastNote)) {
                return refusal;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// The size is tested first, then each part in file order, except that the order list is checked
// only after the pattern table behind it has been located, because its entries are looked up
// there.
std::optional<std::string> checkModule(std::span<const std::uint8_t> module) {
    if (module.size() > kMaxModuleBytes) {
        return std::to_string(module.size()) + " bytes, more than the 64 KB a RAD module can span";
    }
    Reader reader(module, 0);
    if (auto refusal = checkHeader(reader)) {
        return refusal;
    }
    DefinedInstruments defined{};
    if (auto refusal = checkInstruments(reader, defined)) {
        return refusal;
    }
    const auto orderCount = reader.byte();
    if (!orderCount) {
        return truncated("the order list");
    }
    const std::size_t ordersAt = reader.at();
    // A count of 0 passes here and is refused later as an empty order list.
    if (!reader.skip(*orderCount)) {
        return truncated("the order list");
    }
    const std::size_t tableAt = reader.at();
    if (!reader.skip(kPatternTableBytes)) {
        return truncated("the pattern table");
    }
    const std::size_t patternsAt = reader.at();
    const auto table = module.subspan(tableAt, kPatternTableBytes);
    if (auto refusal = checkOrders(module.subspan(ordersAt, *orderCount), table)) {
        return refusal;
    }
    // Goes through every slot, so a pattern that no order entry plays is checked as well.
    for (unsigned pattern = 0; pattern < kPatternSlots; ++pattern) {
        // Offsets are stored low byte first and count from the module's start: bytes 0x34, 0x12
        // give 0x1234, or 4660.
        const std::size_t offset = table[2 * pattern] | std::size_t{table[2 * pattern + 1]} << 8;
        if (offset == 0) {
            continue;
        }
        // One at or past the end reads as a truncated pattern.
        if (offset < patternsAt) {
            return "pattern " + std::to_string(pattern) + " starts at offset " +
                   std::to_string(offset) + ", outside the patterns' part of the module";
        }
        if (auto refusal = checkPattern(module, offset, pattern, defined)) {
            return refusal;
        }
    }
    return std::nullopt;
}

}  // namespace tav0lin
