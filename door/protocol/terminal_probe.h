#pragma once

// What the caller's terminal can show, asked of the terminal itself: a few queries sent at the
// start, the replies read back through TerminalInput, and a deadline for terminals that answer
// nothing. Pure: the door sends the bytes and feeds the replies with the times they came.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "door/protocol/terminal_geometry.h"
#include "door/protocol/terminal_input.h"
#include "driver/frame_pacer.h"

namespace tav0lin::door {

// How long a round of queries waits for its answers.
inline constexpr std::chrono::milliseconds kProbeTimeoutMilliseconds{500};

// A colour the terminal said it shows, 8 bits a component.
struct PaletteColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const PaletteColour&) const = default;
};
inline constexpr std::size_t kTerminalPaletteColours = 16;

// A terminal that answers nothing is a plain 80x25 ANSI terminal with 16 colours in CP437.
struct TerminalCapabilities {
    // Any reply came at all.
    bool answered = false;
    // The screen's size, and the largest sixel image the terminal shows when it said.
    TerminalGeometry geometry;
    bool sixel = false;
    // The colour registers, when the terminal said.
    std::optional<std::uint32_t> colourRegisters;
    // A CTerm terminal (SyncTERM), which has its own answers and its own meaning for some
    // xterm sequences; its version as its APC answer gives it, such as "1.10a".
    bool cterm = false;
    // CTerm's revision from its device attributes, "1;332" as 1332: the features of each
    // revision are listed by it.
    std::uint32_t ctermRevision = 0;
    bool syncterm = false;
    std::string synctermVersion;
    // SyncTERM decodes sound files with libsndfile, and its libsndfile reads Ogg Opus; asked
    // only when the door has music to play.
    bool soundFiles = false;
    bool oggOpus = false;
    // SyncTERM decodes JPEG XL pictures (its answer to the JXL query).
    bool jpegXl = false;
    // DECRQM's answer for sixel display mode (DECSDM, mode 80): set, reset, or not said.
    std::optional<bool> sixelDisplayMode;
    // Bright backgrounds instead of blinking (CTerm's "bright background" extension).
    bool iceColours = false;
    bool colours256 = false;
    bool trueColour = false;
    // The colours it shows for SGR 30..37 and 40..47 and their bright forms, when it said all 16
    // (OSC 4 queries, asked of xterm-like terminals); otherwise the VGA's are taken.
    std::optional<std::array<PaletteColour, kTerminalPaletteColours>> palette;
    TextEncoding encoding = TextEncoding::kCp437;
    // The columns the door's UTF-8 test character (é, two bytes) took, asked only of a caller the
    // door writes UTF-8 to: 1 where the terminal shows the door's UTF-8, 2 where each byte became
    // a character (see utf8ShownAsBytes). Nothing where it was not asked or the answer said
    // neither.
    std::optional<std::uint32_t> utf8TestColumns;
    bool operator==(const TerminalCapabilities&) const = default;
};

// CTerm's first revisions with pictures sent inline (the blob verbs) and with the zoom (ZX, ZY)
// of its picture commands.
inline constexpr std::uint32_t kCtermBlobRevision = 1329;
inline constexpr std::uint32_t kCtermZoomRevision = 1332;

// Whether the terminal draws a sixel image with the raster attributes' aspect in both
// directions, from the top left of the page when sixel display mode is set: CTerm does (its
// pixels are the PC's, 1.2 times as tall as wide, like the picture's).
bool zoomsSixels(const TerminalCapabilities& terminal);
// Whether the terminal draws JPEG XL pictures sent inline (SyncTERM's DrawJXLBlob: it said it
// decodes JPEG XL, and its CTerm has the blob verbs), and whether it zooms them.
bool drawsJpegXl(const TerminalCapabilities& terminal);
bool zoomsPictures(const TerminalCapabilities& terminal);
// Whether the door's UTF-8 reached the screen a byte a character: a BBS that converts a door's
// output from CP437 to UTF-8 converted it again (Synchronet's Translate Character Set), or the
// terminal is not UTF-8. Either way CP437 is what shows right, and the probe chose it. CTerm is
// left out: it is CP437 by its own answer.
bool utf8ShownAsBytes(const TerminalCapabilities& terminal);

// The probe, in rounds that each end with primary device attributes (CSI c): every terminal
// answers it and answers in order, so its reply means the round is complete. The first round
// asks for the screen size (the cursor moved to 255;255 and reported, then put back) and the
// device attributes, which tell a CTerm terminal from an xterm-like one; for a caller the door
// writes UTF-8 to, it also draws é at the top left and asks where the cursor went (the intro
// clears the screen before its first frame). Each family's next
// round asks only what it understands: CTerm its extensions and SyncTERM's version, then the
// sixel geometry if it has pixels; an xterm-like terminal its secondary attributes, whether an
// SGR colour set in 24-bit stays 24-bit (DECRQSS), palette entry 255 (256 colours), the colours of
// its first 16 (OSC 4), and, with sixel, its geometry and colour registers. SyncTERM with pixels is
// also asked whether it draws JPEG XL, and CTerm whether its sixel display mode is set. With
// `askAboutSound`, SyncTERM's last round asks whether it has libsndfile and whether that reads Ogg
// Opus. A round that gets no answer by its deadline ends the probe with what is known.
class TerminalProbe {
  public:
    explicit TerminalProbe(TextEncoding encoding, bool askAboutSound = false);

    // The first round's bytes, sent at `now`.
    std::string_view start(SteadyTime now);
    // A reply that came at `now`. Returns the next round's bytes when it completes a round, to
    // send at once; empty otherwise.
    std::string_view take(const TerminalReply& reply, SteadyTime now);
    // Ends the probe once the current round's deadline has passed.
    void advance(SteadyTime now);

    bool finished() const { return round_ == Round::kDone; }
    // When advance ends an unanswered round.
    SteadyTime deadline() const { return deadline_; }
    // What is known so far; the answer once finished.
    const TerminalCapabilities& capabilities() const { return terminal_; }
    // The quickest round's trip, from its sending to the device attributes that end its answer:
    // a few dozen bytes each way, so the link's round trip with little of its throughput in it.
    std::optional<std::chrono::microseconds> roundTrip() const { return roundTrip_; }
    // The cursor reports a probe cut short still has to come: they must be read before the door
    // ends, or they reach the BBS as keys. None once the probe finished.
    std::uint32_t cursorReportsOwed() const {
        return finished() || cursorReportsTaken_ >= cursorReportsAsked_
                   ? 0
                   : cursorReportsAsked_ - cursorReportsTaken_;
    }

  private:
    enum class Round : std::uint8_t {
        kNotStarted,
        kFirst,
        kCterm,
        kCtermPixels,
        kSynctermSound,
        kXterm,
        kDone
    };

    std::string_view nextRound(SteadyTime now);
    void readAttributes(const TerminalReply& reply);
    // The first round's cursor reports: the screen's size, then where é left the cursor.
    void readCursorReport(const TerminalReply& reply);
    void readAudioState(std::span<const std::uint32_t> numbers);
    void readPaletteEntry(std::string_view body);
    // CSI replies with intermediates: SyncTERM's JPEG XL state report, DECRQM's mode report.
    void readModeReport(const TerminalReply& reply);

    TerminalCapabilities terminal_;
    Round round_ = Round::kNotStarted;
    SteadyTime deadline_{};
    SteadyTime roundSentAt_{};
    std::optional<std::chrono::microseconds> roundTrip_;
    std::uint32_t cursorReportsAsked_ = 0;
    std::uint32_t cursorReportsTaken_ = 0;
    bool askAboutSound_ = false;
    std::array<PaletteColour, kTerminalPaletteColours> paletteAnswers_{};
    std::uint16_t paletteAnswered_ = 0;
};

}  // namespace tav0lin::door
