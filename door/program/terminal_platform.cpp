#include "door/program/terminal_platform.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>

#include "console/stop_signals.h"
#include "door/program/door_options.h"
#include "door/protocol/control_strings.h"
#include "driver/intro.h"

namespace tav0lin::door {

namespace {

constexpr Keystroke kEscKeystroke = 0x011B;
// How long the end waits for the last frames' reports.
constexpr std::chrono::milliseconds kLastReportsWait{1000};

SteadyTime earliest(SteadyTime time, std::optional<SteadyTime> other) {
    return other && *other < time ? *other : time;
}

}  // namespace

TerminalPlatform::TerminalPlatform(CallerConnection& connection, TerminalPlatformSettings settings)
    : connection_(connection), settings_(settings), watch_(settings.answerTimeout) {}

void TerminalPlatform::useEncoder(FrameEncoder& encoder) {
    encoder_ = &encoder;
    connection_.reserve(encoder.largestFrameBytes());
}

void TerminalPlatform::open() {
    static_cast<void>(connection_.send(kHideCursor));
}

template <typename Done>
void TerminalPlatform::pumpUntil(SteadyTime until, Done done) {
    for (;;) {
        const SteadyTime now = SteadyClock::now();
        takeEvents(now);
        const bool musicWaits = feedMusic(now);
        if (done() || silent() || now >= until) {
            return;
        }
        SteadyTime wakeAt = earliest(until, connection_.protocol().escapeDue());
        wakeAt = earliest(wakeAt, watch_.giveUpAt());
        if (!deadlinePassed_) {
            wakeAt = earliest(wakeAt, settings_.deadline);
        }
        if (musicWaits) {
            wakeAt = earliest(wakeAt, now + kLinkLookInterval);
        } else if (music_) {
            wakeAt = earliest(wakeAt, music_->deadline());
        }
        if (connection_.pump(now, wakeAt)) {
            arrived_ = true;
        }
    }
}

void TerminalPlatform::takeEvents(SteadyTime now) {
    CallerProtocol& protocol = connection_.protocol();
    while (const auto event = protocol.next(now)) {
        switch (event->kind) {
            case CallerEvent::Kind::kLoneEscape:
                // A terminal sends no key releases: the press stays the latest key event, as a
                // held Esc would on a PC.
                keyboard_.keyPressed(kScanEscPressed, kEscKeystroke);
                escapePressedBy_ = IntroEnding::kEsc;
                break;
            case CallerEvent::Kind::kKey:
                if (const auto key = pcKeyForByte(event->byte)) {
                    keyboard_.keyPressed(key->scanCode, key->keystroke);
                    keyboard_.keyReleased(key->scanCode);
                }
                break;
            case CallerEvent::Kind::kCursorReport:
                ++reportsReceived_;
                // The caller has read everything up to the request; the oldest frame in flight
                // arrived, and with it a measure of the link.
                if (flow_.inFlight() > 0) {
                    link_.acknowledged(now);
                }
                flow_.acknowledged();
                watch_.moved(now);
                break;
        }
    }
    if (settings_.deadline && !deadlinePassed_ && now >= *settings_.deadline) {
        deadlinePassed_ = true;
        keyboard_.keyPressed(kScanEscPressed, kEscKeystroke);
        escapePressedBy_ = IntroEnding::kTimeUp;
    }
    watchCaller(now);
}

void TerminalPlatform::watchCaller(SteadyTime now) {
    if (connection_.deliveries() != deliveriesSeen_) {
        deliveriesSeen_ = connection_.deliveries();
        watch_.moved(now);
    }
    std::uint64_t confirmed = flow_.confirmedBytes();
    if (music_ && music_->storesConfirmed() != storesConfirmedSeen_) {
        // The caller answered the request after a store: it has read that far.
        storesConfirmedSeen_ = music_->storesConfirmed();
        watch_.moved(now);
    }
    confirmed = std::max(confirmed, stores_.confirmedBytes(storesConfirmedSeen_));
    // What has left the link unconfirmed may be in the caller's own buffers; what the link
    // still holds is known not to have arrived, and moves or stalls where the watch sees it.
    const std::uint64_t written = connection_.bytesWritten();
    const std::uint64_t passedOn =
        written - std::min<std::uint64_t>(written, connection_.linkBacklog());
    const std::uint64_t unconfirmed = passedOn - std::min(confirmed, passedOn);
    watch_.owing(flow_.inFlight() > 0 || connection_.owes(), unconfirmed, now);
    noteHangUp();
    if (gone_ != CallerGone::kStillThere) {
        return;
    }
    if (connection_.writeFailure() != 0) {
        gone_ = CallerGone::kLinkFailed;
    } else if (watch_.givenUp(now)) {
        gone_ = CallerGone::kNoAnswer;
    }
}

bool TerminalPlatform::feedMusic(SteadyTime now) {
    if (!music_ || music_->finished() || silent()) {
        return false;
    }
    music_->advance(now);
    while (!music_->output().empty()) {
        const StoreLink link{pictureStarted_, flow_.framesSent(), connection_.drained(),
                             connection_.linkBacklog()};
        switch (stores_.next(*music_, link, now)) {
            case StoreStep::kHold: return false;
            case StoreStep::kWaitForLink: return true;
            case StoreStep::kSend: break;
        }
        if (!connection_.send(music_->output())) {
            return true;
        }
        stores_.sent(*music_, flow_.framesSent(), connection_.bytesQueued(), now);
    }
    if (music_->finished()) {
        musicPlaying_ = music_->playing();
        connection_.protocol().listen(nullptr);
    }
    return false;
}

void TerminalPlatform::waitUntil(SteadyTime until) {
    arrived_ = false;
    pumpUntil(until, [this] { return arrived_ || endRequested(*this); });
}

void TerminalPlatform::setGraphicsMode() {
    static_cast<void>(connection_.send(encoder_->modesOn()));
    static_cast<void>(connection_.send(kClearScreen));
    encoder_->reset();
}

void TerminalPlatform::setPaletteEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green,
                                       std::uint8_t blue) {
    const std::size_t at = std::size_t{index} * 3;
    palette_[at] = red;
    palette_[at + 1] = green;
    palette_[at + 2] = blue;
    paletteChanged_ = true;
}

void TerminalPlatform::presentFrame(const Plane& frame) {
    pictureStarted_ = true;
    const SteadyTime now = SteadyClock::now();
    // What the link has taken since the last wait, and what came back.
    connection_.pump(now, now);
    takeEvents(now);
    feedMusic(now);
    // One frame waits in the door at most: a new one goes out only once the last has been
    // handed to the link, so the caller is never more than the frames in flight behind. Nor
    // does one go into a store under way.
    // Nor, once the link is measured, more in flight than it carries in about a second (a
    // frame the size of the last).
    if (silent() || !flow_.maySend() || !connection_.drained() || (music_ && music_->midStore()) ||
        !link_.roomFor(lastFrameBytes_, now)) {
        flow_.dropped();
        return;
    }
    if (paletteChanged_) {
        encoder_->setPalette(palette_);
        paletteChanged_ = false;
    }
    encoder_->followLink(link_.estimate(now), now);
    const std::span<const std::uint8_t> bytes = encoder_->encode(frame);
    if (bytes.empty() || !connection_.send(bytes)) {
        // Never for an encoder within its largest frame; the picture is then sent whole again.
        encoder_->reset();
        flow_.dropped();
        return;
    }
    static_cast<void>(connection_.send(kReportCursor));
    flow_.sent(connection_.bytesQueued());
    link_.sent(now, bytes.size());
    lastFrameBytes_ = bytes.size();
    // Start writing at once rather than after the intro's next frame is made.
    connection_.pump(now, now);
}

PictureSummary TerminalPlatform::pictureSummary() const {
    PictureSummary summary;
    if (encoder_ != nullptr) {
        summary.form = std::string(encoder_->formName());
        summary.formChanges = encoder_->formChanges();
    }
    summary.link = link_.lastEstimate();
    return summary;
}

std::optional<Keystroke> TerminalPlatform::takeKeystroke() {
    std::optional<Keystroke> keystroke;
    pumpUntil(SteadyTime::max(), [&] {
        keystroke = keyboard_.takeKeystroke();
        return keystroke || shutdownRequested();
    });
    return keystroke;
}

void TerminalPlatform::noteHangUp() {
    if (gone_ == CallerGone::kStillThere &&
        (connection_.carrierLost() || StopSignals::received() == SIGHUP)) {
        gone_ = CallerGone::kCarrierLost;
    }
}

bool TerminalPlatform::shutdownRequested() {
    noteHangUp();
    return silent() || StopSignals::received() != 0;
}

void TerminalPlatform::setTextMode() {
    // The reports the frames in flight still owe are read first: once the door has gone they
    // would reach the BBS as keys.
    pumpUntil(SteadyClock::now() + kLastReportsWait, [this] { return flow_.inFlight() == 0; });
    if (silent()) {
        return;
    }
    static_cast<void>(connection_.send(encoder_->modesOff()));
    static_cast<void>(connection_.send(kRestoreScreen));
}

std::optional<std::string> TerminalPlatform::print(std::string_view text) {
    if (!silent()) {
        static_cast<void>(connection_.send(text));
        // Everything queued, for as long as the link keeps moving.
        pumpUntil(SteadyTime::max(), [this] { return connection_.drained(); });
    }
    if (connection_.writeFailure() != 0) {
        return std::strerror(connection_.writeFailure());
    }
    // A caller who hung up is past any farewell: that is no failure of the door's.
    return std::nullopt;
}

void TerminalPlatform::settle(std::chrono::milliseconds pause, bool terminalAnswers,
                              std::uint64_t owedBeforeFrames) {
    if (silent()) {
        return;
    }
    std::uint64_t owed = 0;
    if (terminalAnswers) {
        // A terminal answers in order: its answer to this report comes after every other.
        owed = owedBeforeFrames + flow_.framesSent() + 1;
        static_cast<void>(connection_.send(kReportCursor));
    }
    while (keyboard_.takeKeystroke()) {
    }
    const SteadyTime start = SteadyClock::now();
    const SteadyTime pauseEnds = start + pause;
    // The pause, which a key ends early; then the answers still owed, for their time at most.
    pumpUntil(pauseEnds, [this] {
        return keyboard_.takeKeystroke().has_value() || StopSignals::received() != 0;
    });
    pumpUntil(std::max(start + kLastReportsWait, pauseEnds),
              [this, owed] { return reportsReceived_ >= owed || StopSignals::received() != 0; });
}

void TerminalPlatform::startMusic(std::span<const std::uint8_t> module) {
    if (settings_.tunes == nullptr || endRequested(*this)) {
        return;
    }
    TuneOutcome outcome = settings_.tunes->encodedTune(module, *this);
    if (settings_.notes != nullptr) {
        for (const std::string& note : outcome.notes) {
            std::fprintf(settings_.notes, "%s: %s\n", kDoorName.data(), note.c_str());
        }
    }
    tune_ = std::move(outcome.tune);
    if (!tune_) {
        return;
    }
    music_.emplace(*tune_);
    connection_.protocol().listen(&*music_);
    static_cast<void>(connection_.send(music_->start(SteadyClock::now())));
    // The picture waits for the stores for a head start, and stops waiting only between two: at
    // its end, or sooner where the next store could not end within it.
    pumpUntil(SteadyTime::max(), [&] {
        return endRequested(*this) || stores_.pictureMayStart(*music_, SteadyClock::now());
    });
}

bool TerminalPlatform::pause(std::chrono::milliseconds upTo) {
    pumpUntil(SteadyClock::now() + upTo, [this] { return endRequested(*this); });
    return !endRequested(*this);
}

void TerminalPlatform::stopMusic() {
    // The intro's end begins here, whatever happens while the farewell goes out.
    if (ending_ == IntroEnding::kNotEnded) {
        ending_ = StopSignals::received() != 0 && StopSignals::received() != SIGHUP
                      ? IntroEnding::kStopSignal
                      : escapePressedBy_;
    }
    if (music_) {
        // A store cut short is discarded rather than kept as the start of a file.
        const std::string_view cancel = music_->cancel();
        if (!silent() && !cancel.empty()) {
            static_cast<void>(connection_.send(cancel));
        }
        connection_.protocol().listen(nullptr);
        music_.reset();
    }
    // A caller who hung up has a terminal that stopped playing when the connection closed.
    if (musicPlaying_ && !silent()) {
        static_cast<void>(connection_.send(audioFadeOut(kMusicChannel, kFadeOutMilliseconds)));
    }
    musicPlaying_ = false;
}

}  // namespace tav0lin::door
