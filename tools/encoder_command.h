#pragma once

#include <string>
#include <vector>

#include "tools/video_request.h"

namespace tav0lin {

// The encoder's whole command line: raw RGB frames on descriptor `videoFd`, the WAV stream on
// `audioFd`, progress reports out on `progressFd`, the finished file written to `outputUrl`
// ("file:" and an absolute path). program is argument 0.
std::vector<std::string> encoderCommand(const std::string& program, const VideoRequest& request,
                                        int videoFd, int audioFd, int progressFd,
                                        const std::string& outputUrl);

}  // namespace tav0lin
