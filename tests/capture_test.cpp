#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "data/texts.h"
#include "driver/picture.h"
#include "tables/palette.h"
#include "tests/capture_run.h"
#include "tools/indexed_png.h"

namespace tav0lin {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CaptureTool : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        scratch_ = fs::path(TAV0LIN_TEST_OUTPUT_DIR) / "capture" /
                   (std::string(info->name()) + "-" + std::to_string(::getpid()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
    }
    void TearDown() override { fs::remove_all(scratch_); }

    std::string dir(const char* name) const { return (scratch_ / name).string(); }

    static std::unique_ptr<Picture> framesUpTo(std::uint16_t seed, std::uint32_t last,
                                               std::vector<Plane>* kept = nullptr,
                                               std::uint32_t first = 0) {
        auto picture = std::make_unique<Picture>();
        startPicture(*picture, seed);
        for (std::uint32_t frame = 1; frame <= last; ++frame) {
            makeFrame(*picture);
            if (kept && frame >= first) {
                kept->push_back(picture->frameBuffer);
            }
        }
        return picture;
    }

    fs::path scratch_;
};

TEST_F(CaptureTool, BadArgumentsGetOneLineAndStatus2AndLeaveNothing) {
    const std::string out = dir("out");
    std::ofstream(dir("plain-file")) << "x";
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {},
        {"--last"},
        {"--last", "seven", "--out", out},
        {"--last", "12x", "--out", out},
        {"--last", "", "--out", out},
        {"--last", "-3", "--out", out},
        {"--last", "99999999999", "--out", out},
        {"--seed", "65536", "--last", "1", "--out", out},
        {"--seed", "-1", "--last", "1", "--out", out},
        {"--first", "5", "--last", "4", "--out", out},
        {"--first", "0", "--last", "4", "--out", out},
        {"--last", "0", "--out", out},
        {"--last", "3"},
        {"--out", out},
        {"--raw", "--out", out},
        {"--last", "1", "--out", out, "--farewell"},
        {"--palette", dir("palette.bin"), "--farewell"},
        {"--palette"},
        {"--last", "1", "--out", dir("plain-file")},
        {"--last", "1", "--out", dir("plain-file") + "/below"},
        {"--palette", dir("missing-dir") + "/palette.bin"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& arg : args) {
            shown += arg + " ";
        }
        const ToolRun result = runCapture(args);
        EXPECT_EQ(result.status, 2) << shown;
        EXPECT_TRUE(result.out.empty()) << shown;
        EXPECT_EQ(result.err.rfind("tav0lin-capture: ", 0), 0u) << shown << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << shown;
        EXPECT_FALSE(fs::exists(out)) << shown;
        EXPECT_FALSE(fs::exists(dir("palette.bin"))) << shown;
    }
}

TEST_F(CaptureTool, HelpPrintsTheUsage) {
    const ToolRun result = runCapture({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("usage: tav0lin-capture"), std::string::npos);
    EXPECT_TRUE(result.err.empty());
}

TEST_F(CaptureTool, WritesThePaletteAndTheFarewell) {
    const ToolRun palette = runCapture({"--palette", dir("palette.bin")});
    EXPECT_EQ(palette.status, 0) << palette.err;
    EXPECT_EQ(readFile(dir("palette.bin")),
              std::string(reinterpret_cast<const char*>(kPalette.data()), kPalette.size()));

    const ToolRun farewell = runCapture({"--farewell"});
    EXPECT_EQ(farewell.status, 0) << farewell.err;
    EXPECT_EQ(farewell.out, farewellForPrinting());
}

TEST_F(CaptureTool, RawFramesAreTheIntrosFrames) {
    const ToolRun result = runCapture(
        {"--seed", "777", "--first", "96", "--last", "98", "--out", dir("new/deeper"), "--raw"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<Plane> expected;
    framesUpTo(777, 98, &expected, 96);
    for (std::uint32_t frame = 96; frame <= 98; ++frame) {
        const std::string name = "frame-0000" + std::to_string(frame) + ".raw";
        const Plane& plane = expected[frame - 96];
        EXPECT_EQ(readFile(dir("new/deeper") + "/" + name),
                  std::string(reinterpret_cast<const char*>(plane.data()), plane.size()))
            << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir("new/deeper")), fs::directory_iterator()),
              3);
}

TEST_F(CaptureTool, PngCarriesTheIndicesAndThePalette) {
    const ToolRun result = runCapture({"--last", "120", "--out", dir("png")});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string error;
    const auto image = readIndexedPng(dir("png") + "/frame-000120.png", error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->indices, framesUpTo(0, 120)->frameBuffer);
    for (std::size_t i = 0; i < kPalette.size(); ++i) {
        ASSERT_EQ(image->palette[i], componentTo8Bit(kPalette[i])) << i;
    }
}

TEST_F(CaptureTool, AFailureHalfwayRemovesWhatTheRunWrote) {
    // A directory in the way of the second frame's name makes that write fail.
    fs::create_directories(dir("out/frame-000098.raw"));
    const ToolRun result =
        runCapture({"--first", "97", "--last", "99", "--out", dir("out"), "--raw"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir("out"))) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"frame-000098.raw"});
}

}  // namespace
}  // namespace tav0lin
