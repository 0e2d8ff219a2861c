/*
 * Plays a MusicMachine through SDL. A successful open leaves the device paused until start, after
 * which SDL calls renderInto for each buffer and the machine fills it. disableInterrupts and
 * enableInterrupts lock that callback out, so the code between them never overlaps a render. When
 * open fails device_ is 0, and the other methods then leave the device alone.
 */
#include "machine/audio_output.h"

#include <cstdint>
#include <iostream>
#include <span>

#include "machine/opl_chip.h"

namespace tav0lin {

namespace {

void warnSilent(const char* what) {
    std::cerr << "tav0lin: warning: " << what << " (" << SDL_GetError()
              << "); the intro runs without music\n";
}

}  // namespace

AudioDevice::~AudioDevice() {
    close();
}

void AudioDevice::open(MusicMachine& machine) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        warnSilent("no audio output");
        return;
    }
    // Set before the device is opened, so close still shuts the subsystem down if that fails.
    subsystemStarted_ = true;
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(kOutputRateHz);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kOutputChannels;
    wanted.samples = kAudioBufferFrames;
    wanted.callback = &AudioDevice::renderInto;
    // SDL keeps this bare pointer, so the machine must outlive the open device.
    wanted.userdata = &machine;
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
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
        // Cleared so that a second close, such as the destructor's, does nothing.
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

void AudioDevice::renderInto(void* machine, Uint8* stream, int bytes) {
    // The byte count covers both channels: 4096 bytes are 2048 samples, or 1024 stereo frames.
    static_cast<MusicMachine*>(machine)->render(
        std::span(reinterpret_cast<std::int16_t*>(stream),
                  static_cast<std::size_t>(bytes) / sizeof(std::int16_t)));
}

}  // namespace tav0lin
