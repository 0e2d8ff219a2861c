#pragma once

#include "tools/video_request.h"

namespace tav0lin {

// Makes the video: the intro's frames 1..seconds*kFramesPerSecond and its music from sample 0,
// through the encoder (ffmpeg, or the program named by TAV0LIN_FFMPEG) into a temporary file beside
// request.file, renamed into place once complete: once the encoder has exited 0, reported no
// error and reported every frame encoded and as many bytes written as the file holds. Shows a
// progress line when standard error is a terminal. Expects SIGPIPE ignored and a StopSignals in
// place: a stop signal ends the encoder and all it started, and throws Interrupted. On that and on
// a VideoFailure nothing is left behind.
void exportVideo(const VideoRequest& request);

}  // namespace tav0lin
