// The WAV file of the capture tool.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "data/tune.h"
#include "machine/music_machine.h"
#include "tools/output_files.h"
#include "tools/tune_wav.h"

namespace tav0lin {
namespace {

TEST(TuneWav, WritesSixteenBitStereoOfTheAskedLengthAndVolume) {
    const std::filesystem::path dir = std::filesystem::path(TAV0LIN_TEST_OUTPUT_DIR) / "wav";
    std::filesystem::create_directories(dir);
    const auto file = dir / "tune.wav";
    // The passes share one path, so from the second one on the run also has to replace a finished
    // file.
    for (const std::uint32_t volume : {kDefaultVolumePercent, 0u, 37u, kMaxVolumePercent}) {
        SCOPED_TRACE("volume " + std::to_string(volume));
        {
            OutputRun run;
            OutputFile wav = run.create(file);
            writeTuneWav(wav, storedTune(), 2, volume);
            run.finish(std::move(wav));
            run.commit();
        }
        std::ifstream in(file, std::ios::binary);
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
        // Two seconds at 4 bytes a stereo frame, that is two channels of 2 bytes. The size is
        // asserted before the lambdas index into `bytes`, since with a short file they would read
        // past its end.
        const std::size_t dataBytes = 2 * kOutputRateHz * 4;
        ASSERT_EQ(bytes.size(), 44 + dataBytes);
        const auto u32 = [&](std::size_t at) {
            return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
                   std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
        };
        const auto u16 = [&](std::size_t at) { return bytes[at] | bytes[at + 1] << 8; };
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
        // The RIFF size leaves out the first 8 bytes, the tag and this field itself: 44 - 8 = 36
        // header bytes, plus the data.
        EXPECT_EQ(u32(4), 36 + dataBytes);
        EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(u16(20), 1);  // PCM
        EXPECT_EQ(u16(22), 2);
        EXPECT_EQ(u32(24), kOutputRateHz);
        EXPECT_EQ(u16(34), 16);
        EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
        EXPECT_EQ(u32(40), dataBytes);

        // The same samples the intro's own render produces at that volume.
        NoInterruptMask mask;
        MusicMachine machine(mask, kOutputRateHz, volume);
        ASSERT_TRUE(machine.startMusic(storedTune()));
        std::vector<std::int16_t> samples(2 * kOutputRateHz * 2);
        machine.render(samples);
        // Samples alternate between left and right, and the stride is odd, so successive checks
        // switch channel: 0 is left, 4801 right, 9602 left. An even stride would look at the left
        // channel only.
        for (std::size_t i = 0; i < samples.size(); i += 4801) {
            ASSERT_EQ(static_cast<std::int16_t>(u16(44 + 2 * i)), samples[i]) << "sample " << i;
        }
    }
    std::filesystem::remove(file);
}

TEST(TuneWav, ReportsTheSystemsReasonWhenTheDiskIsFull) {
    const auto dir = std::filesystem::path(TAV0LIN_TEST_OUTPUT_DIR) / "wav-full";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto full = dir / "full.wav";
    // Device 1,7 is Linux's /dev/full, where a write fails with ENOSPC. Making a device node needs
    // privilege, so the test is skipped for an ordinary user.
    if (mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    OutputRun run;
    OutputFile wav = run.create(full);
    try {
        writeTuneWav(wav, storedTune(), 1);
        // Both calls are inside the try: the error may come from either one, and getting past the
        // two of them without a WriteError fails the test.
        run.finish(std::move(wav));
        ADD_FAILURE() << "a full device took the whole WAV";
    } catch (const WriteError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot write " + full.string() + ": No space left on device");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tav0lin
