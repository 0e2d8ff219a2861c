/*
 * Runs the capture tool as a separate process and checks its exit status, its two output streams
 * and the state of the work folder. Expected frames, palette and farewell come from the program's
 * own picture code and tables, linked into the tests, so output is compared byte for byte. Several
 * tests take a folderContents listing before a run and compare it afterwards, which shows
 * leftovers as well as changed files. One test drives OutputRun directly, without a process. Cases
 * with device nodes or other owners need root, and skip or fail without it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "console/board_file.h"
#include "driver/picture.h"
#include "tables/palette.h"
#include "tests/shipped_board.h"
#include "tests/tool_run.h"
#include "tools/indexed_png.h"
#include "tools/output_files.h"

namespace tav0lin {
namespace {

namespace fs = std::filesystem;
using testing_tools::folderContents;
using testing_tools::readFile;
using testing_tools::StandardOutput;
using testing_tools::ToolProcess;
using testing_tools::ToolResult;

// Linux device numbers under major 1: minor 3 is the null device, which swallows what is written,
// and minor 7 is the full device, where a write fails with ENOSPC.
const dev_t kNullDevice = makedev(1, 3);
const dev_t kFullDevice = makedev(1, 7);

// Copies the bytes with an explicit length, so zero bytes inside a frame or the palette do not cut
// the string short.
std::string bytesOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The first line without its newline. If there is no newline, find gives npos and substr returns
// the whole text.
std::string oneLine(const ToolResult& result) {
    return result.err.substr(0, result.err.find('\n'));
}

class CaptureTool : public testing_tools::ToolTest {
  protected:
    CaptureTool() : ToolTest("capture", TAV0LIN_CAPTURE_PATH) {}

    // Returns while the tool is still running, so that a test can signal it halfway. The arguments
    // are handed on as given: a leading "@" has to be replaced by the caller first.
    std::unique_ptr<ToolProcess> start(const std::vector<std::string>& args) const {
        return std::make_unique<ToolProcess>(TAV0LIN_CAPTURE_PATH, args, scratch_ / "io");
    }

    // A copy of a device node in the work folder, so no test writes to the real /dev.
    bool makeDevice(const std::string& name, dev_t device) const {
        // Making a device node needs privilege, so false is an expected answer for an ordinary
        // user; each caller decides whether to skip or to fail. The mode is still cut by the
        // umask.
        return ::mknod(at(name).c_str(), S_IFCHR | 0666, device) == 0;
    }

    // Returns frames first to last, both included, with frame number n at index n - first. For
    // example, framesUpTo(777, 98, 96) returns three planes, with frame 97 at index 1. If first is
    // greater than last the result is empty, so front() must not be called on it.
    static std::vector<Plane> framesUpTo(std::uint16_t seed, std::uint32_t last,
                                         std::uint32_t first) {
        auto picture = std::make_unique<Picture>();
        startPicture(*picture, testing_tools::shippedBoard(), seed);
        std::vector<Plane> kept;
        // The frames before first are made as well and then dropped, because the one Picture is
        // advanced frame by frame and has no jump to a later one here.
        for (std::uint32_t frame = 1; frame <= last; ++frame) {
            makeFrame(*picture);
            if (frame >= first) {
                // This has to be a copy, as the next makeFrame works on the same picture.
                kept.push_back(picture->frameBuffer);
            }
        }
        return kept;
    }
};

// Every refused run gets one line and its status, and leaves the folder exactly as it was.
TEST_F(CaptureTool, RefusedRunsGetOneLineAndTheirStatusAndLeaveTheFolderAsItWas) {
    // These entries give a refused run something to damage: a file where a folder is wanted, an
    // older frame, and a folder where a file is wanted.
    std::ofstream(at("plain-file")) << "was here";
    std::ofstream(at("frame-000001.png")) << "an older frame";
    fs::create_directories(at("a-dir"));
    // What /dev/stdout is with standard output closed.
    fs::create_symlink("/proc/self/fd/999", at("closed-stdout"));
    const bool devices = makeDevice("full", kFullDevice);
    if (devices) {
        // The two nodes make the runs fail at different points: the PNG run at its first frame,
        // the raw run only at its second, when there is already a frame 1 to take back.
        fs::create_directories(at("full-frames"));
        ::mknod(at("full-frames/frame-000001.png").c_str(), S_IFCHR | 0666, kFullDevice);
        ::mknod(at("full-frames/frame-000002.raw").c_str(), S_IFCHR | 0666, kFullDevice);
    }
    // Each row holds the arguments, the exit status and the start of the message. Status 2 stands
    // for a command line that is refused, status 1 for a run that failed while working.
    const std::vector<Refusal> cases = {
        // Usage: bad, missing, repeated or inapplicable arguments.
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--farewell", "extra"}, 2, "unexpected argument 'extra'"},
        {{"-"}, 2, "unexpected argument '-'"},
        {{"--raw=yes", "--last", "1", "--out", "@new"}, 2, "--raw takes no value"},
        {{"--farewell="}, 2, "--farewell takes no value"},
        {{}, 2, "nothing to do: give --last and --out, --palette, --farewell, --wav or --video"},
        {{"--last"}, 2, "--last needs a value"},
        {{"--last", "seven", "--out", "@new"},
         2,
         "--last takes a number 1..4294967295, not 'seven'"},
        {{"--last", "12x", "--out", "@new"}, 2, "--last takes a number 1..4294967295, not '12x'"},
        {{"--last", "", "--out", "@new"}, 2, "--last takes a number 1..4294967295, not ''"},
        {{"--last", "-3", "--out", "@new"}, 2, "--last takes a number 1..4294967295, not '-3'"},
        {{"--last", "4294967296", "--out", "@new"}, 2, "--last takes a number 1..4294967295, not"},
        {{"--seed", "65536", "--last", "1", "--out", "@new"}, 2, "--seed takes a number 0..65535"},
        {{"--seed", "-1", "--last", "1", "--out", "@new"}, 2, "--seed takes a number 0..65535"},
        {{"--first", "5", "--last", "4", "--out", "@new"}, 2, "--first 5 is after --last 4"},
        {{"--first=5", "--last=4", "--out=@new"}, 2, "--first 5 is after --last 4"},
        {{"--first", "0", "--last", "4", "--out", "@new"},
         2,
         "--first takes a number 1..4294967295"},
        {{"--last", "0", "--out", "@new"}, 2, "--last takes a number 1..4294967295, not '0'"},
        {{"--last", "3"}, 2, "--out is required with --last"},
        {{"--out", "@new"}, 2, "--last is required with --out"},
        {{"--raw", "--out", "@new"}, 2, "--last is required with --raw"},
        {{"--last", "1", "--out", ""}, 2, "--out needs a name"},
        {{"--last=1", "--out="}, 2, "--out needs a name"},
        {{"--palette="}, 2, "--palette needs a name"},
        {{"--last", "1", "--out", "@new", "--farewell"}, 2, "frames, --palette, --farewell"},
        {{"--palette", "@palette.bin", "--farewell"}, 2, "frames, --palette, --farewell"},
        {{"--palette"}, 2, "--palette needs a value"},
        {{"--last", "1", "--last", "2", "--out", "@new"}, 2, "--last is given more than once"},
        {{"--last=1", "--out", "@new", "--last", "1"}, 2, "--last is given more than once"},
        {{"--raw", "--last", "1", "--raw", "--out", "@new"}, 2, "--raw is given more than once"},
        {{"--seed", "1", "--seed", "1", "--last", "1", "--out", "@new"}, 2, "--seed is given"},
        {{"--farewell", "--farewell"}, 2, "--farewell is given more than once"},
        {{"--seed", "1", "--wav", "@t.wav", "--seconds", "1"}, 2, "--seed applies only to frames"},
        {{"--seed", "1", "--palette", "@palette.bin"}, 2, "--seed applies only to frames"},
        {{"--seed", "1", "--farewell"}, 2, "--seed applies only to frames"},
        {{"--seed", "1"}, 2, "--seed applies only to frames"},
        {{"--wav", "@t.wav"}, 2, "--seconds is required with --wav"},
        {{"--seconds", "3"}, 2, "--seconds applies only to --wav and --video"},
        {{"--seconds", "1", "--palette", "@p.bin"}, 2, "--seconds applies only to --wav and"},
        {{"--wav", "@t.wav", "--seconds", "0"}, 2, "--seconds takes a number 1..3600, not '0'"},
        {{"--wav", "@t.wav", "--seconds", "x"}, 2, "--seconds takes a number 1..3600, not 'x'"},
        {{"--wav", "@t.wav", "--seconds=3601"}, 2, "--seconds takes a number 1..3600"},
        {{"--wav", "@t.wav", "--seconds"}, 2, "--seconds needs a value"},
        {{"--wav=@t.wav", "--seconds", "1", "--wav", "@t.wav"}, 2, "--wav is given more than once"},
        {{"--wav", "@t.wav", "--seconds", "1", "--volume", "201"},
         2,
         "--volume takes a number 0..200, not '201'"},
        {{"--wav", "@t.wav", "--seconds", "1", "--volume=-1"}, 2, "--volume takes a number 0..200"},
        {{"--wav", "@t.wav", "--seconds", "1", "--volume", "50%"}, 2, "--volume takes a number"},
        {{"--volume", "50", "--last", "1", "--out", "@new"},
         2,
         "--volume applies only to --wav and --video"},
        {{"--volume", "50"}, 2, "--volume applies only to --wav and --video"},
        // The video's options, with their values after '=': refused before any encoder runs.
        {{"--video=@v.avi", "--seconds=1"}, 2, "--video @v.avi: the name must end in .mp4"},
        {{"--video=@v.mp4", "--seconds=1", "--size=1600x1000"}, 2, "--size 1600x1000: the"},
        {{"--size=960x720", "--seconds", "1"}, 2, "--video is required with --size"},
        {{"--video", "@v.mp4", "--size", "960x720"}, 2, "--seconds is required with --video"},
        {{"--wav", "@t.wav", "--seconds", "1", "--farewell"}, 2, "frames, --palette, --farewell"},
        // Failures while working.
        {{"--last", "1", "--out", "@plain-file"}, 1, "cannot create @plain-file: Not a directory"},
        {{"--last", "1", "--out", "@plain-file/below"}, 1, "cannot create @plain-file/below: "},
        {{"--palette", "@missing/palette.bin"},
         1,
         "cannot write @missing/palette.bin: No such file or directory"},
        {{"--palette", "@a-dir"}, 1, "cannot write @a-dir: Is a directory"},
        {{"--wav", "@missing/t.wav", "--seconds", "1"}, 1, "cannot write @missing/t.wav: No such"},
        {{"--palette", "@closed-stdout"}, 1, "cannot write @closed-stdout: "},
    };
    // Kept apart from the table above because these rows need the device nodes; without them the
    // names would be ordinary new files and the runs would succeed.
    const std::vector<Refusal> deviceCases = {
        {{"--palette", "@full"}, 1, "cannot write @full: No space left on device"},
        {{"--wav", "@full", "--seconds", "1"}, 1, "cannot write @full: No space left on device"},
        {{"--last", "1", "--out", "@full-frames"},
         1,
         "cannot write @full-frames/frame-000001.png: No space left on device"},
        {{"--first", "1", "--last", "2", "--out", "@full-frames", "--raw"},
         1,
         "cannot write @full-frames/frame-000002.raw: No space left on device"},
    };
    std::vector<Refusal> all = cases;
    if (devices) {
        all.insert(all.end(), deviceCases.begin(), deviceCases.end());
    }
    // Only the start of the line is compared, which is why some rows stop in the middle of a
    // message, such as "--seed is given".
    expectRefusals(all, LineMatch::kStart);
    if (!devices) {
        // The skip comes last on purpose of order: the other rows have been run by now, and any
        // failure they recorded still counts.
        GTEST_SKIP() << "cannot make device nodes here: the full-disk cases did not run";
    }
}

// Standard output can fail in two ways: a full device refuses the write with ENOSPC, and a closed
// descriptor gives EBADF. Both must end in status 1 and one line for each kind of output,
// including the help text, where a lost write would otherwise look like success.
TEST_F(CaptureTool, StandardOutputThatCannotBeWrittenIsAFailure) {
    ASSERT_TRUE(makeDevice("full", kFullDevice)) << "mknod needs root";
    const std::vector<std::vector<std::string>> cases = {
        {"--help"},         {"-h"},
        {"--version"},      {"--farewell"},
        {"--palette", "-"}, {"--wav", "-", "--seconds", "1"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        const ToolResult full = run(args, {StandardOutput::kPath, at("full")});
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err,
                  "tav0lin-capture: cannot write standard output: No space left on "
                  "device\n");
        const ToolResult closed = run(args, {StandardOutput::kClosed, {}});
        EXPECT_EQ(closed.status, 1);
        EXPECT_EQ(closed.err,
                  "tav0lin-capture: cannot write standard output: Bad file "
                  "descriptor\n");
    }
    // After all these runs the device node is still a device and is alone in the folder, so no run
    // put a file beside it or in its place.
    EXPECT_EQ(folderContents(work()), std::vector<std::string>{"full <device>"});
}

TEST_F(CaptureTool, HelpAndVersionAnswerAtOnce) {
    const ToolResult help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: tav0lin-capture", 0), 0u) << help.out;
    EXPECT_NE(help.out.find(boardOptionHelp(17)), std::string::npos) << help.out;
    EXPECT_TRUE(help.err.empty());
    // In the last row a bad --seed value comes before -h and an unknown option after it, yet help
    // is still the answer. A request for help therefore has to win over errors on either side of
    // it.
    const std::vector<std::vector<std::string>> sameAsHelp = {
        {"-h"}, {"--last", "1", "--help"}, {"--seed", "x", "-h", "--bogus"}};
    for (const auto& args : sameAsHelp) {
        SCOPED_TRACE(args.back());
        const ToolResult result = run(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, help.out);
        EXPECT_TRUE(result.err.empty());
    }
    // The farewell is asked for first but must not appear: the output is the version line and
    // nothing more.
    const ToolResult version = run({"--farewell", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tav0lin-capture " TAV0LIN_VERSION "\n");
    EXPECT_TRUE(version.err.empty());
    EXPECT_TRUE(folderContents(work()).empty());
}

// A value after '=' is the same value: the same files for the same run.
TEST_F(CaptureTool, ValuesMayFollowAnEqualsSign) {
    // The order of the rows matters. The first one creates the folders "spaced" and "joined", and
    // the later ones write into them.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"--seed", "9", "--first", "2", "--last", "3", "--out", at("spaced"), "--raw"},
         {"--seed=9", "--first=2", "--last=3", "--out=" + at("joined"), "--raw"}},
        {{"--palette", at("spaced/palette.bin")}, {"--palette=" + at("joined/palette.bin")}},
        {{"--wav", at("spaced/tune.wav"), "--seconds", "1"},
         {"--wav=" + at("joined/tune.wav"), "--seconds=1"}},
        {{"--wav", at("spaced/quiet.wav"), "--seconds", "1", "--volume", "40"},
         {"--wav=" + at("joined/quiet.wav"), "--seconds=1", "--volume=40"}},
    };
    for (const auto& [spaced, joined] : cases) {
        SCOPED_TRACE(spaced.front());
        const ToolResult first = run(spaced);
        EXPECT_EQ(first.status, 0) << first.err;
        const ToolResult second = run(joined);
        EXPECT_EQ(second.status, 0) << second.err;
    }
    const auto spacedFiles = folderContents(at("spaced"));
    // Two raw frames, the palette and two WAV files make five. The listing includes contents, so
    // the next comparison covers the bytes as well as the names.
    EXPECT_EQ(spacedFiles.size(), 5u);
    EXPECT_EQ(folderContents(at("joined")), spacedFiles);
    // Without this check, a tool that ignored --volume in both spellings would pass, since its two
    // folders would still be equal.
    EXPECT_NE(readFile(at("spaced/quiet.wav")), readFile(at("spaced/tune.wav")));
}

TEST_F(CaptureTool, WritesThePaletteTheFarewellAndTheMusicToFilesOrStandardOutput) {
    const ToolResult palette = run({"--palette", at("palette.bin")});
    EXPECT_EQ(palette.status, 0) << palette.err;
    EXPECT_EQ(readFile(at("palette.bin")), bytesOf(kPalette));

    // A lone "-" as the name sends the bytes to standard output, with nothing added before or
    // after them.
    const ToolResult piped = run({"--palette", "-"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, bytesOf(kPalette));

    const ToolResult farewell = run({"--farewell"});
    EXPECT_EQ(farewell.status, 0) << farewell.err;
    EXPECT_EQ(farewell.out, testing_tools::shippedBoard().farewell);

    const ToolResult wav = run({"--wav", at("tune.wav"), "--seconds", "3"});
    EXPECT_EQ(wav.status, 0) << wav.err;
    const ToolResult wavPiped = run({"--wav", "-", "--seconds", "3"});
    EXPECT_EQ(wavPiped.status, 0) << wavPiped.err;
    // A 44-byte header, then 3 seconds of 48,000 sample frames at 4 bytes each: 44 + 576,000 =
    // 576,044 bytes.
    EXPECT_EQ(wavPiped.out.size(), 44u + 3 * 48'000 * 4);
    EXPECT_EQ(readFile(at("tune.wav")), wavPiped.out);
    // Only palette.bin and tune.wav may be there; a file named "-" from the piped runs would make
    // it three or more.
    EXPECT_EQ(folderContents(work()).size(), 2u);
}

// A target that is not a regular file is written in place and never replaced; through a symlink
// to a regular file, the file is replaced and the link stays.
TEST_F(CaptureTool, WritesIntoDevicesPipesAndSymlinksWithoutReplacingThem) {
    ASSERT_TRUE(makeDevice("null", kNullDevice)) << "mknod needs root";
    // The link targets are relative, so they resolve from the work folder where the links stand,
    // not from the folder the tool runs in.
    fs::create_symlink("null", at("link-to-null"));
    std::ofstream(at("real.bin")) << "old";
    fs::create_symlink("real.bin", at("link-to-real"));
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0666), 0);
    // new.bin does not exist yet. Writing through this dangling link must create new.bin and leave
    // the link itself alone.
    fs::create_symlink("new.bin", at("link-to-new"));

    for (const char* name : {"null", "link-to-null", "link-to-real", "link-to-new"}) {
        const ToolResult result = run({"--palette", at(name)});
        EXPECT_EQ(result.status, 0) << name << ": " << result.err;
    }
    std::string fromFifo;
    // An ordinary open of one end of a FIFO waits for the other end, so the reader needs a thread
    // of its own while run() waits for the tool.
    std::thread reader([&] { fromFifo = readFile(at("fifo")); });
    const ToolResult throughFifo = run({"--palette", at("fifo")});
    // The join must come before fromFifo is looked at, because the reader thread is what fills it.
    reader.join();
    EXPECT_EQ(throughFifo.status, 0) << throughFifo.err;
    EXPECT_EQ(fromFifo, bytesOf(kPalette));

    // The comparison depends on order, so the rows stand in name order. Both link-to-real and
    // real.bin are listed: the link has survived, and the file behind it has the new bytes.
    const std::vector<std::string> expected = {"fifo <fifo>",
                                               "link-to-new -> new.bin",
                                               "link-to-null -> null",
                                               "link-to-real -> real.bin",
                                               "new.bin = " + bytesOf(kPalette),
                                               "null <device>",
                                               "real.bin = " + bytesOf(kPalette)};
    EXPECT_EQ(folderContents(work()), expected);
}

// Frames into a folder that is there, past the first: a name that is a symlink, a device or a
// folder is still found and treated as such, however the run learns what the folder holds.
TEST_F(CaptureTool, LaterFramesFindTheSymlinksDevicesAndFoldersAtTheirNames) {
    // The folder is made beforehand, so the run has to deal with entries already in it instead of
    // making a fresh one.
    fs::create_directories(at("out"));
    fs::create_directories(at("elsewhere"));
    std::ofstream(at("elsewhere/real.raw")) << "old";
    fs::create_symlink("../elsewhere/real.raw", at("out/frame-000002.raw"));
    fs::create_symlink("../elsewhere/new.raw", at("out/frame-000003.raw"));
    ASSERT_TRUE(makeDevice("out/frame-000004.raw", kNullDevice)) << "mknod needs root";
    const ToolResult written = run({"--first", "1", "--last", "4", "--out", at("out"), "--raw"});
    EXPECT_EQ(written.status, 0) << written.err;
    // Frame 1 is at index 0 here. Frame 4 goes into the null device, so frames[3] has nothing to
    // be compared with.
    const std::vector<Plane> frames = framesUpTo(0, 4, 1);
    const std::vector<std::string> expected = {"elsewhere <dir>",
                                               "elsewhere/new.raw = " + bytesOf(frames[2]),
                                               "elsewhere/real.raw = " + bytesOf(frames[1]),
                                               "out <dir>",
                                               "out/frame-000001.raw = " + bytesOf(frames[0]),
                                               "out/frame-000002.raw -> ../elsewhere/real.raw",
                                               "out/frame-000003.raw -> ../elsewhere/new.raw",
                                               "out/frame-000004.raw <device>"};
    EXPECT_EQ(folderContents(work()), expected);

    fs::create_directories(at("out/frame-000005.raw"));
    const auto before = folderContents(work());
    // Frames 1 to 4 of this run equal those already there, so what the listing can reveal
    // afterwards is a stray temporary or a link or device that was replaced by a file.
    const ToolResult refused = run({"--first", "1", "--last", "5", "--out", at("out"), "--raw"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(oneLine(refused),
              "tav0lin-capture: cannot write " + at("out/frame-000005.raw") + ": Is a directory");
    EXPECT_EQ(folderContents(work()), before);
}

// One arrangement of a folder, a chain of links and a target, with the expected outcome. For
// example, the links palette.bin and hop give palette.bin -> hop -> ../target, and each link may
// have a different owner.
struct SharedLinkCase {
    const char* label;
    mode_t folderMode;
    uid_t folderOwner;
    // Symlinks in the folder with their owners, each to the next, the last to ../target.
    std::vector<std::pair<std::string, uid_t>> links;
    // When false, the chain ends at a name that does not exist; a refusal must not depend on there
    // being a file to lose.
    bool targetExists;
    std::vector<std::string> args;  // "@" at the start stands for the folder
    bool followed;
};

// A symlink planted by another user in a shared folder (sticky and world-writable, as /tmp) is
// not followed, as the kernel's protected_symlinks rule would not follow it: one line, status 1,
// nothing touched. Links of the user's own, of the folder's owner, or in a folder that is not
// shared are followed, and the file they lead to is replaced.
TEST_F(CaptureTool, SymlinksOfOtherUsersInSharedFoldersAreNotFollowed) {
    // The test runs as root, so root is the user's own identity in these cases and kOther is
    // whoever planted the link.
    constexpr uid_t kRoot = 0;
    constexpr uid_t kOther = 65534;
    constexpr mode_t kShared = 01777;
    const std::vector<std::string> palette = {"--palette", "@palette.bin"};
    const SharedLinkCase cases[] = {
        {"another's link, as a frame",
         kShared,
         kRoot,
         {{"frame-000001.png", kOther}},
         true,
         {"--last", "1", "--out", "@"},
         false},
        {"another's link", kShared, kRoot, {{"palette.bin", kOther}}, true, palette, false},
        {"another's link to nothing",
         kShared,
         kRoot,
         {{"palette.bin", kOther}},
         false,
         palette,
         false},
        {"one's own link to another's",
         kShared,
         kRoot,
         {{"palette.bin", kRoot}, {"hop", kOther}},
         true,
         palette,
         false},
        {"one's own link", kShared, kRoot, {{"palette.bin", kRoot}}, true, palette, true},
        {"the folder owner's link",
         kShared,
         kOther,
         {{"palette.bin", kOther}},
         true,
         palette,
         true},
        {"another's link, folder not sticky",
         0777,
         kRoot,
         {{"palette.bin", kOther}},
         true,
         palette,
         true},
    };
    // Giving a link to another user takes root, and the rows also count root's links as the
    // runner's own.
    if (::geteuid() != kRoot) {
        GTEST_SKIP() << "needs root to make links of another user's";
    }
    int number = 0;
    for (const SharedLinkCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case has its own base folder, so the listing taken for one case does not contain
        // links or targets of another.
        const fs::path base = work() / ("case-" + std::to_string(++number));
        const fs::path folder = base / "shared";
        fs::create_directories(folder);
        // The mode is set explicitly because a folder made by create_directories has its mode cut
        // by the umask, which could remove the world-writable bit that the case depends on.
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        if (c.targetExists) {
            std::ofstream(base / "target") << "root's file";
        }
        for (std::size_t i = 0; i < c.links.size(); ++i) {
            const fs::path link = folder / c.links[i].first;
            // With two links, the first round points palette.bin at hop and the second points hop
            // at ../target. A link may be made before its target exists, so the chain can be built
            // from the front.
            fs::create_symlink(i + 1 < c.links.size() ? c.links[i + 1].first : "../target", link);
            // lchown changes the owner of the link itself. chown would follow it, to the target or
            // to a link that has not been made yet.
            ASSERT_EQ(::lchown(link.c_str(), c.links[i].second, c.links[i].second), 0);
        }
        const auto before = folderContents(base);
        std::vector<std::string> args;
        for (const auto& arg : c.args) {
            // "@palette.bin" becomes the folder's path plus "/palette.bin", and a bare "@" becomes
            // the folder's path with a slash at its end.
            args.push_back(arg[0] == '@' ? folder.string() + "/" + arg.substr(1) : arg);
        }
        const ToolResult result = run(args);
        if (c.followed) {
            EXPECT_EQ(result.status, 0) << result.err;
            // Each row that expects the link to be followed writes the palette, so one expected
            // value is enough here.
            EXPECT_EQ(readFile(base / "target"), bytesOf(kPalette));
            // Each link in the chain must still be a link: only the file at its end may be
            // replaced.
            for (const auto& [name, owner] : c.links) {
                EXPECT_TRUE(fs::is_symlink(folder / name)) << name;
            }
        } else {
            EXPECT_EQ(result.status, 1);
            // The message starts with the name the run was asked to write, even when the link that
            // is refused is a later one in the chain, as with palette.bin -> hop.
            const std::string refused = "tav0lin-capture: cannot write " +
                                        (folder / c.links.front().first).string() +
                                        ": not following ";
            EXPECT_EQ(result.err.rfind(refused, 0), 0u) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            // The listing covers the base and not just the shared folder, so it also shows a
            // target that was changed, or one created through the dangling link.
            EXPECT_EQ(folderContents(base), before);
        }
    }
}

// A name may be as long as the file system allows: the temporaries' names are short ones of
// their own.
TEST_F(CaptureTool, WritesNamesAsLongAsTheFileSystemAllows) {
    // 255 bytes is the usual Linux limit for one name. A temporary named by adding anything to the
    // target's name would be too long and the run would fail.
    const std::string longest(255, 'n');
    struct Case {
        std::vector<std::string> args;
        std::string written;  // in the work folder
        std::string bytes;
    };
    const Case cases[] = {
        {{"--palette", at(longest)}, longest, bytesOf(kPalette)},
        {{"--wav", at(longest), "--seconds", "1"},
         longest,
         run({"--wav", "-", "--seconds", "1"}).out},
        {{"--last", "1", "--out", at(longest), "--raw"},
         longest + "/frame-000001.raw",
         bytesOf(framesUpTo(0, 1, 1).front())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const ToolResult result = run(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(readFile(at(c.written)), c.bytes);
        // Nothing but the file, and the folder made for it.
        EXPECT_EQ(folderContents(work()).size(), c.written == longest ? 1u : 2u);
        // All cases use the same long name, as a file or as a folder, so it must be gone before
        // the next one starts.
        fs::remove_all(at(longest));
    }
}

// What the run makes gets the modes that mkdir and open would give under the umask: a folder
// staged privately and renamed into place whole, a file staged beside its target or in it.
TEST_F(CaptureTool, FilesAndFoldersGetTheModesTheUmaskGives) {
    struct Case {
        mode_t umask;
        std::vector<std::string> args;  // "@" at the start stands for the work folder
        std::vector<std::pair<std::string, mode_t>> made;
    };
    fs::create_directories(at("existing"));
    // The expected modes are 0777 for folders and 0666 for files with the umask's bits removed:
    // under 027 that gives 0750 and 0640, under 002 a file gets 0664.
    const Case cases[] = {
        {022,
         {"--first", "1", "--last", "2", "--out", "@new/deeper", "--raw"},
         {{"new", 0755}, {"new/deeper", 0755}, {"new/deeper/frame-000002.raw", 0644}}},
        {027,
         {"--last", "1", "--out", "@new/deeper", "--raw"},
         {{"new", 0750}, {"new/deeper", 0750}, {"new/deeper/frame-000001.raw", 0640}}},
        {077, {"--last", "1", "--out", "@existing"}, {{"existing/frame-000001.png", 0600}}},
        {002, {"--palette", "@existing/palette.bin"}, {{"existing/palette.bin", 0664}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made.back().first);
        std::vector<std::string> args;
        for (const auto& arg : c.args) {
            args.push_back(arg[0] == '@' ? at(arg.substr(1)) : arg);
        }
        // The umask belongs to the whole process and is inherited by the tool. It is put back
        // right after the run, before any assertion can leave the test and pass it on to later
        // ones.
        const mode_t before = ::umask(c.umask);
        const ToolResult result = run(args);
        ::umask(before);
        ASSERT_EQ(result.status, 0) << result.err;
        for (const auto& [name, mode] : c.made) {
            struct stat status {};
            ASSERT_EQ(::stat(at(name).c_str(), &status), 0) << name;
            // The mask drops the file type but keeps the setuid, setgid and sticky bits, so an
            // unexpected one of those fails the check too.
            EXPECT_EQ(status.st_mode & 07777, mode) << name;
        }
        // The next case has to create "new" again under its own umask; a folder left from this one
        // would keep the old mode.
        fs::remove_all(at("new"));
    }
}

TEST_F(CaptureTool, RawFramesAreTheIntrosFrames) {
    const ToolResult result =
        run({"--seed", "777", "--first", "96", "--last", "98", "--out", at("new/deeper"), "--raw"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Index 0 holds frame 96, hence the subtraction in the loop below.
    const std::vector<Plane> expected = framesUpTo(777, 98, 96);
    for (std::uint32_t frame = 96; frame <= 98; ++frame) {
        // The four zeros in the text complete a six-digit number only for two-digit frames, so
        // this range must stay within 10 to 99.
        const std::string name = "new/deeper/frame-0000" + std::to_string(frame) + ".raw";
        EXPECT_EQ(readFile(at(name)), bytesOf(expected[frame - 96])) << name;
    }
    // Exactly three entries: frames 1 to 95, which lead up to the first one asked for, must not be
    // written, and no temporary may stay.
    EXPECT_EQ(std::distance(fs::directory_iterator(at("new/deeper")), fs::directory_iterator()), 3);
}

TEST_F(CaptureTool, PngCarriesTheIndicesThePaletteAndThePixelAspect) {
    const ToolResult result = run({"--last", "120", "--out", at("png")});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string error;
    const auto image = readIndexedPng(at("png/frame-000120.png"), error);
    ASSERT_TRUE(image) << error;
    // The indices are compared rather than colours, so a picture that looks the same through a
    // reordered palette would still fail.
    EXPECT_EQ(image->indices, framesUpTo(0, 120, 120).front());
    for (std::size_t i = 0; i < kPalette.size(); ++i) {
        // The table's components are converted to 8 bits first, as that is the depth of a PNG
        // palette. Both sides are flat lists of components with the same indexing.
        ASSERT_EQ(image->palette[i], componentTo8Bit(kPalette[i])) << i;
    }
    // A viewer that honours pHYs makes each pixel 1 / across wide and 1 / down tall: the picture
    // comes out 4:3, as on the intro's screen, with the unit left unknown.
    ASSERT_TRUE(image->pixelAspect) << "no pHYs chunk";
    const PixelAspect aspect = *image->pixelAspect;
    EXPECT_FALSE(aspect.inMetres);
    // Width over height is (W / across) / (H / down), and setting that to 4 / 3 and multiplying
    // out gives this integer equation. A 320 by 200 picture, for instance, would need 6 across to
    // 5 down: 3 * 320 * 5 and 4 * 200 * 6 are both 4800.
    EXPECT_EQ(3 * kScreenWidth * aspect.perUnitDown, 4 * kScreenHeight * aspect.perUnitAcross)
        << aspect.perUnitAcross << ":" << aspect.perUnitDown << " per unit";
}

TEST_F(CaptureTool, AFailureHalfwayLeavesOnlyWhatWasThere) {
    std::ofstream(at("out/frame-000097.raw")) << "an older frame";
    // A directory in the way of the second frame's name makes that write fail.
    fs::create_directories(at("out/frame-000098.raw"));
    const auto before = folderContents(work());
    const ToolResult result = run({"--first", "97", "--last", "99", "--out", at("out"), "--raw"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "tav0lin-capture: cannot write " + at("out/frame-000098.raw") + ": Is a directory\n");
    // Equal listings mean that no frame or temporary of the failed run stays behind, whatever
    // point it had reached.
    EXPECT_EQ(folderContents(work()), before);
}

// The run's own writer: into a folder it makes, a name written twice holds the later bytes, in
// any order among the others, and nothing else of it remains.
TEST_F(CaptureTool, ANameWrittenTwiceIntoANewFolderKeepsTheLaterBytes) {
    const fs::path folder = work() / "new";
    // The calls go in a fixed order: createFolders once, then create, write and finish for each
    // file, and commit after the last one.
    OutputRun run;
    run.createFolders(folder);
    // The names alternate, so each second write comes after another file has been finished in
    // between, not directly after the first write of the same name.
    for (const auto& [name, text] : {std::pair{"a", "first"}, std::pair{"b", "other"},
                                     std::pair{"a", "second"}, std::pair{"b", "last"}}) {
        OutputFile file = run.create(folder / name);
        file.write(std::string_view(text));
        // finish takes the file over by move, so it must not be written to after this.
        run.finish(std::move(file));
    }
    run.commit();
    // The run object is still alive here, so the folder has to be complete once commit returns and
    // not only when the object is destroyed.
    EXPECT_EQ(folderContents(work()),
              (std::vector<std::string>{"new <dir>", "new/a = second", "new/b = last"}));
}

// Two runs into one folder at once: every file is entirely one run's frame.
TEST_F(CaptureTool, ConcurrentRunsIntoOneFolderNeverMixTheirFrames) {
    constexpr std::uint32_t kFrames = 30;
    // Each process gets its own io folder, so their captured output cannot collide. The folder
    // "shared" is left unmade, so the two runs also compete in creating it.
    fs::create_directories(at("io-a"));
    fs::create_directories(at("io-b"));
    ToolProcess a(TAV0LIN_CAPTURE_PATH,
                  {"--seed", "1", "--first", "1", "--last", std::to_string(kFrames), "--out",
                   at("shared"), "--raw"},
                  at("io-a"));
    ToolProcess b(TAV0LIN_CAPTURE_PATH,
                  {"--seed", "2", "--first", "1", "--last", std::to_string(kFrames), "--out",
                   at("shared"), "--raw"},
                  at("io-b"));
    // Both runs must have ended before the files are read, or a frame might still be replaced by
    // the slower one.
    EXPECT_EQ(a.wait(), 0) << a.err();
    EXPECT_EQ(b.wait(), 0) << b.err();
    const std::vector<Plane> seed1 = framesUpTo(1, kFrames, 1);
    const std::vector<Plane> seed2 = framesUpTo(2, kFrames, 1);
    for (std::uint32_t frame = 1; frame <= kFrames; ++frame) {
        char name[32];
        // The longest name here, "shared/frame-000030.raw", takes 23 characters and the closing
        // zero.
        std::snprintf(name, sizeof name, "shared/frame-%06u.raw", frame);
        const std::string bytes = readFile(at(name));
        // Which run wins may differ from one file to the next. What is ruled out is a file that
        // has bytes from both.
        EXPECT_TRUE(bytes == bytesOf(seed1[frame - 1]) || bytes == bytesOf(seed2[frame - 1]))
            << name;
    }
    // One entry for each frame and no more, so neither run left a temporary in the shared folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(at("shared")), fs::directory_iterator()),
              kFrames);
}

struct StopCase {
    int signal;
    std::vector<std::string> args;  // "@" stands for the work folder
};

// Stopped by a signal while writing, a run removes its temporaries, its finished files and the
// folders it created, and exits with 128 + the signal's number; what was there stays.
TEST_F(CaptureTool, AStopSignalLeavesNothingOfTheRun) {
    // The runs are far longer than the test needs, so they are still writing when the signal
    // arrives. They cover a folder the run has to make, a folder that is already there, and a
    // single large file.
    const StopCase cases[] = {
        {SIGINT, {"--first", "1", "--last", "1000000", "--out", "@new/a/b", "--raw"}},
        {SIGTERM, {"--first", "1", "--last", "1000000", "--out", "@existing"}},
        {SIGHUP, {"--wav", "@existing/tune.wav", "--seconds", "3600"}},
    };
    fs::create_directories(at("existing"));
    std::ofstream(at("existing/frame-000001.png")) << "an older frame";
    std::ofstream(at("existing/tune.wav")) << "an older tune";
    // One listing serves all three cases, because each stopped run has to leave the folder exactly
    // as it found it.
    const auto before = folderContents(work());
    for (const StopCase& stop : cases) {
        SCOPED_TRACE(stop.signal);
        std::vector<std::string> args;
        for (const auto& arg : stop.args) {
            args.push_back(arg[0] == '@' ? at(arg.substr(1)) : arg);
        }
        const auto process = start(args);
        // Stop it once it has finished a file and started the next, or is well into the WAV:
        // temporaries, or files in the folder the run stages.
        const auto hasTemporaries = [&] {
            std::size_t count = 0;
            for (const auto& entry : fs::recursive_directory_iterator(work())) {
                const auto staged = [](const fs::path& name) {
                    return name.filename().string().starts_with(".tav0lin-");
                };
                // Adds 1 for a regular file whose own name or whose direct parent's name has the
                // prefix. A frame under its final name inside a staged folder therefore counts as
                // well.
                count += entry.is_regular_file() &&
                         (staged(entry.path()) || staged(entry.path().parent_path()));
            }
            // The WAV run has a single output and so shows one temporary, while the frame runs
            // must show two files before they are stopped.
            return count >= 2 || (stop.signal == SIGHUP && count == 1);
        };
        // The limit keeps a tool that never writes anything from holding up the tests for good;
        // the assertion after the loop then reports it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!hasTemporaries() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(hasTemporaries()) << "the run wrote nothing";
        process->signal(stop.signal);
        // The run must end by a normal exit with the shell's convention for signals: 130 for
        // SIGINT, 143 for SIGTERM and 129 for SIGHUP.
        EXPECT_EQ(process->wait(), 128 + stop.signal) << process->err();
        EXPECT_EQ(process->err(), "");
        EXPECT_EQ(folderContents(work()), before);
    }
}

}  // namespace
}  // namespace tav0lin
