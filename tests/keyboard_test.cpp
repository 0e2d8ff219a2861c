/*
 * Checks the steps that turn a key into what a PC program would see, each step on its own. An SDL
 * scancode becomes a set 1 code with an extended flag, and that code with the modifiers becomes a
 * BIOS keystroke. KeyboardState then keeps the latest scan code beside a bounded queue of
 * keystrokes, which fill and empty independently of each other. Character bytes take a separate
 * way in, giving scan code and keystroke together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "desktop/sdl_keys.h"
#include "machine/pc_keyboard.h"

namespace tav0lin {
namespace {

// An empty code means the key has no PC counterpart, and extended is then not looked at.
struct SdlKeyCase {
    SDL_Scancode scancode;
    std::optional<std::uint8_t> code;
    bool extended;
};

TEST(SetOneKeys, MatchThePcKeyboard) {
    // Extended tells apart keys that share a code: keypad 8 and the grey Up are both 0x48, keypad
    // period and Delete both 0x53.
    const SdlKeyCase cases[] = {
        {SDL_SCANCODE_ESCAPE, 0x01, false},
        {SDL_SCANCODE_1, 0x02, false},
        {SDL_SCANCODE_0, 0x0B, false},
        {SDL_SCANCODE_Q, 0x10, false},
        {SDL_SCANCODE_A, 0x1E, false},
        {SDL_SCANCODE_Z, 0x2C, false},
        {SDL_SCANCODE_M, 0x32, false},
        {SDL_SCANCODE_RETURN, 0x1C, false},
        {SDL_SCANCODE_SPACE, 0x39, false},
        {SDL_SCANCODE_LSHIFT, 0x2A, false},
        {SDL_SCANCODE_F1, 0x3B, false},
        {SDL_SCANCODE_F10, 0x44, false},
        {SDL_SCANCODE_F12, 0x58, false},
        {SDL_SCANCODE_KP_8, 0x48, false},
        {SDL_SCANCODE_KP_PERIOD, 0x53, false},
        {SDL_SCANCODE_UP, 0x48, true},
        {SDL_SCANCODE_DELETE, 0x53, true},
        {SDL_SCANCODE_KP_ENTER, 0x1C, true},
        {SDL_SCANCODE_RCTRL, 0x1D, true},
        {SDL_SCANCODE_AC_BACK, std::nullopt, false},
        {SDL_SCANCODE_UNKNOWN, std::nullopt, false},
    };
    for (const SdlKeyCase& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.scancode));
        const std::optional<SetOneKey> key = setOneKey(c.scancode);
        // Stops the test on a mismatch, so below this line a key that is present also has an
        // expected code to read.
        ASSERT_EQ(key.has_value(), c.code.has_value());
        if (key) {
            EXPECT_EQ(key->code, *c.code);
            EXPECT_EQ(key->extended, c.extended);
        }
    }
}

TEST(SetOneKeys, ModifiersComeFromSdl) {
    // One right-hand and one left-hand modifier: either side must set the same flag, as
    // KeyModifiers does not tell the sides apart.
    const KeyModifiers modifiers = keyModifiers(KMOD_RSHIFT | KMOD_LCTRL | KMOD_CAPS);
    EXPECT_TRUE(modifiers.shift);
    EXPECT_TRUE(modifiers.ctrl);
    EXPECT_FALSE(modifiers.alt);
    EXPECT_TRUE(modifiers.capsLock);
    EXPECT_FALSE(modifiers.numLock);
}

// An empty keystroke means that the key queues nothing, as with Shift, Ctrl, Alt and the lock
// keys.
struct BiosCase {
    const char* what;
    std::uint8_t scanCode;
    bool extended;
    KeyModifiers modifiers;
    std::optional<Keystroke> keystroke;
};

// No modifier held and both locks off.
constexpr KeyModifiers kPlain{};
constexpr KeyModifiers kShift{.shift = true};
constexpr KeyModifiers kCtrl{.ctrl = true};
constexpr KeyModifiers kAlt{.alt = true};
constexpr KeyModifiers kCaps{.capsLock = true};
constexpr KeyModifiers kCapsShift{.shift = true, .capsLock = true};
constexpr KeyModifiers kNum{.numLock = true};

// The high byte is the scan code, the low byte the character, or 0 where there is none, as in
// 0x3B00 for F1. Ctrl with a letter gives its place in the alphabet: Ctrl+z is 0x2C1A, with 0x1A
// for 26.
TEST(BiosKeystrokes, TranslateAsTheUsBiosDoes) {
    // The pairs of rows matter: Caps Lock and Shift cancel out on a letter, and Caps Lock leaves
    // the digit 1 alone. Num Lock turns keypad 8 from 0x4800 into 0x4838 but has no effect on the
    // extended Up key with the same code.
    const BiosCase cases[] = {
        {"Esc", 0x01, false, kPlain, 0x011B},
        {"a", 0x1E, false, kPlain, 0x1E61},
        {"Shift+a", 0x1E, false, kShift, 0x1E41},
        {"Caps Lock a", 0x1E, false, kCaps, 0x1E41},
        {"Caps Lock Shift+a", 0x1E, false, kCapsShift, 0x1E61},
        {"Caps Lock 1", 0x02, false, kCaps, 0x0231},
        {"Ctrl+a", 0x1E, false, kCtrl, 0x1E01},
        {"Ctrl+z", 0x2C, false, kCtrl, 0x2C1A},
        {"Ctrl+[", 0x1A, false, kCtrl, 0x1A1B},
        {"Ctrl+Enter", 0x1C, false, kCtrl, 0x1C0A},
        {"Ctrl+Backspace", 0x0E, false, kCtrl, 0x0E7F},
        {"Alt+a", 0x1E, false, kAlt, 0x1E00},
        {"Shift+1", 0x02, false, kShift, 0x0221},
        {"Shift+2", 0x03, false, kShift, 0x0340},
        {"Shift+\\", 0x2B, false, kShift, 0x2B7C},
        {"'", 0x28, false, kPlain, 0x2827},
        {"Shift+'", 0x28, false, kShift, 0x2822},
        {"Shift+Tab", 0x0F, false, kShift, 0x0F00},
        {"Enter", 0x1C, false, kPlain, 0x1C0D},
        {"Backspace", 0x0E, false, kPlain, 0x0E08},
        {"Space", 0x39, false, kPlain, 0x3920},
        {"F1", 0x3B, false, kPlain, 0x3B00},
        {"F12", 0x58, false, kPlain, 0x5800},
        {"keypad 8 with Num Lock", 0x48, false, kNum, 0x4838},
        {"keypad 8 without Num Lock", 0x48, false, kPlain, 0x4800},
        {"keypad minus", 0x4A, false, kPlain, 0x4A2D},
        {"grey Up with Num Lock", 0x48, true, kNum, 0x4800},
        {"keypad Enter", 0x1C, true, kPlain, 0x1C0D},
        {"keypad slash", 0x35, true, kPlain, 0x352F},
        {"Left Shift", 0x2A, false, kPlain, std::nullopt},
        {"Right Ctrl", 0x1D, true, kPlain, std::nullopt},
        {"Alt", 0x38, false, kAlt, std::nullopt},
        {"Caps Lock", 0x3A, false, kPlain, std::nullopt},
        {"Num Lock", 0x45, false, kNum, std::nullopt},
    };
    for (const BiosCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares optionals, so a key that should queue nothing fails if it gives any keystroke,
        // even 0.
        EXPECT_EQ(biosKeystroke(c.scanCode, c.extended, c.modifiers), c.keystroke);
    }
}

TEST(KeyboardState, LatestScanCodeIsTheLastEventPressOrRelease) {
    KeyboardState keyboard;
    // Before the first event the code is 0.
    EXPECT_EQ(keyboard.latestScanCode(), 0);
    keyboard.keyPressed(kScanEscPressed, 0x011B);
    EXPECT_EQ(keyboard.latestScanCode(), kScanEscPressed);
    // A release replaces the latest code as a press does, but adds nothing to the queue.
    keyboard.keyReleased(kScanEscPressed);
    EXPECT_EQ(keyboard.latestScanCode(), kScanEscReleased);
    // A key without a keystroke still becomes the latest code; the one queued keystroke counted
    // below is the Esc.
    keyboard.keyPressed(0x2A, std::nullopt);
    EXPECT_EQ(keyboard.latestScanCode(), 0x2A);
    EXPECT_EQ(keyboard.queuedKeystrokes(), 1u);
}

TEST(KeyboardState, QueueGivesKeystrokesOldestFirstAcrossTheWrap) {
    KeyboardState keyboard;
    // The values run upwards without repeating, so a lost, doubled or swapped keystroke shows at
    // once.
    Keystroke next = 0x1000;
    Keystroke expected = next;
    // Batches of a length prime to the ring's carry its ends past the last slot many times,
    // with one keystroke always left waiting.
    constexpr int kBatch = 7;
    // This extra keystroke is never caught up with inside the loop: the queue goes from 1 to 8 and
    // back to 1 each round, so its ends move without it ever being empty.
    keyboard.keyPressed(0x10, next++);
    // 21 times the queue's capacity passes through in all, although no more than 8 keystrokes wait
    // at any time.
    for (int round = 0; round < 3 * static_cast<int>(kKeystrokeQueueCapacity); ++round) {
        for (int i = 0; i < kBatch; ++i) {
            keyboard.keyPressed(0x10, next++);
        }
        for (int i = 0; i < kBatch; ++i) {
            ASSERT_EQ(keyboard.takeKeystroke(), expected++);
        }
    }
    ASSERT_EQ(keyboard.takeKeystroke(), expected++);
    EXPECT_EQ(keyboard.takeKeystroke(), std::nullopt);
    // As many were taken as were put in.
    EXPECT_EQ(expected, next);
}

TEST(KeyboardState, FullQueueDropsNewKeystrokesButStillSeesTheKey) {
    KeyboardState keyboard;
    for (std::size_t i = 0; i < kKeystrokeQueueCapacity; ++i) {
        // Distinct values, so the check at the end can tell that the oldest were kept and in their
        // order.
        keyboard.keyPressed(0x1E, static_cast<Keystroke>(0x1E00 + i));
    }
    // One more than fits. The keystroke is dropped, but the scan code is recorded, and that is
    // what the intro's loop ends on, so Esc works even with a full queue.
    keyboard.keyPressed(kScanEscPressed, 0x011B);
    EXPECT_EQ(keyboard.latestScanCode(), kScanEscPressed);
    EXPECT_EQ(keyboard.queuedKeystrokes(), kKeystrokeQueueCapacity);
    for (std::size_t i = 0; i < kKeystrokeQueueCapacity; ++i) {
        // The refused Esc must not have overwritten a waiting keystroke.
        EXPECT_EQ(keyboard.takeKeystroke(), static_cast<Keystroke>(0x1E00 + i));
    }
    EXPECT_EQ(keyboard.takeKeystroke(), std::nullopt);
}

// The byte itself returns as the low byte of the keystroke, and the scan code as its high byte:
// 'a' and 'A' share key 0x1E and give 0x1E61 and 0x1E41. Control bytes map as well: 0x03 gives
// 0x2E03, the C key with Ctrl.
TEST(PcKeys, CharacterBytesBecomeTheKeysAPcWouldHaveSent) {
    struct Case {
        std::uint8_t byte;
        std::uint8_t scanCode;
        Keystroke keystroke;
    };
    const Case cases[] = {
        {'a', 0x1E, 0x1E61},  {'A', 0x1E, 0x1E41},  {'1', 0x02, 0x0231},  {'!', 0x02, 0x0221},
        {'\r', 0x1C, 0x1C0D}, {' ', 0x39, 0x3920},  {0x1B, 0x01, 0x011B}, {0x03, 0x2E, 0x2E03},
        {'\t', 0x0F, 0x0F09}, {0x08, 0x0E, 0x0E08},
    };
    for (const Case& c : cases) {
        const auto key = pcKeyForByte(c.byte);
        // Widened to int so that a failure prints the byte's number; a std::uint8_t would be
        // printed as a character.
        ASSERT_TRUE(key) << int{c.byte};
        EXPECT_EQ(key->scanCode, c.scanCode) << int{c.byte};
        EXPECT_EQ(key->keystroke, c.keystroke) << int{c.byte};
    }
    // A zero byte stands for no key and must give an empty result, not a keystroke with character
    // 0.
    EXPECT_FALSE(pcKeyForByte(0));
    EXPECT_FALSE(pcKeyForByte(0xC4)) << "no key of a US keyboard gives CP437 bytes";
}

}  // namespace
}  // namespace tav0lin
