#include <fcntl.h>
#include <nettle/base64.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/tune.h"
#include "door/music/syncterm_music.h"
#include "door/music/tune_audio.h"
#include "door/music/tune_cache.h"
#include "door_tune_files.h"
#include "machine/opl_chip.h"
#include "music/tune_score.h"
#include "tests/tool_run.h"
#include "tools/tune_wav.h"

namespace tav0lin::door {
namespace {

namespace fs = std::filesystem;
using tav0lin::testing_tools::freshScratchFolder;
using testing::checkSynctermString;
using testing::decodeOpus;
using testing::synctermStrings;

// A module of 64-line patterns at one tick a line, each a single held note, with the order
// list given: quick to render, and its loop known by counting.
std::vector<std::uint8_t> tinyModule(std::string_view order) {
    // All three patterns are always written, even if the order list names fewer, so the score
    // differs only in its order line.
    std::string score =
        "speed 1\n"
        "description\n"
        "one held note a pattern\n"
        "end\n"
        "instrument 1 lead c20=61 m20=22 c40=06 m40=1A c60=F3 m60=F4 c80=25 m80=35 c0=0C "
        "ce0=00 me0=00\n";
    score += "order ";
    score += order;
    score += "\n";
    const char* notes[] = {"C-4", "E-4", "G-4"};
    for (int pattern = 0; pattern < 3; ++pattern) {
        score += "pattern " + std::to_string(pattern) + "\nch0 i1 " + notes[pattern];
        for (int step = 1; step < 64; ++step) {
            score += step % 16 == 0 ? " | ." : " .";
        }
        score += "\n";
    }
    std::vector<std::uint8_t> module;
    std::string error;
    // EXPECT, because a gtest ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_TRUE(compileScore(score, module, error)) << error;
    return module;
}

// Octave bands from 63 Hz to 16 kHz, their energy in 20 ms blocks, of the mid signal: the
// RMS of the blocks' level differences in dB, over blocks within 60 dB of the band's loudest.
// A perceptual codec keeps band energies rather than waveforms, so this is its measure.
double octaveBandDistanceDb(std::span<const std::int16_t> reference,
                            std::span<const std::int16_t> decoded) {
    // A second-order filter without its b1 term, which is zero for this band-pass. z1 and z2 carry
    // the signal's past, so each signal needs a filter of its own for each band.
    struct Biquad {
        double b0, b2, a1, a2, z1 = 0, z2 = 0;
        double run(double x) {
            const double y = b0 * x + z1;
            // z1 has to take the old z2 before the next line overwrites it.
            z1 = -a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    const auto bandPass = [](double centreHz) {
        // The divisor 2 * sqrt(2) is twice the filter's Q, and a Q of sqrt(2) makes the band one
        // octave wide. Dividing by a0 gives a gain of 1 at the centre.
        const double w = 2 * M_PI * centreHz / kOutputRateHz;
        const double alpha = std::sin(w) / (2 * M_SQRT2);
        const double a0 = 1 + alpha;
        return Biquad{alpha / a0, -alpha / a0, -2 * std::cos(w) / a0, (1 - alpha) / a0};
    };
    // Samples are interleaved left and right, so two make a frame; whatever the longer sound has
    // beyond the shorter is left out.
    const std::size_t frames = std::min(reference.size(), decoded.size()) / 2;
    const std::size_t blockFrames = kOutputRateHz / 50;
    double sum = 0;
    std::size_t count = 0;
    // Doubling 62.5 is exact in floating point, so the ninth centre is precisely 16000 and the
    // comparison still lets it in.
    for (double centre = 62.5; centre <= 16000; centre *= 2) {
        Biquad a = bandPass(centre);
        Biquad b = bandPass(centre);
        std::vector<double> energyA;
        std::vector<double> energyB;
        double blockA = 0;
        double blockB = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            // The mean of left and right scaled to -1..1: two samples of -32768 add up to -65536
            // and give -1.
            const double x = a.run((reference[2 * i] + reference[2 * i + 1]) / 65536.0);
            const double y = b.run((decoded[2 * i] + decoded[2 * i + 1]) / 65536.0);
            blockA += x * x;
            blockB += y * y;
            // Only full blocks are kept; frames after the last full one count for nothing.
            if ((i + 1) % blockFrames == 0) {
                energyA.push_back(blockA);
                energyB.push_back(blockB);
                blockA = blockB = 0;
            }
        }
        // Both sounds must fill at least two blocks: one for a maximum to exist, and a second
        // because the loop below passes over the first.
        const double loudest = *std::max_element(energyA.begin(), energyA.end());
        // The first block holds the filters' settling.
        for (std::size_t k = 1; k < energyA.size(); ++k) {
            // A millionth of the energy is 60 dB down. Quieter blocks would weigh inaudible
            // differences as heavily as audible ones.
            if (energyA[k] < loudest * 1e-6) {
                continue;
            }
            // These are energies, hence 10 and not 20 times the logarithm: twice the energy is
            // about 3 dB. The tiny addend keeps the logarithm finite when a decoded block is
            // silent.
            const double difference = 10 * std::log10((energyB[k] + 1e-12) / (energyA[k] + 1e-12));
            sum += difference * difference;
            ++count;
        }
    }
    return std::sqrt(sum / static_cast<double>(count));
}

// Normalised, so 1 means the same waveform whatever its loudness and values near 0 mean unrelated
// ones. The casts make the sums double, where int would overflow after a few loud samples.
double correlation(std::span<const std::int16_t> a, std::span<const std::int16_t> b) {
    double ab = 0;
    double aa = 0;
    double bb = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

// The first `seconds` of the music as `tav0lin-capture --wav` writes them, as samples.
std::vector<std::int16_t> wavSamples(unsigned seconds) {
    // The renderer hands its output over in pieces, which are joined here before the header is cut
    // off.
    std::vector<std::uint8_t> bytes;
    renderTuneWav(storedTune(), seconds, kDefaultVolumePercent,
                  [&bytes](std::span<const std::uint8_t> written) {
                      bytes.insert(bytes.end(), written.begin(), written.end());
                  });
    constexpr std::size_t kWavHeaderBytes = 44;
    std::vector<std::int16_t> samples((bytes.size() - kWavHeaderBytes) / 2);
    // WAV samples are little-endian, so copying the bytes as they are gives the right values on a
    // little-endian machine; memcpy also needs no alignment of the source.
    std::memcpy(samples.data(), bytes.data() + kWavHeaderBytes, samples.size() * 2);
    return samples;
}

TEST(DoorTuneAudio, FindsWhereTheOrderListLoops) {
    struct Case {
        std::string order;
        TuneLoop loop;
    };
    const Case cases[] = {
        {"0 >0", {0, 64}},
        {"0 1 >1", {64, 64}},
        {"0 1 2 >1", {64, 128}},
        {"0 1 2 >2", {128, 64}},
        // An order list without a jump starts again from its first entry.
        {"0 1", {0, 128}},
    };
    // The number after ">" is a place in the order list counted from 0, not a pattern. With 64
    // ticks a pattern, "0 1 2 >1" plays ticks 0 to 63 once and then repeats 64 to 191, so its loop
    // starts at 64 and lasts 128. At speed 6 a pattern lasts 384 ticks, and the stored tune's loop
    // of three patterns 1152.
    for (const Case& c : cases) {
        EXPECT_EQ(findTuneLoop(tinyModule(c.order)), c.loop) << c.order;
    }
    // The board's tune: "order 1 0 0 2 >1" at speed 6, the opening's 64 lines and then three
    // patterns over and over.
    EXPECT_EQ(findTuneLoop(storedTune()), (TuneLoop{384, 1152}));
    const std::vector<std::uint8_t> notAModule(64, 0);
    EXPECT_THROW(findTuneLoop(notAModule), TuneError);
}

TEST(DoorTuneAudio, TheFilesAreTheWavRenderingAndDecodeToItWithinTheirBitRate) {
    const RenderedTune tune = renderTune(storedTune());
    const TuneLoop loop = findTuneLoop(storedTune());
    // The opening, the loop's second pass, and the start of its third for the seam.
    const std::vector<std::int16_t> wav = wavSamples(58);
    // loopStartFrame counts frames, and the vectors hold two samples for each. It marks the loop's
    // second pass in the WAV, the one tune.loop is taken from.
    const std::size_t loopStart = tune.loopStartFrame * 2;
    // As many samples as the rate has frames in a second, which in stereo is half a second.
    const std::size_t seam = kOutputRateHz;
    // The iterators and spans below rely on this length. At 50 ticks a second the opening takes
    // 7.7 s and each pass 23.04 s, so two passes and the seam end near 54.3 s, inside the 58
    // rendered.
    ASSERT_GE(wav.size(), loopStart + tune.loop.size() + seam);
    EXPECT_TRUE(std::equal(tune.opening.begin(), tune.opening.end(), wav.begin()));
    EXPECT_TRUE(std::equal(tune.loop.begin(), tune.loop.end(),
                           wav.begin() + static_cast<std::ptrdiff_t>(loopStart)));
    // Each file lasts its ticks (the opening also the frames before the first tick), as the
    // chip's timer has them: 50 Hz to within 0.01 %.
    const auto frames = [](const std::vector<std::int16_t>& samples) {
        return static_cast<double>(samples.size() / 2);
    };
    const double tickFrames = kOutputRateHz / 50.0;
    const double openingTicks = loop.loopStartTick + 1;
    // The tolerance is a tenth of a frame for each tick: 385 ticks may be off by 38.5 frames, the
    // loop's 1152 by 115.2.
    EXPECT_NEAR(frames(tune.opening), openingTicks * tickFrames, openingTicks * 0.1);
    EXPECT_NEAR(frames(tune.loop), loop.loopTicks * tickFrames, loop.loopTicks * 0.1);
    // Played again, the loop goes on as the tune does: its start sounds as the third pass's,
    // closer than the first pass's start does, which follows the opening rather than the loop.
    const auto thirdPass = std::span(wav).subspan(loopStart + tune.loop.size(), seam);
    // Encoding plays no part yet: this compares rendered samples, so a poor result here points at
    // where the loop was cut and not at the codec.
    const double secondPassSeam = correlation(std::span(tune.loop).first(seam), thirdPass);
    const double firstPassSeam =
        correlation(std::span(wav).subspan(loopStart - tune.loop.size(), seam), thirdPass);
    std::cout << "the loop's start against the third pass's: " << secondPassSeam
              << " (the first pass's: " << firstPassSeam << ")\n";
    EXPECT_GT(secondPassSeam, 0.97);
    EXPECT_GT(secondPassSeam, firstPassSeam);

    const EncodedTune encoded = encodeTune(tune);
    // Holds references only; encoded and tune outlive the loop that uses them.
    struct Encoded {
        const char* name;
        const std::vector<std::uint8_t>& file;
        const std::vector<std::int16_t>& samples;
    };
    for (const Encoded& piece : {Encoded{"opening", encoded.opening, tune.opening},
                                 Encoded{"loop", encoded.loop, tune.loop}}) {
        SCOPED_TRACE(piece.name);
        const std::optional<testing::DecodedSound> sound = decodeOpus(piece.file);
        ASSERT_TRUE(sound);
        EXPECT_EQ(sound->rateHz, kOutputRateHz);
        // Opus works in fixed-size packets, so an exact length shows that the padding at both ends
        // is trimmed. Left in, it would be a gap each time the loop comes round.
        EXPECT_EQ(sound->samples.size(), piece.samples.size()) << "frames, exactly";
        const double seconds = static_cast<double>(piece.samples.size()) / 2 / kOutputRateHz;
        // Bits a second over 8 give bytes a second; the 5 % on top leaves room for the Ogg
        // container and for a varying rate.
        EXPECT_LT(piece.file.size(), 1.05 * kTuneBitRateBitsPerSecond / 8 * seconds);
        const double distance = octaveBandDistanceDb(piece.samples, sound->samples);
        const double similar = correlation(piece.samples, sound->samples);
        std::cout << piece.name << ": " << piece.file.size() << " bytes, octave bands within "
                  << distance << " dB, correlation " << similar << "\n";
        // The two limits cover for each other: band levels say nothing of the waveform, and
        // correlation says nothing of overall loudness.
        EXPECT_LT(distance, 0.8);
        EXPECT_GT(similar, 0.95);
    }
}

TEST(DoorSynctermMusic, EveryStringTheDoorSendsIsAsDocumented) {
    const std::vector<std::uint8_t> contents = {'O', 'g', 'g', 'S', 0, 1, 2, 0xFF, 0xFE};
    const std::string sent = cacheListQuery(kIntroFileName) + cacheStore(kLoopFileName, contents) +
                             audioFullVolume(kMusicChannel) + audioLoad(kLoopSlot, kLoopFileName) +
                             audioQueue(kMusicChannel, kIntroSlot, false) +
                             audioQueue(kMusicChannel, kLoopSlot, true) +
                             audioFadeOut(kMusicChannel, kFadeOutMilliseconds);
    const std::vector<std::string> strings = synctermStrings(sent);
    ASSERT_EQ(strings.size(), 7u);
    for (const std::string& body : strings) {
        EXPECT_EQ(checkSynctermString(body), "") << body.substr(0, 80);
    }
    EXPECT_EQ(strings[0], "SyncTERM:C;L;tav0lin-intro.opus");
    EXPECT_EQ(strings[1], "SyncTERM:C;S;tav0lin-loop.opus;T2dnUwABAv/+");
    EXPECT_EQ(strings[3], "SyncTERM:A;Load;S=1;tav0lin-loop.opus");
    EXPECT_EQ(strings[5], "SyncTERM:A;Queue;C=2;S=1;L");
    // Whole, as APC strings: ESC _ ... ESC backslash.
    EXPECT_EQ(audioFullVolume(kMusicChannel), "\x1b_SyncTERM:A;Volume;C=2;V=100\x1b\\");
    EXPECT_EQ(audioFadeOut(kMusicChannel, kFadeOutMilliseconds),
              "\x1b_SyncTERM:A;Flush;C=2;O=250\x1b\\");
    // The parser itself refuses what the documentation does not allow.
    const char* wrong[] = {
        "SyncTERM:A;Queue;C=1;S=0",      // channels 0 and 1 are the terminal's
        "SyncTERM:A;Queue;C=2",          // no slot
        "SyncTERM:A;Load;S=256;x.opus",  // slots are 0..255
        "SyncTERM:A;Flush;C=2;O=1p",     // periods only for Synth
        "SyncTERM:A;Volume;C=2;V=101",   // 0..100 percent
        "SyncTERM:C;S;name;abc",         // not base64
        "SyncTERM:C;S;a/../b;QUJD",      // out of the cache
        "SyncTERM:A;Queue;C=2;S=0;Q=1",  // no such key
    };
    for (const char* body : wrong) {
        EXPECT_NE(checkSynctermString(body), "") << body;
    }
}

TEST(DoorSynctermMusic, ListingsGiveEachFileItsSum) {
    const std::string sum = "595f44fec1e92a71d3e9e77456ba80d1";
    struct Case {
        std::string body;
        std::optional<std::string> intro;
    };
    const Case cases[] = {
        {"SyncTERM:C;L\n", std::nullopt},
        {"SyncTERM:C;L\ntav0lin-intro.opus\t" + sum + "\n", sum},
        {"SyncTERM:C;L\ncoolfont.fnt\t" + sum + "\ntav0lin-intro.opus\t" + sum + "\n", sum},
        // A file the terminal could not read is listed without a sum.
        {"SyncTERM:C;L\ntav0lin-intro.opus\t\n", std::nullopt},
        {"SyncTERM:C;L\ntav0lin-intro.opus\tnot-a-sum\n", std::nullopt},
        {"SyncTERM:C;L\ntav0lin-intro.opus.old\t" + sum + "\n", std::nullopt},
        {"SyncTERM:VER;SyncTERM 1.10a", std::nullopt},
    };
    for (const Case& c : cases) {
        TerminalInput input;
        // The reply arrives as a terminal sends it, between ESC _ and ESC \, and TerminalInput
        // strips that frame before the listing sees the body.
        input.feed("\x1b_" + c.body + "\x1b\\", SteadyTime{});
        CacheListing listing;
        const auto reply = input.takeReply();
        ASSERT_TRUE(reply);
        listing.take(*reply);
        // An empty listing still counts as an answer, which tells a terminal with nothing cached
        // from one that has not replied. The version reply is handed out too but leaves the count
        // at 0.
        EXPECT_EQ(listing.answers(), c.body.starts_with("SyncTERM:C;L\n") ? 1u : 0u);
        const auto found = listing.checksumOf(kIntroFileName);
        // Turned into strings so that a mismatch prints readable digits; the name has to match in
        // full, so "tav0lin-intro.opus.old" gives no sum.
        EXPECT_EQ(found ? std::optional<std::string>(std::string(found->begin(), found->end()))
                        : std::nullopt,
                  c.intro)
            << c.body;
    }
    const auto hex = [](const Md5Hex& digits) { return std::string(digits.begin(), digits.end()); };
    // The well-known MD5 sums of empty input and of "abc".
    EXPECT_EQ(hex(md5Hex({})), "d41d8cd98f00b204e9800998ecf8427e");
    const std::string abc = "abc";
    EXPECT_EQ(hex(md5Hex(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), 3))),
              "900150983cd24fb0d6963f7d28e17f72");
}

class DoorTuneCacheTest : public ::testing::Test {
  protected:
    void SetUp() override { scratch_ = freshScratchFolder("door-tune-cache"); }
    void TearDown() override { fs::remove_all(scratch_); }
    static std::vector<fs::path> filesIn(const fs::path& folder) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder)) {
            files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    static std::vector<std::uint8_t> readBytes(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void writeBytes(const fs::path& file, std::span<const std::uint8_t> bytes) {
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    fs::path scratch_;
};

TEST_F(DoorTuneCacheTest, PackedTunesComeBackWholeAndAnythingElseIsRefused) {
    const EncodedTune tune{{'O', 'g', 'g', 'S', 1}, {'O', 'g', 'g', 'S', 2, 3}};
    const std::vector<std::uint8_t> packed = packTune(tune);
    EXPECT_EQ(unpackTune(packed), tune);
    const EncodedTune loopOnly{{}, {'O', 'g', 'g', 'S'}};
    EXPECT_EQ(unpackTune(packTune(loopOnly)), loopOnly);

    std::vector<std::uint8_t> badMagic = packed;
    badMagic[0] = 'X';
    std::vector<std::uint8_t> longer = packed;
    longer.push_back(0);
    std::vector<std::uint8_t> notOgg = packTune({{'O', 'g', 'g', 'X'}, {'O', 'g', 'g', 'S'}});
    // One byte of a file's data changed: its page headers still look right, its sum does not.
    std::vector<std::uint8_t> flipped = packed;
    flipped.back() ^= 0x10;
    const std::vector<std::uint8_t> broken[] = {
        {},
        std::vector<std::uint8_t>(packed.begin(), packed.end() - 1),
        longer,
        badMagic,
        notOgg,
        flipped,
        std::vector<std::uint8_t>(packed.begin(), packed.begin() + 12),
    };
    for (const auto& bytes : broken) {
        EXPECT_FALSE(unpackTune(bytes)) << bytes.size() << " bytes";
    }
}

TEST_F(DoorTuneCacheTest, MakesAPrivateFolderOnceAndReusesItsFile) {
    const std::vector<std::uint8_t> module = tinyModule("0 1 >1");
    const fs::path folder = scratch_ / "cache" / "tav0lin";
    const TuneOutcome made = BoardTuneCache(folder).encodedTune(module);
    ASSERT_TRUE(made.tune);
    EXPECT_EQ(made.notes, std::vector<std::string>{});
    EXPECT_FALSE(made.tune->opening.empty());
    for (const fs::path& made_folder : {scratch_ / "cache", folder}) {
        EXPECT_EQ(fs::status(made_folder).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    const fs::path file = folder / tuneFileName(module);
    EXPECT_EQ(filesIn(folder), std::vector<fs::path>{file});
    EXPECT_EQ(unpackTune(readBytes(file)), made.tune);

    // What the file holds is what the next door plays, unrendered.
    const EncodedTune kept{{'O', 'g', 'g', 'S', 7}, {'O', 'g', 'g', 'S', 8}};
    writeBytes(file, packTune(kept));
    const TuneOutcome fromFile = BoardTuneCache(folder).encodedTune(module);
    EXPECT_EQ(fromFile.tune, kept);
    EXPECT_EQ(fromFile.notes, std::vector<std::string>{});
    // A file that is no tune of this form is made again, without a word.
    std::ofstream(file, std::ios::trunc) << "garbage";
    const TuneOutcome remade = BoardTuneCache(folder).encodedTune(module);
    EXPECT_EQ(remade.tune, made.tune);
    EXPECT_EQ(remade.notes, std::vector<std::string>{});
    EXPECT_EQ(unpackTune(readBytes(file)), made.tune);
    // Another tune is another file.
    const std::vector<std::uint8_t> other = tinyModule("0 >0");
    ASSERT_NE(tuneFileName(other), tuneFileName(module));
    const TuneOutcome otherTune = BoardTuneCache(folder).encodedTune(other);
    ASSERT_TRUE(otherTune.tune);
    EXPECT_TRUE(otherTune.tune->opening.empty()) << "it loops from its first line";
    EXPECT_EQ(filesIn(folder).size(), 2u);
}

// Whatever is planted where the kept tune should be, the door neither stops, nor waits, nor
// reads past the bound: the tune is made again and put in place of what was there, and the
// sysop is told.
TEST_F(DoorTuneCacheTest, PlantedEntriesAreMadeAgainNeverTrusted) {
    const std::vector<std::uint8_t> module = tinyModule("0 >0");
    const fs::path folder = scratch_ / "tav0lin";
    const fs::path file = folder / tuneFileName(module);
    const std::optional<EncodedTune> good = BoardTuneCache(folder).encodedTune(module).tune;
    ASSERT_TRUE(good);
    const std::vector<std::uint8_t> goodBytes = readBytes(file);
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::string note;
        // Whether the good file can then take its place.
        bool replaced = true;
    };
    const std::string name = file.string();
    const Case cases[] = {
        {"a byte of the Ogg data flipped",
         [&] {
             std::vector<std::uint8_t> bytes = goodBytes;
             bytes[bytes.size() / 2] ^= 0x01;
             writeBytes(file, bytes);
         },
         name + " is damaged: the tune is made again"},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); },
         name + " is a symbolic link: the tune is made again"},
        {"a link to a good file",
         [&] {
             writeBytes(scratch_ / "elsewhere", goodBytes);
             fs::create_symlink(scratch_ / "elsewhere", file);
         },
         name + " is a symbolic link: the tune is made again"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         name + " is not a regular file: the tune is made again"},
        {"a file over the bound",
         [&] {
             writeBytes(file, goodBytes);
             fs::resize_file(file, kMaxKeptTuneBytes + 1);
         },
         name + " is larger than " + std::to_string(kMaxKeptTuneBytes) +
             " bytes: the tune is made again"},
        {"a directory", [&] { fs::create_directories(file / "inside"); },
         name + " is not a regular file: the tune is made again", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file);
        c.plant();
        const auto started = SteadyClock::now();
        const TuneOutcome outcome = BoardTuneCache(folder).encodedTune(module);
        EXPECT_LT(SteadyClock::now() - started, std::chrono::seconds{10});
        EXPECT_EQ(outcome.tune, good);
        ASSERT_FALSE(outcome.notes.empty());
        EXPECT_EQ(outcome.notes[0], c.note);
        if (c.replaced) {
            EXPECT_EQ(outcome.notes.size(), 1u);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
            EXPECT_EQ(readBytes(file), goodBytes);
        } else {
            ASSERT_EQ(outcome.notes.size(), 2u);
            EXPECT_TRUE(outcome.notes[1].starts_with("cannot keep the tune: cannot rename "))
                << outcome.notes[1];
        }
    }
    // No temporary is left behind by any of them; the last, which could not be kept, leaves
    // its lock marked so, for the doors to come.
    const fs::path lockFile = folder / ("." + tuneFileName(module) + ".lock");
    std::vector<fs::path> left{file, lockFile};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(filesIn(folder), left);
}

TEST_F(DoorTuneCacheTest, DoorsStartedAtOnceMakeTheTuneOnceAndLeaveOneWholeFile) {
    const std::vector<std::uint8_t> module = tinyModule("0 1 2 >1");
    const fs::path folder = scratch_ / "tav0lin";
    fs::create_directories(folder);
    testing::TunesMadeIn tunesMade(folder);
    ASSERT_TRUE(tunesMade.watching());
    // Doors are processes of their own, started together.
    constexpr int kDoors = 4;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> doors;
    for (int door = 0; door < kDoors; ++door) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            char ready = 0;
            ::close(go[1]);
            const bool started = ::read(go[0], &ready, 1) == 0;
            const TuneOutcome made =
                BoardTuneCache(folder, {.node = static_cast<std::uint32_t>(door + 1)})
                    .encodedTune(module);
            ::_exit(started && made.tune && made.notes.empty() ? 0 : 1);
        }
        doors.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (const pid_t pid : doors) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(tunesMade.count(), 1u) << "one door made the tune, the others read it";
    // No temporary and no lock is left behind, and the file in place is whole.
    const fs::path file = folder / tuneFileName(module);
    EXPECT_EQ(filesIn(folder), std::vector<fs::path>{file});
    EXPECT_EQ(unpackTune(readBytes(file)), encodeTune(renderTune(module)));
}

// A door that finds another making the tune waits for its file rather than making it too, and
// goes on without music once the wait is over rather than keep its caller waiting.
TEST_F(DoorTuneCacheTest, ADoorWaitsForTheOneMakingTheTuneAndNotForever) {
    using namespace std::chrono_literals;
    const std::vector<std::uint8_t> module = tinyModule("0 >0");
    const fs::path folder = scratch_ / "tav0lin";
    fs::create_directories(folder);
    const fs::path file = folder / tuneFileName(module);
    const fs::path lockFile = folder / ("." + tuneFileName(module) + ".lock");
    // Another door's lock, as it holds it while it renders.
    const auto holdLock = [&](const std::string& holder) {
        const int descriptor = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(descriptor, 0);
        EXPECT_EQ(::flock(descriptor, LOCK_EX), 0);
        EXPECT_EQ(::write(descriptor, holder.data(), holder.size()),
                  static_cast<ssize_t>(holder.size()));
        return descriptor;
    };

    // It keeps its file after a while and lets go: the waiting door plays that file, unmade.
    const EncodedTune kept{{'O', 'g', 'g', 'S', 7}, {'O', 'g', 'g', 'S', 8}};
    const int maker = holdLock("node 3, pid 77");
    std::thread other([&] {
        std::this_thread::sleep_for(300ms);
        writeBytes(file, packTune(kept));
        ::unlink(lockFile.c_str());
        ::close(maker);
    });
    auto started = SteadyClock::now();
    const TuneOutcome waited = BoardTuneCache(folder, {.node = 4}).encodedTune(module);
    const auto tookToRead = SteadyClock::now() - started;
    other.join();
    EXPECT_EQ(waited.tune, kept);
    EXPECT_EQ(waited.notes, std::vector<std::string>{});
    EXPECT_GE(tookToRead, 300ms);
    EXPECT_EQ(filesIn(folder), std::vector<fs::path>{file});

    // It never finishes: the door waits as long as it was told, then goes on without music and
    // says whom it waited for. A lock file's text beyond a node and a process is not repeated.
    fs::remove(file);
    const int stuck = holdLock("node 12, pid 4321\x1b[2J");
    started = SteadyClock::now();
    const TuneOutcome given =
        BoardTuneCache(folder, {.node = 5, .wait = 400ms}).encodedTune(module);
    const auto tookToGiveUp = SteadyClock::now() - started;
    EXPECT_FALSE(given.tune);
    EXPECT_EQ(given.notes, std::vector<std::string>{"waited 0.4 s for node 12, pid 4321 to make "
                                                    "the tune: no music for this call"});
    EXPECT_GE(tookToGiveUp, 400ms);
    EXPECT_LT(tookToGiveUp, 5s);
    // Its lock is the other door's, left as it was.
    EXPECT_EQ(filesIn(folder), std::vector<fs::path>{lockFile});
    ::close(stuck);

    // A door that dies holding the lock lets go of it with its process: the next door makes the
    // tune at once and clears the lock's file away.
    const TuneOutcome after = BoardTuneCache(folder, {.node = 6, .wait = 60s}).encodedTune(module);
    EXPECT_TRUE(after.tune);
    EXPECT_EQ(after.notes, std::vector<std::string>{});
    EXPECT_EQ(filesIn(folder), std::vector<fs::path>{file});
}

// The door making the tune cannot keep it (a folder planted where it goes, or a full disk): it
// says so in its lock, and the doors waiting go on at once, each making the tune for its own
// call, rather than take the lock in turn and fail in turn (30 callers' first frames came a
// second apart, the last past the wait's bound). A door that keeps it at last clears the mark.
TEST_F(DoorTuneCacheTest, DoorsWaitingForOneThatCannotKeepTheTuneGoOnAtOnce) {
    using namespace std::chrono_literals;
    const std::vector<std::uint8_t> module = tinyModule("0 1 >1");
    const fs::path folder = scratch_ / "tav0lin";
    const fs::path file = folder / tuneFileName(module);
    const fs::path lockFile = folder / ("." + tuneFileName(module) + ".lock");
    fs::create_directories(file / "planted");
    const std::string unkept = "cannot keep the tune: cannot rename ";

    // Another door holds the lock while it makes the tune, then fails to keep it.
    const int maker = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(maker, LOCK_EX), 0);
    const std::string making = "node 3, pid 77\nmaking\n";
    ASSERT_EQ(::write(maker, making.data(), making.size()), static_cast<ssize_t>(making.size()));
    std::thread other([&] {
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(::pwrite(maker, "failed", 6, 15), 6);
        ::close(maker);
    });
    const auto started = SteadyClock::now();
    const TuneOutcome waited = BoardTuneCache(folder, {.node = 4, .wait = 60s}).encodedTune(module);
    const auto took = SteadyClock::now() - started;
    other.join();
    EXPECT_TRUE(waited.tune);
    ASSERT_EQ(waited.notes.size(), 3u);
    EXPECT_EQ(waited.notes[0], file.string() + " is not a regular file: the tune is made again");
    EXPECT_EQ(waited.notes[1],
              "node 3, pid 77 could not keep the tune: it is made for this call alone");
    EXPECT_TRUE(waited.notes[2].starts_with(unkept)) << waited.notes[2];
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 10s) << "not the wait's 60 s";

    // Doors started at once, their first holder failing for real: none waits behind another.
    fs::remove(lockFile);
    constexpr int kDoors = 6;
    int go[2];
    int told[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(told), 0);
    std::vector<pid_t> doors;
    for (int door = 0; door < kDoors; ++door) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            char ready = 0;
            ::close(go[1]);
            const bool began = ::read(go[0], &ready, 1) == 0;
            const TuneOutcome made =
                BoardTuneCache(folder, {.node = static_cast<std::uint32_t>(door + 1), .wait = 60s})
                    .encodedTune(module);
            const bool toldSo = std::any_of(made.notes.begin(), made.notes.end(), [](auto& note) {
                return note.ends_with("could not keep the tune: it is made for this call alone");
            });
            const char said = toldSo ? 'y' : 'n';
            static_cast<void>(::write(told[1], &said, 1));
            ::_exit(began && made.tune ? 0 : 1);
        }
        doors.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    ::close(told[1]);
    for (const pid_t pid : doors) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string answers(kDoors + 1, '\0');
    answers.resize(static_cast<std::size_t>(
        std::max<ssize_t>(0, ::read(told[0], answers.data(), answers.size()))));
    ::close(told[0]);
    EXPECT_EQ(answers.size(), static_cast<std::size_t>(kDoors));
    EXPECT_GE(std::count(answers.begin(), answers.end(), 'y'), kDoors - 1)
        << "every door but the first learnt that it could not be kept: " << answers;

    // The folder gone, the next door keeps the tune and takes the mark away.
    fs::remove_all(file);
    const TuneOutcome kept = BoardTuneCache(folder).encodedTune(module);
    EXPECT_TRUE(kept.tune);
    EXPECT_EQ(kept.notes.size(), 1u);
    EXPECT_EQ(filesIn(folder), std::vector<fs::path>{file});
}

// Something planted where the lock goes costs only the lock: the tune is made and kept, and the
// sysop is told.
TEST_F(DoorTuneCacheTest, APlantedLockIsNotUsedAndTheTuneIsStillMade) {
    const std::vector<std::uint8_t> module = tinyModule("0 >0");
    const fs::path folder = scratch_ / "tav0lin";
    fs::create_directories(folder);
    const fs::path file = folder / tuneFileName(module);
    const fs::path lockFile = folder / ("." + tuneFileName(module) + ".lock");
    const std::string name = lockFile.string();
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::string note;
    };
    const Case cases[] = {
        {"a link", [&] { fs::create_symlink(scratch_ / "elsewhere", lockFile); },
         name + " is a symbolic link: the tune is made without the lock"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lockFile.c_str(), 0600), 0); },
         name + " is not a regular file: the tune is made without the lock"},
        {"a directory", [&] { fs::create_directories(lockFile / "inside"); },
         name + " is not a regular file: the tune is made without the lock"},
        {"a hard link to a file of the board's",
         [&] {
             std::ofstream(scratch_ / "precious.txt") << "keep me";
             fs::create_hard_link(scratch_ / "precious.txt", lockFile);
         },
         name + " has other links: the tune is made without the lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file);
        fs::remove_all(lockFile);
        fs::remove(scratch_ / "precious.txt");
        c.plant();
        const TuneOutcome outcome = BoardTuneCache(folder).encodedTune(module);
        EXPECT_TRUE(outcome.tune);
        EXPECT_EQ(outcome.notes, std::vector<std::string>{c.note});
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_FALSE(fs::exists(scratch_ / "elsewhere"));
    }
    // The linked file is neither truncated nor written, nor its name at the lock removed.
    EXPECT_EQ(testing_tools::readFile(scratch_ / "precious.txt"), "keep me");
    EXPECT_TRUE(fs::exists(lockFile));
}

TEST_F(DoorTuneCacheTest, AFolderThatCannotBeMadeCostsOnlyTheKeeping) {
    const std::vector<std::uint8_t> module = tinyModule("0 >0");
    std::ofstream(scratch_ / "file") << "in the way";
    const fs::path folder = scratch_ / "file" / "tav0lin";
    const TuneOutcome unkept = BoardTuneCache(folder).encodedTune(module);
    EXPECT_TRUE(unkept.tune);
    EXPECT_EQ(unkept.notes, std::vector<std::string>{"cannot keep the tune: cannot make " +
                                                     folder.string() + ": Not a directory"});
    EXPECT_EQ(filesIn(scratch_).size(), 1u);

    // Without a folder at all the tune is still made, and that is said once.
    const TuneOutcome unfiled = BoardTuneCache(std::nullopt).encodedTune(module);
    EXPECT_TRUE(unfiled.tune);
    EXPECT_EQ(unfiled.notes,
              std::vector<std::string>{"no cache folder (neither XDG_CACHE_HOME nor HOME is set): "
                                       "the tune is made anew for every caller"});
}

TEST(DoorTuneCacheFolder, FollowsXdgThenHome) {
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<fs::path> folder;
    };
    const Case cases[] = {
        {"/srv/cache", "/home/bbs", fs::path("/srv/cache/tav0lin")},
        {nullptr, "/home/bbs", fs::path("/home/bbs/.cache/tav0lin")},
        // XDG: a relative path is to be ignored.
        {"relative", "/home/bbs", fs::path("/home/bbs/.cache/tav0lin")},
        {"", "/home/bbs", fs::path("/home/bbs/.cache/tav0lin")},
        {nullptr, nullptr, std::nullopt},
    };
    const char* savedXdg = std::getenv("XDG_CACHE_HOME");
    const char* savedHome = std::getenv("HOME");
    // Copied before anything is set, since setenv may invalidate what getenv returned. The
    // optional keeps an unset variable apart from an empty one, so each goes back as it was.
    const std::optional<std::string> xdgBefore =
        savedXdg ? std::optional<std::string>(savedXdg) : std::nullopt;
    const std::optional<std::string> homeBefore =
        savedHome ? std::optional<std::string>(savedHome) : std::nullopt;
    const auto set = [](const char* name, const char* value) {
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    };
    for (const Case& c : cases) {
        set("XDG_CACHE_HOME", c.xdg);
        set("HOME", c.home);
        // EXPECT and not ASSERT: leaving early would skip the restoring below and pass the changed
        // environment on to later tests.
        EXPECT_EQ(boardCacheFolder(), c.folder) << (c.xdg ? c.xdg : "(unset)");
    }
    set("XDG_CACHE_HOME", xdgBefore ? xdgBefore->c_str() : nullptr);
    set("HOME", homeBefore ? homeBefore->c_str() : nullptr);
}

}  // namespace
}  // namespace tav0lin::door
