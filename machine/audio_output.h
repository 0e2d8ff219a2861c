#pragma once

namespace tav0lin {

// The intro's music on the machine's audio output. Construction opens the audio device; when
// that fails a warning is printed and the intro runs silent.
class MusicPlayback {
public:
    MusicPlayback();
    ~MusicPlayback();
    MusicPlayback(const MusicPlayback&) = delete;
    MusicPlayback& operator=(const MusicPlayback&) = delete;

    void startMusic();
    void stopMusic();
};

}  // namespace tav0lin
