/*
 * Feeds readBoundedFile one table of paths and checks the fault, the errno and the byte count that
 * come back. The entries are first made in a scratch folder: files around the bound, a FIFO and
 * symlinks. One loop then reads each row with the same bound and the row's own rule for a final
 * symlink. The folder is removed at the end.
 */
#include "console/bounded_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/tool_run.h"

namespace tav0lin {
namespace {

namespace fs = std::filesystem;

// The one reader of the board file, its tune, the drop file and the kept tune: whatever stands
// at the path, it neither waits nor reads past the bound.
TEST(BoundedFile, ReadsRegularFilesWithinTheBoundAndRefusesTheRest) {
    const fs::path folder = testing_tools::freshScratchFolder("bounded-file");
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary) << text;
        return folder / name;
    };
    constexpr std::size_t kBound = 100;
    const fs::path small = write("small", "abc");
    // Exactly 100 bytes must be accepted and 101 refused, so this pair pins the bound as
    // inclusive.
    const fs::path atBound = write("at-bound", std::string(kBound, 'x'));
    const fs::path overBound = write("over-bound", std::string(kBound + 1, 'x'));
    const fs::path empty = write("empty", "");
    // Nobody opens this FIFO for writing, so a plain blocking open for reading would hang here
    // instead of reporting kNotRegular.
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path toSmall = folder / "to-small";
    fs::create_symlink(small, toSmall);
    const fs::path toZero = folder / "to-zero";
    fs::create_symlink("/dev/zero", toZero);
    struct Case {
        fs::path path;
        FinalLink link;
        FileFault fault;
        // Holds an errno only where a system call failed; refusals by size or by file type carry
        // 0.
        int error;
        std::size_t bytes;
    };
    const Case cases[] = {
        {small, FinalLink::kFollow, FileFault::kNone, 0, 3},
        {atBound, FinalLink::kRefuse, FileFault::kNone, 0, kBound},
        {empty, FinalLink::kFollow, FileFault::kNone, 0, 0},
        {overBound, FinalLink::kFollow, FileFault::kTooLarge, 0, 0},
        {folder / "missing", FinalLink::kFollow, FileFault::kOpen, ENOENT, 0},
        {fifo, FinalLink::kFollow, FileFault::kNotRegular, 0, 0},
        {folder, FinalLink::kFollow, FileFault::kNotRegular, 0, 0},
        {"/dev/zero", FinalLink::kFollow, FileFault::kNotRegular, 0, 0},
        {toZero, FinalLink::kFollow, FileFault::kNotRegular, 0, 0},
        {toSmall, FinalLink::kFollow, FileFault::kNone, 0, 3},
        {toSmall, FinalLink::kRefuse, FileFault::kOpen, ELOOP, 0},
        {toZero, FinalLink::kRefuse, FileFault::kOpen, ELOOP, 0},
        // A regular file whose reads fail: the kernel answers EIO at address 0.
        {"/proc/self/mem", FinalLink::kFollow, FileFault::kRead, EIO, 0},
    };
    for (const Case& c : cases) {
        const BoundedFile file = readBoundedFile(c.path, kBound, c.link);
        EXPECT_EQ(file.fault, c.fault) << c.path;
        EXPECT_EQ(file.error, c.error) << c.path;
        EXPECT_EQ(file.bytes.size(), c.bytes) << c.path;
    }
    // The table compares only sizes, so the contents are checked here, in a call that leaves out
    // the link rule.
    EXPECT_EQ(readBoundedFile(small, kBound).bytes, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    fs::remove_all(folder);
}

}  // namespace
}  // namespace tav0lin
