/*
 * Checks the video export by running the capture tool as a separate process and comparing what it
 * hands over or writes with frames and music made here. Expected frames come from running the
 * picture code in this process and scaling its 320x200 planes to RGB; expected music comes from
 * the same tool's --wav output. Many tests replace ffmpeg with shell scripts named in
 * TAV0LIN_FFMPEG, which get frames on descriptor 3 and the WAV on 4 and report progress on 5.
 * Others run the real ffmpeg, decode its file and measure the likeness in dB, and skip themselves
 * where ffmpeg is not installed. The fixture keeps finished videos apart from scripts and
 * recordings, so a listing of the output folder shows anything left behind.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/board_file.h"
#include "driver/picture.h"
#include "frame/scaler.h"
#include "frame/true_colour.h"
#include "tables/palette.h"
#include "tests/shipped_board.h"
#include "tests/tool_run.h"
#include "tools/frame_scaler.h"
#include "tools/video_export.h"

namespace tav0lin {
namespace {

namespace fs = std::filesystem;
using testing_tools::EnvironmentChanges;
using testing_tools::readFile;
using testing_tools::runTool;
using testing_tools::ToolProcess;
using testing_tools::ToolResult;

// RIFF header (12 bytes), fmt chunk (24) and data chunk header (8) add up to 44. Cutting them off
// leaves bare samples, so sample 0 of the reference lines up with sample 0 of decoded audio.
constexpr std::size_t kWavHeaderBytes = 44;

// The stream is a temporary, so the file is flushed and closed before the mode changes. A script
// still open for writing could not be executed. An existing script of the same name is replaced.
void writeScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Directory order is unspecified, so the names are sorted to let callers compare the result with a
// fixed list. Hidden files are listed too, which means a leftover temporary shows up whatever it
// is called.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether the process is there and has not ended (a zombie has: it only waits to be reaped).
bool running(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The line reads "pid (name) state ...", and the name may itself hold spaces and brackets, so
    // the last ')' is the one that ends it. The state letter is two places further on, past the
    // space. An empty text finds no bracket and counts as not running.
    const std::size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z' &&
           stat[name + 2] != 'X';
}

// Plays the intro from its start, because each call of makeFrame moves the same Picture one frame
// on and no frame can be made alone. Element k of the result is frame k + 1, so back() is frame
// `last`. With `last` at 0 the result is empty and back() must not be called.
std::vector<Plane> introFrames(std::uint16_t seed, std::uint32_t last,
                               const Board& board = testing_tools::shippedBoard()) {
    auto picture = std::make_unique<Picture>();
    startPicture(*picture, board, seed);
    std::vector<Plane> frames;
    for (std::uint32_t frame = 1; frame <= last; ++frame) {
        makeFrame(*picture);
        frames.push_back(picture->frameBuffer);
    }
    return frames;
}

// A frame as the window shows it at 1600x1200: each pixel a 5x6 block of its palette colour.
std::vector<std::uint8_t> blocksOf(const Plane& frame) {
    std::vector<std::uint8_t> rgb(1600 * 1200 * 3);
    for (std::size_t y = 0; y < 1200; ++y) {
        for (std::size_t x = 0; x < 1600; ++x) {
            // Integer division picks the source pixel: 1200 / 6 gives 200 rows and 1600 / 5 gives
            // 320 columns. The last window pixel (1599, 1199) reads 199 * 320 + 319 = 63999, the
            // last byte of a 320x200 plane.
            const std::uint8_t index = frame[(y / 6) * 320 + x / 5];
            for (std::size_t c = 0; c < 3; ++c) {
                // The palette is flat, three components to a colour, so colour 2 starts at element
                // 6.
                rgb[(y * 1600 + x) * 3 + c] = componentTo8Bit(kPalette[index * 3 + c]);
            }
        }
    }
    return rgb;
}

// A frame as the window shows it at that size (frame/scaler.h), as RGB bytes.
std::vector<std::uint8_t> windowPixels(const Plane& frame, VideoSize size) {
    TrueColourPalette palette{};
    loadPalette([&](std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        palette[index] = trueColour(red, green, blue);
    });
    const auto width = static_cast<int>(size.width);
    const auto height = static_cast<int>(size.height);
    std::vector<std::uint32_t> pixels(std::size_t{size.width} * size.height);
    scaleToTrueColour(frame, palette, {pixels, width, height, width});
    std::vector<std::uint8_t> rgb(pixels.size() * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // A pixel is one number with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
        // The casts keep just the low byte after the shift: 0x123456 becomes 0x12, 0x34, 0x56.
        rgb[3 * i] = static_cast<std::uint8_t>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<std::uint8_t>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<std::uint8_t>(pixels[i]);
    }
    return rgb;
}

// The signal-to-noise ratio in dB of 16-bit PCM `heard` against `reference`, shifted by
// `shiftFrames` stereo frames: aligned at sample 0, a one-sample slip costs some 10 dB.
double musicSnr(const std::string& reference, const std::string& heard, int shiftFrames) {
    // Copies the two bytes out instead of casting the pointer, as a string's data need not be
    // aligned for 16-bit reads. The bytes are taken in the machine's own order, so this needs a
    // little-endian host to match s16le data.
    const auto sample = [](const std::string& pcm, std::size_t i) {
        std::int16_t value;
        std::memcpy(&value, pcm.data() + 2 * i, 2);
        return static_cast<double>(value);
    };
    const std::size_t samples = reference.size() / 2;
    double signal = 0;
    double noise = 0;
    // Four samples are left out at either end, which is room for a shift of two stereo frames each
    // way. With shiftFrames = -2 the first index read is 4 - 4 = 0. `heard` must be at least as
    // long as `reference`, or the last reads for a positive or zero shift may pass its end.
    for (std::size_t i = 4; i + 4 < samples; ++i) {
        const double want = sample(reference, i);
        // A stereo frame is two samples, hence the factor 2. The sum is done in signed numbers
        // because the shift may be negative: i = 4 with shift -1 reads sample 2.
        const double got = sample(
            heard, static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + 2 * shiftFrames));
        signal += want * want;
        noise += (want - got) * (want - got);
    }
    // Ratio of summed squares, so 28 dB means noise some 630 times weaker in power than the music.
    // Identical audio gives zero noise and an infinite result, which still passes a "greater than"
    // check.
    return 10 * std::log10(signal / noise);
}

// Gives each test a fresh scratch folder with two subfolders, made before the test and removed
// after it, also when an ASSERT ends the test early. Anything a test creates for itself belongs in
// record(), since the checks on out() compare its whole listing.
class VideoExport : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_ = testing_tools::freshScratchFolder("video");
        fs::create_directories(out());
        fs::create_directories(record());
    }
    void TearDown() override { fs::remove_all(scratch_); }

    // "command -v" is built into the shell, so it has to run through sh. The name goes into the
    // command text unquoted and must be a plain word. record() has to exist already, as the run's
    // output goes there.
    bool programFound(const std::string& name) const {
        return runTool("sh", {"-c", "command -v " + name}, record()).status == 0;
    }

    // Where the videos go; the tests expect it to hold only what the run finished.
    fs::path out() const { return scratch_ / "out"; }
    // Where the stand-in encoders and the tests' own files go.
    fs::path record() const { return scratch_ / "record"; }

    // The capture tool, its standard output and error into record().
    ToolResult capture(const std::vector<std::string>& args,
                       const EnvironmentChanges& env = {}) const {
        return runTool(TAV0LIN_CAPTURE_PATH, args, record(), {}, withRecord(env));
    }
    // Returns without waiting for the tool, for tests that must act while it runs. The caller owns
    // the process object and calls wait() for the status.
    std::unique_ptr<ToolProcess> start(const std::vector<std::string>& args,
                                       const EnvironmentChanges& env = {}) const {
        return std::make_unique<ToolProcess>(TAV0LIN_CAPTURE_PATH, args, record(),
                                             testing_tools::StandardOutput{}, withRecord(env));
    }
    // The stand-in encoders learn where to record from TAV0LIN_TEST_RECORD.
    EnvironmentChanges withRecord(EnvironmentChanges env) const {
        env.push_back("TAV0LIN_TEST_RECORD=" + record().string());
        return env;
    }

    // An encoder stand-in that keeps its arguments and both streams exactly as handed over, then
    // writes "encoded" into the file it was given and reports that as ffmpeg does. `first` runs
    // before it reads anything.
    std::string recordingEncoder(const std::string& first = "") const {
        // Returns the environment setting that selects the script, ready to pass to capture(). The
        // frames are read in the background while the music is read in front: reading one pipe to
        // its end first could leave the tool blocked on the other, full one. The loop over the
        // arguments finds the value after -video_size and ends with the last argument, the output
        // file, in `previous`. For 320x240, 8064000 bytes / (320 * 240 * 3) reports 35 frames.
        // total_size is 7, the length of "encoded". `first` may use $rec, which is set before it.
        const fs::path script = record() / "recording-encoder";
        writeScript(script,
                    "rec=\"$TAV0LIN_TEST_RECORD\"\n" + first +
                        "printf '%s\\n' \"$@\" > \"$rec/args\"\n"
                        "cat <&3 > \"$rec/video.rgb\" &\n"
                        "cat <&4 > \"$rec/audio.wav\"\n"
                        "wait\n"
                        "for arg; do [ \"$previous\" = -video_size ] && size=$arg; previous=$arg; "
                        "done\n"
                        "frames=$(( $(wc -c < \"$rec/video.rgb\") / (${size%x*} * ${size#*x} * 3) "
                        "))\n"
                        "printf encoded > \"${previous#file:}\"\n"
                        "printf 'frame=%s\\ntotal_size=7\\nprogress=end\\n' $frames >&5\n");
        return "TAV0LIN_FFMPEG=" + script.string();
    }

    // Asks ffprobe for the named entries and returns them as key and value text. -count_frames
    // makes it decode the stream, so nb_read_frames is a real count and not a figure from the
    // header. The checks here are EXPECTs because ASSERT needs a function returning void. An entry
    // that ffprobe did not print reads as "" through operator[], and std::stod then throws.
    std::map<std::string, std::string> probe(const fs::path& file, const std::string& stream,
                                             const std::string& entries) const {
        const ToolResult run =
            runTool("ffprobe",
                    {"-v", "error", "-select_streams", stream, "-count_frames", "-show_entries",
                     entries, "-of", "default=noprint_wrappers=1", file.string()},
                    record());
        EXPECT_EQ(run.status, 0) << run.err;
        std::map<std::string, std::string> values;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            // Splits at the first '=' so that a value may hold one itself. Lines without any are
            // passed over.
            if (equals != std::string::npos) {
                values[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        return values;
    }

    // Runs ffmpeg with the given input and format options and returns the raw bytes it made. The
    // output path is added last, since ffmpeg applies options to the file that follows them. The
    // file is removed once read, so a later decode that fails cannot return an earlier one's
    // bytes. -nostdin keeps ffmpeg from waiting for keys.
    std::string decode(const std::vector<std::string>& ffmpegArgs) const {
        const fs::path decoded = record() / "decoded";
        std::vector<std::string> args = {"-nostdin", "-v", "error", "-y"};
        args.insert(args.end(), ffmpegArgs.begin(), ffmpegArgs.end());
        args.push_back(decoded.string());
        const ToolResult run = runTool("ffmpeg", args, record());
        EXPECT_EQ(run.status, 0) << run.err;
        std::string bytes = readFile(decoded);
        fs::remove(decoded);
        return bytes;
    }

    // Frame `frame` (counted from 1) of the video, decoded, against the RGB it was made from.
    double framePsnr(const fs::path& file, std::uint32_t frame,
                     const std::vector<std::uint8_t>& expected) const {
        // ffmpeg's n counts from 0, so frame 100 is selected with n = 99. The comma is escaped
        // because a bare one would end the filter and start the next.
        const std::string decoded =
            decode({"-i", file.string(), "-vf", "select=eq(n\\," + std::to_string(frame - 1) + ")",
                    "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24"});
        EXPECT_EQ(decoded.size(), expected.size());
        // Without this the loop would read past the end of a short decode. A result of 0 dB also
        // fails the callers' lower limits, so a missing frame cannot pass as a good one.
        if (decoded.size() != expected.size()) {
            return 0;
        }
        double squaredError = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // char may be signed, so the byte goes through uint8_t first. Otherwise 200 would read
            // as -56 and a perfect match would look like a large error.
            const double d = static_cast<double>(static_cast<std::uint8_t>(decoded[i])) -
                             static_cast<double>(expected[i]);
            squaredError += d * d;
        }
        // 255 squared over the mean squared error, in dB. The limit of 35 dB used below allows a
        // mean squared error of about 20.6, or some 4.5 levels out of 255 per component. An exact
        // match divides by zero and gives infinity.
        return 10 * std::log10(255.0 * 255.0 * static_cast<double>(expected.size()) / squaredError);
    }

    fs::path scratch_;
};

std::string joined(const std::vector<std::string>& args) {
    std::string shown;
    for (const auto& arg : args) {
        shown += arg + " ";
    }
    return shown;
}

TEST(FrameScaler, ShowsTheWindowsPixelsAtEverySizeAndExactBlocksAt1600x1200) {
    // Copied by value, since the vector that back() refers into is gone at the end of this
    // statement.
    const Plane frame = introFrames(4660, 100).back();
    for (const VideoSize size :
         {VideoSize{1600, 1200}, VideoSize{1440, 1080}, VideoSize{960, 720}, VideoSize{320, 240},
          VideoSize{1024, 768}, VideoSize{3200, 2400}, VideoSize{328, 246}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        FrameScaler scaler(size);
        const auto rgb = scaler.scale(frame);
        const auto expected = windowPixels(frame, size);
        // The three-iterator std::mismatch below trusts both ranges to be equally long, so a wrong
        // size has to stop the test here.
        ASSERT_EQ(rgb.size(), expected.size());
        const auto differs = std::mismatch(rgb.begin(), rgb.end(), expected.begin()).first;
        // The offset counts bytes, and dividing by 3 gives the pixel number in row order. At width
        // 320, byte 963 is pixel 321, the second pixel of the second row.
        EXPECT_EQ(differs, rgb.end()) << "pixel " << (differs - rgb.begin()) / 3;
    }
    FrameScaler exact({1600, 1200});
    const auto rgb = exact.scale(frame);
    // blocksOf works from the plane and the palette without the window's scaler, so this also
    // catches an error that both sides of the comparison above would share.
    const auto expected = blocksOf(frame);
    EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), expected.begin(), expected.end()));
}

TEST_F(VideoExport, BadArgumentsGetOneLineAndStatus2AndWriteNothing) {
    const std::string mp4 = (out() / "intro.mp4").string();
    // An ordinary file, used below as if it were a folder on the path to the video.
    std::ofstream(record() / "plain-file") << "x";
    // The refused sizes differ in what is wrong with them. 1600x1000 is not 4:3, and 1602 wide
    // would need a height of 1201.5. 324x243 is 4:3 but has an odd height, and 3208x2406 is 4:3
    // and even but past 3200x2400. Others have a missing or signed number, or one too large for 32
    // bits. The rest cover the time limits, file endings, folders, repeated options and options
    // that do not go with --video.
    const std::vector<std::vector<std::string>> cases = {
        {"--video", mp4},
        {"--video", mp4, "--seconds", "0"},
        {"--video", mp4, "--seconds", "3601"},
        {"--video", mp4, "--seconds"},
        {"--video", (out() / "intro.avi").string(), "--seconds", "1"},
        {"--video", (out() / "intro").string(), "--seconds", "1"},
        {"--video", (out() / "intro.mp4.part").string(), "--seconds", "1"},
        {"--video", mp4, "--seconds", "1", "--size", "1600x1000"},
        {"--video", mp4, "--seconds", "1", "--size", "1602x1200"},
        {"--video", mp4, "--seconds", "1", "--size", "324x243"},
        {"--video", mp4, "--seconds", "1", "--size", "160x120"},
        {"--video", mp4, "--seconds", "1", "--size", "3208x2406"},
        {"--video", mp4, "--seconds", "1", "--size", "99999999999x1"},
        {"--video", mp4, "--seconds", "1", "--size", "1600"},
        {"--video", mp4, "--seconds", "1", "--size", "1600x"},
        {"--video", mp4, "--seconds", "1", "--size", "x1200"},
        {"--video", mp4, "--seconds", "1", "--size", "+1600x1200"},
        {"--video", mp4, "--seconds", "1", "--size"},
        {"--size", "960x720", "--seconds", "1"},
        {"--video", (out() / "missing" / "intro.mp4").string(), "--seconds", "1"},
        {"--video", (record() / "plain-file" / "intro.mp4").string(), "--seconds", "1"},
        {"--video", out().string() + "/", "--seconds", "1"},
        {"--video", mp4, "--seconds", "1", "--wav", (out() / "tune.wav").string()},
        {"--video", mp4, "--seconds", "1", "--last", "3", "--out", out().string()},
        {"--video", mp4, "--seconds", "1", "--farewell"},
        {"--video", mp4, "--seconds", "1", "--video", mp4},
        {"--video", mp4, "--seconds", "1", "--size", "960x720", "--size", "960x720"},
        {"--video", "", "--seconds", "1"},
    };
    for (const auto& args : cases) {
        // Were it to run, the stand-in encoder would leave files to find.
        const ToolResult run = capture(args, {recordingEncoder()});
        EXPECT_EQ(run.status, 2) << joined(args);
        EXPECT_TRUE(run.out.empty()) << joined(args);
        // rfind with position 0 can only match at the start, so this tests for the prefix.
        // Together with the newline count it pins the output to one line from the tool itself.
        EXPECT_EQ(run.err.rfind("tav0lin-capture: ", 0), 0u) << joined(args) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << joined(args) << run.err;
        EXPECT_TRUE(namesIn(out()).empty()) << joined(args);
        // The scripted encoder writes this file before it reads either stream. Its absence shows
        // that the arguments were refused before an encoder did any work.
        EXPECT_FALSE(fs::exists(record() / "args")) << joined(args);
    }
}

TEST_F(VideoExport, HandsTheEncoderTheIntrosFramesAndTheWavBytes) {
    // One export and what is expected of it. width and height repeat what `size` says, or give the
    // size that applies without it. codecArgs are words that must appear somewhere among the
    // encoder's arguments, in any order.
    struct Case {
        std::string name;
        const char* size;  // nullptr for the default
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t seconds;
        std::uint16_t seed;
        std::vector<std::string> codecArgs;
    };
    // "clip.WebM" checks that the case of the ending does not matter. The longest name is 251 + 4
    // = 255 bytes, the limit for one name on common Linux file systems, so any suffix added to it
    // for a temporary would fail.
    const std::vector<Case> cases = {
        {"intro.mp4", "320x240", 320, 240, 1, 4660, {"libx264", "aac", "+faststart", "mp4"}},
        {"clip.WebM", "640x480", 640, 480, 2, 0, {"libvpx-vp9", "libopus", "webm"}},
        {"default.mp4", nullptr, 1440, 1080, 1, 7, {"libx264", "high", "animation", "19", "192k"}},
        // As long as a name may be: the temporary's name is not made from it.
        {std::string(251, 'n') + ".mp4", "320x240", 320, 240, 1, 0, {"libx264", "mp4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--seed",    std::to_string(c.seed),
                                         "--video",   (out() / c.name).string(),
                                         "--seconds", std::to_string(c.seconds)};
        if (c.size) {
            args.insert(args.end(), {"--size", c.size});
        }
        const ToolResult run = capture(args, {recordingEncoder()});
        ASSERT_EQ(run.status, 0) << run.err;
        // Standard error is captured here and is no terminal, so a successful run has to leave it
        // empty.
        EXPECT_TRUE(run.err.empty()) << "progress shown on a file: " << run.err;
        EXPECT_EQ(namesIn(out()), std::vector<std::string>{c.name});
        EXPECT_EQ(readFile(out() / c.name), "encoded");

        // Frame k of the stream is the intro's frame k as the window shows it, 35 a second.
        const std::string video = readFile(record() / "video.rgb");
        const std::size_t frameBytes = std::size_t{c.width} * c.height * 3;
        // An ASSERT, since the loop below indexes the stream by frame. At 320x240 a frame is
        // 230400 bytes and one second is 35 of them, 8064000 bytes.
        ASSERT_EQ(video.size(), frameBytes * 35 * c.seconds);
        const auto frames = introFrames(c.seed, 35 * c.seconds);
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const auto rgb = windowPixels(frames[k], {c.width, c.height});
            ASSERT_EQ(std::memcmp(video.data() + k * frameBytes, rgb.data(), frameBytes), 0)
                << "frame " << k + 1;
        }

        // The music is the --wav file's bytes exactly.
        const fs::path wav = record() / "tune.wav";
        // This run gets no --seed although the cases use different ones, so the check also expects
        // the same music whatever the seed is.
        ASSERT_EQ(capture({"--wav", wav.string(), "--seconds", std::to_string(c.seconds)}).status,
                  0);
        // Compared inside EXPECT_TRUE so that a mismatch does not print two whole WAV files, as
        // EXPECT_EQ would.
        EXPECT_TRUE(readFile(record() / "audio.wav") == readFile(wav));

        // The encoder reads both pipes and writes a temporary name beside the file, given as a
        // file: URL with an absolute path, so that no name reads as a protocol or an option.
        std::vector<std::string> given;
        // The script wrote one argument to a line, in order, so the last element is the output
        // file.
        std::istringstream lines(readFile(record() / "args"));
        for (std::string line; std::getline(lines, line);) {
            given.push_back(line);
        }
        const auto has = [&given](const std::string& what) {
            return std::find(given.begin(), given.end(), what) != given.end();
        };
        for (const std::string& expected :
             std::vector<std::string>{"pipe:3", "pipe:4", "rawvideo", "rgb24", "35",
                                      std::to_string(c.width) + "x" + std::to_string(c.height)}) {
            EXPECT_TRUE(has(expected)) << expected;
        }
        for (const auto& expected : c.codecArgs) {
            EXPECT_TRUE(has(expected)) << expected;
        }
        // The encoder's threads, and so its memory, bounded whatever the machine's cores.
        const auto threads = std::find(given.begin(), given.end(), "-threads");
        // Both checks come before the dereference: the option has to be there, and something has
        // to follow it.
        ASSERT_NE(threads, given.end());
        ASSERT_NE(std::next(threads), given.end());
        EXPECT_EQ(*std::next(threads), "8");
        ASSERT_FALSE(given.empty());
        ASSERT_EQ(given.back().rfind("file:/", 0), 0u) << given.back();
        // Dropping the five characters of "file:" leaves the absolute path with its leading slash.
        const fs::path written = given.back().substr(5);
        EXPECT_EQ(written.parent_path(), out());
        EXPECT_NE(written.filename(), c.name);

        // Clears the way for the next case. It expects its own name alone in out(), and old
        // recordings could otherwise be taken for those of an encoder that never ran.
        fs::remove(out() / c.name);
        for (const char* recorded : {"args", "video.rgb", "audio.wav"}) {
            fs::remove(record() / recorded);
        }
    }
}

TEST_F(VideoExport, EncoderFailuresGetOneLineAndStatus1AndLeaveNothing) {
    // Puts the reason between a line of chatter and a blank last line, so reporting just the first
    // or the last line would fail. It also exits without reading either stream, and the encoder's
    // own message must still be the one shown.
    const fs::path noSpace = record() / "no-space";
    writeScript(noSpace,
                "echo '[mp4 @ 0x5581] some chatter' >&2\n"
                "echo 'av_interleaved_write_frame(): No space left on device' >&2\n"
                "echo >&2\n"
                "for last; do :; done\n"
                "printf partial > \"${last#file:}\"\n"
                "exit 1\n");
    // Takes 100000 bytes, far less than one frame at the default size (1440 * 1080 * 3 = 4665600),
    // then dies of a segmentation fault, which is signal 11. The export is thus cut off in the
    // middle of its first frame.
    const fs::path crashes = record() / "crashes";
    writeScript(crashes, "head -c 100000 <&3 >/dev/null\nkill -SEGV $$\n");
    // Stops at the same point but with status 0, so the status alone cannot tell that the video is
    // incomplete.
    const fs::path quits = record() / "quits-early";
    writeScript(quits, "head -c 100000 <&3 >/dev/null\nexit 0\n");
    // Each closes one pipe at once, reads the other to its end and writes a file that looks done.
    const fs::path closesFrames = record() / "closes-frames";
    writeScript(closesFrames,
                "exec 3<&-\ncat <&4 >/dev/null\nfor last; do :; done\nprintf partial > "
                "\"${last#file:}\"\n");
    const fs::path closesMusic = record() / "closes-music";
    writeScript(closesMusic,
                "exec 4<&-\ncat <&3 >/dev/null\nfor last; do :; done\nprintf partial > "
                "\"${last#file:}\"\n");
    const fs::path notExecutable = record() / "not-executable";
    // Created by a plain stream and so without execute permission. It exists but cannot be
    // started, which must be told apart from an encoder that was not found.
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    // Each reads both streams to their ends and writes a file that looks done, then says what
    // ffmpeg would and ends as given: 70 frames are the 2 seconds asked for.
    const auto readsAll = [this](const std::string& name, const std::string& then) {
        const fs::path script = record() / name;
        writeScript(script,
                    "cat <&3 >/dev/null &\ncat <&4 >/dev/null\nwait\nfor last; do :; done\n"
                    "printf partial > \"${last#file:}\"\n" +
                        then);
        return "TAV0LIN_FFMPEG=" + script.string();
    };
    // As ffmpeg 5.1 ends when the disk fills up at the end: the trailer lost, yet status 0.
    const std::string trailerLost =
        readsAll("trailer-lost",
                 "echo \"Error writing trailer of $last: No space left on device\" >&2\n"
                 "echo \"Error closing file $last: No space left on device\" >&2\n"
                 "printf 'frame=70\\ntotal_size=7\\nprogress=end\\n' >&5\n");
    // The reason on the line before the last, as when the header does not fit.
    const std::string reasonBefore = readsAll(
        "reason-before",
        "echo 'Could not write header for output file #0 (incorrect codec parameters ?): No space "
        "left on device' >&2\n"
        "echo 'Error initializing output stream 0:1 -- ' >&2\nexit 1\n");
    // Refused with "Invalid argument", after the line that says what was refused.
    const std::string refused = readsAll(
        "refused",
        "echo '[mp4 @ 0x55e45fdc80c0] muxer does not support non seekable output' >&2\n"
        "echo 'Could not write header for output file #0 (incorrect codec parameters ?): Invalid "
        "argument' >&2\n"
        "echo 'Error initializing output stream 0:1 -- ' >&2\nexit 1\n");
    // Frames and bytes are right and the status is 0, but the last report says "continue" and not
    // "end".
    const std::string noEnd =
        readsAll("no-end", "printf 'frame=70\\ntotal_size=7\\nprogress=continue\\n' >&5\n");
    // One frame short of 2 * 35 = 70, with everything else in order.
    const std::string framesShort =
        readsAll("frames-short", "printf 'frame=69\\ntotal_size=7\\nprogress=end\\n' >&5\n");
    // Claims 49152 bytes where the file holds the 7 of "partial", as if data had been lost after
    // it was counted.
    const std::string bytesShort =
        readsAll("bytes-short", "printf 'frame=70\\ntotal_size=49152\\nprogress=end\\n' >&5\n");
    const std::string video = (out() / "intro.mp4").string();

    // `env` selects the encoder and `said` is text that the single error line must contain.
    struct Case {
        std::vector<std::string> env;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"TAV0LIN_FFMPEG=" + noSpace.string()},
         "failed: av_interleaved_write_frame(): No space left on device"},
        {{"TAV0LIN_FFMPEG=" + crashes.string()}, "was ended by signal 11"},
        {{"TAV0LIN_FFMPEG=" + quits.string()}, "stopped reading before the end"},
        {{"TAV0LIN_FFMPEG=" + closesFrames.string()},
         "stopped reading before the end of the frames"},
        {{"TAV0LIN_FFMPEG=" + closesMusic.string()}, "stopped reading before the end of the music"},
        {{"TAV0LIN_FFMPEG=" + notExecutable.string()}, "Permission denied"},
        {{"TAV0LIN_FFMPEG=", "PATH=" + record().string()},
         "ffmpeg was not found: the video export needs the Debian package 'ffmpeg'"},
        {{trailerLost}, "failed: Error writing trailer of " + video + ": No space left on device"},
        {{reasonBefore},
         "failed: Could not write header for output file #0 (incorrect codec parameters ?): No "
         "space left on device"},
        {{refused}, "failed: [mp4] muxer does not support non seekable output"},
        {{noEnd}, "ended without reporting the video complete"},
        {{framesShort}, "encoded 69 of 70 frames"},
        {{bytesShort}, "reported 49152 bytes written, but " + video + " holds 7"},
    };
    for (const auto& c : cases) {
        const ToolResult run = capture({"--video", video, "--seconds", "2"}, c.env);
        EXPECT_EQ(run.status, 1) << c.said << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("tav0lin-capture: ", 0), 0u) << run.err;
        // The text is searched for anywhere in the line, whereas the tool's name must be at its
        // start.
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // The scripts that wrote "partial" had made a file in out(), so an empty folder shows that
        // the tool removed it. Cases run one after another in the same folder and rely on this
        // too.
        EXPECT_TRUE(namesIn(out()).empty()) << c.said;
    }
}

// Address-space limits make the writers fail for real. Each writer thread gets a stack the size of
// the stack limit, and two of 1 GB do not fit in 1.6 GB; with small stacks, 20 MB is room enough
// for a 320x240 export but not for one 3200x2400 frame (23 MB).
TEST_F(VideoExport, AWriterThatFailsGetsOneLineAndStatus1AndLeavesNothing) {
#ifdef TAV0LIN_SANITIZED_BUILD
    GTEST_SKIP() << "the sanitizers' shadow memory needs far more address space than these limits";
#endif
    // The limits are kept as text because they go straight into a shell command. ulimit counts
    // both in units of 1024 bytes, so "20000" is 20480000 bytes, while a 3200x2400 frame needs
    // 23040000.
    struct Case {
        const char* stackKb;
        const char* addressSpaceKb;
        const char* size;
        std::string said;
    };
    const Case cases[] = {
        {"1000000", "1600000", "320x240", "cannot start a writer thread: "},
        {"256", "20000", "3200x2400", "cannot make the frames: std::bad_alloc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        // The limits are set in a shell that then becomes the tool through exec, so they bind the
        // tool and what it starts but not the test process. "&&" keeps the tool from running
        // without them if a limit cannot be set.
        const std::string command = std::string("ulimit -s ") + c.stackKb + " && ulimit -v " +
                                    c.addressSpaceKb + " && exec '" + TAV0LIN_CAPTURE_PATH +
                                    "' --video '" + (out() / "intro.mp4").string() +
                                    "' --seconds 1 --size " + c.size;
        const ToolResult run =
            runTool("sh", {"-c", command}, record(), {}, withRecord({recordingEncoder()}));
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("tav0lin-capture: " + c.said, 0), 0u) << run.err;
        EXPECT_TRUE(namesIn(out()).empty());
    }
}

TEST_F(VideoExport, ASignalEndsTheEncoderAndLeavesNothing) {
    // The process number is written under another name and then renamed, so the waiting loop below
    // cannot see the file before its content is complete. exec keeps the shell's process number
    // for sleep, and the recorded number therefore stays the right one to check.
    const std::string recordsPid =
        "echo $$ > \"$TAV0LIN_TEST_RECORD/pid.new\"\n"
        "mv \"$TAV0LIN_TEST_RECORD/pid.new\" \"$TAV0LIN_TEST_RECORD/pid\"\n"
        "exec sleep 60\n";
    const fs::path stalls = record() / "stalls";
    // Reads nothing, so the export waits on it until the signal comes.
    writeScript(stalls, recordsPid);
    // A wrapper script that runs the encoder without exec. This encoder has let go of its
    // streams, so nothing but a signal to all that the wrapper started ends it.
    const fs::path letsGo = record() / "lets-go-and-stalls";
    writeScript(letsGo, "exec 3<&- 4<&-\n" + recordsPid);
    const fs::path wrapper = record() / "wrapper";
    // The shell stays as parent and the encoder is its child with a process number of its own.
    // Ending the wrapper alone would leave that child asleep.
    writeScript(wrapper, "'" + letsGo.string() + "' \"$@\"\n");
    struct Case {
        int signal;
        fs::path encoder;
    };
    const Case cases[] = {
        {SIGINT, stalls},  {SIGTERM, stalls},  {SIGHUP, stalls},
        {SIGINT, wrapper}, {SIGTERM, wrapper},
    };
    const fs::path existing = out() / "intro.mp4";
    for (const auto& [signal, encoderProgram] : cases) {
        SCOPED_TRACE(testing::Message() << signal << " " << encoderProgram.filename());
        // Stands where the video is to go. An export that is interrupted must leave these bytes as
        // they were.
        std::ofstream(existing) << "an earlier video";
        const auto child = start({"--video", existing.string(), "--seconds", "5"},
                                 {"TAV0LIN_FFMPEG=" + encoderProgram.string()});
        ASSERT_TRUE(child->started());
        // The encoder starts in its own time, so the test polls for its process number. The limit
        // of 20 seconds turns an encoder that never starts into a failure at the ASSERT below and
        // not an endless wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(record() / "pid") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(fs::exists(record() / "pid"));
        const pid_t encoder = std::stoi(readFile(record() / "pid"));
        // A Ctrl+C at the terminal goes to the tool's process group, not to the encoder's.
        EXPECT_NE(::getpgid(encoder), ::getpgrp());
        child->signal(signal);
        // The status follows the shell's convention for a process ended by a signal: 130 for
        // SIGINT (2), 143 for SIGTERM (15), 129 for SIGHUP (1).
        EXPECT_EQ(child->wait(), 128 + signal) << child->err();
        // Checked right after the tool has ended, so the encoder must be gone by then and not
        // merely on its way out.
        EXPECT_FALSE(running(encoder)) << "the encoder is still running";
        // Cleans up after a failure, since the encoder would otherwise sleep on for up to a minute
        // beyond the test.
        if (running(encoder)) {
            ::kill(encoder, SIGKILL);
        }
        EXPECT_EQ(namesIn(out()), std::vector<std::string>{"intro.mp4"});
        EXPECT_EQ(readFile(existing), "an earlier video");
        // The next case waits for this file to appear. A leftover would make it check the process
        // number of an encoder that has already ended.
        fs::remove(record() / "pid");
    }
}

TEST_F(VideoExport, ASignalIgnoredOnPurposeStaysIgnored) {
    // Holds the encoder before it reads anything until the test creates "go", so the signal is
    // sure to be sent while the export is under way.
    const std::string waits = recordingEncoder(
        "echo $$ > \"$rec/pid\"\n"
        "while [ ! -e \"$rec/go\" ]; do sleep 0.01; done\n");
    // As nohup starts it: SIGHUP ignored before the program runs.
    const std::string command = std::string("trap '' HUP; exec '") + TAV0LIN_CAPTURE_PATH +
                                "' --video '" + (out() / "intro.mp4").string() +
                                "' --seconds 1 --size 320x240";
    // An ignored signal stays ignored across exec, and exec keeps the process number. The signal
    // sent to this child therefore reaches the tool itself and not a shell around it.
    ToolProcess child("sh", {"-c", command}, record(), {}, withRecord({waits}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(record() / "pid") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(record() / "pid"));
    child.signal(SIGHUP);
    // Created after the signal was sent. Letting the encoder go first could allow the export to
    // finish before SIGHUP came, and the test would prove nothing.
    std::ofstream(record() / "go") << "";
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(readFile(out() / "intro.mp4"), "encoded");
}

TEST_F(VideoExport, ShowsProgressOnATerminalOnly) {
    if (!programFound("script")) {
        GTEST_SKIP() << "needs script (util-linux) for a terminal";
    }
    const fs::path file = out() / "intro.mp4";
    // script takes the command as one text and passes it to a shell, hence the quotes around both
    // paths.
    const std::string command = std::string("'") + TAV0LIN_CAPTURE_PATH + "' --video '" +
                                file.string() + "' --seconds 2 --size 320x240";
    const ToolResult run =
        runTool("script", {"-qec", command, "/dev/null"}, record(), {}, {recordingEncoder()});
    ASSERT_EQ(run.status, 0) << run.out;
    // 2 seconds at 35 frames a second make 70. The carriage return shows that the progress line is
    // redrawn in place. A terminal carries standard output and error together, so the text is
    // looked for in the output.
    EXPECT_NE(run.out.find("\rframe 70/70  100 %"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("x real time  done in 0:0"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(VideoExport, Mp4MatchesTheFramesAndTheMusicThroughARealEncoder) {
    if (!programFound("ffmpeg") || !programFound("ffprobe")) {
        GTEST_SKIP() << "needs ffmpeg and ffprobe (Debian package ffmpeg)";
    }
    // 3 seconds are 105 frames, enough for frame 100 to be there for the picture check below.
    constexpr std::uint32_t kSeconds = 3;
    constexpr std::uint16_t kSeed = 4660;
    const fs::path file = out() / "intro.mp4";
    const ToolResult run = capture({"--seed", std::to_string(kSeed), "--video", file.string(),
                                    "--seconds", std::to_string(kSeconds)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    EXPECT_EQ(namesIn(out()), std::vector<std::string>{"intro.mp4"});

    auto video = probe(file, "v:0",
                       "stream=codec_name,profile,pix_fmt,width,height,r_frame_rate,avg_frame_"
                       "rate,start_time,duration,nb_read_frames");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["profile"], "High");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["width"], "1440");
    EXPECT_EQ(video["height"], "1080");
    EXPECT_EQ(video["r_frame_rate"], "35/1");
    EXPECT_EQ(video["avg_frame_rate"], "35/1");
    EXPECT_EQ(video["nb_read_frames"], std::to_string(kSeconds * 35));
    // AAC encoders put extra samples before the music. Both streams must still start at 0, or
    // picture and sound would be apart from the first frame.
    EXPECT_NEAR(std::stod(video["start_time"]), 0.0, 1e-6);
    EXPECT_NEAR(std::stod(video["duration"]), kSeconds, 1e-3);
    auto audio =
        probe(file, "a:0", "stream=codec_name,profile,sample_rate,channels,start_time,duration");
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["profile"], "LC");
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_EQ(audio["channels"], "2");
    EXPECT_NEAR(std::stod(audio["start_time"]), 0.0, 1e-6);
    // Looser than for the picture, since AAC is cut into blocks of 1024 samples, 21.3 ms at 48000
    // Hz, and the length may be off by part of one.
    EXPECT_NEAR(std::stod(audio["duration"]), kSeconds, 0.03);

    // The index comes before the media data, so the file plays while it downloads.
    const std::string bytes = readFile(file);
    // If "moov" were not found, find would give the largest possible number and the comparison
    // would fail as well.
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));

    // A frame with a caption, decoded, against the frame as the window shows it at that size.
    constexpr std::uint32_t kFrame = 100;
    const double psnr =
        framePsnr(file, kFrame, windowPixels(introFrames(kSeed, kFrame).back(), {1440, 1080}));
    // An exact match is out of reach, as the codec is lossy and yuv420p stores colour at half the
    // width and height.
    EXPECT_GT(psnr, 35.0);

    // The music against --wav: aligned at sample 0, a one-sample slip costs some 10 dB.
    const fs::path wav = record() / "tune.wav";
    ASSERT_EQ(capture({"--wav", wav.string(), "--seconds", std::to_string(kSeconds)}).status, 0);
    // Without the header, both texts are plain 16-bit stereo samples, which is what musicSnr
    // expects.
    const std::string reference = readFile(wav).substr(kWavHeaderBytes);
    const std::string heard =
        decode({"-i", file.string(), "-f", "s16le", "-ac", "2", "-ar", "48000"});
    // The 8 extra bytes are 4 samples or two stereo frames, room for the shifts of one frame each
    // way tried below.
    ASSERT_GE(heard.size(), reference.size() + 8);
    const double aligned = musicSnr(reference, heard, 0);
    EXPECT_GT(aligned, 28.0);
    // The level alone would not show a small slip. Being 5 dB better than one frame early and one
    // frame late shows that the alignment is exact, and the margin stays well under the 10 dB or
    // so that a slip costs.
    EXPECT_GT(aligned, musicSnr(reference, heard, 1) + 5);
    EXPECT_GT(aligned, musicSnr(reference, heard, -1) + 5);
}

// A board file's logo, captions and tune in the video: tests/data/boards/second.
TEST_F(VideoExport, ShowsAndPlaysTheBoardGiven) {
    if (!programFound("ffmpeg") || !programFound("ffprobe")) {
        GTEST_SKIP() << "needs ffmpeg and ffprobe (Debian package ffmpeg)";
    }
    const BoardOrError second = readBoardFile(TAV0LIN_SECOND_BOARD_FILE);
    // `board` is dereferenced below, so an unreadable file has to end the test here, with the
    // reader's reason in the message.
    ASSERT_TRUE(second.board) << second.error;
    const fs::path file = out() / "second.mp4";
    const ToolResult run = capture({"--board", TAV0LIN_SECOND_BOARD_FILE, "--video", file.string(),
                                    "--seconds", "3", "--size", "320x240"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Frame 100 shows caption 0: against this board's frame, and not the shipped one's.
    constexpr std::uint32_t kFrame = 100;
    // The capture above was given no --seed, and its frames are expected to be those of seed 0.
    const double psnr = framePsnr(
        file, kFrame, windowPixels(introFrames(0, kFrame, *second.board).back(), {320, 240}));
    EXPECT_GT(psnr, 30.0);
    // A control: the same decoded frame against the shipped board. It must be at least 10 dB
    // worse, ten times the squared error, or the first check could pass for a video that ignored
    // --board.
    const double shipped =
        framePsnr(file, kFrame, windowPixels(introFrames(0, kFrame).back(), {320, 240}));
    EXPECT_LT(shipped, psnr - 10) << psnr;

    const fs::path wav = record() / "second.wav";
    ASSERT_EQ(
        capture({"--board", TAV0LIN_SECOND_BOARD_FILE, "--wav", wav.string(), "--seconds", "3"})
            .status,
        0);
    // Reference and video both come from runs with this board, so the comparison checks that its
    // tune went into the video unchanged and aligned at the start.
    const std::string reference = readFile(wav).substr(kWavHeaderBytes);
    const std::string heard =
        decode({"-i", file.string(), "-f", "s16le", "-ac", "2", "-ar", "48000"});
    ASSERT_GE(heard.size(), reference.size() + 8);
    EXPECT_GT(musicSnr(reference, heard, 0), 28.0);
}

TEST_F(VideoExport, WebmIsVp9AndOpus) {
    if (!programFound("ffmpeg") || !programFound("ffprobe")) {
        GTEST_SKIP() << "needs ffmpeg and ffprobe (Debian package ffmpeg)";
    }
    const fs::path file = out() / "intro.webm";
    const ToolResult run =
        capture({"--video", file.string(), "--seconds", "1", "--size", "960x720"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(namesIn(out()), std::vector<std::string>{"intro.webm"});
    auto video = probe(file, "v:0", "stream=codec_name,width,height,r_frame_rate,nb_read_frames");
    EXPECT_EQ(video["codec_name"], "vp9");
    EXPECT_EQ(video["width"], "960");
    EXPECT_EQ(video["height"], "720");
    EXPECT_EQ(video["r_frame_rate"], "35/1");
    EXPECT_EQ(video["nb_read_frames"], "35");
    auto audio = probe(file, "a:0", "stream=codec_name,sample_rate,channels");
    EXPECT_EQ(audio["codec_name"], "opus");
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_EQ(audio["channels"], "2");
    // These entries describe the whole file, so the choice of stream does not affect them. The
    // format name can be a list of several, which is why "webm" is searched for and not compared.
    auto container = probe(file, "a:0", "format=format_name,duration");
    EXPECT_NE(container["format_name"].find("webm"), std::string::npos);
    EXPECT_NEAR(std::stod(container["duration"]), 1.0, 0.02);
    // The encoder's speed settings keep the pixels: the last frame against the window's.
    EXPECT_GT(framePsnr(file, 35, windowPixels(introFrames(0, 35).back(), {960, 720})), 35.0);
}

// Every name is a file of that name, however ffmpeg would read it on its own command line.
TEST_F(VideoExport, AnyNameIsAFileOfThatName) {
    if (!programFound("ffmpeg") || !programFound("ffprobe")) {
        GTEST_SKIP() << "needs ffmpeg and ffprobe (Debian package ffmpeg)";
    }
    // ffmpeg would read "pipe:1.webm" as its standard output, "file:x.mp4" as a file called x.mp4,
    // "take2:" as a protocol and "-x.webm" as an option. The last name is 250 + 5 = 255 bytes
    // long.
    const std::vector<std::string> names = {
        "pipe:1.webm", "file:x.mp4", "take2:final.mp4", "-x.webm", std::string(250, 'n') + ".webm",
    };
    // The shell gets the folder as $0 and the tool with its arguments as "$@", so no name has to
    // be quoted inside the command text. Changing folder first lets the name reach the tool bare,
    // with no path before it to hide how it starts.
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Named as given, from the folder it goes in.
        const ToolResult run =
            runTool("sh",
                    {"-c", "cd \"$0\" && exec \"$@\"", out().string(), TAV0LIN_CAPTURE_PATH,
                     "--video", name, "--seconds", "1", "--size", "320x240"},
                    record());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out.empty()) << "the video went to standard output";
        EXPECT_TRUE(run.err.empty()) << run.err;
        // The listing must hold exactly the name as given, which catches both a stripped prefix
        // and a leftover temporary.
        EXPECT_EQ(namesIn(out()), std::vector<std::string>{name});
        // Given to ffprobe with an explicit file: prefix, so that colons later in the path are not
        // taken for a protocol.
        auto video = probe("file:" + (out() / name).string(), "v:0", "stream=nb_read_frames");
        EXPECT_EQ(video["nb_read_frames"], "35");
        fs::remove(out() / name);
    }
}

// A file system of the given size, mounted while it lives.
class SmallDisk {
  public:
    // Mounting needs privileges the test may not have. A refusal is kept in mounted_ and not
    // thrown, so the caller can pass over the case. The parameter is moved from, so the body uses
    // at_.
    SmallDisk(fs::path at, std::size_t kilobytes) : at_(std::move(at)) {
        fs::create_directories(at_);
        const std::string size = "size=" + std::to_string(kilobytes) + "k";
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, size.c_str()) == 0;
    }
    // Detaching takes the mount off the folder at once, even if something still has a file open
    // there. The fixture can then remove its scratch folder.
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same folder a second time, and might take away a disk mounted there
    // later.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

  private:
    fs::path at_;
    bool mounted_ = false;
};

// ffmpeg itself cannot write the video: a disk that fills up in the header, halfway or in the
// trailer (where ffmpeg 5.1 exits 0), a symlink to a full device, a pipe, which an MP4 cannot go
// into. One line with the reason, status 1, nothing left, and what was there stays.
TEST_F(VideoExport, ARealEncoderThatCannotWriteGetsTheReasonAndLeavesNothing) {
    if (!programFound("ffmpeg")) {
        GTEST_SKIP() << "needs ffmpeg (Debian package ffmpeg)";
    }
    const fs::path full = record() / "full";
    // Character device 1, 7 is Linux's /dev/full, where writes fail for lack of space. Making one
    // needs root, and without it the two cases that use it are not added.
    const bool devices = ::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    if (devices) {
        fs::create_symlink(full, out() / "full.mp4");
        fs::create_symlink(full, out() / "full.webm");
    }
    // A pipe cannot be rewound, while an MP4 header has to be filled in at the end. This needs no
    // privileges, so the case runs for any user.
    ASSERT_EQ(::mkfifo((out() / "fifo.mp4").c_str(), 0666), 0);
    // Taken once the pipe and the symlinks are in place. Each case must leave the folder exactly
    // like this, so a replaced symlink counts as a failure just as a leftover file does.
    const auto before = testing_tools::folderContents(out());

    struct Case {
        std::size_t diskKb;  // 0: no small disk, the file goes in out()
        std::string name;
        std::string starts;  // the line, after the tool's name
        std::string ends;
    };
    const std::string noSpace = "No space left on device";
    const std::string muxerRefuses = "[mp4] muxer does not support non seekable output";
    // The start and the end are the same text, so there may be nothing after the reason.
    std::vector<Case> cases = {
        {0, "fifo.mp4", "ffmpeg failed: " + muxerRefuses, muxerRefuses},
    };
    if (devices) {
        cases.push_back(
            {0, "full.mp4", "ffmpeg failed: Could not write header for output file #0", noSpace});
        cases.push_back(
            {0, "full.webm",
             "ffmpeg failed: Error writing trailer of " + (out() / "full.webm").string(), noSpace});
    }
    // At 320x240 a second is some 116 KB as MP4 and 157 KB as WebM.
    for (const std::size_t kb : {std::size_t{4}, std::size_t{48}, std::size_t{100}}) {
        for (const char* name : {"v.mp4", "v.webm"}) {
            cases.push_back({kb, name, "ffmpeg failed: ", noSpace});
        }
    }
    bool mountsRefused = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " on " << c.diskKb << " KB");
        const fs::path folder = c.diskKb > 0 ? scratch_ / "small" : out();
        // Declared inside the loop so that the disk is unmounted at the end of each case. The next
        // one mounts a fresh, empty disk on the same folder.
        std::optional<SmallDisk> disk;
        // A refused mount passes over this case alone. The cases on the ordinary folder still run,
        // and the skip is reported after the loop.
        if (c.diskKb > 0 && !disk.emplace(folder, c.diskKb).mounted()) {
            mountsRefused = true;
            continue;
        }
        std::string fromFifo;
        std::thread reader;
        if (c.name == "fifo.mp4") {
            // Opening a pipe for writing normally waits until someone opens it for reading, so a
            // reader has to run beside the tool. It reads until the writers have closed their end.
            reader = std::thread([&] { fromFifo = readFile(out() / "fifo.mp4"); });
        }
        const ToolResult run =
            capture({"--video", (folder / c.name).string(), "--seconds", "1", "--size", "320x240"});
        // A std::thread that is destroyed while still joinable ends the whole program, so it is
        // joined before the checks. It writes to fromFifo, which must outlive it as well.
        if (reader.joinable()) {
            reader.join();
        }
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("tav0lin-capture: " + c.starts, 0), 0u) << run.err;
        EXPECT_TRUE(run.err.ends_with(c.ends + "\n")) << run.err;
        if (c.diskKb > 0) {
            EXPECT_TRUE(namesIn(folder).empty());
        }
        EXPECT_EQ(testing_tools::folderContents(out()), before);
    }
    // Comes last so that the cases that could run have run. Failures they recorded still count,
    // and the message names one group that did not run, the small disks first.
    if (mountsRefused || !devices) {
        GTEST_SKIP() << "needs root to mount a small tmpfs and make a device node: "
                     << (mountsRefused ? "the small-disk cases" : "the full-device cases")
                     << " did not run";
    }
}

}  // namespace
}  // namespace tav0lin
