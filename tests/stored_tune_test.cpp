// The stored tune, read from its bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/tune.h"
#include "music/tune_score.h"

namespace tav0lin {
namespace {

// What parse gathers from a module. Orders and instruments keep their stored sequence, while the
// sets merge what the lines of all patterns play, so a test can compare each field whole.
struct ParsedModule {
    std::string signature;
    std::uint8_t version = 0;
    std::uint8_t flags = 0;
    std::vector<std::string> descriptionLines;
    std::vector<unsigned> instruments;
    std::vector<std::uint8_t> orders;
    std::map<unsigned, unsigned> lastLine;  // pattern -> last stored line
    std::set<unsigned> effects;
    std::set<unsigned> instrumentsPlayed;
    std::set<unsigned> channels;
    // Offset just past the last byte read; it equals the module's size only when nothing trails
    // the last pattern.
    std::size_t end = 0;
};

// Walks the module once from front to back with a single cursor, `at`, and throws
// std::runtime_error at the first thing out of place, which GoogleTest reports as a failure of the
// calling test.
ParsedModule parse(std::span<const std::uint8_t> m) {
    ParsedModule p;
    std::size_t at = 0;
    // Checks the bound before each read. The instrument loop moves the cursor without a check of
    // its own, but a cursor left past the end is caught here on the next read.
    const auto byte = [&] {
        if (at >= m.size()) {
            throw std::runtime_error("module ends early at " + std::to_string(at));
        }
        return m[at++];
    };
    for (int i = 0; i < 16; ++i) {
        p.signature += static_cast<char>(byte());
    }
    p.version = byte();
    p.flags = byte();
    if ((p.flags & 0x80) != 0) {
        p.descriptionLines.emplace_back();
        // A zero byte ends the description, 1 starts a new line, and 2 to 31 stand for that many
        // spaces, so a byte of 5 appends five.
        for (std::uint8_t c = byte(); c != 0; c = byte()) {
            if (c == 1) {
                p.descriptionLines.emplace_back();
            } else if (c < 0x20) {
                p.descriptionLines.back().append(c, ' ');
            } else {
                p.descriptionLines.back() += static_cast<char>(c);
            }
        }
    }
    // Each instrument is its number followed by 11 bytes that are skipped here; a number of zero
    // ends the list.
    for (std::uint8_t n = byte(); n != 0; n = byte()) {
        p.instruments.push_back(n);
        at += 11;
    }
    const std::uint8_t orderCount = byte();
    for (int i = 0; i < orderCount; ++i) {
        p.orders.push_back(byte());
    }
    std::map<unsigned, std::size_t> offsets;
    for (unsigned pattern = 0; pattern < 32; ++pattern) {
        const std::size_t offset = byte() | std::size_t{byte()} << 8;
        // A zero offset marks a pattern that is not stored, so it gets no entry in `offsets` or
        // `lastLine`.
        if (offset != 0) {
            offsets[pattern] = offset;
        }
    }
    for (const auto& [pattern, offset] : offsets) {
        // Patterns must lie back to back in ascending number, the first one right after the offset
        // table; a gap or an overlap puts the cursor elsewhere than the stored offset.
        if (offset != at) {
            throw std::runtime_error("pattern " + std::to_string(pattern) + " not where expected");
        }
        int previousLine = -1;
        for (bool lastLine = false; !lastLine;) {
            const std::uint8_t lineByte = byte();
            lastLine = (lineByte & 0x80) != 0;
            const int line = lineByte & 0x3F;
            if (line <= previousLine) {
                throw std::runtime_error("lines out of order");
            }
            previousLine = line;
            for (bool lastEntry = false; !lastEntry;) {
                const std::uint8_t channel = byte();
                lastEntry = (channel & 0x80) != 0;
                p.channels.insert(channel & 0x7F);
                const std::uint8_t note = byte();
                const std::uint8_t instrumentEffect = byte();
                // The note's top bit is the instrument's fifth bit. With that bit set and a second
                // byte of 0x0A, the instrument is 0x10 | 0 = 16 and the effect is 10.
                const unsigned instrument = (note & 0x80) >> 3 | instrumentEffect >> 4;
                if (instrument != 0) {
                    p.instrumentsPlayed.insert(instrument);
                }
                const unsigned effect = instrumentEffect & 0x0F;
                // Only a nonzero effect is followed by a parameter byte; reading one regardless
                // would shift everything after it.
                if (effect != 0) {
                    p.effects.insert(effect);
                    const std::uint8_t parameter = byte();
                    if (parameter > 99 || (effect == 12 && parameter > 64) ||
                        (effect == 10 && (parameter == 0 || parameter == 50))) {
                        throw std::runtime_error("bad effect parameter");
                    }
                }
            }
        }
        p.lastLine[pattern] = static_cast<unsigned>(previousLine);
    }
    p.end = at;
    return p;
}

TEST(StoredTune, HasTheIntrosStructure) {
    const auto tune = storedTune();
    const ParsedModule p = parse(tune);
    EXPECT_EQ(p.signature, "RAD by REALiTY!!");
    EXPECT_EQ(p.version, 0x10);
    EXPECT_EQ(p.flags, 0x86) << "description, speed 6, 50 Hz";
    ASSERT_EQ(p.descriptionLines.size(), 3u);
    EXPECT_TRUE(std::any_of(
        p.descriptionLines.begin(), p.descriptionLines.end(),
        [](const std::string& line) { return line.find("dorvo") != std::string::npos; }));
    EXPECT_EQ(p.instruments, (std::vector<unsigned>{2, 6, 8, 9, 13, 14, 16}));
    EXPECT_EQ(p.instrumentsPlayed, (std::set<unsigned>{2, 6, 8, 9, 13, 14, 16}));
    EXPECT_EQ(p.orders, (std::vector<std::uint8_t>{1, 0, 0, 2, 0x81}));
    EXPECT_EQ(p.lastLine, (std::map<unsigned, unsigned>{{0, 63}, {1, 63}, {2, 63}}));
    EXPECT_EQ(p.effects, (std::set<unsigned>{10, 12, 15})) << "no pattern break";
    EXPECT_EQ(p.channels, (std::set<unsigned>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(p.end, tune.size()) << "bytes after the last pattern";
}

TEST(StoredTune, IsWhatTheScoreCompilesTo) {
    std::ifstream file(TAV0LIN_TUNE_SCORE, std::ios::binary);
    ASSERT_TRUE(file) << TAV0LIN_TUNE_SCORE;
    const std::string score{std::istreambuf_iterator<char>(file), {}};
    std::vector<std::uint8_t> module;
    std::string error;
    ASSERT_TRUE(compileScore(score, module, error)) << error;
    const auto stored = storedTune();
    // Given both ends of both ranges, std::equal also fails when the lengths differ.
    EXPECT_TRUE(std::equal(module.begin(), module.end(), stored.begin(), stored.end()))
        << "data/tune.rad is stale: run tav0lin-compose data/tune.score data/tune.rad";
}

}  // namespace
}  // namespace tav0lin
