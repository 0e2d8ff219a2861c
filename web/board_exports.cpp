// The board the page shows: the built-in one, or the board file beside the page with the tune it
// names, read and checked by the core's own parser as the native programs read a board file.

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "board/board.h"
#include "web/exports.h"
#include "web/web_board.h"

namespace {

using namespace tav0lin;

constexpr std::string_view kBoardFileLabel = "board.toml";

// The tune file as the parser's loader gives it: the bytes the page copied in, or why there are
// none, in the native programs' words where the web has the same fault.
TuneFile fetchedTune(const WebBoard& web, std::string_view name) {
    const std::string shown(name);
    if (web.tuneStatus) {
        const std::uint32_t status = *web.tuneStatus;
        return {{},
                status == 0 ? "cannot fetch " + shown + ": no answer from the server"
                            : "cannot fetch " + shown + " (HTTP " + std::to_string(status) + ")"};
    }
    if (web.tuneFileSize > kMaxTuneFileBytes) {
        return {{}, tooLargeMessage(shown, kMaxTuneFileBytes, kTuneFileKind)};
    }
    return {web.tuneFile, {}};
}

// What the parser makes of the board file's text before its tune, read once. Only for a text
// within kMaxBoardFileBytes.
const BoardDraftOrError& draftOf(WebBoard& web) {
    if (!web.draft) {
        web.draft = readBoardDraft(web.text, kBoardFileLabel);
    }
    return *web.draft;
}

// The name the board's tune key gives; null when there is none to fetch.
const std::optional<std::string>* tuneNameOf(WebBoard& web) {
    if (web.textSize > kMaxBoardFileBytes) {
        return nullptr;
    }
    const BoardDraftOrError& draft = draftOf(web);
    return draft.draft && draft.draft->tuneName ? &draft.draft->tuneName : nullptr;
}

}  // namespace

// The board built in (data/board.toml and its tune, checked by the build), parsed; null when
// memory runs out (or the board is bad, which the build's own check rules out).
TAV0LIN_EXPORT(tav0lin_board_builtin) WebBoard* tav0lin_board_builtin() {
    auto* web = new (std::nothrow) WebBoard;
    if (web == nullptr) {
        return nullptr;
    }
    BoardOrError parsed = parseBuiltinBoard();
    if (!parsed.board) {
        delete web;
        return nullptr;
    }
    web->board = std::move(*parsed.board);
    return web;
}

// A board file of `textSize` bytes as the page fetched it, not yet read: the page copies the
// text into tav0lin_board_text, asks for the tune's name, hands in the tune, then reads it.
// Null when memory runs out.
TAV0LIN_EXPORT(tav0lin_board_open) WebBoard* tav0lin_board_open(std::uint32_t textSize) {
    auto* web = new (std::nothrow) WebBoard;
    if (web == nullptr) {
        return nullptr;
    }
    web->textSize = textSize;
    if (textSize <= kMaxBoardFileBytes) {
        web->text.resize(textSize);
    }
    return web;
}

TAV0LIN_EXPORT(tav0lin_board_destroy) void tav0lin_board_destroy(WebBoard* web) {
    delete web;
}

// Where the page copies the board file's text; null when it is too large to be read.
TAV0LIN_EXPORT(tav0lin_board_text) char* tav0lin_board_text(WebBoard* web) {
    return web->textSize <= kMaxBoardFileBytes ? web->text.data() : nullptr;
}

// The file the board's tune key names, for the page to fetch beside the board file: its length,
// or -1 when there is none to fetch (no tune key, or a fault the parser finds before it).
TAV0LIN_EXPORT(tav0lin_board_tune_name_size)
std::int32_t tav0lin_board_tune_name_size(WebBoard* web) {
    const std::optional<std::string>* name = tuneNameOf(*web);
    return name != nullptr ? static_cast<std::int32_t>((*name)->size()) : -1;
}

TAV0LIN_EXPORT(tav0lin_board_tune_name) const char* tav0lin_board_tune_name(WebBoard* web) {
    const std::optional<std::string>* name = tuneNameOf(*web);
    return name != nullptr ? (*name)->data() : nullptr;
}

// Where the page copies the tune file of `size` bytes; null when it is too large to be read
// (reading then says so).
TAV0LIN_EXPORT(tav0lin_board_tune_file)
std::uint8_t* tav0lin_board_tune_file(WebBoard* web, std::uint32_t size) {
    web->tuneFileSize = size;
    web->tuneStatus.reset();
    if (size > kMaxTuneFileBytes) {
        web->tuneFile.clear();
        return nullptr;
    }
    web->tuneFile.resize(size);
    return web->tuneFile.data();
}

// The tune could not be fetched: the HTTP status answered instead, 0 when nothing answered.
TAV0LIN_EXPORT(tav0lin_board_tune_unfetched)
void tav0lin_board_tune_unfetched(WebBoard* web, std::uint32_t httpStatus) {
    web->tuneStatus = httpStatus;
}

// Reads and checks the board file with its tune, as the native programs read a board file: 1
// for a good board, 0 for a bad one, whose one line tav0lin_board_error then gives.
TAV0LIN_EXPORT(tav0lin_board_read) int tav0lin_board_read(WebBoard* web) {
    if (web->textSize > kMaxBoardFileBytes) {
        web->error = tooLargeMessage(kBoardFileLabel, kMaxBoardFileBytes, kBoardFileKind);
        return 0;
    }
    const BoardDraftOrError& draft = draftOf(*web);
    if (!draft.draft) {
        web->error = draft.error;
        return 0;
    }
    BoardOrError parsed =
        finishBoard(*draft.draft, [web](std::string_view name) { return fetchedTune(*web, name); });
    if (!parsed.board) {
        web->error = std::move(parsed.error);
        return 0;
    }
    web->board = std::move(*parsed.board);
    return 1;
}

TAV0LIN_EXPORT(tav0lin_board_error) const char* tav0lin_board_error(WebBoard* web) {
    return web->error.data();
}

TAV0LIN_EXPORT(tav0lin_board_error_size) std::uint32_t tav0lin_board_error_size(WebBoard* web) {
    return static_cast<std::uint32_t>(web->error.size());
}

TAV0LIN_EXPORT(tav0lin_board_farewell) const char* tav0lin_board_farewell(WebBoard* web) {
    return web->board.farewell.data();
}

TAV0LIN_EXPORT(tav0lin_board_farewell_size)
std::uint32_t tav0lin_board_farewell_size(WebBoard* web) {
    return static_cast<std::uint32_t>(web->board.farewell.size());
}

// The board's web address as the farewell prints it, for the page to link.
TAV0LIN_EXPORT(tav0lin_board_web_address) const char* tav0lin_board_web_address(WebBoard* web) {
    return web->board.webAddress.data();
}

TAV0LIN_EXPORT(tav0lin_board_web_address_size)
std::uint32_t tav0lin_board_web_address_size(WebBoard* web) {
    return static_cast<std::uint32_t>(web->board.webAddress.size());
}

// The board's tune as the player takes it, checked: for the worklet's own module instance.
TAV0LIN_EXPORT(tav0lin_board_tune) const std::uint8_t* tav0lin_board_tune(WebBoard* web) {
    return web->board.tune.data();
}

TAV0LIN_EXPORT(tav0lin_board_tune_size) std::uint32_t tav0lin_board_tune_size(WebBoard* web) {
    return static_cast<std::uint32_t>(web->board.tune.size());
}
