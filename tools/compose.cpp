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
#include <vector>

#include "machine/console.h"
#include "machine/stop_signals.h"
#include "tools/output_files.h"
#include "tools/tune_score.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSignalBase = 128;
// A score is a few KB; anything this large is not one, and is not read whole.
constexpr std::size_t kMaxScoreBytes = 1 << 20;

// A score that cannot be read or compiled; the message is the whole line.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Descriptor {
  public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }

  private:
    int descriptor_;
};

std::string readScore(const fs::path& path) {
    const auto fail = [&path](int error) {
        return InputError("cannot read " + path.string() + ": " + std::strerror(error));
    };
    const auto tooLarge = [&path] {
        return InputError(path.string() + " is larger than 1 MB, too large for a score");
    };
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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

}  // namespace

int main(int argc, char** argv) {
    tav0lin::ignoreBrokenPipes();
    if (argc != 3) {
        std::fputs("usage: tav0lin-compose SCORE MODULE\n", stderr);
        return kExitUsage;
    }
    const fs::path scorePath = argv[1];
    const fs::path modulePath = argv[2];
    if (scorePath.empty() || modulePath.empty()) {
        std::fputs("tav0lin-compose: SCORE and MODULE need names, not empty ones\n", stderr);
        return kExitUsage;
    }
    if (sameFile(scorePath, modulePath)) {
        std::fprintf(stderr, "tav0lin-compose: %s and %s are the same file\n", argv[1], argv[2]);
        return kExitUsage;
    }
    const tav0lin::StopSignals stopSignals;
    try {
        const std::string score = readScore(scorePath);
        std::vector<std::uint8_t> module;
        std::string error;
        if (!tav0lin::compileScore(score, module, error)) {
            throw InputError(scorePath.string() + ": " + error);
        }
        tav0lin::StopSignals::stopIfReceived();
        tav0lin::writeWholeFile(modulePath, module);
        const std::string summary =
            modulePath.string() + ": " + std::to_string(module.size()) + " bytes\n";
        if (const int failure = tav0lin::writeAll(STDOUT_FILENO, summary)) {
            throw std::runtime_error(std::string("cannot write standard output: ") +
                                     std::strerror(failure));
        }
        return 0;
    } catch (const tav0lin::Interrupted& stop) {
        return kExitSignalBase + stop.signalNumber;
    } catch (const InputError& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return kExitFailure;
    } catch (const std::exception& failure) {
        if (tav0lin::StopSignals::received() != 0) {
            return kExitSignalBase + tav0lin::StopSignals::received();
        }
        std::fprintf(stderr, "tav0lin-compose: %s\n", failure.what());
        return kExitFailure;
    }
}
