#pragma once

#include <cstdint>

#include "board/board.h"
#include "frame/captions.h"
#include "frame/plasma.h"
#include "planes/planes.h"
#include "tables/palette.h"
#include "tables/sine_table.h"
#include "tables/tunnel_tables.h"

namespace tav0lin {

// The backdrop's noise seed is one 16-bit word: 0..kMaxSeed.
inline constexpr std::uint32_t kMaxSeed = 0xFFFF;

// Every buffer and scalar the picture needs, obtained once before anything runs.
struct Picture {
    Plane overlay{};
    PlaneWindow backdrop{};
    Plane frameBuffer{};
    TunnelTables tunnel{};
    Texture texture{};
    SineTable sineTable{};
    PlasmaPhases phases{};
    CaptionState captions{};
    // The board's captions, copied in at start-up.
    Captions captionTexts{};
};

// Backdrop, overlay, tunnel tables and frame counter, after the sine table and the palette, from
// what the picture draws of its board: the name, the columns of its corner and the captions.
void buildPictureTables(Picture& picture, const BoardText& logo, int logoCornerColumns,
                        const Captions& captions, std::uint16_t seed);

// Where the palette goes for callers that read only the picture's indices: nowhere.
struct NoPaletteTarget {
    void operator()(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) const {}
};

// The computing part of start-up, in its fixed order; the palette goes to setPaletteEntry. The
// board is a Board, or any board with its logo, logoCornerColumns and captions (the DOS
// program's, built in without the native programs' strings).
template <typename PictureBoard, typename SetPaletteEntry = NoPaletteTarget>
void startPicture(Picture& picture, const PictureBoard& board, std::uint16_t seed,
                  SetPaletteEntry&& setPaletteEntry = {}) {
    buildSineTable(picture.sineTable);
    loadPalette(setPaletteEntry);
    buildPictureTables(picture, board.logo, board.logoCornerColumns, board.captions, seed);
}

// One frame into picture.frameBuffer: plasma, tunnel, caption step, overlay.
void makeFrame(Picture& picture);

// Goes through one frame without drawing it: the plasma's phases and the captions move on
// exactly as makeFrame moves them, so the frame made next is the one it would have been.
void skipFrame(Picture& picture);

}  // namespace tav0lin
