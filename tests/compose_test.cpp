/*
 * Runs the tav0lin-compose command on small scores in a work folder and checks its exit status,
 * its output and the files it leaves. The inputs derive from one valid score by replacing or
 * adding text. Bad arguments end with status 2 and failed work with status 1, and neither may
 * leave a module. Tests that need a device node skip, in whole or in part, when mknod is refused.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tool_run.h"

namespace tav0lin {
namespace {

namespace fs = std::filesystem;
using testing_tools::folderContents;
using testing_tools::readFile;
using testing_tools::StandardOutput;
using testing_tools::ToolResult;

constexpr const char* kScore =
    "speed 6\n"
    "description\n"
    "a tune\n"
    "end\n"
    "instrument 1 i c20=01 m20=02 c40=03 m40=04 c60=05 m60=06 c80=07 m80=08 c0=09 ce0=0A "
    "me0=0B\n"
    "order 0\n"
    "pattern 0\n"
    "ch0 i1 A-4 [ . ]*63\n";

std::string withCrLf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? "\r\n" : std::string(1, c);
    }
    return out;
}

class ComposeTool : public testing_tools::ToolTest {
  protected:
    ComposeTool() : ToolTest("compose", TAV0LIN_COMPOSE_PATH) {}

    void write(const std::string& name, const std::string& text) const {
        // Binary mode keeps CRs and control bytes as given, and the unnamed stream closes at the
        // end of the statement, before a test runs the tool.
        std::ofstream(at(name), std::ios::binary) << text;
    }
};

TEST_F(ComposeTool, RefusedRunsGetOneLineAndTheirStatusAndLeaveTheFolderAsItWas) {
    write("good.score", kScore);
    write("empty.score", "");
    write("comments.score", "# nothing yet\n\n");
    // 2^32 - 1 repeats: added to the note before them in 32 bits, the count would wrap to 0 and
    // seem to fit.
    write("huge-repeat.score",
          std::string(kScore).replace(std::string(kScore).find("]*63"), 4, "]*4294967295"));
    write("long-repeat.score",
          std::string(kScore).replace(std::string(kScore).find("]*63"), 4, "]*64"));
    write("control.score", std::string(kScore) + "\x1B[31mred\x07 1\n");
    write("large.score", std::string(kScore) + std::string(1 << 20, '#'));
    // Scores the compiler takes whose modules the player cannot be given: a jump onto a jump,
    // jumps alone, and a pattern that starts inside 64 KB and ends past it.
    const auto withOrder = [](const std::string& order) {
        return std::string(kScore).replace(std::string(kScore).find("order 0"), 7, order);
    };
    // Entry 0 jumps to 101, the loop fills entries 1 to 100, and the >100 added below becomes
    // entry 101, itself a jump.
    std::string jumps = "order >101";
    for (int i = 0; i < 100; ++i) {
        jumps += " 0";
    }
    write("jump-onto-jump.score", withOrder(jumps + " >100"));
    write("jumps-only.score", withOrder("order >0"));
    // 65436 letters and the module's other 102 bytes make 65538, two past 65536. A change to
    // kScore's size moves that total and the message expected below.
    write("past-64k.score", std::string(kScore).replace(std::string(kScore).find("a tune"), 6,
                                                        std::string(65436, 'x')));
    fs::create_directories(at("a-dir"));
    // Device 1, 5 is Linux's /dev/zero, which never ends, so the size limit has to stop the
    // reading itself.
    const bool devices = ::mknod(at("zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;

    const std::string help = "; see 'tav0lin-compose --help'";
    // Status 2 messages end in the help hint, status 1 messages do not. The second same-file case
    // adds ./ to the path, so comparing the names as text would miss it. A lone - passes as an
    // argument: that case complains of -x.
    std::vector<Refusal> cases = {
        {{}, 2, "SCORE is required" + help},
        {{"@good.score"}, 2, "MODULE is required" + help},
        {{"@good.score", "@out.rad", "more"}, 2, "unexpected argument 'more'" + help},
        {{"--score", "@good.score", "@out.rad"}, 2, "unknown option '--score'" + help},
        {{"-", "@out.rad", "-x"}, 2, "unknown option '-x'" + help},
        {{"--version=2"}, 2, "--version takes no value" + help},
        {{"", "@out.rad"}, 2, "SCORE needs a name, not an empty one" + help},
        {{"@good.score", ""}, 2, "MODULE needs a name, not an empty one" + help},
        {{"@good.score", "@good.score"}, 2, "@good.score and @good.score are the same file" + help},
        {{"@good.score", "@./good.score"},
         2,
         "@good.score and @./good.score are the same file" + help},
        {{"@missing.score", "@out.rad"},
         1,
         "cannot read @missing.score: No such file or directory"},
        {{"@a-dir", "@out.rad"}, 1, "cannot read @a-dir: Is a directory"},
        {{"@large.score", "@out.rad"},
         1,
         "@large.score is larger than 1 MB, too large for a score"},
        {{"@empty.score", "@out.rad"}, 1, "@empty.score: empty score"},
        {{"@comments.score", "@out.rad"}, 1, "@comments.score: empty score"},
        {{"@huge-repeat.score", "@out.rad"},
         1,
         "@huge-repeat.score: line 8: group repeats past the channel's 64 steps"},
        {{"@long-repeat.score", "@out.rad"},
         1,
         "@long-repeat.score: line 8: group repeats past the channel's 64 steps"},
        {{"@control.score", "@out.rad"},
         1,
         "@control.score: line 9: unknown statement '\\x1B[31mred\\x07'"},
        {{"@jump-onto-jump.score", "@out.rad"},
         1,
         "@jump-onto-jump.score: makes a module the player refuses: order entry 0 "
         "jumps to entry 101, which is itself a jump"},
        {{"@jumps-only.score", "@out.rad"},
         1,
         "@jumps-only.score: makes a module the player refuses: order list of "
         "jumps only: no pattern plays"},
        {{"@past-64k.score", "@out.rad"},
         1,
         "@past-64k.score: makes a module the player refuses: 65538 bytes, more "
         "than the 64 KB a RAD module can span"},
        {{"@good.score", "@missing/out.rad"},
         1,
         "cannot write @missing/out.rad: No such file or directory"},
        {{"@good.score", "@a-dir"}, 1, "cannot write @a-dir: Is a directory"},
    };
    if (devices) {
        cases.push_back(
            {{"@zero", "@out.rad"}, 1, "@zero is larger than 1 MB, too large for a score"});
    }
    expectRefusals(cases, LineMatch::kWhole);
    // Skipping after the check keeps the other refusals tested, and a failure already recorded
    // still fails the test.
    if (!devices) {
        GTEST_SKIP() << "cannot make device nodes here: /dev/zero as a score did not run";
    }
}

TEST_F(ComposeTool, HelpAndVersionAnswerAtOnce) {
    const ToolResult help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: tav0lin-compose SCORE MODULE\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    // The score does not exist and MODULE is absent, yet -h wins, so help is answered before the
    // files are looked at.
    const ToolResult shortHelp = run({at("missing.score"), "-h"});
    EXPECT_EQ(shortHelp.status, 0);
    EXPECT_EQ(shortHelp.out, help.out);
    const ToolResult version = run({"--version", "--bogus"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tav0lin-compose " TAV0LIN_VERSION "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_TRUE(folderContents(work()).empty());
}

TEST_F(ComposeTool, ReadsCrLfAndAByteOrderMarkAsThePlainScore) {
    write("plain.score", kScore);
    write("crlf.score", withCrLf(kScore));
    // EF BB BF is the UTF-8 byte order mark; left in, it would join the first word, speed.
    write("bom.score", "\xEF\xBB\xBF" + std::string(kScore));
    for (const char* name : {"plain", "crlf", "bom"}) {
        const ToolResult result =
            run({at(std::string(name) + ".score"), at(std::string(name) + ".rad")});
        EXPECT_EQ(result.status, 0) << name << ": " << result.err;
        EXPECT_EQ(result.out, at(std::string(name) + ".rad") + ": " +
                                  std::to_string(fs::file_size(at(std::string(name) + ".rad"))) +
                                  " bytes\n");
    }
    // The description is stored in the module, so a CR kept from a line end would show as a
    // difference.
    EXPECT_EQ(readFile(at("crlf.rad")), readFile(at("plain.rad")));
    EXPECT_EQ(readFile(at("bom.rad")), readFile(at("plain.rad")));
}

TEST_F(ComposeTool, StandardOutputThatCannotBeWrittenIsAFailure) {
    write("good.score", kScore);
    // Device 1, 7 is Linux's /dev/full, where writes fail with ENOSPC.
    if (::mknod(at("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot make device nodes here";
    }
    const std::vector<std::vector<std::string>> cases = {
        {at("good.score"), at("out.rad")}, {"--help"}, {"--version"}};
    // A run whose size line cannot be written fails, and leaves no module behind.
    const auto before = folderContents(work());
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        const ToolResult full = run(args, {StandardOutput::kPath, at("full")});
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err,
                  "tav0lin-compose: cannot write standard output: No space left on device\n");
        EXPECT_EQ(folderContents(work()), before);
        // With descriptor 1 closed, the next file opened takes that number, and text for standard
        // output could land in the module; the run must report EBADF instead.
        const ToolResult closed = run(args, {StandardOutput::kClosed, {}});
        EXPECT_EQ(closed.status, 1);
        EXPECT_EQ(closed.err,
                  "tav0lin-compose: cannot write standard output: Bad file descriptor\n");
        EXPECT_EQ(folderContents(work()), before);
    }
}

TEST_F(ComposeTool, WritesIntoADeviceWithoutReplacingIt) {
    write("good.score", kScore);
    if (::mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make device nodes here";
    }
    const ToolResult result = run({at("good.score"), at("null")});
    EXPECT_EQ(result.status, 0) << result.err;
    // Writing a new file and renaming it over the target would leave a plain file here instead of
    // the /dev/null node, device 1, 3.
    EXPECT_EQ(folderContents(work()),
              (std::vector<std::string>{"good.score = " + std::string(kScore), "null <device>"}));
}

}  // namespace
}  // namespace tav0lin
