// tav0lin-compose SCORE MODULE: builds the RAD module MODULE from the tune score SCORE.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "console/command_line.h"
#include "console/console.h"
#include "console/stop_signals.h"
#include "music/module_check.h"
#include "music/tune_score.h"
#include "tools/output_files.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kComposeName = "tav0lin-compose";
constexpr std::string_view kUsage =
    "usage: tav0lin-compose SCORE MODULE\n"
    "       tav0lin-compose --help | --version\n"
    "\n"
    "Compiles the tune's text score SCORE into the RAD 1.0 module MODULE, which appears only\n"
    "when complete, and prints its size.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 the score cannot be read or compiled, makes a module the player\n"
    "refuses, or MODULE cannot be written (nothing is left behind), 2 bad arguments, 128 + N\n"
    "stopped by signal N.\n";
constexpr std::string_view kWordNames[] = {"SCORE", "MODULE"};
// A score is a few KB; anything this large is not one, and is not read whole.
constexpr std::size_t kMaxScoreBytes = 1 << 20;

std::string readScore(const fs::path& path) {
    const auto fail = [&path](int error) {
        return std::runtime_error("cannot read " + path.string() + ": " + std::strerror(error));
    };
    const auto tooLarge = [&path] {
        return std::runtime_error(path.string() + " is larger than 1 MB, too large for a score");
    };
    const tav0lin::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0) {
        throw fail(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        throw fail(EISDIR);
    }
    if (S_ISREG(status.st_mode) && static_cast<std::uintmax_t>(status.st_size) > kMaxScoreBytes) {
        throw tooLarge();
    }
    // One byte more than the limit tells an over-long stream (a pipe, /dev/zero) from a score.
    std::string score(kMaxScoreBytes + 1, '\0');
    std::size_t length = 0;
    while (length < score.size()) {
        const ssize_t count = ::read(file.get(), score.data() + length, score.size() - length);
        if (count < 0) {
            if (errno == EINTR) {
                tav0lin::StopSignals::stopIfReceived();
                continue;
            }
            throw fail(errno);
        }
        if (count == 0) {
            break;
        }
        length += static_cast<std::size_t>(count);
    }
    if (length > kMaxScoreBytes) {
        throw tooLarge();
    }
    score.resize(length);
    return score;
}

bool sameFile(const fs::path& first, const fs::path& second) {
    struct stat a {};
    struct stat b {};
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Builds the module from the score. Throws UsageError, and std::runtime_error for a score that
// cannot be read or compiled and a module that cannot be written.
void compose(const fs::path& scorePath, const fs::path& modulePath) {
    if (sameFile(scorePath, modulePath)) {
        throw tav0lin::UsageError(scorePath.string() + " and " + modulePath.string() +
                                  " are the same file");
    }
    const tav0lin::StopSignals stopSignals;
    const std::string score = readScore(scorePath);
    std::vector<std::uint8_t> module;
    std::string error;
    if (!tav0lin::compileScore(score, module, error)) {
        throw std::runtime_error(scorePath.string() + ": " + error);
    }
    // The score's rules leave room for modules the player cannot play safely.
    if (const auto refusal = tav0lin::checkModule(module)) {
        throw std::runtime_error(scorePath.string() +
                                 ": makes a module the player refuses: " + *refusal);
    }
    tav0lin::StopSignals::stopIfReceived();
    tav0lin::OutputRun run;
    tav0lin::OutputFile file = run.create(modulePath);
    file.write(module);
    run.finish(std::move(file));
    // The size is reported before the module takes its name: a run that cannot report it fails
    // and, like any failed run, leaves no module behind.
    tav0lin::writeStandardOutput(modulePath.string() + ": " + std::to_string(module.size()) +
                                 " bytes\n");
    tav0lin::StopSignals::stopIfReceived();
    run.commit();
}

}  // namespace

int main(int argc, char** argv) {
    tav0lin::ignoreBrokenPipes();
    const tav0lin::Arguments arguments =
        tav0lin::readArguments(tav0lin::argumentsOf(argc, argv), {}, kWordNames);
    if (const auto status = tav0lin::answerWithoutRunning(kComposeName, kUsage, arguments.action,
                                                          arguments.error, stderr)) {
        return *status;
    }
    return tav0lin::runTool(
        kComposeName,
        [&arguments] {
            compose(tav0lin::readName("SCORE", arguments.words[0]),
                    tav0lin::readName("MODULE", arguments.words[1]));
        },
        stderr);
}
