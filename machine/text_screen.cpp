/*
 * Turns a PSF console font into glyphs indexed by CP437 byte, and draws a grid of such bytes with
 * them. The font file is unpacked, its Unicode table becomes a list of character and glyph pairs,
 * and each of the 256 bytes finds its glyph through its Unicode character. Printed text only
 * changes the grid's cells and cursor; rendering makes pixels of them at a fixed size, and scaling
 * fits those to the target. A font that cannot be used gives an empty result, with the reason in
 * the error string.
 */
#include "machine/text_screen.h"

#include <iconv.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tav0lin {

namespace {

constexpr int kGlyphCount = 256;
constexpr int kTabColumns = 8;
// For characters in this range the VGA repeats the eighth pixel column in the ninth, so that
// horizontal lines join from cell to cell.
constexpr std::uint8_t kFirstLineDrawing = 0xC0;
constexpr std::uint8_t kLastLineDrawing = 0xDF;

// The pictures the VGA shows for the control bytes, which CP437 converters map to controls.
constexpr char32_t kControlPictures[32] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};
constexpr char32_t kDeletePicture = U'\u2302';

// The Unicode character of each CP437 byte, the upper half through the C library's converter.
bool cp437Characters(std::array<char32_t, kGlyphCount>& characters, std::string& error) {
    // Naming the byte order keeps a byte order mark out of the output and lets the four bytes be
    // put together the same way on any host.
    iconv_t converter = iconv_open("UTF-32LE", "CP437");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        error = std::string("no CP437 converter: ") + std::strerror(errno);
        return false;
    }
    for (int byte = 0; byte < kGlyphCount; ++byte) {
        // iconv moves the pointers and counts it is given, so they are set up afresh for each
        // byte. Converting singly also lets the error name the byte that failed.
        char in = static_cast<char>(byte);
        unsigned char out[4] = {};
        char* inNext = &in;
        char* outNext = reinterpret_cast<char*>(out);
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        if (iconv(converter, &inNext, &inLeft, &outNext, &outLeft) ==
            static_cast<std::size_t>(-1)) {
            iconv_close(converter);
            error = "the CP437 converter has no character for byte " + std::to_string(byte);
            return false;
        }
        characters[static_cast<std::size_t>(byte)] =
            static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
    }
    iconv_close(converter);
    // This replaces entries 0 to 31, so byte 1 looks for U+263A in the font and not for the
    // control U+0001. Byte 0x7F lies outside that run and is set on its own.
    std::copy(std::begin(kControlPictures), std::end(kControlPictures), characters.begin());
    characters[0x7F] = kDeletePicture;
    return true;
}

// The same character may appear in several entries; the lookup takes the first.
struct Mapping {
    char32_t character;
    int glyph;
};

// A PSF font's parts: where the glyphs start, how many, and each glyph's Unicode characters.
struct PsfLayout {
    std::size_t glyphsAt = 0;
    std::size_t glyphCount = 0;
    std::vector<Mapping> mappings;
};

// The caller makes sure that four bytes are there from the position on. Each byte is widened
// before its shift, as a byte of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t littleEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

// Version 1: 16-bit characters, 0xFFFF after each glyph's, 0xFFFE before its sequences.
bool readPsf1(std::span<const std::uint8_t> psf, PsfLayout& layout, std::string& error) {
    constexpr std::uint8_t kHas512Glyphs = 1;
    constexpr std::uint8_t kHasTable = 2;
    constexpr std::uint8_t kHasSequences = 4;
    constexpr std::size_t kHeaderBytes = 4;
    // The caller has checked that the four header bytes exist.
    const std::uint8_t mode = psf[2];
    if (psf[3] != kCellHeightPixels) {
        error = "its glyphs are " + std::to_string(psf[3]) + " pixels high, not 16";
        return false;
    }
    layout.glyphsAt = kHeaderBytes;
    layout.glyphCount = (mode & kHas512Glyphs) != 0 ? 512 : 256;
    if ((mode & (kHasTable | kHasSequences)) == 0) {
        error = "it has no Unicode table";
        return false;
    }
    // The table follows the glyphs: with 256 of them it starts at 4 + 256 * 16 = 4100, with 512 at
    // 8196.
    std::size_t at = layout.glyphsAt + layout.glyphCount * kCellHeightPixels;
    bool inSequences = false;
    // The glyph number moves on only at an end mark, so it stays below the glyph count in every
    // mapping. A table that is cut short ends the loop, and what was read before is kept.
    for (int glyph = 0; glyph < static_cast<int>(layout.glyphCount) && at + 1 < psf.size();
         at += 2) {
        const unsigned entry = unsigned{psf[at]} | unsigned{psf[at + 1]} << 8;
        if (entry == 0xFFFF) {
            ++glyph;
            inSequences = false;
        } else if (entry == 0xFFFE) {
            inSequences = true;
        } else if (!inSequences) {
            // Sequences combine several characters into one picture, while a CP437 byte needs a
            // single character, so they are skipped up to the glyph's end mark.
            layout.mappings.push_back({static_cast<char32_t>(entry), glyph});
        }
    }
    return true;
}

// Version 2: UTF-8 characters, 0xFF after each glyph's, 0xFE before its sequences.
bool readPsf2(std::span<const std::uint8_t> psf, PsfLayout& layout, std::string& error) {
    constexpr std::uint32_t kHasTable = 1;
    constexpr std::size_t kHeaderBytes = 32;
    if (psf.size() < kHeaderBytes) {
        error = "its header is cut short";
        return false;
    }
    const std::uint32_t headerSize = littleEndian32(psf, 8);
    const std::uint32_t flags = littleEndian32(psf, 12);
    const std::uint32_t count = littleEndian32(psf, 16);
    const std::uint32_t glyphBytes = littleEndian32(psf, 20);
    const std::uint32_t height = littleEndian32(psf, 24);
    const std::uint32_t width = littleEndian32(psf, 28);
    // At 8 pixels wide a row is one byte, so a glyph must take exactly 16 bytes.
    if (width != kGlyphWidthPixels || height != kCellHeightPixels ||
        glyphBytes != kCellHeightPixels) {
        error = "its glyphs are " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels, not 8x16";
        return false;
    }
    if ((flags & kHasTable) == 0) {
        error = "it has no Unicode table";
        return false;
    }
    layout.glyphsAt = headerSize;
    layout.glyphCount = count;
    // The header gives its own size, so the glyphs start there and not at a fixed 32.
    std::size_t at = layout.glyphsAt + std::size_t{count} * glyphBytes;
    bool inSequences = false;
    for (int glyph = 0; glyph < static_cast<int>(count) && at < psf.size();) {
        const std::uint8_t lead = psf[at];
        // Neither 0xFF nor 0xFE occurs in UTF-8, so both marks can be told apart before any
        // decoding.
        if (lead == 0xFF) {
            ++glyph;
            inSequences = false;
            ++at;
            continue;
        }
        if (lead == 0xFE) {
            inSequences = true;
            ++at;
            continue;
        }
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (at + length > psf.size()) {
            break;
        }
        // The mask keeps the lead byte's payload bits, and each following byte adds six. For E2 98
        // BA the length is 3 and the mask 0x0F: 0x2, then 0x98, then 0x263A.
        char32_t character = length == 1 ? char32_t{lead} : char32_t{lead} & (0x7Fu >> length);
        for (std::size_t i = 1; i < length; ++i) {
            character = character << 6 | (psf[at + i] & 0x3F);
        }
        if (!inSequences) {
            layout.mappings.push_back({character, glyph});
        }
        at += length;
    }
    return true;
}

}  // namespace

// The font is accepted only if all 256 bytes find a glyph; a single missing one rejects it. Four
// bytes are required before either signature is tested, since both readers count on them.
std::optional<ConsoleFont> readConsoleFont(std::span<const std::uint8_t> psf, std::string& error) {
    PsfLayout layout;
    bool read = false;
    if (psf.size() >= 4 && psf[0] == 0x36 && psf[1] == 0x04) {
        read = readPsf1(psf, layout, error);
    } else if (psf.size() >= 4 && littleEndian32(psf, 0) == 0x864AB572) {
        read = readPsf2(psf, layout, error);
    } else {
        error = "it is not a PSF font";
    }
    if (!read) {
        return std::nullopt;
    }
    // The readers do not check this themselves. It must come before the glyphs are copied, as
    // mappings hold only glyph numbers below the count.
    if (layout.glyphsAt + layout.glyphCount * kCellHeightPixels > psf.size()) {
        error = "its glyphs are cut short";
        return std::nullopt;
    }
    std::array<char32_t, kGlyphCount> characters{};
    if (!cp437Characters(characters, error)) {
        return std::nullopt;
    }
    ConsoleFont font;
    for (int byte = 0; byte < kGlyphCount; ++byte) {
        const char32_t wanted = characters[static_cast<std::size_t>(byte)];
        const auto found =
            std::find_if(layout.mappings.begin(), layout.mappings.end(),
                         [wanted](const Mapping& mapping) { return mapping.character == wanted; });
        if (found == layout.mappings.end()) {
            error = "it has no glyph for CP437 byte " + std::to_string(byte) + " (U+" +
                    [](char32_t c) {
                        char hex[16];
                        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(c));
                        return std::string(hex);
                    }(wanted) +
                    ")";
            return std::nullopt;
        }
        const auto first =
            psf.begin() +
            static_cast<std::ptrdiff_t>(layout.glyphsAt +
                                        static_cast<std::size_t>(found->glyph) * kCellHeightPixels);
        std::copy(first, first + kCellHeightPixels,
                  font.glyphs[static_cast<std::size_t>(byte)].begin());
    }
    return font;
}

std::optional<ConsoleFont> loadConsoleFont(const std::filesystem::path& path, std::string& error) {
    // gzread passes a file that is not compressed through as it is.
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = path.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Console fonts are a few kilobytes; anything past this is no console font.
    constexpr std::size_t kLargestFontBytes = 1 << 20;
    // At most this much is read; the buffer is cut to the real length afterwards.
    std::vector<std::uint8_t> bytes(kLargestFontBytes);
    const int length = gzread(file, bytes.data(), static_cast<unsigned>(bytes.size()));
    int gzipError = Z_OK;
    // The message belongs to the open file, so it is copied into a string before gzclose.
    const std::string gzipMessage = length < 0 ? gzerror(file, &gzipError) : "";
    gzclose(file);
    if (length < 0) {
        error = path.string() + ": " + gzipMessage;
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(length));
    std::optional<ConsoleFont> font = readConsoleFont(bytes, error);
    if (!font) {
        error = path.string() + ": " + error;
    }
    return font;
}

TextScreen clearedTextScreen() {
    TextScreen screen;
    screen.cells.fill(' ');
    return screen;
}

// Bytes are taken as CP437. A line feed moves down without returning to column 0, which takes a
// carriage return, and a backspace moves the cursor without erasing.
void printToTextScreen(TextScreen& screen, std::string_view text) {
    const auto newLine = [&screen] {
        if (++screen.row < kTextRows) {
            return;
        }
        // Past the last row the cursor stays there while every row moves up one and the last is
        // blanked. The copy runs forward to a lower address, so the overlap does no harm.
        screen.row = kTextRows - 1;
        std::copy(screen.cells.begin() + kTextColumns, screen.cells.end(), screen.cells.begin());
        std::fill(screen.cells.end() - kTextColumns, screen.cells.end(), ' ');
    };
    const auto put = [&](std::uint8_t character) {
        screen.cells[static_cast<std::size_t>(screen.row * kTextColumns + screen.column)] =
            character;
        // The line wraps as soon as its last column is filled, so the column is always a valid
        // cell for the next character.
        if (++screen.column == kTextColumns) {
            screen.column = 0;
            newLine();
        }
    };
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        switch (byte) {
            case '\r': screen.column = 0; break;
            case '\n': newLine(); break;
            case '\b': screen.column = std::max(0, screen.column - 1); break;
            case '\a': break;
            // A tab writes at least one blank: from column 3 it writes five and stops at 8, and
            // from column 8 it goes on to 16.
            case '\t': do { put(' ');
                } while (screen.column % kTabColumns != 0);
                break;
            default: put(byte); break;
        }
    }
}

// Every pixel of every cell is written, so the buffer's earlier contents do not matter.
void renderTextScreen(const TextScreen& screen, const ConsoleFont& font, TextScreenPixels& pixels) {
    for (int row = 0; row < kTextRows; ++row) {
        for (int column = 0; column < kTextColumns; ++column) {
            const std::uint8_t character =
                screen.cells[static_cast<std::size_t>(row * kTextColumns + column)];
            const auto& glyph = font.glyphs[character];
            const bool extends = character >= kFirstLineDrawing && character <= kLastLineDrawing;
            for (int line = 0; line < kCellHeightPixels; ++line) {
                const std::uint8_t bits = glyph[static_cast<std::size_t>(line)];
                std::uint32_t* out =
                    pixels.data() +
                    static_cast<std::size_t>((row * kCellHeightPixels + line) * kTextScreenWidth +
                                             column * kCellWidthPixels);
                for (int x = 0; x < kGlyphWidthPixels; ++x) {
                    // The highest bit is the leftmost pixel.
                    out[x] = (bits & (0x80 >> x)) != 0 ? kTextGrey : kTextBlack;
                }
                // The lowest bit is the eighth pixel: a row of 0xFF continues into the ninth
                // column for a line-drawing character and leaves a gap for others.
                out[kGlyphWidthPixels] = extends && (bits & 1) != 0 ? kTextGrey : kTextBlack;
            }
        }
    }
}

void scaleTextScreen(const TextScreenPixels& pixels, const TrueColourTarget& target) {
    if (!fitsTarget(target)) {
        return;
    }
    for (int y = 0; y < target.height; ++y) {
        // Takes the source row under the middle of the target row, in whole numbers. At twice the
        // height, rows 0 and 1 give 1/4 and 3/4, both row 0, and row 2 gives 5/4, row 1; at equal
        // height each row maps to itself. Columns work the same way.
        const std::size_t sourceRow =
            static_cast<std::size_t>((2 * y + 1) * kTextScreenHeight / (2 * target.height));
        const std::uint32_t* in = pixels.data() + sourceRow * kTextScreenWidth;
        std::uint32_t* out = target.pixels.data() + y * target.pitch;
        for (int x = 0; x < target.width; ++x) {
            out[x] = in[(2 * x + 1) * kTextScreenWidth / (2 * target.width)];
        }
    }
}

}  // namespace tav0lin
