#pragma once

// What the music tests share: a register recorder in place of the chip, counting stand-ins
// for the interrupt mask and handler, and small modules.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "data/tune.h"
#include "music/music_clock.h"
#include "music/music_player.h"
#include "music/tune_score.h"

namespace tav0lin::music_testing {

using Write = std::pair<OplRegister, std::uint8_t>;

class RegisterRecorder final : public OplBus {
  public:
    void write(OplRegister reg, std::uint8_t value) override { writes.emplace_back(reg, value); }
    std::vector<Write> writes;
};

class CountingMask final : public InterruptMask {
  public:
    void disableInterrupts() override {
        ++depth;
        ++disables;
    }
    void enableInterrupts() override { --depth; }
    int depth = 0;
    int disables = 0;
};

class CountingHandler final : public InterruptHandler {
  public:
    void onInterrupt() override { ++count; }
    unsigned count = 0;
};

inline std::vector<Write> expectedReset() {
    std::vector<Write> writes;
    for (OplRegister bank : {OplRegister{0}, kOplSecondBank}) {
        for (OplRegister reg = 0x20; reg <= 0xF5; ++reg) {
            writes.emplace_back(static_cast<OplRegister>(bank + reg), 0);
        }
    }
    writes.emplace_back(0x01, 0x20);
    writes.emplace_back(0x08, 0);
    writes.emplace_back(0xBD, 0);
    return writes;
}

inline std::vector<std::uint8_t> storedBytes() {
    const auto tune = storedTune();
    return {tune.begin(), tune.end()};
}

inline std::vector<std::uint8_t> compile(const std::string& score) {
    std::vector<std::uint8_t> module;
    std::string error;
    EXPECT_TRUE(compileScore(score, module, error)) << error;
    return module;
}

// Every channel holds a note from the first line on, so all nine voices sound at once.
inline std::vector<std::uint8_t> allChannelsModule() {
    std::string score =
        "speed 6\ndescription\nnine voices\nend\n"
        "instrument 1 organ c20=21 m20=21 c40=00 m40=10 c60=F0 m60=F0 c80=00 m80=00 c0=00 "
        "ce0=00 me0=00\n"
        "order 0\npattern 0\n";
    const char* notes[] = {"A-2", "C-3", "E-3", "A-3", "C-4", "E-4", "A-4", "C-5", "E-5"};
    for (int channel = 0; channel < 9; ++channel) {
        score += "ch" + std::to_string(channel) + " i1 " + notes[channel] + " [ . ]*63\n";
    }
    return compile(score);
}

// The root mean square of a run of samples: how loud it is.
inline double rms(std::span<const std::int16_t> samples) {
    double sum = 0;
    for (const std::int16_t s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace tav0lin::music_testing
