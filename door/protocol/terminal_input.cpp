/*
 * Sorts a terminal's byte stream into key presses and replies, each with its own queue for the
 * caller to drain. Bytes go through a state machine one at a time, and a sequence split between
 * two feeds continues where it stopped, since the stage and the reply being built stay in the
 * object. Time comes only from the caller: a lone Esc becomes a key when advance or feed runs at
 * or after escapeDue.
 */
#include "door/protocol/terminal_input.h"

#include <charconv>

namespace tav0lin::door {

namespace {

constexpr char kEscape = '\x1b';
constexpr char kBell = '\x07';
constexpr char kCancel = '\x18';
constexpr char kSubstitute = '\x1a';

// Bytes from 0x80 up fail these range tests whether char is signed or not.
bool isParameterByte(char c) {
    return c >= 0x30 && c <= 0x3f;
}
bool isIntermediateByte(char c) {
    return c >= 0x20 && c <= 0x2f;
}
bool isFinalByte(char c) {
    return c >= 0x40 && c <= 0x7e;
}
bool isPrivateMarker(char c) {
    return c >= '<' && c <= '?';
}

}  // namespace

bool TerminalReply::isControlSequence() const {
    return kind_ == Kind::kCsi || kind_ == Kind::kSs3;
}

std::string_view TerminalReply::parameters() const {
    return isControlSequence() ? std::string_view{bytes_.data(), parameterBytes_}
                               : std::string_view{};
}

// Parameters and intermediates share one buffer, split at parameterBytes_: "?2026;1$y" after the
// CSI keeps '?' as the marker, "2026;1" as six parameter bytes, "$" as the intermediate and 'y' as
// the final byte.
std::string_view TerminalReply::intermediates() const {
    return isControlSequence()
               ? std::string_view{bytes_.data() + parameterBytes_, size_ - parameterBytes_}
               : std::string_view{};
}

std::string_view TerminalReply::body() const {
    return isControlSequence() ? std::string_view{} : std::string_view{bytes_.data(), size_};
}

// An empty field counts as 0: "12;;5" gives 12, 0, 5 and returns 3, and "5;" gives 5, 0 and
// returns 2. Returns nothing when a field is not a plain number or there are more fields than
// room; the entries before that point are already overwritten.
std::optional<std::size_t> TerminalReply::numbers(std::span<std::uint32_t> numbers) const {
    std::string_view rest = parameters();
    if (rest.empty()) {
        return 0;
    }
    std::size_t count = 0;
    while (true) {
        const std::string_view field = rest.substr(0, rest.find(';'));
        std::uint32_t value = 0;
        if (!field.empty()) {
            const char* end = field.data() + field.size();
            const auto [stop, error] = std::from_chars(field.data(), end, value);
            if (error != std::errc{} || stop != end || value > 0x7fff'ffffU) {
                return std::nullopt;
            }
        }
        if (count == numbers.size()) {
            return std::nullopt;
        }
        numbers[count++] = value;
        // A field as long as the rest has no semicolon after it, so it was the last.
        if (field.size() == rest.size()) {
            return count;
        }
        rest.remove_prefix(field.size() + 1);
    }
}

void TerminalInput::feed(std::string_view bytes, SteadyTime now) {
    // An Esc whose wait has run out must become a key before the new bytes are read; otherwise a
    // '[' typed later would open a control sequence.
    advance(now);
    for (const char c : bytes) {
        take(c, now);
    }
}

void TerminalInput::advance(SteadyTime now) {
    const auto due = escapeDue();
    if (due && now >= *due) {
        // In the middle of a string this also abandons the string, and no reply comes of it.
        stage_ = Stage::kGround;
        pushKey({TerminalKey::Kind::kEscape, static_cast<std::uint8_t>(kEscape)});
    }
}

// These are the two stages in which the last byte was an ESC whose meaning depends on the next
// one.
std::optional<SteadyTime> TerminalInput::escapeDue() const {
    if (stage_ != Stage::kEscape && stage_ != Stage::kStringEscape) {
        return std::nullopt;
    }
    return escapeSince_ + kLoneEscapeMilliseconds;
}

std::optional<TerminalKey> TerminalInput::takeKey() {
    return keys_.pop();
}

std::optional<TerminalReply> TerminalInput::takeReply() {
    return replies_.pop();
}

void TerminalInput::pushKey(TerminalKey key) {
    // A full queue loses its oldest key, so the latest input is kept.
    if (keys_.full()) {
        keys_.pop();
    }
    keys_.push(key);
}

void TerminalInput::startSequence(TerminalReply::Kind kind, Stage stage) {
    building_.kind_ = kind;
    building_.final_ = 0;
    building_.marker_ = 0;
    building_.size_ = 0;
    building_.parameterBytes_ = 0;
    // The old bytes stay in the buffer, but the sizes set to zero keep them out of the next reply.
    dropping_ = false;
    stage_ = stage;
}

void TerminalInput::store(char c) {
    if (building_.size_ == building_.bytes_.size()) {
        // An overlong sequence is still read to its end, so that its remaining bytes do not turn
        // up as keys; endSequence then discards it.
        dropping_ = true;
        return;
    }
    building_.bytes_[building_.size_++] = c;
}

void TerminalInput::endSequence() {
    stage_ = Stage::kGround;
    if (dropping_) {
        return;
    }
    if (replies_.full()) {
        replies_.pop();
    }
    replies_.push(building_);
}

void TerminalInput::take(char c, SteadyTime now) {
    switch (stage_) {
        case Stage::kGround: takeInGround(c, now); break;
        case Stage::kEscape: takeAfterEscape(c, now); break;
        case Stage::kControlSequence: takeInControlSequence(c, now); break;
        case Stage::kString:
        case Stage::kStringEscape: takeInString(c, now); break;
    }
}

void TerminalInput::takeInGround(char c, SteadyTime now) {
    const bool afterCarriageReturn = carriageReturnBefore_;
    // Updated for each ground byte, so only an LF directly after a CR is swallowed: CR LF is one
    // Enter, LF LF two.
    carriageReturnBefore_ = c == '\r';
    const auto byte = static_cast<std::uint8_t>(c);
    using Kind = TerminalKey::Kind;
    switch (c) {
        case kEscape:
            stage_ = Stage::kEscape;
            escapeSince_ = now;
            return;
        case '\r': pushKey({Kind::kEnter, byte}); return;
        case '\n':
            if (!afterCarriageReturn) {
                pushKey({Kind::kEnter, byte});
            }
            return;
        default: pushKey({Kind::kByte, byte}); return;
    }
}

void TerminalInput::takeAfterEscape(char c, SteadyTime now) {
    using Kind = TerminalReply::Kind;
    switch (c) {
        case '[': startSequence(Kind::kCsi, Stage::kControlSequence); return;
        case 'O': startSequence(Kind::kSs3, Stage::kControlSequence); return;
        case 'P': startSequence(Kind::kDcs, Stage::kString); return;
        case '_': startSequence(Kind::kApc, Stage::kString); return;
        case ']': startSequence(Kind::kOsc, Stage::kString); return;
        default:
            // Esc, then whatever followed it: another ESC starts its own wait.
            stage_ = Stage::kGround;
            pushKey({TerminalKey::Kind::kEscape, static_cast<std::uint8_t>(kEscape)});
            takeInGround(c, now);
            return;
    }
}

void TerminalInput::takeInControlSequence(char c, SteadyTime now) {
    // A final byte may come first: ESC O P gives an SS3 reply with final 'P' and no parameters.
    if (isFinalByte(c)) {
        building_.final_ = c;
        endSequence();
    } else if (isParameterByte(c)) {
        // A marker counts only as the first byte; a later one is stored as a parameter, which
        // numbers then refuses.
        if (building_.size_ == 0 && building_.marker_ == 0 && isPrivateMarker(c)) {
            building_.marker_ = c;
        } else if (building_.size_ != building_.parameterBytes_) {
            // A parameter after an intermediate byte: no sequence has that form.
            dropping_ = true;
        } else {
            store(c);
            building_.parameterBytes_ = building_.size_;
        }
    } else if (isIntermediateByte(c)) {
        store(c);
    } else {
        // CAN and SUB cancel the sequence; ESC, another control or an 8-bit byte cuts it
        // short and is read again on its own.
        stage_ = Stage::kGround;
        // The stage is already back to ground here, so take reads the byte afresh instead of
        // coming back to this branch.
        if (c != kCancel && c != kSubstitute) {
            take(c, now);
        }
    }
}

void TerminalInput::takeInString(char c, SteadyTime now) {
    if (stage_ == Stage::kStringEscape) {
        if (c == '\\') {
            endSequence();
            return;
        }
        // The string was cut short by a new escape sequence.
        stage_ = Stage::kEscape;
        takeAfterEscape(c, now);
        return;
    }
    if (c == kEscape) {
        stage_ = Stage::kStringEscape;
        escapeSince_ = now;
    } else if (c == kBell && building_.kind_ == TerminalReply::Kind::kOsc) {
        endSequence();
    } else if (c == kCancel || c == kSubstitute) {
        stage_ = Stage::kGround;
    } else {
        store(c);
    }
}

}  // namespace tav0lin::door
