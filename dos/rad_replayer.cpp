// The RAD replayer of libadplug's rad2.cpp, compiled from Debian's source as it stands: the
// build takes the file up to its AdPlug wrapper (the part that needs the hosted library) and
// gives it stand-in headers for the two it includes from AdPlug.
#include "rad2_replayer.inc"

#include <new>

#include "dos/adlib.h"

namespace tav0lin::dos {

namespace {

constexpr std::uint16_t kTestRegister = 0x01;
constexpr std::uint8_t kWaveformSelectEnable = 0x20;
constexpr std::uint16_t kCsmKeySplitRegister = 0x08;
constexpr std::uint16_t kRhythmRegister = 0xBD;

// The replayer started last; the timer interrupt ticks it.
RADPlayer* replayer = nullptr;

void writeForReplayer(void* /*arg*/, std::uint16_t reg, std::uint8_t value) {
    writeOplRegister(reg, value);
}

}  // namespace

std::size_t replayerBytes() {
    return (sizeof(RADPlayer) + 15) / 16 * 16;
}

bool startReplayer(void* storage, const std::uint8_t* module) {
    silenceOpl();
    writeOplRegister(kTestRegister, kWaveformSelectEnable);
    writeOplRegister(kCsmKeySplitRegister, 0);
    writeOplRegister(kRhythmRegister, 0);
    auto* started = new (storage) RADPlayer();
    started->Init(module, writeForReplayer, nullptr);
    // A refused module leaves the replayer uninitialised, and a tick plays nothing.
    replayer = started;
    return started->GetHertz() > 0;
}

void tickReplayer() {
    if (replayer != nullptr) {
        replayer->Update();
    }
}

}  // namespace tav0lin::dos
