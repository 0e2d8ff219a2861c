#pragma once

#include <cstddef>
#include <cstdint>

// The AdLib's OPL2 (YM3812) at ports 0x388/0x389, and the RAD replayer that plays on it.

namespace tav0lin::dos {

// The standard check with the chip's timer 1: its status flags clear after a reset, and set
// (0xC0) once the timer has run out. No AdLib, and the intro runs silent.
bool adlibPresent();

// One register written, with the waits the OPL2 needs: 6 status reads after the index, 35
// after the data. Register numbers past 0xFF (an OPL3's second bank) are not on an OPL2 and
// are dropped.
void writeOplRegister(std::uint16_t reg, std::uint8_t value);

// Every operator and channel register 0x20..0xF5 to 0, so no voice sounds.
void silenceOpl();

// The bytes the replayer needs, at 16-byte alignment, wherever the program places them (it is
// larger than the program's own segment can spare).
std::size_t replayerBytes();

// The chip reset (silenced; waveforms allowed, no split point, no rhythm), then the module
// prepared to play from its first order entry with the replayer placed at `storage`. The module
// lives as long as the replayer and has one zero byte past its end. False when the replayer
// refuses the module.
bool startReplayer(void* storage, const std::uint8_t* module);

// One 50 Hz tick of the song on the replayer started last.
void tickReplayer();

}  // namespace tav0lin::dos
