#include "tools/encoder_command.h"

#include <initializer_list>

#include "driver/frame_pacer.h"
#include "machine/opl_chip.h"

namespace tav0lin {

std::vector<std::string> encoderCommand(const std::string& program, const VideoRequest& request,
                                        int videoFd, int audioFd, int progressFd,
                                        const std::string& outputUrl) {
    std::vector<std::string> command = {program};
    const auto add = [&command](std::initializer_list<std::string> arguments) {
        command.insert(command.end(), arguments);
    };
    add({"-nostdin", "-hide_banner", "-nostats", "-loglevel", "error", "-y"});
    // Any error ends it with a failing status: ffmpeg 5.1 reports a trailer that could not be
    // written (a disk full at the end) and would still exit 0.
    add({"-xerror"});
    // What it has done, as "key=value" lines four times a second.
    add({"-progress", "pipe:" + std::to_string(progressFd), "-stats_period", "0.25"});
    // The frames: raw RGB at exactly the intro's rate, so frame k is shown at k/35 s.
    add({"-f", "rawvideo", "-pixel_format", "rgb24", "-video_size",
         std::to_string(request.size.width) + "x" + std::to_string(request.size.height),
         "-framerate", std::to_string(kFramesPerSecond), "-i", "pipe:" + std::to_string(videoFd)});
    // The music from sample 0; its own timestamps keep it in step with the frames.
    add({"-f", "wav", "-i", "pipe:" + std::to_string(audioFd)});
    add({"-map", "0:v:0", "-map", "1:a:0"});
    // Players expect HD video in BT.709: convert to it and say so.
    add({"-vf", "scale=out_color_matrix=bt709:out_range=tv", "-pix_fmt", "yuv420p"});
    add({"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range",
         "tv"});
    // Eight encoding threads, whatever the machine's cores: ffmpeg's memory then stays within
    // some 450 MiB at 1440x1080 (x264 on its own takes a frame's worth for each of its threads,
    // 1.5 a core, and 40 frames of lookahead: 0.9 GiB on 15 cores at 1600x1200).
    add({"-threads", "8"});
    if (request.container == VideoContainer::kMp4) {
        // x264's animation tuning (stronger deblocking and reference frames for flat areas and
        // hard edges) made the same picture a tenth smaller; CRF 19 keeps it above the 8 Mbit/s
        // a video site asks of a 1080p upload, and 20 frames of lookahead gave the same stream
        // as 40 (bench/video_speed.sh; docs/capture.md).
        add({"-c:v", "libx264", "-profile:v", "high", "-tune", "animation", "-crf", "19",
             "-rc-lookahead", "20"});
        add({"-c:a", "aac", "-b:a", "192k", "-ar", std::to_string(kOutputRateHz), "-ac", "2"});
        // The index at the front, so the file plays while it downloads.
        add({"-movflags", "+faststart", "-f", "mp4"});
    } else {
        // libvpx's real-time mode: its "good" mode encodes one frame at a time on some six
        // threads, at a third of x264's speed; this one is faster than x264 for under 0.5 dB of
        // PSNR and a few percent more bytes (bench/video_speed.sh). Frame-parallel decoding
        // mode, on by default, stops the entropy coder adapting its probabilities from frame to
        // frame so that a decoder may parse frames at once; off, the file is a fiftieth smaller.
        add({"-c:v", "libvpx-vp9", "-crf", "24", "-b:v", "0", "-deadline", "realtime", "-cpu-used",
             "6", "-row-mt", "1", "-frame-parallel", "0"});
        add({"-c:a", "libopus", "-b:a", "192k", "-ar", std::to_string(kOutputRateHz), "-ac", "2"});
        add({"-f", "webm"});
    }
    command.push_back(outputUrl);
    return command;
}

}  // namespace tav0lin
