// The module check: what the player may be given, and the reason for what it may not.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "music/module_check.h"
#include "music/music_player.h"
#include "tests/music_fakes.h"

namespace tav0lin {
namespace {

using namespace music_testing;

// One channel entry of a pattern line: channel, note byte, instrument and effect byte, and the
// parameter when the effect is not 0.
std::vector<std::uint8_t> entry(std::uint8_t channel, std::uint8_t note,
                                std::uint8_t instrumentEffect, std::uint8_t parameter = 0) {
    // Bit 7 of the channel byte marks the last entry of a line, so 0x80 is channel 0 with nothing
    // after it, while 0x00 promises another entry. The caller sets the bit, as nothing here checks
    // that the line ends properly.
    std::vector<std::uint8_t> bytes = {channel, note, instrumentEffect};
    // The low nibble is the effect and the high nibble the instrument. 0x1C with parameter 100
    // gives four bytes, 0x10 gives three, and a parameter passed along with effect 0 is dropped.
    if ((instrumentEffect & 0x0F) != 0) {
        bytes.push_back(parameter);
    }
    return bytes;
}

// Concatenates in argument order. A braced value such as {0xBF} becomes a one-byte part, which is
// how line bytes are set between the entries.
std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A module laid out as the format has it, from its parts, so each case changes one of them.
struct ModuleParts {
    // Bytes 0 to 15 are the signature, 16 is the version and 17 the flags. In 0x86, bit 7
    // announces a description and the low five bits give speed 6, so a case that changes bit 7
    // must change the description to match.
    std::vector<std::uint8_t> header = {'R', 'A', 'D', ' ', 'b', 'y', ' ', 'R',  'E',
                                        'A', 'L', 'i', 'T', 'Y', '!', '!', 0x10, 0x86};
    // A zero byte ends the text, so clearing this vector also removes the terminator.
    std::vector<std::uint8_t> description = {'x', 0};
    // Instrument number 1, its 11 data bytes, then a 0 where the next number would stand, which
    // ends the list: 13 bytes in all.
    std::vector<std::uint8_t> instruments = {1, 0x21, 0x21, 0, 0x10, 0xF0, 0xF0, 0, 0, 0, 0, 0, 0};
    // The first byte counts the entries after it. An entry with bit 7 set is a jump, its low bits
    // being the target entry, counted from 0.
    std::vector<std::uint8_t> orders = {1, 0};
    // Line 0 then line 63, the last: an A-3 with instrument 1, then a volume slide down.
    std::map<unsigned, std::vector<std::uint8_t>> patterns = {
        {0, joined({{0x00}, entry(0x80, 0x3A, 0x10), {0xBF}, entry(0x80, 0x00, 0x0A, 5)})}};
    // Offsets to write in the table in place of the patterns' own, by pattern.
    std::map<unsigned, std::size_t> offsets;

    // Where the first pattern's bytes go: just after the table.
    std::size_t patternsStart() const {
        // With the default parts this is 18 + 2 + 13 + 2 + 64 = 99. The 64 is the pattern table,
        // 32 two-byte offsets. The sum follows the current sizes, so call it after changing any
        // part in front of the patterns.
        return header.size() + description.size() + instruments.size() + orders.size() + 64;
    }

    // Nothing is validated here, so a case can lay out a broken module. Pattern numbers must stay
    // below 32, because the table writes are not bounds checked.
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out = joined({header, description, instruments, orders});
        const std::size_t table = out.size();
        // The table has to take up its room before any pattern is added, since a pattern's offset
        // is read from the size of the output. Slots left at 0 mean that the module does not hold
        // that pattern.
        out.resize(table + 64, 0);
        for (const auto& [number, pattern] : patterns) {
            // An override changes just the table entry; the pattern's bytes are still appended in
            // their usual place. An override for a number that is not in patterns has no effect,
            // because the loop runs over patterns.
            const std::size_t offset = offsets.contains(number) ? offsets.at(number) : out.size();
            out[table + 2 * number] = static_cast<std::uint8_t>(offset & 0xFF);
            // Low byte first: offset 99 is stored as 0x63, 0x00. Bits above the sixteenth are
            // lost.
            out[table + 2 * number + 1] = static_cast<std::uint8_t>(offset >> 8);
            out.insert(out.end(), pattern.begin(), pattern.end());
        }
        return out;
    }
};

std::vector<std::uint8_t> readModule(const std::string& name) {
    const auto path = std::filesystem::path(TAV0LIN_TEST_DATA_DIR) / "modules" / name;
    std::ifstream file(path, std::ios::binary);
    // A file that can't be opened fails the test but does not stop it: the function then returns
    // an empty module, so a refusal for a truncated signature may follow as a second failure.
    EXPECT_TRUE(file) << path;
    return {std::istreambuf_iterator<char>(file), {}};
}

// The player's writes over ten seconds of ticks after its start; under the sanitizers this is
// also the proof that it plays the module without a fault.
std::size_t writesOverTenSeconds(std::span<const std::uint8_t> module) {
    RegisterRecorder chip;
    MusicPlayer player(chip);
    EXPECT_TRUE(player.playerInit(module));
    // Drops what the start itself wrote, so the count returned comes from the ticks alone.
    chip.writes.clear();
    // The player runs at 50 ticks a second, which makes 500 ticks.
    for (int tick = 0; tick < 10 * 50; ++tick) {
        player.playerTick();
    }
    return chip.writes.size();
}

// The module is a function rather than bytes, so it is built while its test runs and a missing
// data file fails that test. The name becomes part of the test's name, so it must be unique in the
// suite and made of letters and digits.
struct AcceptedCase {
    const char* name;
    std::function<std::vector<std::uint8_t>()> module;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failure would show the case as raw bytes.
void PrintTo(const AcceptedCase& c, std::ostream* out) {
    *out << c.name;
}

class AcceptedModule : public testing::TestWithParam<AcceptedCase> {};

// Joins the two sides of the contract: what checkModule lets through, the player must accept and
// turn into register writes.
TEST_P(AcceptedModule, PassesTheCheckAndPlays) {
    const auto module = GetParam().module();
    EXPECT_EQ(checkModule(module), std::nullopt);
    EXPECT_GT(writesOverTenSeconds(module), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, AcceptedModule,
    testing::Values(
        AcceptedCase{"StoredTune", storedBytes}, AcceptedCase{"NineVoices", allChannelsModule},
        AcceptedCase{"Parts", [] { return ModuleParts().bytes(); }},
        // Every effect the player knows, a pattern break into the next pattern, key off, and a
        // jump back to a pattern entry.
        AcceptedCase{"Effects", [] { return readModule("effects.rad"); }},
        // Instruments 16 and 31 through the note byte's high bit; no description.
        AcceptedCase{"HighInstruments", [] { return readModule("high-instruments.rad"); }},
        AcceptedCase{"NoDescription",
                     [] {
                         ModuleParts parts;
                         // The flag and the text go together: with bit 7 clear but the text left
                         // in, its bytes would be taken for the instrument list.
                         parts.header[17] = 0x06;
                         parts.description.clear();
                         return parts.bytes();
                     }},
        // Notes 13 and 14 name no pitch; the player skips them.
        AcceptedCase{"NotesWithoutPitch",
                     [] {
                         ModuleParts parts;
                         // The low nibble of the note byte is the note and the bits above it the
                         // octave, so 0x3D and 0x3E are notes 13 and 14 in octave 3, here on
                         // channels 0 and 1 of a single line.
                         parts.patterns[0] =
                             joined({{0x80}, entry(0x00, 0x3D, 0x10), entry(0x81, 0x3E, 0x10)});
                         return parts.bytes();
                     }},
        // Patterns the order list never plays, and two table entries sharing one pattern.
        AcceptedCase{"UnplayedAndSharedPatterns",
                     [] {
                         ModuleParts parts;
                         parts.patterns[5] = parts.patterns[0];
                         // The empty vector adds no bytes, but the key must exist for bytes() to
                         // write slot 31. The override then points that slot at pattern 0's bytes.
                         parts.patterns[31] = {};
                         parts.offsets[31] = parts.patternsStart();
                         return parts.bytes();
                     }},
        AcceptedCase{"LongestOrderList",
                     [] {
                         ModuleParts parts;
                         // One count byte and 128 entries that play pattern 0. Index 128 is entry
                         // 127, the last, and 0x80 makes it a jump back to entry 0.
                         parts.orders.assign(129, 0);
                         parts.orders[0] = 128;
                         parts.orders[128] = 0x80;
                         return parts.bytes();
                     }}),
    [](const testing::TestParamInfo<AcceptedCase>& param) { return param.param.name; });

// The reason is compared as a whole string, so rewording a message in the checker means changing
// it here too.
struct RefusedCase {
    const char* name;
    std::function<std::vector<std::uint8_t>()> module;
    const char* reason;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

// Each call starts from fresh default parts, so no case sees another's change. The change is
// captured by copy because it runs long after this function has returned.
std::function<std::vector<std::uint8_t>()> changed(std::function<void(ModuleParts&)> change) {
    return [change] {
        ModuleParts parts;
        change(parts);
        return parts.bytes();
    };
}

// The default module is 108 bytes with its table at 35 to 98. Losing 60 leaves 48 bytes and ends
// inside the table; losing 1 takes the parameter of pattern 0's last entry. The loss must not
// exceed the module's size.
std::vector<std::uint8_t> truncatedParts(std::size_t lost) {
    const auto bytes = ModuleParts().bytes();
    return {bytes.begin(), bytes.end() - static_cast<long>(lost)};
}

class RefusedModule : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedModule, GetsItsReasonAndThePlayerNeverSeesIt) {
    const auto module = GetParam().module();
    EXPECT_EQ(checkModule(module), GetParam().reason);
    RegisterRecorder chip;
    MusicPlayer player(chip);
    EXPECT_FALSE(player.playerInit(module));
    player.playerTick();
    // The recorder was not cleared, so this covers the refused start and the tick after it
    // together: the reset sequence is written once and the tick adds nothing.
    EXPECT_EQ(chip.writes, expectedReset());
}

INSTANTIATE_TEST_SUITE_P(
    Modules, RefusedModule,
    testing::Values(
        RefusedCase{"Empty", [] { return std::vector<std::uint8_t>{}; },
                    "truncated inside the signature"},
        RefusedCase{"Signature", changed([](ModuleParts& p) { p.header[15] = '?'; }),
                    "not a RAD module: no 'RAD by REALiTY!!' signature"},
        RefusedCase{"Version2", changed([](ModuleParts& p) { p.header[16] = 0x21; }),
                    "RAD version 2.1, not 1.0"},
        RefusedCase{"UnusedFlag", changed([](ModuleParts& p) { p.header[17] |= 0x20; }),
                    "flag bit 5 set, unused in RAD 1.0"},
        RefusedCase{"SlowTimer", changed([](ModuleParts& p) { p.header[17] |= 0x40; }),
                    "a slow-timer module (18.2 ticks a second); the player runs at 50"},
        RefusedCase{"InitialSpeed0", changed([](ModuleParts& p) { p.header[17] = 0x80; }),
                    "initial speed 0 ticks a line"},
        RefusedCase{"UnendedDescription",
                    [] {
                        // The header's flag byte announces a description, but the bytes run out
                        // before a zero ends it.
                        return joined({ModuleParts().header, {'a', 'b'}});
                    },
                    "truncated inside the description"},
        RefusedCase{"ShortInstrument",
                    [] {
                        ModuleParts parts;
                        return joined({parts.header, parts.description, {1, 0x21, 0x21}});
                    },
                    "truncated inside instrument 1"},
        RefusedCase{"InstrumentsOutOfOrder", changed([](ModuleParts& p) {
                        p.instruments.insert(p.instruments.end() - 1, p.instruments.begin(),
                                             p.instruments.end() - 1);
                    }),
                    "instrument 1 out of order or above 31"},
        RefusedCase{"Instrument32", changed([](ModuleParts& p) { p.instruments[0] = 32; }),
                    "instrument 32 out of order or above 31"},
        RefusedCase{"EmptyOrderList", changed([](ModuleParts& p) { p.orders = {0}; }),
                    "empty order list"},
        RefusedCase{"OrderListOf129", changed([](ModuleParts& p) {
                        // The count byte says 129 and 129 entries follow, so the list is complete
                        // and just one over the limit.
                        p.orders.assign(130, 0);
                        p.orders[0] = 129;
                    }),
                    "order list of 129 entries, more than 128"},
        RefusedCase{"ShortOrderList",
                    [] {
                        ModuleParts parts;
                        return joined({parts.header, parts.description, parts.instruments, {3, 0}});
                    },
                    "truncated inside the order list"},
        RefusedCase{"ShortPatternTable", [] { return truncatedParts(60); },
                    "truncated inside the pattern table"},
        RefusedCase{"ShortPattern", [] { return truncatedParts(1); }, "truncated inside pattern 0"},
        RefusedCase{"JumpsOnly", changed([](ModuleParts& p) {
                        // Entry 0 jumps to entry 1 and entry 1 back to entry 0, so following them
                        // would not end. Entry 0 also lands on a jump, so the expected text fixes
                        // which of the two reasons is reported.
                        p.orders = {2, 0x81, 0x80};
                    }),
                    "order list of jumps only: no pattern plays"},
        RefusedCase{"JumpOntoAJump", changed([](ModuleParts& p) {
                        // Entry 2 jumps on to entry 1, which plays pattern 0. The chain would
                        // reach a pattern, yet a jump onto a jump is refused even so.
                        p.orders = {3, 0x82, 0, 0x81};
                    }),
                    "order entry 0 jumps to entry 2, which is itself a jump"},
        RefusedCase{"JumpPastTheList", changed([](ModuleParts& p) {
                        // Two entries are numbered 0 and 1, so target 2 is the first one past the
                        // end.
                        p.orders = {2, 0, 0x82};
                    }),
                    "order entry 1 jumps to entry 2, past the list's end"},
        RefusedCase{"Pattern32", changed([](ModuleParts& p) {
                        p.orders = {2, 0, 32};
                    }),
                    "order entry 1 plays pattern 32, above 31"},
        RefusedCase{"AbsentPattern", changed([](ModuleParts& p) {
                        p.orders = {2, 0, 7};
                    }),
                    "order entry 1 plays pattern 7, which the module does not hold"},
        RefusedCase{"PatternInTheHeader", changed([](ModuleParts& p) { p.offsets[0] = 17; }),
                    "pattern 0 starts at offset 17, outside the patterns' part of the module"},
        RefusedCase{"PatternPastTheEnd", changed([](ModuleParts& p) { p.offsets[0] = 0x1000; }),
                    "truncated inside pattern 0"},
        RefusedCase{"Line64", changed([](ModuleParts& p) {
                        // 0xC0 is the last-line bit 0x80 plus 64, the first line number out of
                        // range.
                        p.patterns[0] = {0xC0, 0x80, 0x3A, 0x10};
                    }),
                    "pattern 0 has line 64, above 63"},
        RefusedCase{"LinesOutOfOrder", changed([](ModuleParts& p) {
                        p.patterns[0] = {0x05, 0x80, 0x3A, 0x10, 0x83, 0x80, 0x3A, 0x10};
                    }),
                    "pattern 0 has line 3 after line 5"},
        RefusedCase{"Channel9", changed([](ModuleParts& p) {
                        p.patterns[0] = {0x80, 0x89, 0x3A, 0x10};
                    }),
                    "pattern 0 line 0 uses channel 9, above 8"},
        RefusedCase{"UndefinedInstrument", changed([](ModuleParts& p) {
                        p.patterns[0] = {0x80, 0x80, 0x3A, 0x20};
                    }),
                    "pattern 0 line 0 plays instrument 2, which the module does not define"},
        RefusedCase{"UndefinedInstrument17", changed([](ModuleParts& p) {
                        // Bit 7 of the note byte adds 16 to the instrument: 0xBA sets it and 0x10
                        // gives 1, hence 17. Instrument 1 is defined, so a check that ignored the
                        // high bit would let this pass.
                        p.patterns[0] = {0x80, 0x80, 0xBA, 0x10};
                    }),
                    "pattern 0 line 0 plays instrument 17, which the module does not define"},
        RefusedCase{"Parameter100", changed([](ModuleParts& p) {
                        p.patterns[0] = joined({{0x80}, entry(0x80, 0x3A, 0x1C, 100)});
                    }),
                    "pattern 0 line 0 gives effect 12 the parameter 100, above 99"},
        RefusedCase{"SetSpeed0", changed([](ModuleParts& p) {
                        p.patterns[0] = joined({{0x80}, entry(0x80, 0x3A, 0x1F, 0)});
                    }),
                    "pattern 0 line 0 sets the speed to 0 ticks a line"},
        // Modules on which the library's player faults with only its own loader in front. The
        // loader reads past a cut-short order list; on a jump onto a jump the player indexes its
        // pattern table at 100, and on a pattern break into an absent pattern it reads from a
        // null one (the two Debian's adplay dies on); an instrument never defined hands it a wild
        // riff. scripts/fuzz.sh player found three; the jump onto a jump is what compose made of
        // the order list ">101 0 ... 0 >100".
        RefusedCase{"FoundOrderListCutShort", [] { return readModule("order-list-cut-short.rad"); },
                    "truncated inside the order list"},
        RefusedCase{"FoundJumpOntoAJump", [] { return readModule("jump-onto-jump.rad"); },
                    "order entry 0 jumps to entry 101, which is itself a jump"},
        RefusedCase{"FoundBreakIntoAnAbsentPattern",
                    [] { return readModule("break-into-absent-pattern.rad"); },
                    "order entry 3 plays pattern 3, which the module does not hold"},
        RefusedCase{"FoundUndefinedInstrument",
                    [] { return readModule("undefined-instrument.rad"); },
                    "pattern 0 line 4 plays instrument 3, which the module does not define"},
        RefusedCase{"LargerThan64KB", changed([](ModuleParts& p) {
                        // The default 108 bytes plus 65,536 make the 65,644 in the message.
                        p.description.insert(p.description.begin(), kMaxModuleBytes, 'x');
                    }),
                    "65644 bytes, more than the 64 KB a RAD module can span"}),
    [](const testing::TestParamInfo<RefusedCase>& param) { return param.param.name; });

TEST(ModuleCheck, RefusesTheStoredTuneCutShortAnywhere) {
    const auto tune = storedBytes();
    // Stops one short of the full length, since the whole tune is valid. Length 0 is included.
    for (std::size_t length = 0; length < tune.size(); ++length) {
        const auto reason = checkModule(std::span(tune).first(length));
        // Has to be an ASSERT, because the next line dereferences the reason.
        ASSERT_TRUE(reason.has_value()) << length;
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves open which part was cut.
        EXPECT_EQ(reason->rfind("truncated inside ", 0), 0u) << length << ": " << *reason;
    }
}

}  // namespace
}  // namespace tav0lin
