// The player, with a register recorder as the chip.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <set>
#include <vector>

#include "music/music_player.h"
#include "tests/music_fakes.h"

namespace tav0lin {
namespace {

using namespace music_testing;

struct InitCase {
    const char* name;
    // A plain function pointer, so the module is built when the test runs and not while the cases
    // are being registered. Lambdas without captures convert to it.
    std::vector<std::uint8_t> (*module)();
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// InitCase. Without it a case would be printed as raw bytes, pointers included.
void PrintTo(const InitCase& c, std::ostream* out) {
    *out << c.name;
}

class PlayerInit : public testing::TestWithParam<InitCase> {};

// The reset must come before the verdict on the module: a rejected one still leaves exactly the
// reset writes, and a later tick adds none. An accepted one may write more in playerInit and must
// write on its first tick.
TEST_P(PlayerInit, ResetsTheChipFirstAndJudgesTheModule) {
    RegisterRecorder chip;
    MusicPlayer player(chip);
    EXPECT_EQ(player.playerInit(GetParam().module()), GetParam().accepted);

    const auto reset = expectedReset();
    // std::equal below takes its length from reset alone, so a shorter recording has to end the
    // test here.
    ASSERT_GE(chip.writes.size(), reset.size());
    EXPECT_TRUE(std::equal(reset.begin(), reset.end(), chip.writes.begin()));
    if (!GetParam().accepted) {
        EXPECT_EQ(chip.writes.size(), reset.size()) << "a rejected module touched the chip";
        player.playerTick();
        EXPECT_EQ(chip.writes.size(), reset.size()) << "a rejected module plays";
    } else {
        const std::size_t before = chip.writes.size();
        player.playerTick();
        EXPECT_GT(chip.writes.size(), before);
    }
    for (const auto& [reg, value] : chip.writes) {
        EXPECT_LT(reg, 2 * kOplSecondBank) << "not an OPL3 register";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, PlayerInit,
    testing::Values(InitCase{"StoredTune", storedBytes, true},
                    InitCase{"WrongSignature",
                             [] {
                                 auto bytes = storedBytes();
                                 // Index 3 is the space after RAD in the signature.
                                 bytes[3] = '_';
                                 return bytes;
                             },
                             false},
                    InitCase{"Version2",
                             [] {
                                 auto bytes = storedBytes();
                                 // The version byte follows the 16 signature bytes; the stored
                                 // tune has 0x10 there.
                                 bytes[16] = 0x21;
                                 return bytes;
                             },
                             false},
                    InitCase{"Truncated",
                             [] {
                                 auto bytes = storedBytes();
                                 // Keeps the whole signature and nothing after it, so the version
                                 // byte is already out of range.
                                 bytes.resize(16);
                                 return bytes;
                             },
                             false},
                    InitCase{"Empty", [] { return std::vector<std::uint8_t>{}; }, false}),
    [](const testing::TestParamInfo<InitCase>& param) { return param.param.name; });

TEST(PlayerSilence, ZeroesEveryOperatorAndChannelRegisterOfBothBanks) {
    RegisterRecorder chip;
    MusicPlayer player(chip);
    ASSERT_TRUE(player.playerInit(storedBytes()));
    for (int tick = 0; tick < 100; ++tick) {
        player.playerTick();
    }
    chip.writes.clear();
    player.playerSilence();
    auto reset = expectedReset();
    // Drops the three chip-wide writes at the end of the reset, which playerSilence must not
    // repeat. The comparison is exact, so order and number count too.
    reset.resize(reset.size() - 3);
    EXPECT_EQ(chip.writes, reset);
}

TEST(Player, KeysVoicesInBothBanks) {
    RegisterRecorder chip;
    MusicPlayer player(chip);
    ASSERT_TRUE(player.playerInit(allChannelsModule()));
    player.playerTick();
    std::set<OplRegister> keyedOn;
    for (const auto& [reg, value] : chip.writes) {
        // Registers 0xB0 to 0xB8 of either bank belong to the nine channels, and bit 0x20 is
        // key-on. The set counts registers, so a voice keyed twice counts once.
        if ((reg & 0xFF) >= 0xB0 && (reg & 0xFF) <= 0xB8 && (value & 0x20) != 0) {
            keyedOn.insert(reg);
        }
    }
    EXPECT_EQ(keyedOn.size(), 9u);
    EXPECT_TRUE(std::any_of(keyedOn.begin(), keyedOn.end(),
                            [](OplRegister reg) { return reg < kOplSecondBank; }));
    EXPECT_TRUE(std::any_of(keyedOn.begin(), keyedOn.end(),
                            [](OplRegister reg) { return reg >= kOplSecondBank; }));
}

}  // namespace
}  // namespace tav0lin
