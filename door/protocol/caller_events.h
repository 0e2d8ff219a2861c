#pragma once

// What the door program needs from the pieces that speak the caller's protocols and draw the
// picture in the caller's terminal, as small interfaces of its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "door/terminal_input.h"
#include "door/tune_audio.h"
#include "driver/frame_pacer.h"
#include "machine/platform.h"
#include "tables/palette.h"
#include "tables/planes.h"

namespace tav0lin::door {

// Something the caller's terminal sent, read out of the byte stream.
struct CallerEvent {
    enum class Kind : std::uint8_t {
        kKey,           // a key's byte: printable, Enter (CR), Backspace, a control byte
        kLoneEscape,    // ESC with nothing after it for a while: the Esc key itself
        kCursorReport,  // CSI row ; column R, the answer to CSI 6 n
    };
    Kind kind = Kind::kKey;
    std::uint8_t byte = 0;  // for kKey
    bool operator==(const CallerEvent&) const = default;
};

// Takes the terminal's answers that are neither keys nor cursor reports, such as a listing of
// its files, while the door waits for one.
class ReplyListener {
  public:
    virtual ~ReplyListener() = default;
    virtual void take(const TerminalReply& reply) = 0;
};

// The caller's side of the link: the line protocol (telnet or none) and the terminal's input
// stream, in fixed memory whatever arrives.
class CallerProtocol {
  public:
    virtual ~CallerProtocol() = default;
    // Bytes received from the link at `now`.
    virtual void feed(std::string_view received, SteadyTime now) = 0;
    // The oldest event at `now`, a lone Esc once it has waited its time; nothing when none.
    virtual std::optional<CallerEvent> next(SteadyTime now) = 0;
    // When next() will have a lone Esc to give, if an ESC is waiting.
    virtual std::optional<SteadyTime> escapeDue() const = 0;
    // Bytes the protocol owes the caller as they stand, its opening (telnet's negotiation)
    // first, taken once sent.
    virtual std::string_view replies() const = 0;
    virtual void clearReplies() = 0;
    // `data` as the link carries it, appended to `out`: at most twice as long.
    virtual void appendForLink(std::string_view data, std::string& out) const = 0;
    // Hands the terminal's other answers to `listener` from now on; null drops them again.
    virtual void listen(ReplyListener* listener) = 0;
};

// The tune's files, or none when they cannot be made, and what the board's sysop should know
// about it, one line each (a tune that plays may come with notes too).
struct TuneOutcome {
    std::optional<EncodedTune> tune;
    std::vector<std::string> notes;
};

// The board's tune as the files a terminal plays.
class TuneSource {
  public:
    virtual ~TuneSource() = default;
    virtual TuneOutcome encodedTune(std::span<const std::uint8_t> module) = 0;
};

// A way of drawing the 320x200 picture in the caller's terminal.
class FrameEncoder {
  public:
    virtual ~FrameEncoder() = default;
    // Terminal modes this way of drawing needs, switched on before the first frame, and the
    // bytes that switch them back.
    virtual std::string_view modesOn() const = 0;
    virtual std::string_view modesOff() const = 0;
    // The palette frames are drawn with, from the next frame on.
    virtual void setPalette(const Palette& palette) = 0;
    // The words the picture shows, from the next frame on, for a way of drawing that can show
    // them as letters; the others draw only the pixels.
    virtual void showWords(const ShownWords& /*words*/) {}
    // The bytes that bring the terminal's picture to `frame`; they live until the next call.
    virtual std::span<const std::uint8_t> encode(const Plane& frame) = 0;
    // The screen was cleared or is unknown: the next frame is sent whole.
    virtual void reset() = 0;
    // The most bytes one frame can take, for the output queue's capacity.
    virtual std::size_t largestFrameBytes() const = 0;
};

}  // namespace tav0lin::door
