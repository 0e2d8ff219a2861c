/*
 * Wraps libvterm so that tests can feed it an encoder's bytes and ask what a caller would see.
 * Input is turned into UTF-8 where needed and written to the terminal, whose callbacks record
 * changed cells and scrolled lines. Cells are then read back as text, as raw attributes, or as the
 * colours of their upper and lower halves. How characters, bold and blink are interpreted depends
 * on the options given at construction.
 */
#pragma once

#include <gtest/gtest.h>
#include <vterm.h>

#include <span>
#include <string>
#include <vector>

#include "door/pictures/cell_encoder.h"
#include "door/pictures/terminal_colours.h"

namespace tav0lin::door::testing {

// What a cell shows: the colour of its upper and lower half.
struct HalfColours {
    Rgb upper;
    Rgb lower;
};

// libvterm as the caller's terminal, recording everything it drew and whether it scrolled.
class EmulatedTerminal {
  public:
    EmulatedTerminal(const TerminalGeometry& geometry, const CellOptions& options)
        : geometry_(geometry),
          options_(options),
          terminal_(vterm_new(geometry.rows, geometry.columns)) {
        // UTF-8 in every case, since feed translates CP437 before writing.
        vterm_set_utf8(terminal_, 1);
        // Keeps libvterm from turning bold into bright colours itself; colour() does that when
        // asked, and doing both would hide which index was sent.
        vterm_state_set_bold_highbright(vterm_obtain_state(terminal_), 0);
        screen_ = vterm_obtain_screen(terminal_);
        // The callbacks are plain C function pointers, so the lambdas capture nothing and reach
        // the object through the user pointer.
        callbacks_.damage = [](VTermRect rect, void* user) {
            auto& self = *static_cast<EmulatedTerminal*>(user);
            self.damaged_.push_back(rect);
            return 1;
        };
        callbacks_.sb_pushline = [](int, const VTermScreenCell*, void* user) {
            ++static_cast<EmulatedTerminal*>(user)->scrolledLines_;
            return 1;
        };
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        // Reports changes cell by cell instead of merging them into larger rectangles, so
        // damaged() shows exactly what was redrawn.
        vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_CELL);
        vterm_screen_reset(screen_, 1);
        // The reset itself damages the screen. Clearing here leaves only what later feeds cause,
        // and from then on the list just grows.
        damaged_.clear();
    }
    ~EmulatedTerminal() { vterm_free(terminal_); }
    // libvterm holds pointers to this object and its callbacks_, and the destructor frees the
    // terminal, so a copy would leave both objects with the same one.
    EmulatedTerminal(const EmulatedTerminal&) = delete;
    EmulatedTerminal& operator=(const EmulatedTerminal&) = delete;

    // CP437's block and shade characters are fed as their Unicode forms; any other byte above
    // 127 fails.
    void feed(std::span<const std::uint8_t> bytes) {
        std::string text;
        for (const std::uint8_t byte : bytes) {
            // Bytes below 0x80, escape sequences included, pass unchanged in either encoding, as
            // do all bytes of UTF-8 input.
            if (options_.characters == TextEncoding::kCp437 && byte >= 0x80) {
                switch (byte) {
                    case 0xDF: text += "\u2580"; break;
                    case 0xDC: text += "\u2584"; break;
                    case 0xDB: text += "\u2588"; break;
                    case 0xB0: text += "\u2591"; break;
                    case 0xB1: text += "\u2592"; break;
                    case 0xB2: text += "\u2593"; break;
                    // The byte is reported and dropped; the rest of the input is still fed.
                    default: ADD_FAILURE() << "CP437 byte " << int{byte}; break;
                }
                continue;
            }
            text += static_cast<char>(byte);
        }
        vterm_input_write(terminal_, text.data(), text.size());
        // Delivers pending damage now, so damaged() is up to date when feed returns.
        vterm_screen_flush_damage(screen_);
    }

    const std::vector<VTermRect>& damaged() const { return damaged_; }
    int scrolledLines() const { return scrolledLines_; }

    // The row's characters as text, a blank for an empty cell or a block.
    std::string rowText(int row) const {
        std::string text;
        for (int column = 0; column < geometry_.columns; ++column) {
            const std::uint32_t c = cell(row, column).chars[0];
            // Empty cells hold 0 and block characters lie above '~', so both become a blank and
            // the text keeps one character per column.
            text += c > ' ' && c <= '~' ? static_cast<char>(c) : ' ';
        }
        return text;
    }

    VTermScreenCell cell(int row, int column) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, {row, column}, &cell);
        return cell;
    }

    // Direct RGB is returned as it is, and brighter has no effect on it or on the fixed xterm
    // colours. Only the darker base colours move up, by kAnsiBrightColours; an index already
    // bright stays put.
    Rgb colour(const VTermColor& colour, bool brighter) const {
        if (VTERM_COLOR_IS_RGB(&colour)) {
            return {colour.rgb.red, colour.rgb.green, colour.rgb.blue};
        }
        EXPECT_TRUE(VTERM_COLOR_IS_INDEXED(&colour));
        int index = colour.indexed.idx;
        if (index >= kXtermFirstFixedColour) {
            return xtermColour(index);
        }
        if (brighter && index < kAnsiBrightColours) {
            index += kAnsiBrightColours;
        }
        return kAnsiColours[static_cast<std::size_t>(index)];
    }

    // Bold brightens text; blink brightens the background only with iCE colours, and is never
    // sent without them.
    HalfColours halves(int row, int column) const {
        const VTermScreenCell shown = cell(row, column);
        const bool ice = options_.depth == ColourDepth::kAnsi16Ice;
        if (options_.depth == ColourDepth::kAnsi16) {
            EXPECT_FALSE(shown.attrs.blink) << row << "," << column;
        }
        const Rgb text = colour(shown.fg, shown.attrs.bold);
        const Rgb back = colour(shown.bg, ice && shown.attrs.blink);
        switch (shown.chars[0]) {
            // The upper half block paints its top in the text colour and leaves the background
            // below; the lower half block is the reverse.
            case 0x2580: return {text, back};
            case 0x2584: return {back, text};
            case 0x2588: return {text, text};
            case 0x2591: return {mixColours(text, back, 1), mixColours(text, back, 1)};
            case 0x2592: return {mixColours(text, back, 2), mixColours(text, back, 2)};
            case 0x2593: return {mixColours(text, back, 3), mixColours(text, back, 3)};
            default:
                // A letter of the words, or the blank band around them.
                if (shown.chars[0] < ' ' || shown.chars[0] > '~') {
                    ADD_FAILURE() << "character " << shown.chars[0];
                }
                return {back, back};
        }
    }

  private:
    TerminalGeometry geometry_;
    CellOptions options_;
    VTerm* terminal_;
    VTermScreen* screen_ = nullptr;
    // Zeroed, so events without a handler are ignored. It is a member because libvterm keeps the
    // pointer for as long as the terminal lives.
    VTermScreenCallbacks callbacks_{};
    std::vector<VTermRect> damaged_;
    int scrolledLines_ = 0;
};

}  // namespace tav0lin::door::testing
