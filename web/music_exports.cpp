// The music for the page's audio worklet: a music machine of its own, playing the board's tune
// at the worklet's rate, rendered block by block as the worklet asks.

#include <array>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "machine/music_machine.h"
#include "machine/opl_chip.h"
#include "music/module_check.h"
#include "web/exports.h"

namespace {

using namespace tav0lin;

// One render call covers at most this much; an audio worklet asks for 128 frames at a time.
inline constexpr std::uint32_t kMaxRenderFrames = 4096;

// The audio worklet's music: single-threaded, so nothing runs between interrupts.
struct WebMusic {
    explicit WebMusic(std::uint32_t sampleRateHz) : machine(mask, sampleRateHz) {}
    NoInterruptMask mask;
    MusicMachine machine;
    // The tune the page copied in for startMusic.
    std::vector<std::uint8_t> tune;
    std::array<std::int16_t, kMaxRenderFrames * kOutputChannels> block{};
};

}  // namespace

TAV0LIN_EXPORT(tav0lin_output_rate_hz) std::uint32_t tav0lin_output_rate_hz() {
    return kOutputRateHz;
}

TAV0LIN_EXPORT(tav0lin_output_channels) std::uint32_t tav0lin_output_channels() {
    return kOutputChannels;
}

// A music machine at the given output rate, not yet playing; null when memory runs out.
TAV0LIN_EXPORT(tav0lin_music_create) WebMusic* tav0lin_music_create(std::uint32_t sampleRateHz) {
    return new (std::nothrow) WebMusic(sampleRateHz);
}

TAV0LIN_EXPORT(tav0lin_music_destroy) void tav0lin_music_destroy(WebMusic* music) {
    delete music;
}

// Where the page copies the `size` bytes of the tune to play (a board's tav0lin_board_tune);
// null when no module can be that large.
TAV0LIN_EXPORT(tav0lin_music_tune)
std::uint8_t* tav0lin_music_tune(WebMusic* music, std::uint32_t size) {
    if (size > kMaxModuleBytes) {
        return nullptr;
    }
    music->tune.resize(size);
    return music->tune.data();
}

// startMusic with the tune copied in; 1 when the player accepted it.
TAV0LIN_EXPORT(tav0lin_music_start) int tav0lin_music_start(WebMusic* music) {
    return music->machine.startMusic(music->tune) ? 1 : 0;
}

TAV0LIN_EXPORT(tav0lin_music_stop) void tav0lin_music_stop(WebMusic* music) {
    music->machine.stopMusic();
}

TAV0LIN_EXPORT(tav0lin_music_max_volume) std::uint32_t tav0lin_music_max_volume() {
    return kMaxVolumePercent;
}

// The level from the next frame rendered on, in percent of the default (0..the most); the
// default is the level of tav0lin-capture --wav.
TAV0LIN_EXPORT(tav0lin_music_set_volume)
void tav0lin_music_set_volume(WebMusic* music, std::uint32_t percent) {
    music->machine.setVolume(percent);
}

TAV0LIN_EXPORT(tav0lin_music_max_frames) std::uint32_t tav0lin_music_max_frames() {
    return kMaxRenderFrames;
}

// The next `frames` (at most tav0lin_music_max_frames()) of 16-bit stereo, left and right
// interleaved, valid until the next call; null when asked for more.
TAV0LIN_EXPORT(tav0lin_music_render)
const std::int16_t* tav0lin_music_render(WebMusic* music, std::uint32_t frames) {
    if (frames > kMaxRenderFrames) {
        return nullptr;
    }
    const std::span<std::int16_t> stereo(music->block.data(), frames * kOutputChannels);
    music->machine.render(stereo);
    return music->block.data();
}
