#pragma once

// SyncTERM's side of the door's music, as the tests see it: its APC strings read by a parser
// written from SyncTERM's documentation (cterm.adoc, "Application Program Commands" and "Audio
// APCs"), and the tune's files decoded by libsndfile as SyncTERM decodes them; and the board's
// cache folder, watched for the tunes made there.

#include <nettle/base64.h>
#include <sndfile.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tav0lin::door::testing {

// The bodies of the APC strings (ESC _ ... ESC \) in `bytes`, in order. A string's bytes are
// 0x08..0x0D and 0x20..0x7E; one that holds another, or is cut short, comes back as "<broken>".
inline std::vector<std::string> synctermStrings(std::string_view bytes) {
    std::vector<std::string> bodies;
    // The search goes on one byte after the last introducer, not after the string's end, so a
    // string nested in a broken one is still found: "\x1b_a\x1b_b\x1b\\" gives "<broken>" and then
    // "b".
    for (std::size_t at = bytes.find("\x1b_"); at != std::string_view::npos;
         at = bytes.find("\x1b_", at + 1)) {
        const std::size_t end = bytes.find('\x1b', at + 2);
        // The size is tested before bytes[end + 1] is read, so an ESC as the very last byte counts
        // as cut short.
        if (end == std::string_view::npos || end + 1 >= bytes.size() || bytes[end + 1] != '\\') {
            bodies.emplace_back("<broken>");
            continue;
        }
        const std::string_view body = bytes.substr(at + 2, end - at - 2);
        const bool inRange = std::all_of(body.begin(), body.end(), [](char c) {
            // Bytes from 0x80 up fail whether char is signed or not: they are either negative or
            // above 0x7E.
            return (c >= 0x08 && c <= 0x0D) || (c >= 0x20 && c <= 0x7E);
        });
        bodies.emplace_back(inRange ? body : "<broken>");
    }
    return bodies;
}

inline std::optional<std::vector<std::uint8_t>> base64Decoded(std::string_view text) {
    // Whole groups of four, '=' only as the last one or two.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    // Padding is counted first so that the loop below can refuse '=' anywhere else. Empty text
    // passes and decodes to no bytes.
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    // nettle's decoder skips white space, so the alphabet is checked here to have a line break or
    // a blank refused.
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') {
            return std::nullopt;
        }
    }
    // This is an upper bound, cut down once the true size is known: "QQ==" gets room for 3 bytes
    // and ends with 1.
    std::vector<std::uint8_t> bytes(BASE64_DECODE_LENGTH(text.size()));
    base64_decode_ctx context;
    base64_decode_init(&context);
    std::size_t size = bytes.size();
    if (!base64_decode_update(&context, &size, bytes.data(), text.size(), text.data()) ||
        !base64_decode_final(&context)) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

namespace detail {

inline bool isNumber(std::string_view text, unsigned long most) {
    // Nine digits at most keep std::stoul from overflowing, and so from throwing, even where
    // unsigned long has 32 bits.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    return std::stoul(std::string(text)) <= most;
}

// Durations: milliseconds, or with "ms" or "f" (frames); "p" is for Synth alone.
inline bool isDuration(std::string_view text) {
    // After the unit is cut off, digits must remain: "250ms" leaves "250" and passes, "ms" leaves
    // nothing and fails.
    if (text.ends_with("ms")) {
        text.remove_suffix(2);
    } else if (text.ends_with("f")) {
        text.remove_suffix(1);
    }
    return isNumber(text, 999'999'999);
}

// Volumes: a percentage 0..100, or a number of dB with any sign.
inline bool isVolume(std::string_view text) {
    // With more than two characters required, a bare "dB" falls through to isNumber and fails
    // there. "-6.5dB" is cut to "6.5" and passes, while "-dB" is cut to nothing and fails.
    if (text.size() > 2 && (text.ends_with("dB") || text.ends_with("db") || text.ends_with("DB") ||
                            text.ends_with("Db"))) {
        text.remove_suffix(2);
        if (text.starts_with('-') || text.starts_with('+')) {
            text.remove_prefix(1);
        }
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '.';
        });
    }
    return isNumber(text, 100);
}

// A name in the cache folder: not empty, no ';', not absolute, not leaving the folder.
inline bool isCacheName(std::string_view name) {
    return !name.empty() && name.find(';') == std::string_view::npos && !name.starts_with('/') &&
           name.find("..") == std::string_view::npos;
}

// Empty fields are kept, so "a;;b" gives three tokens, and there is always at least one, which
// lets callers read tokens[0]. The tokens are views into text and must not outlive it.
inline std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> tokens;
    for (;;) {
        const std::size_t semicolon = text.find(';');
        tokens.push_back(text.substr(0, semicolon));
        if (semicolon == std::string_view::npos) {
            return tokens;
        }
        text.remove_prefix(semicolon + 1);
    }
}

}  // namespace detail

// Why `body` is not a SyncTERM APC as its documentation defines it; empty when it is one.
inline std::string checkSynctermString(std::string_view body) {
    using namespace detail;
    constexpr std::string_view kPrefix = "SyncTERM:";
    if (!body.starts_with(kPrefix)) {
        return "not a SyncTERM string";
    }
    body.remove_prefix(kPrefix.size());
    if (body == "VER" || body == "Q;libsndfile" || body == "C;L") {
        return {};
    }
    if (body.starts_with("Q;libsndfileFormat;")) {
        // 19 is the length of "Q;libsndfileFormat;". The limits match libsndfile's masks, with the
        // major format moved down 16 bits: Ogg is 0x200000 and so 32, Opus is 0x64 and so 100.
        const auto tokens = fields(body.substr(19));
        return tokens.size() == 2 && isNumber(tokens[0], 0xFFF) && isNumber(tokens[1], 0xFFFF)
                   ? ""
                   : "libsndfileFormat takes a major format and a subtype";
    }
    if (body.starts_with("C;L;")) {
        return body.size() > 4 ? "" : "an empty pattern";
    }
    if (body.starts_with("C;S;")) {
        const std::string_view rest = body.substr(4);
        // The first semicolon ends the name; a later one would fall into the contents and fail as
        // base64.
        const std::size_t semicolon = rest.find(';');
        if (semicolon == std::string_view::npos || !isCacheName(rest.substr(0, semicolon))) {
            return "a store needs a file name in the cache";
        }
        return base64Decoded(rest.substr(semicolon + 1)) ? "" : "a store's contents are base64";
    }
    if (!body.starts_with("A;")) {
        return "an unknown command";
    }
    const auto tokens = fields(body.substr(2));
    const std::string_view verb = tokens[0];
    // Key=Value tokens; X and L are flags without a value.
    std::map<std::string, std::string, std::less<>> keys;
    std::optional<std::string_view> fileName;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        const std::size_t equals = token.find('=');
        // For "A;Load;S=3;tune.opus" the last token has no '=' and becomes the file name, while
        // S=3 goes into keys.
        if (verb == "Load" && i == tokens.size() - 1 && equals == std::string_view::npos) {
            fileName = token;
            continue;
        }
        const std::string key(token.substr(0, equals));
        if (keys.contains(key)) {
            return "a key twice";
        }
        keys[key] = equals == std::string_view::npos ? "" : std::string(token.substr(equals + 1));
        // The two sides must agree: "X" alone passes and "X=1" fails, "V=50" passes and "V" alone
        // fails. Unknown keys are left to the check against the verb's own set.
        if ((key == "X" || key == "L") != (equals == std::string_view::npos)) {
            return "X and L are flags, the other keys take values";
        }
    }
    const std::map<std::string_view, std::set<std::string_view>> allowed = {
        {"Load", {"S"}},
        {"Queue", {"C", "S", "I", "O", "X", "L", "V", "VL", "VR"}},
        {"Flush", {"C", "O"}},
        {"Volume", {"C", "V", "VL", "VR", "T"}},
    };
    const auto verbKeys = allowed.find(verb);
    if (verbKeys == allowed.end()) {
        return "an audio verb the door has no use for";
    }
    for (const auto& [key, value] : keys) {
        if (!verbKeys->second.contains(key)) {
            return "key " + key + " is not " + std::string(verb) + "'s";
        }
        // These ranges are checked before the channel is converted further down, so std::stoul
        // there gets a number from 0 to 15 and cannot throw.
        if ((key == "S" && !isNumber(value, 255)) || (key == "C" && !isNumber(value, 15)) ||
            ((key == "I" || key == "O" || key == "T") && !isDuration(value)) ||
            ((key == "V" || key == "VL" || key == "VR") && !isVolume(value))) {
            return "a bad value for " + key;
        }
    }
    // Load returns here because it has no C key and would fail the channel check that the other
    // verbs must pass.
    if (verb == "Load") {
        return keys.contains("S") && fileName && isCacheName(*fileName)
                   ? ""
                   : "Load takes a slot and a file name";
    }
    if (!keys.contains("C")) {
        return "no channel";
    }
    if (verb == "Queue") {
        if (!keys.contains("S")) {
            return "Queue takes a slot";
        }
        if (std::stoul(keys.find("C")->second) < 2) {
            return "channels 0 and 1 take no Queue";
        }
    }
    return {};
}

struct DecodedSound {
    std::uint32_t rateHz = 0;
    // Left and right, interleaved.
    std::vector<std::int16_t> samples;
};

// The file as libsndfile decodes it, in memory; nothing when it cannot, or it is not stereo.
inline std::optional<DecodedSound> decodeOpus(std::span<const std::uint8_t> file) {
    // libsndfile's callbacks are plain function pointers, so the lambdas capture nothing and reach
    // this position through the user pointer. The reader must live until sf_close.
    struct Reader {
        std::span<const std::uint8_t> bytes;
        sf_count_t at = 0;
    } reader{file};
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) {
        return static_cast<sf_count_t>(static_cast<Reader*>(user)->bytes.size());
    };
    io.seek = [](sf_count_t offset, int whence, void* user) {
        auto& r = *static_cast<Reader*>(user);
        const sf_count_t size = static_cast<sf_count_t>(r.bytes.size());
        r.at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? r.at + offset : size + offset;
        // Keeping the position between 0 and the size means that the read callback never finds a
        // negative number of bytes left.
        r.at = std::clamp<sf_count_t>(r.at, 0, size);
        return r.at;
    };
    io.read = [](void* out, sf_count_t count, void* user) {
        auto& r = *static_cast<Reader*>(user);
        const sf_count_t left = static_cast<sf_count_t>(r.bytes.size()) - r.at;
        // Near the end fewer bytes than asked for are handed out, and 0 at the end itself.
        const sf_count_t taken = std::min(count, left);
        std::memcpy(out, r.bytes.data() + r.at, static_cast<std::size_t>(taken));
        r.at += taken;
        return taken;
    };
    io.write = [](const void*, sf_count_t, void*) { return sf_count_t{0}; };
    io.tell = [](void* user) { return static_cast<Reader*>(user)->at; };
    SF_INFO info{};
    SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &reader);
    if (sound == nullptr) {
        return std::nullopt;
    }
    DecodedSound decoded;
    decoded.rateHz = static_cast<std::uint32_t>(info.samplerate);
    const bool opus = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
                      (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS;
    if (info.channels == 2 && opus) {
        // A frame is one sample for each channel, hence twice the frames. Reading only when there
        // are two channels keeps sf_readf_short within the buffer.
        decoded.samples.resize(static_cast<std::size_t>(info.frames) * 2);
        const sf_count_t read = sf_readf_short(sound, decoded.samples.data(), info.frames);
        // The header's frame count may be more than could be decoded; only the frames really read
        // are kept.
        decoded.samples.resize(static_cast<std::size_t>(read) * 2);
    }
    // Closing comes before the check for stereo Opus, so a refused file releases its handle too.
    sf_close(sound);
    if (info.channels != 2 || !opus) {
        return std::nullopt;
    }
    return decoded;
}

// How many tunes were made in a cache folder while this watched: a door that makes the tune
// writes it under a temporary name of its own before renaming it into place, so each render
// creates one file there besides its lock. (The renames themselves cannot be counted: inotify
// merges like events not yet read.)
class TunesMadeIn {
  public:
    explicit TunesMadeIn(const std::filesystem::path& folder)
        : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        watching_ = inotify_ >= 0 && ::inotify_add_watch(inotify_, folder.c_str(), IN_CREATE) >= 0;
    }
    ~TunesMadeIn() { ::close(inotify_); }
    TunesMadeIn(const TunesMadeIn&) = delete;
    TunesMadeIn& operator=(const TunesMadeIn&) = delete;

    bool watching() const { return watching_; }
    // The tunes made so far.
    std::size_t count() {
        alignas(inotify_event) std::array<char, 4096> events{};
        for (ssize_t got = 0; (got = ::read(inotify_, events.data(), events.size())) > 0;) {
            for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
                inotify_event event{};
                std::memcpy(&event, events.data() + at, sizeof event);
                const std::string_view name(events.data() + at + sizeof event);
                made_ += name.ends_with(".lock") ? 0U : 1U;
                at += sizeof event + event.len;
            }
        }
        return made_;
    }

  private:
    int inotify_;
    bool watching_ = false;
    std::size_t made_ = 0;
};

}  // namespace tav0lin::door::testing
