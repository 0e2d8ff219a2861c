#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "door/music/store_schedule.h"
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

// What ended the intro, as the platform saw it when the intro stopped: the farewell that follows
// may take long on a slow line, but the cause is the one that came first.
enum class IntroEnding : std::uint8_t {
    kNotEnded,    // the intro has not stopped, or never ran
    kEsc,         // the caller's Esc
    kTimeUp,      // the deadline, which presses Esc for the caller
    kStopSignal,  // SIGINT or SIGTERM (SIGHUP is a lost carrier)
};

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
    IntroEnding introEnding() const { return ending_; }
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
    // The music's next bytes, as far as the link and the frames let them go (store_schedule.h);
    // returns whether they wait for the link to empty.
    bool feedMusic(SteadyTime now);
    bool silent() const { return gone_ != CallerGone::kStillThere; }
    // A hang-up, as the link or SIGHUP tells it, makes the caller gone.
    void noteHangUp();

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
    StoreSchedule stores_;
    std::size_t storesConfirmedSeen_ = 0;
    bool pictureStarted_ = false;
    // Something came from the caller since the loop was last asked.
    bool arrived_ = false;
    Palette palette_{};
    bool paletteChanged_ = false;
    bool deadlinePassed_ = false;
    // Who pressed the Esc the intro reads last: the caller, or the deadline.
    IntroEnding escapePressedBy_ = IntroEnding::kEsc;
    IntroEnding ending_ = IntroEnding::kNotEnded;
    bool musicPlaying_ = false;
    std::uint64_t deliveriesSeen_ = 0;
    // Cursor reports that came once the probe had ended.
    std::uint64_t reportsReceived_ = 0;
    CallerGone gone_ = CallerGone::kStillThere;
};

}  // namespace tav0lin::door
