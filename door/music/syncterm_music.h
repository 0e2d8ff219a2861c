#pragma once

// SyncTERM's side of the door's music, as its APC strings have it (ESC _ SyncTERM:... ESC \):
// the caller's file cache for this board, listed with MD5 sums and stored into, and the audio
// verbs that decode a stored file into a patch slot and play it on a mixer channel. Pure: the
// strings to send, and what the terminal's answers say.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "door/music/tune_audio.h"
#include "door/protocol/caller_events.h"
#include "door/protocol/terminal_input.h"
#include "driver/frame_pacer.h"

namespace tav0lin::door {

// The tune's two files as the caller's cache holds them: the opening played once, then the order
// list's loop played over and over.
inline constexpr std::string_view kIntroFileName = "tav0lin-intro.opus";
inline constexpr std::string_view kLoopFileName = "tav0lin-loop.opus";
// The first of the channels the board's APCs own (0 and 1 are the terminal's own), and the
// patch slots the files are decoded into.
inline constexpr unsigned kMusicChannel = 2;
inline constexpr unsigned kIntroSlot = 0;
inline constexpr unsigned kLoopSlot = 1;
// The fade on Esc, before the farewell.
inline constexpr unsigned kFadeOutMilliseconds = 250;

// A file's MD5 sum in lower-case hexadecimal, as the cache listing gives it.
using Md5Hex = std::array<char, 32>;
Md5Hex md5Hex(std::span<const std::uint8_t> bytes);

// Asks for the cache's entries matching `pattern` (a glob; here always one file's name).
std::string cacheListQuery(std::string_view pattern);
// Stores `contents` as `name` in the caller's cache for this board, base64-encoded: the string
// TuneExchange sends in pieces.
std::string cacheStore(std::string_view name, std::span<const std::uint8_t> contents);
// Decodes the cached file into the slot.
std::string audioLoad(unsigned slot, std::string_view name);
// The channel's base level to unity, so that the tune plays as loud as the desktop's.
std::string audioFullVolume(unsigned channel);
// Moves the slot's sound onto the channel's queue, looping it for as long as nothing follows.
std::string audioQueue(unsigned channel, unsigned slot, bool loop);
// Fades the channel's sound out over the time, then empties its queue.
std::string audioFadeOut(unsigned channel, unsigned milliseconds);

// The caller's answers to cache list queries.
class CacheListing final : public ReplyListener {
  public:
    // Keeps what `reply` lists, if it is a listing.
    void take(const TerminalReply& reply) override;
    // Listings taken so far.
    std::size_t answers() const { return answers_; }
    // The sum the caller has for `name`, if any listing named it.
    std::optional<Md5Hex> checksumOf(std::string_view name) const;

  private:
    struct Entry {
        std::string name;
        Md5Hex sum{};
    };
    std::vector<Entry> entries_;
    std::size_t answers_ = 0;
};

// How long the door waits for the terminal's listing of its cache before it stores the files
// anyway.
inline constexpr std::chrono::milliseconds kListingTimeout{2000};
// A store goes out in pieces of about this size, each sent whole once the link has taken the
// last: the contents' base64 in pieces of kStorePieceBytes, the string's start and end besides.
inline constexpr std::size_t kStorePieceBytes = 4096;

// The tune's files brought into the caller's cache and played, shaped as the capability probe
// is: bytes out, the terminal's replies in, and a deadline for a listing that does not come.
// The cache is listed; each file it lacks, or holds with another sum, is stored, each store
// followed by a device-attributes request whose answer confirms the caller has read it; then
// the files are loaded and queued, the loop looping. Pure: the door sends what output() gives,
// whole, and calls sent() once it has.
class TuneExchange final : public ReplyListener {
  public:
    // `tune` outlives the exchange.
    explicit TuneExchange(const EncodedTune& tune);

    // The listing's queries, sent at `now`.
    std::string_view start(SteadyTime now);
    // The terminal's listings, and its answers to the requests after stores; other replies
    // mean nothing here.
    void take(const TerminalReply& reply) override;
    // Stores every file the listing did not name with its sum, once the listing is complete or
    // its deadline at `now` has passed.
    void advance(SteadyTime now);
    // The next bytes to send; empty while the listing is awaited, and once finished.
    std::string_view output() const;
    // All of output() went to the link.
    void sent();
    // Ends the exchange where it stands, nothing played: the bytes that discard a store under
    // way in the terminal, or none.
    std::string_view cancel();

    // A store has begun and not ended: anything else sent now would become part of the file.
    bool midStore() const { return step_ == Step::kStoring && offset_ > 0; }
    // The next output begins a store.
    bool storeNext() const { return step_ == Step::kStoring && offset_ == 0; }
    // The bytes of the file the next or current store carries.
    std::size_t storeBytes() const {
        return step_ == Step::kStoring ? files_[file_].bytes.size() : 0;
    }
    bool finished() const { return step_ == Step::kDone; }
    // The commands that play the files were sent.
    bool playing() const { return playing_; }
    // Stores sent whole, and those the caller has confirmed reading.
    std::size_t storesEnded() const { return storesEnded_; }
    std::size_t storesConfirmed() const { return storesConfirmed_; }
    // When advance gives up on the listing, while it is awaited.
    std::optional<SteadyTime> deadline() const {
        return step_ == Step::kListing ? std::optional(deadline_) : std::nullopt;
    }

  private:
    enum class Step : std::uint8_t { kNotStarted, kListing, kStoring, kPlaying, kDone };
    struct File {
        std::string_view name;
        std::span<const std::uint8_t> bytes;
        Md5Hex sum{};
        unsigned slot = 0;
        bool loop = false;
    };

    // The first file from `file_` on that the terminal lacks, or the commands once none is left.
    void storeNextFile();
    void makePiece();

    std::array<File, 2> files_{};
    std::size_t fileCount_ = 0;
    CacheListing listing_;
    Step step_ = Step::kNotStarted;
    SteadyTime deadline_{};
    std::size_t file_ = 0;
    // Bytes of the file being stored that earlier pieces carried.
    std::size_t offset_ = 0;
    std::size_t pieceBytes_ = 0;
    std::string queries_;
    std::string piece_;
    std::string commands_;
    bool playing_ = false;
    std::size_t storesEnded_ = 0;
    std::size_t storesConfirmed_ = 0;
};

}  // namespace tav0lin::door
