#pragma once

// The board's side of the door's music: the tune's files, made once per tune rather than once
// per caller, kept in a folder of the board's user's cache under the module's checksum.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "door/door_seams.h"
#include "door/tune_audio.h"

namespace tav0lin::door {

// $XDG_CACHE_HOME/tav0lin, or ~/.cache/tav0lin; nothing when neither variable gives an
// absolute folder.
std::optional<std::filesystem::path> boardCacheFolder();

// The cache file's name for the module: its MD5 sum, and the encoding, so that another bit rate
// makes another file.
std::string tuneFileName(std::span<const std::uint8_t> module);

// The two files in one, so that one rename puts both in place; nothing when the bytes are
// not such a file.
std::vector<std::uint8_t> packTune(const EncodedTune& tune);
std::optional<EncodedTune> unpackTune(std::span<const std::uint8_t> bytes);

// The tune from the cache folder, or rendered, encoded and stored there for the next caller.
// The file is written under a temporary name in the same folder, then renamed, so doors that
// render at once each put a whole file in place and a reader never sees half of one. A folder
// that cannot be made or written costs only the keeping: the tune still plays, and one line on
// `err` says why.
class BoardTuneCache final : public TuneSource {
  public:
    BoardTuneCache(std::optional<std::filesystem::path> folder, std::FILE* err);

    std::optional<EncodedTune> encodedTune(std::span<const std::uint8_t> module) override;

  private:
    void keep(const std::filesystem::path& file, const EncodedTune& tune) const;

    std::optional<std::filesystem::path> folder_;
    std::FILE* err_;
};

}  // namespace tav0lin::door
