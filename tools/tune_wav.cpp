/*
 * Renders a module through MusicMachine as a 16-bit PCM WAV stream and hands it to a sink piece by
 * piece. The header goes out first with its final sizes, computed from the seconds, so nothing is
 * patched afterwards and the sink may feed a pipe. writeTuneWav supplies a sink that writes to an
 * OutputFile and turns a rendering failure into that file's WriteError.
 */
#include "tools/tune_wav.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "console/stop_signals.h"
#include "machine/music_machine.h"

namespace tav0lin {

namespace {

constexpr std::uint32_t kBytesPerSample = 2;
constexpr std::uint32_t kBitsPerSample = 16;
// 12 bytes up to WAVE, 24 of the format chunk and 8 that open the data chunk.
constexpr std::uint32_t kRiffHeaderBytes = 44;
// A RIFF size field holds 32 bits.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - kRiffHeaderBytes;
constexpr std::uint32_t kRenderBlockFrames = 4096;

void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::vector<std::uint8_t> wavHeader(std::uint32_t dataBytes) {
    std::vector<std::uint8_t> header;
    const auto tag = [&header](const char(&name)[5]) {
        header.insert(header.end(), name, name + 4);
    };
    tag("RIFF");
    // The size counts what follows this field, so 8 of the 44 bytes drop out: 1000 data bytes give
    // 1036.
    put32(header, kRiffHeaderBytes - 8 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    put32(header, 16);
    put16(header, 1);  // PCM
    put16(header, kOutputChannels);
    put32(header, kOutputRateHz);
    put32(header, kOutputRateHz * kOutputChannels * kBytesPerSample);
    put16(header, kOutputChannels * kBytesPerSample);
    put16(header, kBitsPerSample);
    tag("data");
    put32(header, dataBytes);
    return header;
}

}  // namespace

void renderTuneWav(std::span<const std::uint8_t> module, unsigned seconds,
                   std::uint32_t volumePercent, const WavBytesSink& sink) {
    // This keeps the cast of the data size to 32 bits below lossless, provided the caller keeps
    // seconds within kMaxWavSeconds.
    static_assert(std::uint64_t{kMaxWavSeconds} * kOutputRateHz * kOutputChannels *
                      kBytesPerSample <=
                  kMaxDataBytes);
    const std::uint64_t frames = std::uint64_t{seconds} * kOutputRateHz;
    NoInterruptMask mask;
    MusicMachine machine(mask, kOutputRateHz, volumePercent);
    // Decided before the sink gets anything, so a rejected module produces no output.
    if (!machine.startMusic(module)) {
        throw std::runtime_error("the player rejected the module");
    }
    sink(wavHeader(static_cast<std::uint32_t>(frames * kOutputChannels * kBytesPerSample)));

    std::array<std::int16_t, kRenderBlockFrames * kOutputChannels> block{};
    std::array<std::uint8_t, block.size() * kBytesPerSample> bytes{};
    for (std::uint64_t done = 0; done < frames;) {
        // The last block is cut to fit: 10000 frames go as 4096, 4096 and 1808.
        const auto count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kRenderBlockFrames, frames - done));
        const std::span<std::int16_t> samples(block.data(), count * kOutputChannels);
        machine.render(samples);
        // WAV samples go low byte first whatever the host's order: -2 is 0xFFFE and leaves as FE
        // FF.
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto value = static_cast<std::uint16_t>(samples[i]);
            bytes[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
        }
        sink(std::span(bytes.data(), samples.size() * kBytesPerSample));
        done += count;
    }
}

void writeTuneWav(const OutputFile& file, std::span<const std::uint8_t> module, unsigned seconds,
                  std::uint32_t volumePercent) {
    try {
        renderTuneWav(module, seconds, volumePercent, [&file](std::span<const std::uint8_t> bytes) {
            StopSignals::stopIfReceived();
            file.write(bytes);
        });
    } catch (const WriteError&) {
        // WriteError is a runtime_error too and already names the path, so without this clause the
        // next one would wrap its message a second time.
        throw;
    } catch (const std::runtime_error& failure) {
        file.fail(failure.what());
    }
}

}  // namespace tav0lin
