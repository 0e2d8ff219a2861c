#include "door/terminal_platform.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "console/stop_signals.h"
#include "door/syncterm_music.h"

namespace tav0lin::door {

namespace {

// The set-1 codes of the main keys and the keypad, up to the keypad's Del.
constexpr std::uint8_t kLastMainScanCode = 0x53;
constexpr Keystroke kEscKeystroke = 0x011B;
// How long the end waits for the last frames' reports.
constexpr std::chrono::milliseconds kLastReportsWait{1000};

SteadyTime earliest(SteadyTime time, std::optional<SteadyTime> other) {
    return other && *other < time ? *other : time;
}

}  // namespace

std::optional<PcKey> pcKeyForByte(std::uint8_t byte) {
    // The first key that gives the byte plain, then shifted, then with Ctrl: 'a' is the A key,
    // 'A' Shift+A, 3 Ctrl+C.
    if (byte == 0) {
        return std::nullopt;
    }
    constexpr KeyModifiers kTried[] = {{}, {.shift = true}, {.ctrl = true}};
    for (const KeyModifiers& modifiers : kTried) {
        for (std::uint8_t scan = 1; scan <= kLastMainScanCode; ++scan) {
            const auto keystroke = biosKeystroke(scan, false, modifiers);
            if (keystroke && (*keystroke & 0xFF) == byte) {
                return PcKey{scan, *keystroke};
            }
        }
    }
    return std::nullopt;
}

TerminalPlatform::TerminalPlatform(CallerConnection& connection, TerminalPlatformSettings settings)
    : connection_(connection), settings_(settings), flow_(settings.answerTimeout) {}

void TerminalPlatform::useEncoder(FrameEncoder& encoder) {
    encoder_ = &encoder;
    connection_.reserve(encoder.largestFrameBytes());
}

void TerminalPlatform::open() {
    static_cast<void>(connection_.send(kHideCursor));
}

void TerminalPlatform::takeEvents(SteadyTime now) {
    CallerProtocol& protocol = connection_.protocol();
    while (const auto event = protocol.next(now)) {
        switch (event->kind) {
            case CallerEvent::Kind::kLoneEscape:
                // A terminal sends no key releases: the press stays the latest key event, as a
                // held Esc would on a PC.
                keyboard_.keyPressed(kScanEscPressed, kEscKeystroke);
                break;
            case CallerEvent::Kind::kKey:
                if (const auto key = pcKeyForByte(event->byte)) {
                    keyboard_.keyPressed(key->scanCode, key->keystroke);
                    keyboard_.keyReleased(key->scanCode);
                }
                break;
            case CallerEvent::Kind::kCursorReport:
                ++reportsReceived_;
                flow_.acknowledged(now);
                break;
        }
    }
    if (connection_.bytesWritten() != bytesWrittenSeen_) {
        bytesWrittenSeen_ = connection_.bytesWritten();
        flow_.outputMoved(now);
    }
    if (settings_.deadline && !deadlinePassed_ && now >= *settings_.deadline) {
        deadlinePassed_ = true;
        keyboard_.keyPressed(kScanEscPressed, kEscKeystroke);
    }
    if (gone_ != CallerGone::kStillThere) {
        return;
    }
    if (connection_.carrierLost() || StopSignals::received() == SIGHUP) {
        gone_ = CallerGone::kCarrierLost;
    } else if (connection_.writeFailure() != 0) {
        gone_ = CallerGone::kLinkFailed;
    } else if (flow_.givenUp(now)) {
        gone_ = CallerGone::kNoAnswer;
    }
}

bool TerminalPlatform::pumpOnce(SteadyTime now, SteadyTime wakeAt) {
    wakeAt = earliest(wakeAt, connection_.protocol().escapeDue());
    wakeAt = earliest(wakeAt, flow_.giveUpAt());
    if (!deadlinePassed_) {
        wakeAt = earliest(wakeAt, settings_.deadline);
    }
    return connection_.pump(now, wakeAt);
}

void TerminalPlatform::waitUntil(SteadyTime until) {
    for (;;) {
        const SteadyTime now = SteadyClock::now();
        takeEvents(now);
        if (shutdownRequested() || now >= until) {
            return;
        }
        if (pumpOnce(now, until)) {
            takeEvents(SteadyClock::now());
            return;
        }
    }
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
    const SteadyTime now = SteadyClock::now();
    // What the link has taken since the last wait, and what came back.
    connection_.pump(now, now);
    takeEvents(now);
    // One frame waits in the door at most: a new one goes out only once the last has been
    // handed to the link, so the caller is never more than the frames in flight behind.
    if (silent() || !flow_.maySend() || !connection_.drained()) {
        flow_.dropped();
        return;
    }
    if (paletteChanged_) {
        encoder_->setPalette(palette_);
        paletteChanged_ = false;
    }
    const std::span<const std::uint8_t> bytes = encoder_->encode(frame);
    if (!connection_.send(bytes)) {
        // Never for an encoder within its largest frame; the picture is then sent whole again.
        encoder_->reset();
        flow_.dropped();
        return;
    }
    static_cast<void>(connection_.send(kReportCursor));
    flow_.sent(now);
    // Start writing at once rather than after the intro's next frame is made.
    connection_.pump(now, now);
}

std::optional<Keystroke> TerminalPlatform::takeKeystroke() {
    for (;;) {
        if (const auto keystroke = keyboard_.takeKeystroke()) {
            return keystroke;
        }
        const SteadyTime now = SteadyClock::now();
        takeEvents(now);
        if (shutdownRequested()) {
            return std::nullopt;
        }
        pumpOnce(now, now + kLongestWait);
    }
}

bool TerminalPlatform::shutdownRequested() {
    if (StopSignals::received() == SIGHUP && gone_ == CallerGone::kStillThere) {
        gone_ = CallerGone::kCarrierLost;
    }
    return silent() || StopSignals::received() != 0;
}

void TerminalPlatform::setTextMode() {
    // The reports the frames in flight still owe are read first: once the door has gone they
    // would reach the BBS as keys.
    const SteadyTime settled = SteadyClock::now() + kLastReportsWait;
    for (SteadyTime now = SteadyClock::now(); !silent() && flow_.inFlight() > 0 && now < settled;
         now = SteadyClock::now()) {
        pumpOnce(now, settled);
        takeEvents(SteadyClock::now());
    }
    if (silent()) {
        return;
    }
    static_cast<void>(connection_.send(encoder_->modesOff()));
    static_cast<void>(connection_.send(kRestoreScreen));
}

void TerminalPlatform::drain() {
    // Frames are no longer acknowledged; the link counts as alive while bytes keep moving.
    SteadyTime lastMoved = SteadyClock::now();
    std::uint64_t written = connection_.bytesWritten();
    while (!connection_.drained() && !connection_.carrierLost() &&
           connection_.writeFailure() == 0 && StopSignals::received() != SIGHUP) {
        const SteadyTime now = SteadyClock::now();
        if (connection_.bytesWritten() != written) {
            written = connection_.bytesWritten();
            lastMoved = now;
        } else if (now - lastMoved >= settings_.answerTimeout) {
            gone_ = CallerGone::kNoAnswer;
            return;
        }
        connection_.pump(now, lastMoved + settings_.answerTimeout);
    }
}

std::optional<std::string> TerminalPlatform::print(std::string_view text) {
    if (!silent()) {
        static_cast<void>(connection_.send(text));
        drain();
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
    const SteadyTime answersDue = start + kLastReportsWait;
    bool keyed = false;
    for (SteadyTime now = start; !silent() && StopSignals::received() == 0;
         now = SteadyClock::now()) {
        takeEvents(now);
        keyed = keyed || keyboard_.takeKeystroke().has_value();
        const bool paused = !keyed && now < pauseEnds;
        const bool answersOwed = reportsReceived_ < owed && now < std::max(answersDue, pauseEnds);
        if (!paused && !answersOwed) {
            return;
        }
        pumpOnce(now, paused ? pauseEnds : std::max(answersDue, pauseEnds));
    }
}

bool TerminalPlatform::cutShort() {
    return shutdownRequested() || keyboard_.latestScanCode() == kScanEscPressed;
}

void TerminalPlatform::awaitListing(const CacheListing& listing, std::size_t answers) {
    const SteadyTime giveUp = SteadyClock::now() + kListingTimeout;
    for (SteadyTime now = SteadyClock::now(); listing.answers() < answers && now < giveUp;
         now = SteadyClock::now()) {
        takeEvents(now);
        if (cutShort()) {
            return;
        }
        pumpOnce(now, giveUp);
    }
    takeEvents(SteadyClock::now());
}

bool TerminalPlatform::sendInPieces(std::string_view bytes) {
    // The link counts as alive while bytes keep moving, as it does for the farewell.
    SteadyTime lastMoved = SteadyClock::now();
    std::uint64_t written = connection_.bytesWritten();
    while (!bytes.empty()) {
        const SteadyTime now = SteadyClock::now();
        takeEvents(now);
        if (cutShort()) {
            return false;
        }
        if (connection_.bytesWritten() != written) {
            written = connection_.bytesWritten();
            lastMoved = now;
        } else if (now - lastMoved >= settings_.answerTimeout) {
            gone_ = CallerGone::kNoAnswer;
            return false;
        }
        const std::string_view piece = bytes.substr(0, kStorePieceBytes);
        if (connection_.send(piece)) {
            bytes.remove_prefix(piece.size());
            connection_.pump(now, now);
        } else {
            pumpOnce(now, lastMoved + settings_.answerTimeout);
        }
    }
    return true;
}

void TerminalPlatform::startMusic(std::span<const std::uint8_t> module) {
    if (settings_.tunes == nullptr || cutShort()) {
        return;
    }
    const std::optional<EncodedTune> tune = settings_.tunes->encodedTune(module);
    if (!tune) {
        return;
    }
    struct TuneFile {
        std::string_view name;
        std::span<const std::uint8_t> bytes;
        unsigned slot;
        bool loop;
    };
    std::vector<TuneFile> files;
    if (!tune->opening.empty()) {
        files.push_back({kIntroFileName, tune->opening, kIntroSlot, false});
    }
    files.push_back({kLoopFileName, tune->loop, kLoopSlot, true});

    CacheListing listing;
    connection_.protocol().listen(&listing);
    for (const TuneFile& file : files) {
        static_cast<void>(connection_.send(cacheListQuery(file.name)));
    }
    awaitListing(listing, files.size());
    connection_.protocol().listen(nullptr);
    for (const TuneFile& file : files) {
        if (cutShort()) {
            return;
        }
        if (listing.checksumOf(file.name) == md5Hex(file.bytes)) {
            continue;
        }
        if (!sendInPieces(cacheStore(file.name, file.bytes))) {
            // A store cut short is discarded rather than kept as the start of a file.
            if (!silent()) {
                static_cast<void>(connection_.send(kCancelString));
            }
            return;
        }
    }
    std::string commands = audioFullVolume(kMusicChannel);
    for (const TuneFile& file : files) {
        commands += audioLoad(file.slot, file.name);
    }
    for (const TuneFile& file : files) {
        commands += audioQueue(kMusicChannel, file.slot, file.loop);
    }
    musicPlaying_ = connection_.send(commands);
}

void TerminalPlatform::stopMusic() {
    // A caller who hung up has a terminal that stopped playing when the connection closed.
    if (musicPlaying_ && !silent()) {
        static_cast<void>(connection_.send(audioFadeOut(kMusicChannel, kFadeOutMilliseconds)));
    }
    musicPlaying_ = false;
}

}  // namespace tav0lin::door
