#include "machine/audio_output.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <span>

namespace tav0lin {

namespace {

void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void warnSilent(const char* what) {
    std::cerr << "tav0lin: warning: " << what << " (" << SDL_GetError()
              << "); the intro runs without music\n";
}

}  // namespace

void MusicPlayback::DeviceLock::disableInterrupts() {
    if (device_ != 0) {
        SDL_LockAudioDevice(device_);
    }
}

void MusicPlayback::DeviceLock::enableInterrupts() {
    if (device_ != 0) {
        SDL_UnlockAudioDevice(device_);
    }
}

MusicPlayback::MusicPlayback(Output output) : muted_(output == Output::kMuted) {
    if (muted_) {
        mutedSince_ = Clock::now();
        return;
    }
    // ALSA reports every step of a failed device search on standard error; the one warning
    // below, with SDL's reason, says what matters.
    snd_lib_error_set_handler(&ignoreAlsaError);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        warnSilent("no audio output");
        return;
    }
    audioStarted_ = true;
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(kOutputRateHz);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kOutputChannels;
    wanted.samples = kAudioBufferFrames;
    wanted.callback = &MusicPlayback::fillAudio;
    wanted.userdata = this;
    // No changes allowed: SDL converts to whatever the device takes, so the chip's rate and the
    // timer's count of frames stay as made.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) {
        warnSilent("cannot open the audio device");
        return;
    }
    device_ = device;
    // The chip sounds (silence) and the time of day runs from here, as on a PC at power-on.
    SDL_PauseAudioDevice(device_, 0);
}

MusicPlayback::~MusicPlayback() {
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
    }
    if (audioStarted_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

void MusicPlayback::startMusic() {
    if (device_ == 0 && !muted_) {
        return;
    }
    if (!machine_.startMusic()) {
        std::cerr << "tav0lin: warning: the music player rejected the stored module; the intro "
                     "runs without music\n";
    }
}

void MusicPlayback::stopMusic() {
    if (device_ != 0 || muted_) {
        machine_.stopMusic();
    }
}

DurationTally MusicPlayback::renderTimes() const {
    if (device_ == 0) {
        return {};
    }
    SDL_LockAudioDevice(device_);
    const DurationTally times = renderTimes_;
    SDL_UnlockAudioDevice(device_);
    return times;
}

void MusicPlayback::keepTime() {
    if (!muted_) {
        return;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - mutedSince_);
    const auto due = static_cast<std::uint64_t>(elapsed.count()) * kOutputRateHz / 1'000'000;
    if (due > mutedFrames_) {
        machine_.advanceSilently(due - mutedFrames_);
        mutedFrames_ = due;
    }
}

void MusicPlayback::fillAudio(void* playback, Uint8* stream, int bytes) {
    auto& self = *static_cast<MusicPlayback*>(playback);
    const auto started = std::chrono::steady_clock::now();
    self.machine_.render(std::span(reinterpret_cast<std::int16_t*>(stream),
                                   static_cast<std::size_t>(bytes) / sizeof(std::int16_t)));
    self.renderTimes_.add(std::chrono::steady_clock::now() - started);
}

}  // namespace tav0lin
