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

#include "door/door_seams.h"
#include "door/terminal_input.h"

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
// Cancels a string cut short (a byte outside a string's range discards it), so that a store
// the caller interrupted leaves no partial file.
inline constexpr std::string_view kCancelString = "\x18";

// A file's MD5 sum in lower-case hexadecimal, as the cache listing gives it.
using Md5Hex = std::array<char, 32>;
Md5Hex md5Hex(std::span<const std::uint8_t> bytes);

// Asks for the cache's entries matching `pattern` (a glob; here always one file's name).
std::string cacheListQuery(std::string_view pattern);
// Stores `contents` as `name` in the caller's cache for this board, base64-encoded.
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

}  // namespace tav0lin::door
