#pragma once

// The board's side of the door's music: the tune's files, made once per tune rather than once
// per caller, kept in a folder of the board's user's cache under the module's checksum.

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// How long a door waits for another that is making the same tune before it goes on without
// music: longer than a render takes on a slow machine (the shipped tune: about 1.5 s here), short
// enough that a caller is not left before a blank screen.
inline constexpr std::chrono::milliseconds kTuneRenderWait{30'000};

// Who makes the tune while others wait, and how long they wait. `node` is the BBS node from the
// drop file, for the waiting doors' notes; a door without one is named by its process.
struct TuneCacheLock {
    std::optional<std::uint32_t> node;
    std::chrono::milliseconds wait = kTuneRenderWait;
};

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
// whole file in place and a reader never sees half of one. Doors started at once on many nodes
// make the tune once: the first takes a lock beside the file (".NAME.lock", an flock, so a door
// that dies lets go of it; it writes its node there and removes it when done) and the others
// wait for it, at most `lock.wait` in all or until `wait` ends it (an Esc, the time limit, a
// hang-up, a stop signal), then read the file it kept; a door that waited in vain goes on
// without music, and a note names the node it waited for. A door that made the tune but could
// not keep it says so in the lock file, which it leaves, and the doors waiting go on at once,
// each making the tune itself, without the lock; so does any door that finds the lock so marked
// later (one that then keeps the tune takes the mark away). A folder that cannot be made or
// written costs only the keeping: the tune still plays, and a note says why. A lock file the
// door did not make (a link, a hard link to another file, not a regular file) is neither
// written nor truncated.
class BoardTuneCache final : public TuneSource {
  public:
    explicit BoardTuneCache(std::optional<std::filesystem::path> folder, TuneCacheLock lock = {});

    TuneOutcome encodedTune(std::span<const std::uint8_t> module, TuneWait& wait) override;
    // Waiting by sleeping, until a stop signal: for a door with no caller to watch.
    TuneOutcome encodedTune(std::span<const std::uint8_t> module);

  private:
    // Why the tune could not be kept, or nothing.
    std::optional<std::string> keep(const std::filesystem::path& file,
                                    const EncodedTune& tune) const;

    std::optional<std::filesystem::path> folder_;
    TuneCacheLock lock_;
};

}  // namespace tav0lin::door
