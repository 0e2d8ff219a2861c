#pragma once

// What the door program needs from the piece that speaks the caller's protocols: the events it
// reads out of the caller's bytes, and its interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "door/protocol/terminal_input.h"
#include "driver/frame_pacer.h"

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

}  // namespace tav0lin::door
