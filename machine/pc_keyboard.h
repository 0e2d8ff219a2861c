#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "machine/platform.h"
#include "machine/ring_queue.h"

namespace tav0lin {

// A set-1 make code with bit 7 set is the same key's break code.
inline constexpr std::uint8_t kScanReleaseBit = 0x80;

// The BIOS keyboard buffer: 16 slots, one always left free, so 15 keystrokes wait at most.
inline constexpr std::size_t kKeystrokeQueueCapacity = 15;

// The shift states the BIOS consults when it turns a scan code into a character.
struct KeyModifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool capsLock = false;
    bool numLock = false;
};

// The keystroke the BIOS queues for a key press on a US keyboard: scan code in the high byte,
// character (0 when the key has none) in the low. Shift, Ctrl, Alt and the lock keys queue
// nothing, so they give no keystroke. Extended keys are the grey ones sent after an 0xE0 prefix.
std::optional<Keystroke> biosKeystroke(std::uint8_t scanCode, bool extended,
                                       KeyModifiers modifiers);

// The key a character byte stands for, as a PC keyboard would have sent it: the reverse of
// biosKeystroke, for a platform that gets characters rather than keys (a terminal). The first
// key that gives the byte plain, then shifted, then with Ctrl: 'a' is the A key, 'A' Shift+A, 3
// Ctrl+C; nothing for bytes no key of a US keyboard gives.
struct PcKey {
    std::uint8_t scanCode = 0;
    Keystroke keystroke = 0;
};
std::optional<PcKey> pcKeyForByte(std::uint8_t byte);

// What the keyboard controller and the BIOS hold: the last byte the keyboard sent, and the
// queue of keystrokes not yet read. A fixed ring, as in the BIOS data area.
class KeyboardState {
  public:
    // Key presses and auto-repeats; the keystroke is dropped when the queue is full, as the
    // BIOS does (it beeps).
    void keyPressed(std::uint8_t scanCode, std::optional<Keystroke> keystroke);
    void keyReleased(std::uint8_t scanCode);

    std::uint8_t latestScanCode() const { return latest_; }
    // The oldest queued keystroke, or none when the queue is empty.
    std::optional<Keystroke> takeKeystroke();
    std::size_t queuedKeystrokes() const { return queue_.size(); }

  private:
    RingQueue<Keystroke, kKeystrokeQueueCapacity> queue_;
    std::uint8_t latest_ = 0;
};

}  // namespace tav0lin
