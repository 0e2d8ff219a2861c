// Bytes as the programs treat a module: checkModule, then the music machine (startMusic, a minute
// of ticks, a moment of sound) when the check passes. The player must accept exactly what the
// check accepts, and play it without a fault.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz/fuzz_options.h"
#include "machine/music_machine.h"
#include "music/module_check.h"

namespace {

constexpr std::uint64_t kPlayedFrames = 60 * tav0lin::kOutputRateHz;
constexpr std::size_t kRenderedFrames = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> module(data, size);
    const bool valid = !tav0lin::checkModule(module);
    tav0lin::NoInterruptMask mask;
    tav0lin::MusicMachine machine(mask);
    if (machine.startMusic(module) != valid) {
        std::abort();
    }
    machine.advanceSilently(kPlayedFrames);
    std::array<std::int16_t, kRenderedFrames * tav0lin::kOutputChannels> sound{};
    machine.render(sound);
    machine.stopMusic();
    return 0;
}
