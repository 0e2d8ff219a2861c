/*
 * Checks the text a door leaves for its sysop: the start, exit and picture summary lines as plain
 * strings, and the stream behind DoorLog as it lands in a file. The file test writes both through
 * the stdio stream and through record(), destroys the log, then reads the file back and splits
 * each line into stamp and message with stampedMessage. Other cases cover paths that are refused
 * as logs and a log that discards what it is given.
 */
#include "door/program/door_log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tests/tool_run.h"

namespace tav0lin::door {
namespace {

namespace fs = std::filesystem;

TEST(DoorLog, StartAndExitLinesTellWhatTheCallGot) {
    DoorStartReport start;
    start.node = 20;
    start.user = "ada\x1B[2J";
    start.minutesLeft = 45;
    start.terminal = "SyncTERM 1.10a";
    start.columns = 80;
    start.rows = 24;
    start.pixelWidth = 640;
    start.pixelHeight = 384;
    start.form = "sixel";
    EXPECT_EQ(startLine("tav0lin-door 1.0.0", start),
              "start: tav0lin-door 1.0.0; node 20, user 'ada\\x1B[2J', 45 minutes left; SyncTERM "
              "1.10a, 80x24, sixel 640x384; sixel");
    // Node, user, minutes and pixel size stay at their defaults here, and the line drops those
    // parts rather than printing zeros or empty quotes.
    DoorStartReport shell;
    shell.terminal = "no answer";
    shell.columns = 80;
    shell.rows = 25;
    shell.form = "16 colours";
    EXPECT_EQ(startLine("tav0lin-door 1.0.0", shell),
              "start: tav0lin-door 1.0.0; no answer, 80x25; 16 colours");

    // 350 frames / 10.0 s = 35.0 fps; 2500000 bytes / 10.0 s = 250000 bytes a second, shown as
    // 250.0 KB/s, so a KB is 1000 bytes.
    EXPECT_EQ(exitLine({"256 colours", "Esc", 350, 10.0, 2'500'000}),
              "end: Esc; 256 colours; 350 frames in 10.0 s, 35.0 fps; 2500000 bytes, 250.0 KB/s");
    // A call of zero seconds must give rates of 0.0, not the result of dividing by zero.
    EXPECT_EQ(exitLine({"16 colours", "hung up", 0, 0, 0}),
              "end: hung up; 16 colours; 0 frames in 0.0 s, 0.0 fps; 0 bytes, 0.0 KB/s");
}

// A log line's message after its stamp, "2027-01-01T01:30:00Z node 7 [4321] ", with whether
// the stamp names node 7; nothing for a line without a stamp.
std::optional<std::pair<std::string, bool>> stampedMessage(std::string_view line) {
    constexpr std::string_view kTimeShape = "dddd-dd-ddTdd:dd:ddZ";
    if (line.size() < kTimeShape.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kTimeShape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        // A 'd' in the shape accepts any digit; every other character must match itself.
        if (kTimeShape[i] == 'd' ? !digit : line[i] != kTimeShape[i]) {
            return std::nullopt;
        }
    }
    line.remove_prefix(kTimeShape.size());
    const bool node = line.starts_with(" node 7");
    // " node 7" is 7 characters. For node 71 this leaves "1 [", which the next check rejects, so a
    // longer number is not taken for node 7.
    line.remove_prefix(node ? 7 : 0);
    const std::size_t close = line.find("] ");
    if (!line.starts_with(" [") || close == std::string_view::npos ||
        line.substr(2, close - 2).find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair{std::string(line.substr(close + 2)), node};
}

TEST(DoorLog, EveryLineWrittenToItsStreamIsStampedAndPrintable) {
    const fs::path folder = testing_tools::freshScratchFolder("door-log");
    const fs::path file = folder / "door.log";
    {
        // The inner scope destroys the log before the file is read, so the lines need to be
        // complete only by then.
        DoorLog log;
        EXPECT_EQ(log.stream(), stderr);
        ASSERT_EQ(log.openFile(file, std::nullopt), std::nullopt);
        std::fputs("tav0lin-door: before the node is known\n", log.stream());
        log.setNode(7);
        // One line in two writes, then a key that would clear the sysop's screen.
        std::fputs("tav0lin-door: one ", log.stream());
        // Flushing sends the half line out of stdio's buffer by itself, so the log has to hold it
        // until the newline and stamp it once.
        std::fflush(log.stream());
        std::fputs("line\ntav0lin-door: \"\x1B[2J\xC2\x9B\" is not a board key\n", log.stream());
        // A terminal's answer that would show the rest of the line right to left.
        log.record(
            "terminal SyncTERM \xE2\x80\xAE"
            "1.10a \xE2\x81\xA7x");
        // The "tav0lin-door: " prefix and the newline are added by record(); text put on the
        // stream brings its own.
        log.record("end: Esc");
    }
    const std::string text = testing_tools::readFile(file);
    const std::string expected[] = {
        "tav0lin-door: before the node is known",
        "tav0lin-door: one line",
        "tav0lin-door: \"\\x1B[2J\\u009B\" is not a board key",
        "tav0lin-door: terminal SyncTERM \\u202E1.10a \\u2067x",
        "tav0lin-door: end: Esc",
    };
    std::size_t at = 0;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const std::size_t end = text.find('\n', at);
        // Must stop here: with npos, end + 1 would wrap to 0 and reread the first line.
        ASSERT_NE(end, std::string::npos) << text;
        const std::string line = text.substr(at, end - at);
        const auto message = stampedMessage(line);
        ASSERT_TRUE(message) << line;
        EXPECT_EQ(message->first, expected[i]);
        // Only the first line was written before setNode(7), so it alone has no node in its stamp.
        EXPECT_EQ(message->second, i > 0) << line;
        at = end + 1;
    }
    // Ending exactly at the text's size shows that no extra line or unfinished tail follows.
    EXPECT_EQ(at, text.size()) << text;

    // A folder or a FIFO is no log; a FIFO would block the door.
    DoorLog refused;
    EXPECT_EQ(refused.openFile(folder, std::nullopt),
              "cannot open the log '" + folder.string() + "': Is a directory");
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // This is the ENXIO text, which a non-blocking open for writing gives on a FIFO that has no
    // reader.
    EXPECT_EQ(refused.openFile(fifo, std::nullopt),
              "cannot open the log '" + fifo.string() + "': No such device or address");
    EXPECT_FALSE(refused.toFile());
    fs::remove_all(folder);
}

TEST(DoorLog, DiscardingSaysNothingAnywhere) {
    DoorLog log;
    log.discard();
    EXPECT_NE(log.stream(), stderr);
    EXPECT_FALSE(log.toFile());
    // fputs returns EOF, a negative value, on failure, so the discarding stream must still accept
    // writes.
    EXPECT_GT(std::fputs("tav0lin-door: unheard\n", log.stream()), -1);
}

TEST(DoorLog, TheSummarySaysTheLastFormItsChangesAndTheLink) {
    using namespace std::chrono_literals;
    // The rate is in bytes a second: 2010300 gives 2010.3 KB/s, and 1200 us gives 1.2 ms.
    EXPECT_EQ(describePicture({"jxl-d2", 1, LinkEstimate{2'010.3 * 1000.0, 1200us}}),
              "jxl-d2 last after 1 change, link 2010.3 KB/s and 1.2 ms round trip");
    EXPECT_EQ(describePicture({"sixel-zoomed", 3, LinkEstimate{4'625 * 1000.0, 100us}}),
              "sixel-zoomed last after 3 changes, link 4625.0 KB/s and 0.1 ms round trip");
    EXPECT_EQ(describePicture({"jxl-d2", 0, LinkEstimate{400 * 1000.0, 1ms}}),
              "jxl-d2 throughout, link 400.0 KB/s and 1.0 ms round trip");
    // A fixed form: the link alone.
    EXPECT_EQ(describePicture({"", 0, LinkEstimate{52.1 * 1000.0, 200us}}),
              "link 52.1 KB/s and 0.2 ms round trip");
    // A default LinkEstimate means no measurement, and is worded so instead of as a zero rate.
    EXPECT_EQ(describePicture({"", 0, LinkEstimate{}}), "link not measured");
}

}  // namespace
}  // namespace tav0lin::door
