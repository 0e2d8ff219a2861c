// tav0lin-compose SCORE MODULE: builds the RAD module MODULE from the tune score SCORE.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/atomic_file.h"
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
    try {
        tav0lin::writeFileAtomically(modulePath, module);
    } catch (const std::runtime_error& failure) {
        std::cerr << "tav0lin-compose: " << failure.what() << "\n";
        return kExitFailure;
    }
    std::cout << modulePath.string() << ": " << module.size() << " bytes\n";
    return 0;
}
