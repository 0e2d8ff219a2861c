#include "music/module_check.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tav0lin {

namespace {

constexpr std::string_view kSignature = "RAD by REALiTY!!";
constexpr std::uint8_t kVersion1 = 0x10;
constexpr std::uint8_t kFlagDescription = 0x80;
constexpr std::uint8_t kFlagSlowTimer = 0x40;
constexpr std::uint8_t kFlagUnused = 0x20;
constexpr std::uint8_t kSpeedMask = 0x1F;
constexpr std::size_t kInstrumentRegisterBytes = 11;
constexpr unsigned kMaxInstrument = 31;
constexpr unsigned kMaxOrders = 128;
constexpr std::uint8_t kOrderJump = 0x80;
constexpr std::uint8_t kJumpTargetMask = 0x7F;
constexpr unsigned kPatternSlots = 32;
constexpr std::size_t kPatternTableBytes = 2 * kPatternSlots;
constexpr unsigned kLinesPerPattern = 64;
constexpr unsigned kChannels = 9;
constexpr std::uint8_t kLastFlag = 0x80;
// The player reads seven bits of a line byte as its number, so bit 6 makes a line past 63.
constexpr std::uint8_t kLineNumberMask = 0x7F;
constexpr std::uint8_t kChannelMask = 0x0F;
constexpr std::uint8_t kInstrumentHighBit = 0x80;
constexpr unsigned kInstrumentHighValue = 16;
constexpr std::uint8_t kEffectMask = 0x0F;
constexpr std::uint8_t kEffectSetSpeed = 15;
// The tracker enters parameters as two decimal digits.
constexpr unsigned kMaxParameter = 99;

struct Refused {
    std::string reason;
};

// Reads the module's bytes in order; running out names the structure that was being read.
class Reader {
  public:
    Reader(std::span<const std::uint8_t> module, std::size_t at) : module_(module), at_(at) {}

    std::uint8_t byte(std::string_view within) {
        if (at_ >= module_.size()) {
            throw Refused{"truncated inside " + std::string(within)};
        }
        return module_[at_++];
    }
    void skip(std::size_t count, std::string_view within) {
        if (module_.size() - at_ < count) {
            throw Refused{"truncated inside " + std::string(within)};
        }
        at_ += count;
    }
    std::size_t at() const { return at_; }

  private:
    std::span<const std::uint8_t> module_;
    std::size_t at_;
};

using DefinedInstruments = std::array<bool, kMaxInstrument + 1>;

void checkHeader(Reader& reader) {
    for (const char expected : kSignature) {
        if (reader.byte("the signature") != static_cast<std::uint8_t>(expected)) {
            throw Refused{"not a RAD module: no '" + std::string(kSignature) + "' signature"};
        }
    }
    const std::uint8_t version = reader.byte("the header");
    if (version != kVersion1) {
        throw Refused{"RAD version " + std::to_string(version >> 4) + "." +
                      std::to_string(version & 0x0F) + ", not 1.0"};
    }
    const std::uint8_t flags = reader.byte("the header");
    if ((flags & kFlagUnused) != 0) {
        throw Refused{"flag bit 5 set, unused in RAD 1.0"};
    }
    if ((flags & kFlagSlowTimer) != 0) {
        throw Refused{"a slow-timer module (18.2 ticks a second); the player runs at 50"};
    }
    if ((flags & kSpeedMask) == 0) {
        throw Refused{"initial speed 0 ticks a line"};
    }
    if ((flags & kFlagDescription) != 0) {
        while (reader.byte("the description") != 0) {
        }
    }
}

DefinedInstruments checkInstruments(Reader& reader) {
    DefinedInstruments defined{};
    unsigned last = 0;
    for (unsigned number = reader.byte("the instrument list"); number != 0;
         number = reader.byte("the instrument list")) {
        if (number > kMaxInstrument || number <= last) {
            throw Refused{"instrument " + std::to_string(number) + " out of order or above 31"};
        }
        reader.skip(kInstrumentRegisterBytes, "instrument " + std::to_string(number));
        defined[number] = true;
        last = number;
    }
    return defined;
}

void checkOrders(std::span<const std::uint8_t> orders, std::span<const std::uint8_t> table) {
    if (orders.empty()) {
        throw Refused{"empty order list"};
    }
    if (orders.size() > kMaxOrders) {
        throw Refused{"order list of " + std::to_string(orders.size()) + " entries, more than 128"};
    }
    if (std::all_of(orders.begin(), orders.end(),
                    [](std::uint8_t entry) { return (entry & kOrderJump) != 0; })) {
        throw Refused{"order list of jumps only: no pattern plays"};
    }
    const auto present = [&table](unsigned pattern) {
        return table[2 * pattern] != 0 || table[2 * pattern + 1] != 0;
    };
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const std::string entry = "order entry " + std::to_string(i);
        if ((orders[i] & kOrderJump) != 0) {
            // The player follows one jump only: a jump onto a jump reads past its patterns.
            const unsigned target = orders[i] & kJumpTargetMask;
            if (target >= orders.size()) {
                throw Refused{entry + " jumps to entry " + std::to_string(target) +
                              ", past the list's end"};
            }
            if ((orders[target] & kOrderJump) != 0) {
                throw Refused{entry + " jumps to entry " + std::to_string(target) +
                              ", which is itself a jump"};
            }
        } else if (orders[i] >= kPatternSlots) {
            throw Refused{entry + " plays pattern " + std::to_string(orders[i]) + ", above 31"};
        } else if (!present(orders[i])) {
            // A pattern break into an absent pattern has the player read from no pattern at all.
            throw Refused{entry + " plays pattern " + std::to_string(orders[i]) +
                          ", which the module does not hold"};
        }
    }
}

void checkPattern(std::span<const std::uint8_t> module, std::size_t start, unsigned number,
                  const DefinedInstruments& defined) {
    const std::string pattern = "pattern " + std::to_string(number);
    Reader reader(module, start);
    int previousLine = -1;
    std::uint8_t lineByte = 0;
    do {
        lineByte = reader.byte(pattern);
        const unsigned line = lineByte & kLineNumberMask;
        if (line >= kLinesPerPattern) {
            throw Refused{pattern + " has line " + std::to_string(line) + ", above 63"};
        }
        if (static_cast<int>(line) <= previousLine) {
            throw Refused{pattern + " has line " + std::to_string(line) + " after line " +
                          std::to_string(previousLine)};
        }
        previousLine = static_cast<int>(line);
        const std::string where = pattern + " line " + std::to_string(line);
        std::uint8_t channelByte = 0;
        do {
            channelByte = reader.byte(pattern);
            const unsigned channel = channelByte & kChannelMask;
            if (channel >= kChannels) {
                throw Refused{where + " uses channel " + std::to_string(channel) + ", above 8"};
            }
            const std::uint8_t note = reader.byte(pattern);
            const std::uint8_t instrumentEffect = reader.byte(pattern);
            const unsigned instrument =
                ((note & kInstrumentHighBit) != 0 ? kInstrumentHighValue : 0) |
                static_cast<unsigned>(instrumentEffect >> 4);
            // The player keeps no instrument it was not given; one it lacks is stray memory.
            if (instrument != 0 && !defined[instrument]) {
                throw Refused{where + " plays instrument " + std::to_string(instrument) +
                              ", which the module does not define"};
            }
            const unsigned effect = instrumentEffect & kEffectMask;
            if (effect != 0) {
                const unsigned parameter = reader.byte(pattern);
                if (parameter > kMaxParameter) {
                    throw Refused{where + " gives effect " + std::to_string(effect) +
                                  " the parameter " + std::to_string(parameter) + ", above 99"};
                }
                // Speed 0 stalls the song: the player's line counter wraps to 256 ticks.
                if (effect == kEffectSetSpeed && parameter == 0) {
                    throw Refused{where + " sets the speed to 0 ticks a line"};
                }
            }
        } while ((channelByte & kLastFlag) == 0);
    } while ((lineByte & kLastFlag) == 0);
}

void check(std::span<const std::uint8_t> module) {
    if (module.size() > kMaxModuleBytes) {
        throw Refused{std::to_string(module.size()) +
                      " bytes, more than the 64 KB a RAD module can span"};
    }
    Reader reader(module, 0);
    checkHeader(reader);
    const DefinedInstruments defined = checkInstruments(reader);
    const std::size_t orderCount = reader.byte("the order list");
    const std::size_t ordersAt = reader.at();
    reader.skip(orderCount, "the order list");
    const std::size_t tableAt = reader.at();
    reader.skip(kPatternTableBytes, "the pattern table");
    const std::size_t patternsAt = reader.at();
    const auto table = module.subspan(tableAt, kPatternTableBytes);
    checkOrders(module.subspan(ordersAt, orderCount), table);
    for (unsigned pattern = 0; pattern < kPatternSlots; ++pattern) {
        const std::size_t offset = table[2 * pattern] | std::size_t{table[2 * pattern + 1]} << 8;
        if (offset == 0) {
            continue;
        }
        // One at or past the end reads as a truncated pattern.
        if (offset < patternsAt) {
            throw Refused{"pattern " + std::to_string(pattern) + " starts at offset " +
                          std::to_string(offset) + ", outside the patterns' part of the module"};
        }
        checkPattern(module, offset, pattern, defined);
    }
}

}  // namespace

std::optional<std::string> checkModule(std::span<const std::uint8_t> module) {
    try {
        check(module);
        return std::nullopt;
    } catch (const Refused& refused) {
        return refused.reason;
    }
}

}  // namespace tav0lin
