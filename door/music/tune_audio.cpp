#include "door/music/tune_audio.h"

#include <opusenc.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "machine/music_machine.h"
#include "music/module_check.h"
#include "music/music_player.h"

namespace tav0lin::door {

namespace {

// The Ogg stream's serial number, fixed rather than random: "tav0".
constexpr int kOggSerialNumber = 0x74617630;

// A chip that hears nothing: finding the loop needs only the song's positions.
class SilentChip final : public OplBus {
  public:
    void write(OplRegister, std::uint8_t) override {}
};

int appendPage(void* user, const unsigned char* bytes, opus_int32 size) {
    auto& out = *static_cast<std::vector<std::uint8_t>*>(user);
    out.insert(out.end(), bytes, bytes + size);
    return 0;
}

int closeNothing(void*) {
    return 0;
}

struct EncoderDeleter {
    void operator()(OggOpusEnc* encoder) const { ope_encoder_destroy(encoder); }
};
struct CommentsDeleter {
    void operator()(OggOpusComments* comments) const { ope_comments_destroy(comments); }
};

}  // namespace

TuneLoop findTuneLoop(std::span<const std::uint8_t> module) {
    if (const auto refusal = checkModule(module)) {
        throw TuneError("the player refuses the tune: " + *refusal);
    }
    SilentChip chip;
    MusicPlayer player(chip);
    if (!player.playerInit(module)) {
        throw TuneError("the player refuses the tune");
    }
    // A line plays at the tick after which the position moves on. The order list has looped
    // when the next line is one that played before; the loop lasts until it plays again.
    SongPosition next = *player.position();
    std::optional<std::pair<SongPosition, std::uint32_t>> loopLine;
    std::vector<std::pair<SongPosition, std::uint32_t>> firstPlayed;
    for (std::uint32_t tick = 0; tick < kMaxTuneTicks; ++tick) {
        player.playerTick();
        const SongPosition after = *player.position();
        if (after == next) {
            continue;
        }
        if (loopLine && next == loopLine->first) {
            return {loopLine->second, tick - loopLine->second};
        }
        firstPlayed.emplace_back(next, tick);
        if (!loopLine) {
            const auto played =
                std::find_if(firstPlayed.begin(), firstPlayed.end(),
                             [&after](const auto& line) { return line.first == after; });
            if (played != firstPlayed.end()) {
                loopLine = *played;
            }
        }
        next = after;
    }
    throw TuneError("the tune does not loop within " + std::to_string(kMaxTuneTicks / 50) +
                    " seconds");
}

RenderedTune renderTune(std::span<const std::uint8_t> module) {
    const TuneLoop loop = findTuneLoop(module);
    NoInterruptMask mask;
    MusicMachine machine(mask);
    if (!machine.startMusic(module)) {
        throw TuneError("the player refuses the tune");
    }
    // Interrupt by interrupt, so that each tick's first frame is known exactly.
    const std::uint32_t loopSecondPass = loop.loopStartTick + loop.loopTicks;
    const std::uint32_t loopThirdPass = loopSecondPass + loop.loopTicks;
    std::vector<std::int16_t> samples;
    std::uint64_t frames = 0;
    std::optional<std::uint64_t> openingEnd;
    std::optional<std::uint64_t> loopStart;
    for (;;) {
        // Each step ends at an interrupt: the ticks played so far began at or before `frames`.
        const std::uint32_t played = machine.clock().ticksPlayed();
        if (!openingEnd && played > loop.loopStartTick) {
            openingEnd = frames;
        }
        if (!loopStart && played > loopSecondPass) {
            loopStart = frames;
        }
        if (played > loopThirdPass) {
            break;
        }
        const std::uint32_t step = machine.timer().framesToNextInterrupt();
        const std::size_t at = samples.size();
        samples.resize(at + std::size_t{step} * kOutputChannels);
        machine.render(std::span(samples).subspan(at));
        frames += step;
    }
    RenderedTune tune;
    const auto sampleAt = [&samples](std::uint64_t frame) {
        return samples.begin() + static_cast<std::ptrdiff_t>(frame * kOutputChannels);
    };
    // A loop from the first line has no opening but the silence before the first tick.
    if (loop.loopStartTick > 0) {
        tune.opening.assign(samples.begin(), sampleAt(*openingEnd));
    }
    tune.loop.assign(sampleAt(*loopStart), samples.end());
    tune.loopStartFrame = *loopStart;
    return tune;
}

std::vector<std::uint8_t> encodeOpus(std::span<const std::int16_t> stereo) {
    std::vector<std::uint8_t> out;
    const std::unique_ptr<OggOpusComments, CommentsDeleter> comments(ope_comments_create());
    if (!comments) {
        throw TuneError("cannot encode the tune: out of memory");
    }
    OpusEncCallbacks callbacks{appendPage, closeNothing};
    int error = OPE_OK;
    const std::unique_ptr<OggOpusEnc, EncoderDeleter> encoder(ope_encoder_create_callbacks(
        &callbacks, &out, comments.get(), static_cast<opus_int32>(kOutputRateHz), kOutputChannels,
        0, &error));
    const auto check = [](int result) {
        if (result != OPE_OK) {
            throw TuneError(std::string("cannot encode the tune: ") + ope_strerror(result));
        }
    };
    check(error);
    check(ope_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(kTuneBitRateBitsPerSecond)));
    check(ope_encoder_ctl(encoder.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC)));
    // The same tune makes the same bytes, so a board that renders it again (its cache cleared)
    // still matches the sum the callers' terminals list.
    check(ope_encoder_ctl(encoder.get(), OPE_SET_SERIALNO(kOggSerialNumber)));
    check(ope_encoder_write(encoder.get(), stereo.data(),
                            static_cast<int>(stereo.size() / kOutputChannels)));
    check(ope_encoder_drain(encoder.get()));
    return out;
}

EncodedTune encodeTune(const RenderedTune& tune) {
    EncodedTune encoded;
    if (!tune.opening.empty()) {
        encoded.opening = encodeOpus(tune.opening);
    }
    encoded.loop = encodeOpus(tune.loop);
    return encoded;
}

}  // namespace tav0lin::door
