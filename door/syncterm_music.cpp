/*
 * Builds the APC strings that list and fill SyncTERM's file cache and drive its audio channels,
 * and reads the cache listings that come back. The builders only return text; sending it is left
 * to the caller. CacheListing gathers name and checksum pairs from replies, in the same hex form
 * md5Hex produces, so a local file can be compared with the terminal's copy.
 */
#include "door/syncterm_music.h"

#include <nettle/base64.h>
#include <nettle/md5.h>

#include <algorithm>

namespace tav0lin::door {

namespace {

constexpr std::string_view kApc = "\x1b_SyncTERM:";
constexpr std::string_view kStringTerminator = "\x1b\\";
// The newline belongs to the prefix, so cutting it off leaves the text at the first file's line.
constexpr std::string_view kListingStart = "SyncTERM:C;L\n";
constexpr char kHexDigits[] = "0123456789abcdef";

std::string apc(std::string_view body) {
    std::string text;
    text.reserve(kApc.size() + body.size() + kStringTerminator.size());
    text += kApc;
    text += body;
    text += kStringTerminator;
    return text;
}

// Accepts lower-case digits only, as md5Hex writes them, so equal sums also compare equal as text.
bool isHexSum(std::string_view text) {
    return text.size() == Md5Hex{}.size() && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

Md5Hex md5Hex(std::span<const std::uint8_t> bytes) {
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, bytes.size(), bytes.data());
    std::array<std::uint8_t, MD5_DIGEST_SIZE> digest{};
    md5_digest(&context, digest.size(), digest.data());
    Md5Hex hex{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // High half first: the byte 0xA7 becomes "a7".
        hex[2 * i] = kHexDigits[digest[i] >> 4];
        hex[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
    }
    return hex;
}

std::string cacheListQuery(std::string_view pattern) {
    return apc("C;L;" + std::string(pattern));
}

std::string cacheStore(std::string_view name, std::span<const std::uint8_t> contents) {
    // Assembled in place rather than through apc(), which would copy the whole encoded body once
    // more.
    std::string text(kApc);
    text += "C;S;";
    text += name;
    text += ';';
    const std::size_t at = text.size();
    // Base64 takes 4 characters for every started group of 3 bytes, so 4 bytes need 8. The raw
    // encoder fills exactly this space and adds no closing null, so the terminator can follow
    // directly.
    text.resize(at + BASE64_ENCODE_RAW_LENGTH(contents.size()));
    base64_encode_raw(text.data() + at, contents.size(), contents.data());
    text += kStringTerminator;
    return text;
}

std::string audioLoad(unsigned slot, std::string_view name) {
    return apc("A;Load;S=" + std::to_string(slot) + ";" + std::string(name));
}

std::string audioFullVolume(unsigned channel) {
    return apc("A;Volume;C=" + std::to_string(channel) + ";V=100");
}

std::string audioQueue(unsigned channel, unsigned slot, bool loop) {
    return apc("A;Queue;C=" + std::to_string(channel) + ";S=" + std::to_string(slot) +
               (loop ? ";L" : ""));
}

std::string audioFadeOut(unsigned channel, unsigned milliseconds) {
    return apc("A;Flush;C=" + std::to_string(channel) + ";O=" + std::to_string(milliseconds));
}

void CacheListing::take(const TerminalReply& reply) {
    if (reply.kind() != TerminalReply::Kind::kApc || !reply.body().starts_with(kListingStart)) {
        return;
    }
    // Counted before any line is read, so a listing without files still registers as an answer.
    ++answers_;
    // One "name TAB sum" line a file; a file the terminal could not read has no sum.
    std::string_view lines = reply.body().substr(kListingStart.size());
    while (!lines.empty()) {
        // find gives npos for a last line without a newline; the minimum turns that into the end
        // of the text.
        const std::size_t end = std::min(lines.find('\n'), lines.size());
        const std::string_view line = lines.substr(0, end);
        // Done before the line is judged, so that skipping a bad one still moves the loop on. The
        // minimum keeps the cut within the view when no newline follows.
        lines.remove_prefix(std::min(end + 1, lines.size()));
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos || !isHexSum(line.substr(tab + 1))) {
            continue;
        }
        Entry entry{std::string(line.substr(0, tab)), {}};
        std::copy_n(line.begin() + static_cast<std::ptrdiff_t>(tab) + 1, entry.sum.size(),
                    entry.sum.begin());
        // Entries of earlier replies stay in front, which is why checksumOf searches from the
        // back.
        entries_.push_back(std::move(entry));
    }
}

std::optional<Md5Hex> CacheListing::checksumOf(std::string_view name) const {
    // The latest listing is the terminal's current state.
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        if (entry->name == name) {
            return entry->sum;
        }
    }
    return std::nullopt;
}

}  // namespace tav0lin::door
