#pragma once

// The board's side of the door's music: the tune's files, made once per tune rather than once
// per caller, kept in a folder of the board's user's cache under the module's checksum.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "door/music/tune_audio.h"
#include "door/music/tune_source.h"

namespace tav0lin::door {

// A kept tune larger than this is no tune of ours (ten minutes at the bit rate are under 4 MB);
// it is made again rather than read.
inline constexpr std::size_t kMaxKeptTuneBytes = 8 * 1024 * 1024;

// $XDG_CACHE_HOME/tav0lin, or ~/.cache/tav0lin; nothing when neither variable gives an
// absolute folder.
std::optional<std::filesystem::path> boardCacheFolder();

// The cache file's name for the module: its MD5 sum, and the encoding, so that another bit rate
// makes another file.
std::string tuneFileName(std::span<const std::uint8_t> module);

// The two files in one, with the MD5 of their contents, so that one rename puts both in place
// and a file damaged since is known; nothing when the bytes are not such a file or their sum
// does not match.
std::vector<std::uint8_t> packTune(const EncodedTune& tune);
std::optional<EncodedTune> unpackTune(std::span<const std::uint8_t> bytes);

// The tune from the cache folder, or rendered, encoded and stored there for the next caller.
// The kept file is read only if it is a regular file, not a link, and within kMaxKeptTuneBytes;
// one that is not, or whose sum does not match, is made again. The file is written under a
// temporary name in the same folder, then renamed, so doors that render at once each put a
// whole file in place and a reader never sees half of one. A folder that cannot be made or
// written costs only the keeping: the tune still plays, and a note says why.
class BoardTuneCache final : public TuneSource {
  public:
    explicit BoardTuneCache(std::optional<std::filesystem::path> folder);

    TuneOutcome encodedTune(std::span<const std::uint8_t> module) override;

  private:
    // Why the tune could not be kept, or nothing.
    std::optional<std::string> keep(const std::filesystem::path& file,
                                    const EncodedTune& tune) const;

    std::optional<std::filesystem::path> folder_;
};

}  // namespace tav0lin::door
