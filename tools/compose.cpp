// tav0lin-compose SCORE MODULE: builds the RAD module MODULE from the tune score SCORE.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "tools/tune_score.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tav0lin-compose SCORE MODULE\n";
        return kExitUsage;
    }
    const std::filesystem::path scorePath = argv[1];
    const std::filesystem::path modulePath = argv[2];
    std::ifstream scoreFile(scorePath, std::ios::binary);
    if (!scoreFile) {
        std::cerr << "tav0lin-compose: cannot read " << scorePath.string() << "\n";
        return kExitFailure;
    }
    const std::string score{std::istreambuf_iterator<char>(scoreFile), {}};
    std::vector<std::uint8_t> module;
    std::string error;
    if (!tav0lin::compileScore(score, module, error)) {
        std::cerr << scorePath.string() << ": " << error << "\n";
        return kExitFailure;
    }
    // Written beside the target and renamed over it, so a failure leaves no partial module.
    std::filesystem::path partial = modulePath;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(module.data()),
                  static_cast<std::streamsize>(module.size()));
        if (!out.flush()) {
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            std::cerr << "tav0lin-compose: cannot write " << modulePath.string() << "\n";
            return kExitFailure;
        }
    }
    std::error_code renameError;
    std::filesystem::rename(partial, modulePath, renameError);
    if (renameError) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        std::cerr << "tav0lin-compose: cannot write " << modulePath.string() << "\n";
        return kExitFailure;
    }
    std::cout << modulePath.string() << ": " << module.size() << " bytes\n";
    return 0;
}
