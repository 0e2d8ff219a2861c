// The score compiler.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "music/tune_score.h"
#include "tests/music_fakes.h"

namespace tav0lin {
namespace {

using namespace music_testing;

constexpr const char* kScoreHead =
    "speed 6\ndescription\nx\nend\n"
    "instrument 16 i c20=01 m20=02 c40=03 m40=04 c60=05 m60=06 c80=07 m80=08 c0=09 ce0=0A "
    "me0=0B\n";

std::string playingPattern0(const std::string& body) {
    return kScoreHead + std::string("order 0\npattern 0\n") + body + "\n";
}

TEST(TuneScore, EncodesNotesInstrumentsAndEffects) {
    const auto module =
        compile(playingPattern0("ch8 i16 C-5 C#4 offv40 ---u05 . ---d49 G-0t03 [ . ]*56 A-7"));
    // Header 18, description "x" and its end, one instrument and the list's end, the order list.
    const std::size_t instrument = 20;
    EXPECT_EQ(
        std::vector<std::uint8_t>(module.begin() + instrument, module.begin() + instrument + 13),
        (std::vector<std::uint8_t>{16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}));
    const std::size_t table = instrument + 13 + 2;
    const std::size_t pattern = table + 64;
    // The table opens with the offset of pattern 0, low byte first. The table starts at 20 + 13 +
    // 2 = 35, so the pattern is expected at 35 + 64 = 99.
    EXPECT_EQ(module[table] | module[table + 1] << 8, pattern);
    const std::vector<std::uint8_t> expected = {
        0x00, 0x88, 0xCC, 0x00,      // C-5: note 12 in octave 4; instrument bit 4 in the note
        0x01, 0x88, 0xC1, 0x00,      // C#4: note 1 in octave 4
        0x02, 0x88, 0x0F, 0x0C, 40,  // key off with set volume 40, keeping the instrument
        0x03, 0x88, 0x00, 0x0A, 55,  // volume slide up 5
        0x05, 0x88, 0x00, 0x0A, 49,  // volume slide down 49
        0x06, 0x88, 0x87, 0x0F, 3,   // G-0, set speed 3
        0xBF, 0x88, 0xF9, 0x00};     // A-7 on line 63, the last stored
    EXPECT_EQ(std::vector<std::uint8_t>(module.begin() + static_cast<long>(pattern), module.end()),
              expected);
}

TEST(TuneScore, ReportsFaultsWithTheirLine) {
    // The step counts matter: `A-4 [ . ]*62` makes 63 steps, one short, while the bar line case
    // still adds up to 64, so that the misplaced bar is its only fault.
    const std::pair<std::string, std::string> cases[] = {
        {playingPattern0("ch0 i16 A-4 [ . ]*62"), "line 8: channel has 63 steps"},
        {playingPattern0("ch0 i16 A-4 . . | [ . ]*61"), "line 8: bar line after 3 steps"},
        {playingPattern0("ch0 i3 A-4 [ . ]*63"), "line 8: channel needs a declared instrument"},
        {playingPattern0("ch9 i16 A-4 [ . ]*63"), "line 8: channel number"},
        {playingPattern0("ch0 i16 H-4 [ . ]*63"), "line 8: unknown note"},
        {playingPattern0("ch0 i16 C-0 [ . ]*63"), "line 8: unknown note"},
        {playingPattern0("ch0 i16 A-4v65 [ . ]*63"), "line 8: volume above 64"},
        {playingPattern0("ch0 i16 A-4x01 [ . ]*63"), "line 8: unknown effect"},
        {playingPattern0("ch0 i16 A-4 [ . ]*63\npattern 0"), "line 9: pattern number"},
        {playingPattern0("ch0 i16 [ . ]*64"), "pattern 0 holds no notes"},
        {kScoreHead + std::string("order 1\npattern 0\nch0 i16 A-4 [ . ]*63\n"),
         "order plays pattern 1"},
    };
    for (const auto& [score, message] : cases) {
        std::vector<std::uint8_t> module;
        std::string error;
        EXPECT_FALSE(compileScore(score, module, error)) << score;
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace tav0lin
