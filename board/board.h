#pragma once

// The board the intro advertises: its name in the logo, the seven captions, the farewell text
// and the tune, read from a board file (data/board.toml shows every key) by one parser that
// checks everything before anything is shown.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "planes/planes.h"
#include "text/glyph_text.h"
#include "text/renderers.h"

namespace tav0lin {

enum class TextSize { kLarge, kSmall };

constexpr int textWidth(TextSize size, int characters) {
    return size == TextSize::kLarge ? largeTextWidth(characters) : smallTextWidth(characters);
}

inline constexpr std::size_t kCaptionCount = 7;
inline constexpr int kLargeCaptionY = 104;  // both kinds centred on row 115.5 of the band
inline constexpr int kSmallCaptionY = 108;

// The widest texts that fit the screen's 320 pixels: 23n + 1 at x 4 for the logo, 23n + 1 and
// 15n + 1 for the captions.
inline constexpr int kMaxNameCharacters = 13;
inline constexpr int kMaxLargeCaptionCharacters = 13;
inline constexpr int kMaxSmallCaptionCharacters = 21;
// The farewell's lines stay within 79 columns, so that no terminal wraps one before its CR LF.
inline constexpr int kMaxFarewellLineCharacters = 79;

// The largest board file and tune file the programs read; a board is a few hundred bytes, a
// module at most kMaxModuleBytes and a score a few KB.
inline constexpr std::size_t kMaxBoardFileBytes = 16 * 1024;
inline constexpr std::size_t kMaxTuneFileBytes = 1024 * 1024;
// What the two files are called in messages.
inline constexpr std::string_view kBoardFileKind = "board file";
inline constexpr std::string_view kTuneFileKind = "RAD 1.0 module or tune score";

// "FILE is larger than 16 KiB, too large for a board file": the one line for a file over its
// limit, wherever it was read from.
std::string tooLargeMessage(std::string_view shown, std::size_t maxBytes, std::string_view kind);

// One line of glyph bytes in a fixed buffer, ended by kEndOfText.
struct BoardText {
    std::array<std::uint8_t, kMaxSmallCaptionCharacters + 1> glyphs{kEndOfText};
    int characters = 0;
    GlyphText text() const { return {glyphs.data(), static_cast<std::size_t>(characters) + 1}; }
    bool operator==(const BoardText&) const = default;
};

struct Caption {
    BoardText text;
    TextSize size = TextSize::kSmall;
    std::size_t offset = 0;  // of the top-left corner of the first character cell
    bool operator==(const Caption&) const = default;
};

using Captions = std::array<Caption, kCaptionCount>;

// Everything the intro shows of its board, made once at start-up.
struct Board {
    BoardText logo;
    // The columns of the backdrop's top rows copied into the overlay: the logo and its blur.
    int logoCornerColumns = 0;
    Captions captions;
    // Printed when the intro ends: CR LF line ends, a lone LF for each blank line.
    std::string farewell;
    // The web address as the farewell prints it.
    std::string webAddress;
    // A RAD 1.0 module the player's checks accept.
    std::vector<std::uint8_t> tune;
};

// A caption as long as the shipped one keeps the x that was picked by hand for it, so the
// shipped picture stays as it was; any other is centred.
constexpr int captionX(TextSize size, int characters, int shippedCharacters, int shippedX) {
    return characters == shippedCharacters ? shippedX
                                           : (kScreenWidth - textWidth(size, characters)) / 2;
}

// The logo's corner reaches 14 columns past its last pen step, as the shipped 176 columns do
// for seven letters, and is copied in whole 4-byte words.
constexpr int logoCornerColumns(int characters) {
    const int columns = kLargePenAdvance * characters + 15;
    return (columns + 3) / 4 * 4;
}

// The file the tune key names, as written in the board file: its bytes, or why they cannot be
// had ("No such file or directory"), in one line.
struct TuneFile {
    std::vector<std::uint8_t> bytes;
    std::string error;
};
using TuneLoader = std::function<TuneFile(std::string_view name)>;

// A board, or the one line that says what is wrong with its file.
struct BoardOrError {
    std::optional<Board> board;
    std::string error;
};

// A board file read and checked in everything but its tune, for a caller that fetches the tune
// the file names before the board is made (the web page).
struct BoardDraft {
    // Whole but for its tune while tuneName is given; with the built-in tune otherwise.
    Board board;
    // The file the tune key names, as written in the board file.
    std::optional<std::string> tuneName;
    // Where the tune's faults are told.
    std::string fileLabel;
    std::uint32_t tuneLine = 0;
};

struct BoardDraftOrError {
    std::optional<BoardDraft> draft;
    std::string error;
};

// parseBoard's first step: every fault but the tune's, of which the earliest in the file is told.
BoardDraftOrError readBoardDraft(std::string_view text, std::string_view fileLabel);
// parseBoard's second step: the draft's tune loaded and checked, or its fault told.
BoardOrError finishBoard(BoardDraft draft, const TuneLoader& loadTune);

// Reads and checks a board file's text. `fileLabel` begins every message, as in
// "board.toml:4: sysop: ...". `loadTune` is asked only when the file has a tune key; a module
// is checked as the player needs it, a score compiled into one first. Without a tune key the
// built-in tune plays.
BoardOrError parseBoard(std::string_view text, std::string_view fileLabel,
                        const TuneLoader& loadTune);

// The farewell as the caller on `node` reads it: "node #N: " where the board's own says node 1.
// A door learns the node from its BBS.
std::string farewellOnNode(std::string_view farewell, std::uint32_t node);

// The board built into the programs (data/board.toml, or the build's TAV0LIN_BOARD), parsed by
// parseBoard with the tune embedded beside it.
BoardOrError parseBuiltinBoard();

}  // namespace tav0lin
