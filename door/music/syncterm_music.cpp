/*
 * Builds the terminal's cache and audio strings, reads its cache listings, and drives a tune's
 * files from listing through storing to playing. The exchange moves by steps: start() hands out
 * the queries, take() gathers the answers, and advance() leaves the listing step once the answers
 * or the deadline allow. From there output() and sent() alternate, each sent() preparing what the
 * next output() shows, until the play commands have gone. The listing's sums decide which files
 * are stored, so md5Hex and the parser must agree on one spelling.
 */
#include "door/music/syncterm_music.h"

#include <nettle/base64.h>
#include <nettle/md5.h>

#include <algorithm>

#include "door/protocol/control_strings.h"

namespace tav0lin::door {

namespace {

constexpr std::string_view kListingStart = "SyncTERM:C;L\n";
constexpr char kHexDigits[] = "0123456789abcdef";

std::string apc(std::string_view body) {
    std::string text;
    text.reserve(kSynctermApc.size() + body.size() + kStringTerminator.size());
    text += kSynctermApc;
    text += body;
    text += kStringTerminator;
    return text;
}

// Raw bytes a store piece carries: a multiple of 3, so that the pieces' base64 joins into the
// whole file's.
constexpr std::size_t kStorePieceRawBytes = kStorePieceBytes / 4 * 3;

// Leaves the string open: what is appended next counts as the file's contents until a terminator
// closes it.
void appendStoreStart(std::string& out, std::string_view name) {
    out += kSynctermApc;
    out += "C;S;";
    out += name;
    out += ';';
}

// Padding appears only where the size is no multiple of 3, so among a store's pieces only the last
// may have it.
void appendBase64(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t at = out.size();
    out.resize(at + BASE64_ENCODE_RAW_LENGTH(bytes.size()));
    base64_encode_raw(out.data() + at, bytes.size(), bytes.data());
}

// Upper-case digits are refused, since sums are later compared character by character with
// md5Hex's lower-case ones.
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
        hex[2 * i] = kHexDigits[digest[i] >> 4];
        hex[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
    }
    return hex;
}

std::string cacheListQuery(std::string_view pattern) {
    return apc("C;L;" + std::string(pattern));
}

std::string cacheStore(std::string_view name, std::span<const std::uint8_t> contents) {
    std::string text;
    appendStoreStart(text, name);
    appendBase64(text, contents);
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
    // Counted before any line is read, so a listing that names no file still counts as an answer.
    ++answers_;
    // One "name TAB sum" line a file; a file the terminal could not read has no sum.
    std::string_view lines = reply.body().substr(kListingStart.size());
    while (!lines.empty()) {
        // A last line without a newline ends at the text's end: find gives npos, which min cuts to
        // the size, and the removal below is bounded likewise.
        const std::size_t end = std::min(lines.find('\n'), lines.size());
        const std::string_view line = lines.substr(0, end);
        lines.remove_prefix(std::min(end + 1, lines.size()));
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos || !isHexSum(line.substr(tab + 1))) {
            continue;
        }
        Entry entry{std::string(line.substr(0, tab)), {}};
        std::copy_n(line.begin() + static_cast<std::ptrdiff_t>(tab) + 1, entry.sum.size(),
                    entry.sum.begin());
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

// With no opening the loop takes index 0 and is the sole file, so listing, storing and queueing
// need no special case.
TuneExchange::TuneExchange(const EncodedTune& tune) {
    if (!tune.opening.empty()) {
        files_[fileCount_++] = {kIntroFileName, tune.opening, md5Hex(tune.opening), kIntroSlot,
                                false};
    }
    files_[fileCount_++] = {kLoopFileName, tune.loop, md5Hex(tune.loop), kLoopSlot, true};
    piece_.reserve(kSynctermApc.size() + 64 + kStorePieceBytes + kStringTerminator.size() +
                   kDeviceAttributesRequest.size());
    commands_ = audioFullVolume(kMusicChannel);
    for (std::size_t i = 0; i < fileCount_; ++i) {
        queries_ += cacheListQuery(files_[i].name);
        commands_ += audioLoad(files_[i].slot, files_[i].name);
    }
    // A second pass, so that both loads precede the first queue command and the opening is queued
    // ahead of the loop.
    for (std::size_t i = 0; i < fileCount_; ++i) {
        commands_ += audioQueue(kMusicChannel, files_[i].slot, files_[i].loop);
    }
}

std::string_view TuneExchange::start(SteadyTime now) {
    step_ = Step::kListing;
    deadline_ = now + kListingTimeout;
    return queries_;
}

// Confirmations count in any step after the listing, but never beyond the stores ended, so an
// answer to some other request cannot run the count ahead.
void TuneExchange::take(const TerminalReply& reply) {
    if (step_ == Step::kListing) {
        listing_.take(reply);
    } else if (reply.kind() == TerminalReply::Kind::kCsi && reply.finalByte() == 'c' &&
               storesConfirmed_ < storesEnded_) {
        ++storesConfirmed_;
    }
}

void TuneExchange::advance(SteadyTime now) {
    if (step_ == Step::kListing && (listing_.answers() >= fileCount_ || now >= deadline_)) {
        file_ = 0;
        storeNextFile();
    }
}

void TuneExchange::storeNextFile() {
    // A file no listing named gives nullopt, which equals no sum; after a deadline without
    // answers, every file is therefore stored.
    while (file_ < fileCount_ && listing_.checksumOf(files_[file_].name) == files_[file_].sum) {
        ++file_;
    }
    if (file_ == fileCount_) {
        step_ = Step::kPlaying;
        return;
    }
    step_ = Step::kStoring;
    offset_ = 0;
    makePiece();
}

void TuneExchange::makePiece() {
    const File& file = files_[file_];
    piece_.clear();
    if (offset_ == 0) {
        appendStoreStart(piece_, file.name);
    }
    // 4096 base64 characters carry 3072 raw bytes, so a 7000-byte file goes as 3072, 3072 and 856.
    pieceBytes_ = std::min(kStorePieceRawBytes, file.bytes.size() - offset_);
    appendBase64(piece_, file.bytes.subspan(offset_, pieceBytes_));
    if (offset_ + pieceBytes_ == file.bytes.size()) {
        piece_ += kStringTerminator;
        piece_ += kDeviceAttributesRequest;
    }
}

std::string_view TuneExchange::output() const {
    switch (step_) {
        case Step::kStoring: return piece_;
        case Step::kPlaying: return commands_;
        default: return {};
    }
}

// Rebuilds the piece in place, so a view taken from output() must not be used after this call.
void TuneExchange::sent() {
    if (step_ == Step::kPlaying) {
        step_ = Step::kDone;
        playing_ = true;
        return;
    }
    if (step_ != Step::kStoring) {
        return;
    }
    // Must come before makePiece(), which overwrites pieceBytes_ with the next piece's size.
    offset_ += pieceBytes_;
    if (offset_ < files_[file_].bytes.size()) {
        makePiece();
        return;
    }
    ++storesEnded_;
    ++file_;
    storeNextFile();
}

std::string_view TuneExchange::cancel() {
    // Read before the step changes, as midStore() is false once the step is kDone.
    const bool cutShort = midStore();
    step_ = Step::kDone;
    return cutShort ? kCancel : std::string_view{};
}

}  // namespace tav0lin::door
