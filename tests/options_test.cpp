/*
 * Covers command-line handling at two levels. The first tables call parseCommandLine directly and
 * compare its action with either the whole resulting Options or the exact error text. The later
 * tests start the real program through runIntro and compare exit status, standard output and
 * standard error, which also covers the step from the parser's answer to what a shell sees.
 * Messages are matched word for word, so rewording one means changing the expected text here too.
 */
#include "desktop/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "console/board_file.h"
#include "tests/tool_run.h"

namespace tav0lin {
namespace {

namespace fs = std::filesystem;
using Action = CommandLine::Action;
using testing_tools::runTool;
using testing_tools::StandardOutput;
using testing_tools::ToolResult;

// The arguments leave out the program's name: an empty list is a valid command line and must give
// the default options.
CommandLine parse(const std::vector<std::string_view>& arguments) {
    return parseCommandLine(arguments);
}

// Starts from default Options and lets the callable change them in place, so a row names only the
// fields that differ from the defaults.
Options with(auto&& change) {
    Options options;
    change(options);
    return options;
}

struct RunCase {
    std::vector<std::string_view> arguments;
    Options options;
};

// Command lines that must be accepted. The rows take values both as the next argument and after
// '=', and sit on the ends of each range: seed 0 and 65535, volume 0 and 200, window sides 1 and
// 16384. Leading zeros are allowed, so "007" gives 7.
TEST(ParseCommandLine, OptionsThatRunTheIntro) {
    const RunCase cases[] = {
        {{}, {}},
        {{"--fullscreen"}, with([](Options& o) { o.fullscreen = true; })},
        {{"--mute"}, with([](Options& o) { o.mute = true; })},
        {{"--stats"}, with([](Options& o) { o.stats = true; })},
        {{"--farewell-screen"}, with([](Options& o) { o.farewellScreen = true; })},
        {{"--window", "800x600"}, with([](Options& o) {
             // The number before the x comes first in WindowSize.
             o.window = WindowSize{800, 600};
         })},
        {{"--window=1x1"}, with([](Options& o) {
             o.window = WindowSize{1, 1};
         })},
        {{"--window", "16384x16384"}, with([](Options& o) {
             o.window = WindowSize{16384, 16384};
         })},
        {{"--seed", "0"}, with([](Options& o) { o.seed = 0; })},
        {{"--seed=65535"}, with([](Options& o) { o.seed = 65535; })},
        {{"--seed", "007"}, with([](Options& o) { o.seed = 7; })},
        {{"--volume", "0"}, with([](Options& o) { o.volumePercent = 0; })},
        {{"--volume=200"}, with([](Options& o) { o.volumePercent = 200; })},
        {{"--mute", "--volume", "35"}, with([](Options& o) {
             // Muting and volume are kept apart: --mute must not turn the 35 into 0.
             o.mute = true;
             o.volumePercent = 35;
         })},
        {{"--mute", "--window", "640x480", "--fullscreen", "--seed", "12"}, with([](Options& o) {
             o.mute = true;
             o.window = WindowSize{640, 480};
             // Fullscreen does not discard a window size given with it; both reach the caller.
             o.fullscreen = true;
             o.seed = 12;
         })},
    };
    for (const RunCase& c : cases) {
        // All rows share the same expectations, so the trace adds the row's arguments to a failure
        // to tell which one broke.
        SCOPED_TRACE(testing::PrintToString(
            std::vector<std::string>(c.arguments.begin(), c.arguments.end())));
        const CommandLine result = parse(c.arguments);
        EXPECT_EQ(result.action, Action::kRun) << result.error;
        // Whole structs are compared, not just the field a row sets, so an option that also
        // disturbs another compared field fails.
        EXPECT_EQ(result.options, c.options);
    }
}

// The error is compared in every row. For help and version it must be empty, even when an earlier
// argument was bad, as in --seed x -h.
struct AnswerCase {
    std::vector<std::string_view> arguments;
    Action action;
    // For usage errors, the whole message.
    std::string error;
};

// The rows also settle which answer wins when several are possible. The first of --help and
// --version decides, and a --bogus after it goes unreported. An unknown option or a repeated one
// before them wins instead, but a bad value does not: --seed x -h still gives help.
TEST(ParseCommandLine, HelpVersionAndUsageErrors) {
    // Common start of the --window messages; each row appends the refused text in quotes.
    const std::string window = "--window takes a size WxH in pixels, such as 800x600, not ";
    // Two rows guard against overflow. 4294967897 is 2^32 + 601, so a height cut to 32 bits would
    // become an acceptable 601, and 99999999999999999999 does not fit in 64 bits either. An '='
    // with nothing after it still counts as a value: --seed= is refused for '' rather than for a
    // missing value, and --stats= for having one. Control characters in a quoted argument must
    // come back escaped.
    const AnswerCase cases[] = {
        {{"--help"}, Action::kHelp, ""},
        {{"-h"}, Action::kHelp, ""},
        {{"--version"}, Action::kVersion, ""},
        {{"--mute", "--version", "--bogus"}, Action::kVersion, ""},
        {{"--help", "--version"}, Action::kHelp, ""},
        {{"--seed", "x", "-h"}, Action::kHelp, ""},
        {{"--bogus", "--help"}, Action::kUsageError, "unknown option '--bogus'"},
        {{"--mute", "--mute", "--version"}, Action::kUsageError, "--mute is given more than once"},
        {{"tune.rad"}, Action::kUsageError, "unexpected argument 'tune.rad'"},
        {{"--mute", "-"}, Action::kUsageError, "unexpected argument '-'"},
        {{""}, Action::kUsageError, "unexpected argument ''"},
        {{"-m"}, Action::kUsageError, "unknown option '-m'"},
        {{"--Mute"}, Action::kUsageError, "unknown option '--Mute'"},
        {{"--bogus=1"}, Action::kUsageError, "unknown option '--bogus=1'"},
        {{"--\x1b[2J"}, Action::kUsageError, "unknown option '--\\x1B[2J'"},
        {{"--fullscreen=yes"}, Action::kUsageError, "--fullscreen takes no value"},
        {{"--stats="}, Action::kUsageError, "--stats takes no value"},
        {{"--help=me"}, Action::kUsageError, "--help takes no value"},
        {{"--seed", "1", "--seed", "1"}, Action::kUsageError, "--seed is given more than once"},
        {{"--seed=1", "--seed", "2"}, Action::kUsageError, "--seed is given more than once"},
        {{"--window", "8x6", "--window=8x6"},
         Action::kUsageError,
         "--window is given more than once"},
        {{"--fullscreen", "--fullscreen"},
         Action::kUsageError,
         "--fullscreen is given more than once"},
        {{"--seed"}, Action::kUsageError, "--seed needs a value"},
        {{"--mute", "--window"}, Action::kUsageError, "--window needs a value"},
        // A value is the next argument, whatever it looks like.
        {{"--seed", "--mute"}, Action::kUsageError, "--seed takes a number 0..65535, not '--mute'"},
        {{"--seed", "65536"}, Action::kUsageError, "--seed takes a number 0..65535, not '65536'"},
        {{"--seed", "-1"}, Action::kUsageError, "--seed takes a number 0..65535, not '-1'"},
        {{"--seed", "+1"}, Action::kUsageError, "--seed takes a number 0..65535, not '+1'"},
        {{"--seed", "12a"}, Action::kUsageError, "--seed takes a number 0..65535, not '12a'"},
        {{"--seed="}, Action::kUsageError, "--seed takes a number 0..65535, not ''"},
        {{"--seed", "99999999999999999999"},
         Action::kUsageError,
         "--seed takes a number 0..65535, not '99999999999999999999'"},
        {{"--window", "800"}, Action::kUsageError, window + "'800'"},
        {{"--window", "0x600"}, Action::kUsageError, window + "'0x600'"},
        {{"--window", "800x0"}, Action::kUsageError, window + "'800x0'"},
        {{"--window", "-800x600"}, Action::kUsageError, window + "'-800x600'"},
        {{"--window", "800x600x2"}, Action::kUsageError, window + "'800x600x2'"},
        {{"--window", "800X600"}, Action::kUsageError, window + "'800X600'"},
        {{"--window", " 800x600"}, Action::kUsageError, window + "' 800x600'"},
        {{"--window", "x600"}, Action::kUsageError, window + "'x600'"},
        {{"--window", "16385x600"}, Action::kUsageError, window + "'16385x600'"},
        {{"--window", "800x4294967897"}, Action::kUsageError, window + "'800x4294967897'"},
        {{"--volume", "201"}, Action::kUsageError, "--volume takes a number 0..200, not '201'"},
        {{"--volume", "-5"}, Action::kUsageError, "--volume takes a number 0..200, not '-5'"},
        {{"--volume", "50%"}, Action::kUsageError, "--volume takes a number 0..200, not '50%'"},
        {{"--volume"}, Action::kUsageError, "--volume needs a value"},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(
            std::vector<std::string>(c.arguments.begin(), c.arguments.end())));
        const CommandLine result = parse(c.arguments);
        EXPECT_EQ(result.action, c.action);
        EXPECT_EQ(result.error, c.error);
    }
}

// The macro has to be a string literal, as it is joined to the text before it at compile time. The
// line carries no newline; the program's --version output ends with one.
TEST(ParseCommandLine, VersionIsTheProjectsVersion) {
    EXPECT_EQ(versionLine("tav0lin"), "tav0lin " TAV0LIN_VERSION);
}

// The real intro, with no display to reach (only X11 is tried, and no X server is named): a
// run that gets as far as opening its window fails with "no display", so an answer without
// that line opened none.
ToolResult runIntro(const std::vector<std::string>& arguments, StandardOutput out = {}) {
    const fs::path scratch = testing_tools::freshScratchFolder("options");
    // XDG_RUNTIME_DIR below points here, so the folder has to exist before the program starts.
    fs::create_directories(scratch / "runtime");
    // Leak checking is off: SDL keeps a few allocations after a failed start by design.
    ToolResult result = runTool(
        TAV0LIN_INTRO_PATH, arguments, scratch, std::move(out),
        {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
         "ASAN_OPTIONS=detect_leaks=0", "XDG_RUNTIME_DIR=" + (scratch / "runtime").string()});
    // This overload throws if removal fails, which fails the test instead of leaving files behind
    // unnoticed.
    fs::remove_all(scratch);
    return result;
}

// An empty err means standard error must be empty; otherwise err is only the start of the line.
// out is always compared whole.
struct ProgramCase {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    // The first line of standard error, which must be its only line.
    std::string err;
};

// The status tells the outcomes apart: 0 for an answer on standard output, 2 for a usage error, 1
// for a run that got as far as the display. The usage rows add the program's name and a pointer to
// --help around the parser's message.
TEST(IntroCommandLine, ExitStatusOutputAndWhetherAWindowWasTried) {
    // Ends at the colon because the reason that follows is not pinned here.
    const std::string noDisplay = "tav0lin: no display could be opened: ";
    const std::string usage = std::string(usageText());
    // The board's lookup as every program and the README give it.
    EXPECT_NE(usage.find(boardOptionHelp(17)), std::string::npos) << usage;
    const ProgramCase cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"-h"}, 0, usage, ""},
        {{"--version"}, 0, "tav0lin " TAV0LIN_VERSION "\n", ""},
        {{"--seed", "3", "--help"}, 0, usage, ""},
        {{"--bogus"}, 2, "", "tav0lin: unknown option '--bogus'; see 'tav0lin --help'"},
        {{"--seed=1", "--seed=2"},
         2,
         "",
         "tav0lin: --seed is given more than once; see 'tav0lin --help'"},
        {{"--mute", "extra"}, 2, "", "tav0lin: unexpected argument 'extra'; see 'tav0lin --help'"},
        {{"--mute=1"}, 2, "", "tav0lin: --mute takes no value; see 'tav0lin --help'"},
        {{"--window", "800"},
         2,
         "",
         "tav0lin: --window takes a size WxH in pixels, such as 800x600, not '800'; see "
         "'tav0lin --help'"},
        {{"--seed"}, 2, "", "tav0lin: --seed needs a value; see 'tav0lin --help'"},
        // Good options go on to the window.
        {{}, 1, "", noDisplay},
        {{"--fullscreen", "--window", "800x600", "--seed", "9", "--mute", "--stats"},
         1,
         "",
         noDisplay},
        {{"--window=800x600", "--seed=9"}, 1, "", noDisplay},
        {{"--farewell-screen"}, 1, "", noDisplay},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ToolResult result = runIntro(c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        // Needs its own check, since an empty prefix would match any output.
        if (c.err.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            // substr stops at the end of a shorter string, so too little output shows up as a
            // mismatch instead of an exception.
            EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            EXPECT_EQ(result.err.back(), '\n');
        }
    }
}

// /dev/full opens normally but fails writes with "No space left on device". Where output is
// buffered, such an error may surface only at the flush, so a program that ignores the flush's
// result would exit with 0.
TEST(IntroCommandLine, UnwritableOutputIsAFailure) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    for (const char* option : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(option);
        // Standard output goes to the device here, which leaves only the status and standard error
        // to check.
        const ToolResult result = runIntro({option}, {StandardOutput::kPath, "/dev/full"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "tav0lin: cannot write standard output: No space left on device\n");
    }
}

}  // namespace
}  // namespace tav0lin
