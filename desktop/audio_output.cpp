/*
 * Connects the music machine to SDL's audio callback: open() prepares a paused device, start()
 * unpauses it, and SDL then calls renderInto() on its own thread whenever it needs sound. The
 * render tally is shared with that thread, so it is read under the device lock. While device_ is
 * 0, start() and the interrupt methods do nothing, so callers need no special case for silence.
 */
#include "desktop/audio_output.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <span>

#include "machine/opl_chip.h"

namespace tav0lin {

namespace {

void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void warnSilent(const char* what) {
    std::cerr << "tav0lin: warning: " << what << " (" << SDL_GetError()
              << "); the intro runs without music\n";
}

}  // namespace

AudioDevice::~AudioDevice() {
    close();
}

void AudioDevice::open(MusicMachine& machine) {
    // ALSA reports every step of a failed device search on standard error; the one warning
    // below, with SDL's reason, says what matters.
    snd_lib_error_set_handler(&ignoreAlsaError);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        warnSilent("no audio output");
        return;
    }
    // Kept apart from device_, because the subsystem can be running when no device could be
    // opened, and close() must still shut it down.
    subsystemStarted_ = true;
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(kOutputRateHz);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kOutputChannels;
    wanted.samples = kAudioBufferFrames;
    wanted.callback = &AudioDevice::renderInto;
    machine_ = &machine;
    wanted.userdata = this;
    // No changes allowed: SDL converts to whatever the device takes, so the chip's rate and the
    // timer's count of frames stay as made.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device_ == 0) {
        warnSilent("cannot open the audio device");
    }
}

void AudioDevice::start() {
    if (device_ != 0) {
        SDL_PauseAudioDevice(device_, 0);
    }
}

void AudioDevice::close() {
    // The device is closed before its subsystem. Resetting both members makes a second call, such
    // as the destructor's after an explicit close(), do nothing.
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    if (subsystemStarted_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystemStarted_ = false;
    }
}

void AudioDevice::disableInterrupts() {
    if (device_ != 0) {
        SDL_LockAudioDevice(device_);
    }
}

void AudioDevice::enableInterrupts() {
    if (device_ != 0) {
        SDL_UnlockAudioDevice(device_);
    }
}

DurationTally AudioDevice::renderTimes() const {
    if (device_ == 0) {
        return renderTimes_;
    }
    SDL_LockAudioDevice(device_);
    // Copied under the lock, so that count, total and worst all cover the same callbacks.
    const DurationTally times = renderTimes_;
    SDL_UnlockAudioDevice(device_);
    return times;
}

void AudioDevice::renderInto(void* device, Uint8* stream, int bytes) {
    auto& self = *static_cast<AudioDevice*>(device);
    const auto started = std::chrono::steady_clock::now();
    // SDL gives the length in bytes, while the span counts 16-bit samples of both channels: 1024
    // stereo frames arrive as 4096 bytes and become 2048 samples.
    self.machine_->render(std::span(reinterpret_cast<std::int16_t*>(stream),
                                    static_cast<std::size_t>(bytes) / sizeof(std::int16_t)));
    self.renderTimes_.add(std::chrono::steady_clock::now() - started);
}

}  // namespace tav0lin
