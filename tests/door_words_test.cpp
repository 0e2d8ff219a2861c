/*
 * Plays the intro's first 875 frames on a stand-alone board through the door's encoders and reads
 * the resulting letters back from an emulated terminal. The intro drives a platform object that
 * collects palette changes, passes words to the encoder, and on every presented frame encodes it,
 * feeds the bytes to the emulator and compares two bands of the screen with a fixed schedule of
 * captions. The palette has to reach the encoder before the frame that uses it. The run is
 * repeated for five combinations of colour tier and character set, each at 25 and 24 rows.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/board_file.h"
#include "door/pictures/cell_encoder.h"
#include "door/pictures/picture_encoders.h"
#include "driver/intro.h"
#include "planes/planes.h"
#include "tests/emulated_terminal.h"

namespace tav0lin::door {
namespace {

using testing::EmulatedTerminal;

// The second board's words as its picture draws them, lower case.
constexpr std::string_view kName = "nordlicht";
constexpr std::array<std::string_view, 7> kCaptions = {
    "0199-42",         "opped by ilse", "all art by mrx",     "connected to",
    "fidonet 2:240/5", "ansi art",      "and warez-free mods"};
// The frames a caption is first drawn on in a 25 s run at 35 frames a second, and which: the
// seven, then after the counter's restart the first again.
struct CaptionChange {
    std::uint64_t frame;
    std::size_t caption;
};
// Kept in ascending frame order, which captionAt relies on. Before frame 97 no caption is
// expected.
constexpr std::array<CaptionChange, 8> kChanges = {
    {{97, 0}, {200, 1}, {300, 2}, {400, 3}, {500, 4}, {600, 5}, {695, 6}, {784, 0}}};
// 875 frames, enough to pass the last change at 784.
constexpr std::uint64_t kRunFrames = 25 * 35;

// Parsed once and shared by all the cases. If the file cannot be read, the failure is reported on
// the first call and later calls get the same empty board.
const Board& secondBoard() {
    static const Board board = [] {
        BoardOrError parsed = readBoardFile(TAV0LIN_SECOND_BOARD_FILE);
        if (!parsed.board) {
            ADD_FAILURE() << parsed.error;
            return Board{};
        }
        return std::move(*parsed.board);
    }();
    return board;
}

// The caption on screen at `frame`, if any.
std::optional<std::size_t> captionAt(std::uint64_t frame) {
    std::optional<std::size_t> caption;
    // The last change already reached wins, so the loop runs on without a break: frame 250 passes
    // 97 and 200 and ends with caption 1.
    for (const CaptionChange& change : kChanges) {
        if (frame >= change.frame) {
            caption = change.caption;
        }
    }
    return caption;
}

// A caller's text terminal behind the door's encoder for the tier: each frame the intro presents
// is encoded, read back by the emulator, and the screen's letters checked against the frame.
class WordsTerminal final : public Platform {
  public:
    WordsTerminal(GraphicsTier tier, const TerminalCapabilities& capabilities,
                  const CellOptions& emulated)
        : encoder_(makeFrameEncoder(tier, capabilities)),
          geometry_{capabilities.geometry.columns, capabilities.geometry.rows},
          terminal_(geometry_, emulated) {}

    void setGraphicsMode() override {}
    void setPaletteEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green,
                         std::uint8_t blue) override {
        palette_[std::size_t{index} * 3] = red;
        palette_[std::size_t{index} * 3 + 1] = green;
        palette_[std::size_t{index} * 3 + 2] = blue;
        paletteChanged_ = true;
    }
    void showWords(const ShownWords& words) override { encoder_->showWords(words); }
    void presentFrame(const Plane& frame) override {
        // However many entries were set since the last frame, the encoder gets the palette once,
        // and before encode, so that this frame is drawn in the new colours.
        if (paletteChanged_) {
            encoder_->setPalette(palette_);
            paletteChanged_ = false;
        }
        terminal_.feed(encoder_->encode(frame));
        // Incremented before the check, so the first frame presented is number 1, the count
        // kChanges is written in.
        check(++presented_);
    }
    void setTextMode() override {}
    void startMusic(std::span<const std::uint8_t>) override {}
    void stopMusic() override {}
    std::uint8_t latestScanCode() override { return 0; }
    std::optional<Keystroke> takeKeystroke() override { return std::nullopt; }
    bool shutdownRequested() override { return false; }
    std::optional<std::string> print(std::string_view) override { return std::nullopt; }

    int captionsSeen = 0;

  private:
    // The words on the rows of the picture's pixel rows `top` to `bottom`, each row's letters
    // with their blanks between, outer blanks trimmed; empty rows left out.
    std::vector<std::string> wordsOnRows(int top, int bottom) const {
        const int rows = geometry_.rows;
        std::vector<std::string> found;
        // Scales pixel rows to text rows, rounding down, both ends included. With 25 text rows,
        // pixel rows 100 to 131 become rows 12 to 16; with 24 they become 12 to 15.
        for (int row = top * rows / kScreenHeight; row <= bottom * rows / kScreenHeight; ++row) {
            std::string text = terminal_.rowText(row);
            const auto first = text.find_first_not_of(' ');
            if (first == std::string::npos) {
                continue;
            }
            found.push_back(text.substr(first, text.find_last_not_of(' ') - first + 1));
            for (int column = 0; column < geometry_.columns; ++column) {
                // The untrimmed text is indexed here because rowText gives exactly one character
                // per column, so the index is the screen column.
                if (text[static_cast<std::size_t>(column)] != ' ') {
                    expectReadable(row, column);
                }
            }
        }
        return found;
    }

    // A letter in a colour far from its background's: at least 50 CIE76, bold counted in.
    void expectReadable(int row, int column) const {
        const VTermScreenCell cell = terminal_.cell(row, column);
        // The emulator leaves bold colours as they are, so the brightening has to be asked for
        // here.
        const Rgb letter = terminal_.colour(cell.fg, cell.attrs.bold);
        const Rgb band = terminal_.colour(cell.bg, false);
        EXPECT_GE(deltaE(labOf(letter), labOf(band)), 50.0F) << column << "," << row;
    }

    void check(std::uint64_t frame) {
        SCOPED_TRACE(::testing::Message() << "frame " << frame);
        // After three frames with wrong words the checks stop, to keep the log short. Captions are
        // no longer counted from then on either.
        if (failures_ >= 3) {
            return;
        }
        // The caption band, rows 100..131, and the logo's corner, rows 0..31.
        const std::vector<std::string> band = wordsOnRows(100, 131);
        const std::vector<std::string> corner = wordsOnRows(0, 31);
        const std::optional<std::size_t> caption = captionAt(frame);
        std::vector<std::string> wantBand;
        if (caption) {
            wantBand.emplace_back(kCaptions[*caption]);
            // Adds one on each frame where the expected caption differs from the frame before, as
            // at 200, where frame 199 still had caption 0. The count follows the schedule, not the
            // screen, so it shows how far the checked run got.
            captionsSeen += frame == kChanges[0].frame || captionAt(frame - 1) != caption;
        }
        // The corner must hold exactly one row of text, the name, on every frame, including those
        // before the first caption.
        const std::vector<std::string> wantCorner{std::string(kName)};
        if (band != wantBand || corner != wantCorner) {
            ++failures_;
            ADD_FAILURE() << "band shows " << ::testing::PrintToString(band) << ", corner "
                          << ::testing::PrintToString(corner);
        }
    }

    std::unique_ptr<FrameEncoder> encoder_;
    // Must stay declared before terminal_, whose initialiser reads it.
    TerminalGeometry geometry_;
    EmulatedTerminal terminal_;
    Palette palette_{};
    bool paletteChanged_ = false;
    std::uint64_t presented_ = 0;
    int failures_ = 0;
};

// One kind of caller: the tier picks the encoder, while ice and encoding set both what the door is
// told and how the emulator behaves.
struct WordsCase {
    const char* name;
    GraphicsTier tier;
    bool ice;
    TextEncoding encoding;
};

TEST(DoorWords, EveryCaptionAndTheNameReadAsLettersFromTheFrameTheyAreDrawnOn) {
    const WordsCase cases[] = {
        {"16 colours", GraphicsTier::kColours16, false, TextEncoding::kCp437},
        {"16 colours, iCE", GraphicsTier::kColours16, true, TextEncoding::kCp437},
        {"256 colours", GraphicsTier::kColours256, false, TextEncoding::kUtf8},
        {"true colour", GraphicsTier::kTrueColour, false, TextEncoding::kUtf8},
        {"true colour, CP437", GraphicsTier::kTrueColour, false, TextEncoding::kCp437},
    };
    for (const auto& [name, tier, ice, encoding] : cases) {
        // The 200 pixel rows divide evenly into 25 text rows of 8, but not into 24, so both
        // mappings are exercised.
        for (const int rows : {25, 24}) {
            SCOPED_TRACE(::testing::Message() << name << " 80x" << rows);
            TerminalCapabilities capabilities;
            capabilities.answered = true;
            capabilities.geometry.rows = rows;
            capabilities.iceColours = ice;
            capabilities.colours256 = tier != GraphicsTier::kColours16;
            capabilities.trueColour = tier == GraphicsTier::kTrueColour;
            capabilities.encoding = encoding;
            CellOptions emulated;
            // The emulator's depth has to match what the capabilities promise. The ice flag
            // matters only once the two richer tiers are ruled out.
            emulated.depth = tier == GraphicsTier::kTrueColour   ? ColourDepth::kTrueColour
                             : tier == GraphicsTier::kColours256 ? ColourDepth::kXterm256
                             : ice                               ? ColourDepth::kAnsi16Ice
                                                                 : ColourDepth::kAnsi16;
            emulated.characters =
                encoding == TextEncoding::kUtf8 ? TextEncoding::kUtf8 : TextEncoding::kCp437;
            WordsTerminal terminal(tier, capabilities, emulated);
            Intro intro(terminal, secondBoard(), 4660);
            intro.start();
            // Each step is given the due time the intro itself names, so the loop reads no clock.
            while (intro.framesMade() < kRunFrames) {
                ASSERT_TRUE(intro.advance(intro.nextFrameDue()));
            }
            // Eight changes: the seven captions and the first one again after the restart.
            EXPECT_EQ(terminal.captionsSeen, static_cast<int>(kChanges.size()));
        }
    }
}

}  // namespace
}  // namespace tav0lin::door
