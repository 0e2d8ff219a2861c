#include "machine/audio_output.h"

namespace tav0lin {

MusicPlayback::MusicPlayback() = default;
MusicPlayback::~MusicPlayback() = default;
void MusicPlayback::startMusic() {}
void MusicPlayback::stopMusic() {}

}  // namespace tav0lin
