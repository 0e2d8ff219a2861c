#pragma once

// The caller's terminal as the door reads it (after telnet's filter): keys, and the terminal's
// replies to the capability probe. Fixed memory whatever arrives: keys beyond the queue push out
// the oldest, a sequence longer than kReplyCapacityBytes is dropped whole, unknown ones vanish.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "driver/frame_pacer.h"
#include "machine/ring_queue.h"

namespace tav0lin::door {

// An ESC with nothing after it for this long is the Esc key rather than a sequence's start.
inline constexpr std::chrono::milliseconds kLoneEscapeMilliseconds{100};

struct TerminalKey {
    enum class Kind : std::uint8_t {
        kByte,   // any other byte as it came: printable, CP437 or a UTF-8 byte, BS, Ctrl+C (3)
        kEnter,  // CR, LF, or CR LF as one
        kEscape,
    };
    Kind kind = Kind::kByte;
    std::uint8_t byte = 0;
    bool operator==(const TerminalKey&) const = default;
};

// A complete escape sequence other than a key: what a terminal answers with (and what its
// cursor and function keys send, which the door has no use for).
class TerminalReply {
  public:
    static constexpr std::size_t kCapacityBytes = 256;
    static constexpr std::size_t kMaxParameters = 32;

    enum class Kind : std::uint8_t {
        kCsi,  // ESC [ ... final
        kSs3,  // ESC O x
        kDcs,  // ESC P ... ST
        kApc,  // ESC _ ... ST
        kOsc,  // ESC ] ... BEL or ST
    };

    Kind kind() const { return kind_; }
    // CSI or SS3, as opposed to a string.
    bool isControlSequence() const;
    // For CSI and SS3: the final byte, such as 'c' or 'R'.
    char finalByte() const { return final_; }
    // For CSI and SS3: one of "<=>?" when the parameters start with it, else 0.
    char privateMarker() const { return marker_; }
    // For CSI and SS3: the parameter bytes after the private marker, such as "24;80".
    std::string_view parameters() const;
    // For CSI and SS3: bytes 0x20..0x2F before the final one, such as "-" in CSI = 1;1 - n.
    std::string_view intermediates() const;
    // For strings (DCS, APC, OSC): everything between the introducer and the terminator.
    std::string_view body() const;

    // The parameters read as ';'-separated numbers into `numbers` (an empty one is 0); how many
    // were read, or nothing when a parameter is not a number below 2^31 or there are more than
    // fit.
    std::optional<std::size_t> numbers(std::span<std::uint32_t> numbers) const;

  private:
    friend class TerminalInput;
    Kind kind_ = Kind::kCsi;
    char final_ = 0;
    char marker_ = 0;
    // The bytes after the marker: parameters, then intermediates; or a string's body.
    std::array<char, kCapacityBytes> bytes_{};
    std::size_t size_ = 0;
    std::size_t parameterBytes_ = 0;
};

class TerminalInput {
  public:
    static constexpr std::size_t kKeyCapacity = 16;
    // The probe's xterm round is answered with 22 replies at once.
    static constexpr std::size_t kReplyCapacity = 32;

    // Reads bytes that arrived at `now`. An ESC that ends them waits for what follows until
    // kLoneEscapeMilliseconds after `now`.
    void feed(std::string_view bytes, SteadyTime now);
    // Gives an ESC that waited its time as the Esc key (dropping a sequence it interrupted).
    void advance(SteadyTime now);
    // When advance has a lone Esc to give, if an ESC is waiting.
    std::optional<SteadyTime> escapeDue() const;

    // The oldest key or reply not yet taken.
    std::optional<TerminalKey> takeKey();
    std::optional<TerminalReply> takeReply();

  private:
    enum class Stage : std::uint8_t {
        kGround,
        kEscape,
        kControlSequence,  // CSI or SS3: parameters, intermediates, a final byte
        kString,           // DCS, APC or OSC, up to its terminator
        kStringEscape,     // an ESC inside a string: ST, or the string cut short
    };

    void take(char c, SteadyTime now);
    void takeInGround(char c, SteadyTime now);
    void takeAfterEscape(char c, SteadyTime now);
    void takeInControlSequence(char c, SteadyTime now);
    void takeInString(char c, SteadyTime now);
    void pushKey(TerminalKey key);
    void startSequence(TerminalReply::Kind kind, Stage stage);
    void store(char c);
    void endSequence();

    Stage stage_ = Stage::kGround;
    // A CR was the last key, so that the LF of a CR LF is not a second Enter.
    bool carriageReturnBefore_ = false;
    // When the ESC that is waiting arrived.
    SteadyTime escapeSince_{};
    TerminalReply building_;
    // The sequence being read is longer than a reply holds, or breaks the form of its kind; it
    // is read to its end and dropped.
    bool dropping_ = false;

    RingQueue<TerminalKey, kKeyCapacity> keys_;
    RingQueue<TerminalReply, kReplyCapacity> replies_;
};

}  // namespace tav0lin::door
