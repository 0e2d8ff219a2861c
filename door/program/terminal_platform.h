#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "door/music/syncterm_music.h"
#include "door/music/tune_source.h"
#include "door/pictures/frame_encoder.h"
#include "door/pictures/link_choice.h"
#include "door/program/connection.h"
#include "door/protocol/caller_events.h"
#include "door/protocol/frame_flow.h"
#include "machine/pc_keyboard.h"
#include "machine/platform.h"

namespace tav0lin::door {

// Why the door stops without its farewell.
enum class CallerGone : std::uint8_t {
    kStillThere,
    kCarrierLost,  // end of input, a closed connection, SIGHUP
    kNoAnswer,     // frames went unacknowledged for the answer timeout
    kLinkFailed,   // a write failed for another reason
};

// The key a terminal's byte stands for, as the PC keyboard would have sent it; none for bytes no
// key of a US keyboard gives.
struct PcKey {
    std::uint8_t scanCode = 0;
    Keystroke keystroke = 0;
};
std::optional<PcKey> pcKeyForByte(std::uint8_t byte);

struct TerminalPlatformSettings {
    // The run ends as an Esc press would at this time: a caller who does not know the key is not
    // kept past it.
    std::optional<SteadyTime> deadline;
    std::chrono::milliseconds answerTimeout = kAnswerTimeout;
    // The tune's files for a terminal that plays them (SyncTERM with libsndfile and Ogg Opus);
    // none for any other, which hears nothing.
    TuneSource* tunes = nullptr;
    // Where the tune's notes for the sysop go, as "tav0lin-door: NOTE" lines; nowhere when null.
    std::FILE* notes = nullptr;
};

// The picture waits this long at most for the tune's files to be stored, so that on a link that
// takes them at once the music starts with the first frame; on a slower one the picture starts
// and the rest goes between frames.
inline constexpr std::chrono::milliseconds kStoreHeadStart{2000};
// A store's next piece waits until the link holds no more than this unsent, so that frames are
// not queued behind the whole store.
inline constexpr std::size_t kLinkBacklogBytes = 64 * 1024;
// How often the door looks at a link it waits to empty (its readiness does not tell).
inline constexpr std::chrono::milliseconds kLinkLookInterval{10};

// The intro's machine in a caller's terminal: frames drawn by an encoder and paced by the
// caller's cursor reports, keys from the terminal into a PC keyboard, the farewell as text.
// Music, where the terminal plays sound files: the tune's files are stored in the terminal's
// cache unless it lists them with the same sums already, then decoded and queued, the loop
// looping, so that it starts with the first frame (later on a slow link); stopMusic fades it
// out. One loop drives all of it: every wait reads the caller, writes what is queued, feeds
// the music's exchange and watches that the caller is still there.
class TerminalPlatform final : public Platform, private TuneWait {
  public:
    TerminalPlatform(CallerConnection& connection, TerminalPlatformSettings settings);

    // Before the intro starts: the cursor hidden.
    void open();
    // How frames are drawn from now on, once the probe has found what the terminal shows; the
    // connection makes room for its largest frame. Before the intro starts.
    void useEncoder(FrameEncoder& encoder);
    // Plays the tune from `tunes` from now on, before the intro starts.
    void playTunesFrom(TuneSource& tunes) { settings_.tunes = &tunes; }
    // Keeps the link flowing until `until`, until something arrives from the caller, or until
    // the intro must end.
    void waitUntil(SteadyTime until);

    void setGraphicsMode() override;
    void setPaletteEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green,
                         std::uint8_t blue) override;
    void presentFrame(const Plane& frame) override;
    void showWords(const ShownWords& words) override {
        if (encoder_ != nullptr) {
            encoder_->showWords(words);
        }
    }
    void setTextMode() override;
    void startMusic(std::span<const std::uint8_t> module) override;
    void stopMusic() override;
    std::uint8_t latestScanCode() override { return keyboard_.latestScanCode(); }
    std::optional<Keystroke> takeKeystroke() override;
    bool shutdownRequested() override;
    std::optional<std::string> print(std::string_view text) override;

    // After the farewell: waits for a key, or `pause` at most, then reads the cursor reports
    // the terminal still owes: `owedBeforeFrames` (a probe cut short before its report came), one
    // for each frame and one more asked now, unless `terminalAnswers` is false. Answers left
    // unread would reach the BBS as keys once the door has gone.
    void settle(std::chrono::milliseconds pause, bool terminalAnswers,
                std::uint64_t owedBeforeFrames);

    CallerGone callerGone() const { return gone_; }
    const FrameFlow& flow() const { return flow_; }
    // The link's round trip as measured before the frames (the probe's).
    void knowRoundTrip(std::chrono::microseconds roundTrip) { link_.knowRoundTrip(roundTrip); }
    // The picture's form at the end and the link as last measured, for the door's exit line.
    PictureSummary pictureSummary() const;

  private:
    // While another door makes the tune: the link goes on, and an Esc, the time limit or a
    // hang-up ends the wait.
    bool pause(std::chrono::milliseconds upTo) override;
    // The loop: drives the link until `done()` holds, `until` passes or the caller is gone.
    template <typename Done>
    void pumpUntil(SteadyTime until, Done done);
    // Everything that came from the caller and the clock up to `now`.
    void takeEvents(SteadyTime now);
    // Whether the caller is still there: hung up, failed, or silent past the stall watch.
    void watchCaller(SteadyTime now);
    // The music's next bytes, as far as the link and the frames let them go; returns whether
    // they wait for the link to empty.
    bool feedMusic(SteadyTime now);
    // Before the picture: whether the next store, at the pace the last one was read, ends within
    // the stores' head start.
    bool nextStoreFits(SteadyTime now) const;
    bool silent() const { return gone_ != CallerGone::kStillThere; }
    // The intro is to end before it starts: an Esc, the deadline, a stop signal, or no caller.
    bool cutShort();

    CallerConnection& connection_;
    FrameEncoder* encoder_ = nullptr;
    TerminalPlatformSettings settings_;
    FrameFlow flow_;
    StallWatch watch_;
    LinkMeter link_;
    std::size_t lastFrameBytes_ = 0;
    KeyboardState keyboard_;
    // The tune's files and their way into the terminal, while it goes on.
    std::optional<EncodedTune> tune_;
    std::optional<TuneExchange> music_;
    // Frames sent when the last store ended: the next begins only after another frame. Where
    // each store's confirming request ends in what the link carries.
    std::uint64_t framesAtStoreEnd_ = 0;
    std::array<std::uint64_t, 2> storeRequestEnds_{};
    std::size_t storesConfirmedSeen_ = 0;
    // The picture waits for the stores until then, at most; when the last store began, and its
    // size.
    std::optional<SteadyTime> storeHeadStartEnds_;
    SteadyTime storeBegan_{};
    std::size_t storeBeganBytes_ = 0;
    bool pictureStarted_ = false;
    // Something came from the caller since the loop was last asked.
    bool arrived_ = false;
    Palette palette_{};
    bool paletteChanged_ = false;
    bool deadlinePassed_ = false;
    bool musicPlaying_ = false;
    std::uint64_t deliveriesSeen_ = 0;
    // Cursor reports that came once the probe had ended.
    std::uint64_t reportsReceived_ = 0;
    CallerGone gone_ = CallerGone::kStillThere;
};

}  // namespace tav0lin::door
