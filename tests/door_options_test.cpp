/*
 * Checks how the door's command line is read and how its help text is laid out. Each parsing test
 * passes a list of arguments through one helper and looks at the action first, since that decides
 * whether the options or the error text count. The last test compares the help text with the
 * parser's own table of rules, so the two cannot drift apart. The tests share no state and can run
 * in any order.
 */
#include "door/program/door_options.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "console/board_file.h"

namespace tav0lin::door {
namespace {

// Taking a vector lets a test write its arguments as a braced list, with {} for none. The views
// point at string literals, so they stay valid after the vector is gone.
DoorCommandLine parse(std::vector<std::string_view> arguments) {
    return parseDoorCommandLine(arguments);
}

TEST(DoorOptions, NoArgumentsRunOnStandardStreamsWithTheTerminalsBestGraphics) {
    const DoorCommandLine line = parse({});
    EXPECT_EQ(line.action, CommandAction::kRun);
    EXPECT_EQ(line.options, DoorOptions{});
}

TEST(DoorOptions, ReadsEveryOption) {
    // Mixes the two spellings on purpose: --graphics=256 carries its value in the same argument,
    // --seconds 30 in the next one.
    const DoorCommandLine line =
        parse({"--dropfile", "/bbs/node1/door32.sys", "--graphics=256", "--mute", "--seconds", "30",
               "--seed=7", "--log", "/var/log/bbs/door.log", "--no-pause"});
    ASSERT_EQ(line.action, CommandAction::kRun) << line.error;
    // Starts from the defaults and is compared as a whole, so an option that also changed a field
    // not set here would fail.
    DoorOptions expected;
    expected.dropFile = "/bbs/node1/door32.sys";
    expected.graphics = GraphicsTier::kColours256;
    expected.mute = true;
    expected.seconds = 30;
    expected.seed = 7;
    expected.log = "/var/log/bbs/door.log";
    expected.noPause = true;
    EXPECT_EQ(line.options, expected);
    // Parsed alone because --telnet together with --dropfile is a usage error.
    EXPECT_TRUE(parse({"--telnet"}).options.telnet);
}

TEST(DoorOptions, EveryGraphicsName) {
    // "auto" is expected as an empty optional, not as a tier of its own.
    const std::pair<std::string_view, std::optional<GraphicsTier>> cases[] = {
        {"auto", std::nullopt},
        {"jxl", GraphicsTier::kJpegXl},
        {"jxl-lossless", GraphicsTier::kJpegXlLossless},
        {"sixel", GraphicsTier::kSixel},
        {"truecolor", GraphicsTier::kTrueColour},
        {"256", GraphicsTier::kColours256},
        {"16", GraphicsTier::kColours16},
    };
    for (const auto& [name, choice] : cases) {
        const DoorCommandLine line = parse({"--graphics", name});
        EXPECT_EQ(line.action, CommandAction::kRun) << name;
        EXPECT_EQ(line.options.graphics, choice) << name;
    }
}

TEST(DoorOptions, BadValuesAndCombinationsAreUsageErrors) {
    struct Case {
        std::vector<std::string_view> arguments;
        std::string error;
    };
    // The numbers sit just outside their ranges: 0 and 86401 for 1..86400, 65536 for 0..65535.
    // "JXL" shows that case matters, and the repeated --seconds fails though 5 and 6 are both
    // valid.
    const Case cases[] = {
        {{"--graphics", "sixels"},
         "--graphics takes auto, jxl, jxl-lossless, sixel, truecolor, 256 or 16, not 'sixels'"},
        {{"--graphics", "JXL"},
         "--graphics takes auto, jxl, jxl-lossless, sixel, truecolor, 256 or 16, not 'JXL'"},
        {{"--graphics", ""},
         "--graphics takes auto, jxl, jxl-lossless, sixel, truecolor, 256 or 16, not ''"},
        {{"--seconds", "0"}, "--seconds takes a number 1..86400, not '0'"},
        {{"--seconds", "86401"}, "--seconds takes a number 1..86400, not '86401'"},
        {{"--seconds", "1.5"}, "--seconds takes a number 1..86400, not '1.5'"},
        {{"--seed", "65536"}, "--seed takes a number 0..65535, not '65536'"},
        {{"--dropfile="}, "--dropfile needs a name, not an empty one"},
        {{"--dropfile"}, "--dropfile needs a value"},
        {{"--telnet=yes"}, "--telnet takes no value"},
        {{"--log="}, "--log needs a name, not an empty one"},
        {{"--no-pause=1"}, "--no-pause takes no value"},
        {{"--baud", "2400"}, "unknown option '--baud'"},
        {{"door32.sys"}, "unexpected argument 'door32.sys'"},
        {{"--seconds", "5", "--seconds", "6"}, "--seconds is given more than once"},
        {{"--telnet", "--dropfile", "x"},
         "--telnet and --dropfile exclude each other: the drop file says how the caller is "
         "connected"},
    };
    for (const Case& c : cases) {
        const DoorCommandLine line = parse(c.arguments);
        EXPECT_EQ(line.action, CommandAction::kUsageError) << c.error;
        EXPECT_EQ(line.error, c.error);
    }
}

TEST(DoorOptions, HelpNamesEveryOptionAndTheExitStatuses) {
    // Help answers at once, before any value is read, as in the other programs.
    EXPECT_EQ(parse({"--seconds", "x", "-h"}).action, CommandAction::kHelp);
    // With -h first or last the outcome is the same, though "x" is no number.
    EXPECT_EQ(parse({"-h", "--seconds", "x"}).action, CommandAction::kHelp);
    EXPECT_EQ(parse({"--version"}).action, CommandAction::kVersion);
    // Every option the parser takes is in the synopsis and has a line of its own below it.
    const std::string usage = doorUsageText();
    EXPECT_NE(usage.find(boardOptionHelp(19)), std::string::npos) << usage;
    // The synopsis is the text before the first blank line.
    const std::string synopsis = usage.substr(0, usage.find("\n\n"));
    for (const OptionRule& rule : doorOptionRules()) {
        const std::string option(rule.name);
        EXPECT_NE(synopsis.find(option), std::string::npos) << option;
        // The trailing space keeps a longer option with the same beginning from matching.
        EXPECT_NE(usage.find("\n  " + option + " "), std::string::npos) << option;
    }
    // Listed by hand, with -h and --help sharing one line.
    for (const char* option : {"-h, --help", "--version"}) {
        EXPECT_NE(usage.find("\n  " + std::string(option) + " "), std::string::npos) << option;
    }
    EXPECT_NE(usage.find("Exit status"), std::string::npos);
}

}  // namespace
}  // namespace tav0lin::door
