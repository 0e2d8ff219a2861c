/*
 * Turns set-1 scan codes into BIOS keystrokes and back. biosKeystroke gets the character from
 * characterOf, which chooses between the plain, shifted and keypad tables, and packs it under the
 * scan code. pcKeyForByte reverses this by running biosKeystroke over the keys until one gives the
 * byte. KeyboardState translates nothing: it queues finished keystrokes and keeps the latest code
 * apart from them.
 */
#include "machine/pc_keyboard.h"

#include <string_view>

namespace tav0lin {

namespace {

// Characters of set-1 codes 0x00..0x39 on a US keyboard, as the BIOS translates them.
constexpr std::size_t kCharacterKeys = 0x3A;
// Indexed by scan code, with \0 holding the place of a key without a character, such as Ctrl at
// 0x1D. The break after \x1b matters: joined to the next piece, the escape would swallow the
// digits.
constexpr char kPlainCharacters[] =
    "\0\x1b"
    "1234567890-=\b\t"
    "qwertyuiop[]\r\0"
    "asdfghjkl;'`\0\\"
    "zxcvbnm,./\0*\0 ";
constexpr char kShiftedCharacters[] =
    "\0\x1b"
    "!@#$%^&*()_+\b\0"
    "QWERTYUIOP{}\r\0"
    "ASDFGHJKL:\"~\0|"
    "ZXCVBNM<>?\0*\0 ";
// The extra one is the literal's closing null. A character too few or too many would shift every
// later key, and stops the build here.
static_assert(sizeof(kPlainCharacters) == kCharacterKeys + 1);
static_assert(sizeof(kShiftedCharacters) == kCharacterKeys + 1);
// Keypad 7 to keypad period (0x47..0x53) with Num Lock on.
constexpr std::string_view kKeypadCharacters{"789-456+1230."};
constexpr std::uint8_t kScanKeypadFirst = 0x47;
constexpr std::uint8_t kScanKeypadMinus = 0x4A;
constexpr std::uint8_t kScanKeypadPlus = 0x4E;

constexpr std::uint8_t kScanCtrl = 0x1D;
constexpr std::uint8_t kScanLeftShift = 0x2A;
constexpr std::uint8_t kScanRightShift = 0x36;
constexpr std::uint8_t kScanAlt = 0x38;
constexpr std::uint8_t kScanCapsLock = 0x3A;
constexpr std::uint8_t kScanNumLock = 0x45;
constexpr std::uint8_t kScanScrollLock = 0x46;
constexpr std::uint8_t kScanEnter = 0x1C;
constexpr std::uint8_t kScanBackspace = 0x0E;
constexpr std::uint8_t kScanSlash = 0x35;

constexpr char kLineFeed = 0x0A;
constexpr char kDelete = 0x7F;
constexpr char kControlMask = 0x1F;

bool isLetter(char c) {
    return c >= 'a' && c <= 'z';
}

char controlCharacter(std::uint8_t scanCode, char plain) {
    if (scanCode == kScanEnter) {
        return kLineFeed;
    }
    if (scanCode == kScanBackspace) {
        return kDelete;
    }
    // Ctrl+A..Z give 1..26, and Ctrl+[ \ ] give ESC, FS and GS.
    if (isLetter(plain) || plain == '[' || plain == '\\' || plain == ']') {
        // Keeps the low five bits: 'c' is 0x63 and becomes 3.
        return static_cast<char>(plain & kControlMask);
    }
    return 0;
}

char characterOf(std::uint8_t scanCode, bool extended, KeyModifiers modifiers) {
    if (extended) {
        // Of the grey keys only keypad Enter and keypad slash carry a character.
        if (scanCode == kScanEnter || scanCode == kScanSlash) {
            return kPlainCharacters[scanCode];
        }
        return 0;
    }
    if (scanCode >= kScanKeypadFirst && scanCode < kScanKeypadFirst + kKeypadCharacters.size()) {
        // Shift and Num Lock cancel each other, so with both on the 7 key gives no character.
        const bool digits = modifiers.numLock != modifiers.shift;
        const bool signKey = scanCode == kScanKeypadMinus || scanCode == kScanKeypadPlus;
        return digits || signKey ? kKeypadCharacters[scanCode - kScanKeypadFirst] : 0;
    }
    // Also keeps the lookups below inside the tables, which end at 0x39.
    if (scanCode >= kCharacterKeys) {
        return 0;  // function keys
    }
    const char plain = kPlainCharacters[scanCode];
    // Alt wins over Ctrl and Shift. The key is still queued, with character 0: Alt+A is 0x1E00.
    if (modifiers.alt) {
        return 0;
    }
    if (modifiers.ctrl) {
        return controlCharacter(scanCode, plain);
    }
    // Caps Lock reverses Shift for letters alone: with both on, the A key gives 'a' but the 1 key
    // gives '!'.
    const bool upper = modifiers.shift != (modifiers.capsLock && isLetter(plain));
    return upper ? kShiftedCharacters[scanCode] : plain;
}

}  // namespace

std::optional<Keystroke> biosKeystroke(std::uint8_t scanCode, bool extended,
                                       KeyModifiers modifiers) {
    switch (scanCode) {
        case kScanCtrl:
        case kScanLeftShift:
        case kScanRightShift:
        case kScanAlt:
        case kScanCapsLock:
        case kScanNumLock:
        case kScanScrollLock: return std::nullopt;
        default: break;
    }
    const auto character = static_cast<std::uint8_t>(characterOf(scanCode, extended, modifiers));
    return static_cast<Keystroke>(scanCode << 8 | character);
}

void KeyboardState::keyPressed(std::uint8_t scanCode, std::optional<Keystroke> keystroke) {
    // Recorded even without a keystroke, so a press of Shift shows up here though it queues
    // nothing.
    latest_ = scanCode;
    if (keystroke) {
        static_cast<void>(queue_.push(*keystroke));
    }
}

void KeyboardState::keyReleased(std::uint8_t scanCode) {
    latest_ = static_cast<std::uint8_t>(scanCode | kScanReleaseBit);
}

std::optional<Keystroke> KeyboardState::takeKeystroke() {
    return queue_.pop();
}

std::optional<PcKey> pcKeyForByte(std::uint8_t byte) {
    // Zero means no character, so a search for it would wrongly settle on F1 (0x3B), the first
    // such key that is queued.
    if (byte == 0) {
        return std::nullopt;
    }
    // The set-1 codes of the main keys and the keypad, up to the keypad's Del.
    constexpr std::uint8_t kLastMainScanCode = 0x53;
    // The order settles bytes that several keys give: 13 is Enter rather than Ctrl+M, and '*' is
    // the plain key 0x37 rather than Shift+8.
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

}  // namespace tav0lin
