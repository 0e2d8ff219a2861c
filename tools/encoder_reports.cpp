#include "tools/encoder_reports.h"

#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

namespace tav0lin {

namespace {

// Enough of the encoder's standard error to find the cause of a failure in.
constexpr std::size_t kKeptEncoderOutputBytes = 16 * 1024;

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return;
    }
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

// The errno whose text the line ends in, as ffmpeg ends a failure with the system's reason.
std::optional<int> systemReasonOf(std::string_view line) {
    for (int error = 1; error <= EHWPOISON; ++error) {
        if (line.ends_with(std::generic_category().message(error))) {
            return error;
        }
    }
    return std::nullopt;
}

template <typename Number>
std::optional<Number> numberIn(std::string_view text) {
    Number number = 0;
    const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || last != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

void EncoderOutput::add(std::string_view text) {
    kept_ += text;
    if (kept_.size() > kKeptEncoderOutputBytes) {
        kept_.erase(0, kept_.size() - kKeptEncoderOutputBytes);
    }
}

std::string EncoderOutput::cause(const std::string& given, const std::string& shown) const {
    const std::vector<std::string> lines = linesSaid();
    if (lines.empty()) {
        return {};
    }
    // The first error ends ffmpeg (-xerror), and the first line with the system's reason
    // names it; what follows are its consequences ("Error closing file ...") and the outcome
    // ("Conversion failed!", "Error initializing output stream 0:1 --").
    std::size_t chosen = lines.size() - 1;
    std::optional<int> reason;
    for (std::size_t i = 0; i < lines.size() && !reason; ++i) {
        if ((reason = systemReasonOf(lines[i]))) {
            chosen = i;
        }
    }
    // What ffmpeg refuses to do fails with "Invalid argument", after a line saying what it
    // was ("muxer does not support non seekable output").
    if (reason == EINVAL && chosen > 0 && !systemReasonOf(lines[chosen - 1])) {
        --chosen;
    }
    std::string line = lines[chosen];
    replaceAll(line, given, shown);
    return line;
}

std::vector<std::string> EncoderOutput::linesSaid() const {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < kept_.size()) {
        std::size_t end = kept_.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            end = kept_.size();
        }
        std::string line = kept_.substr(start, end - start);
        start = end + 1;
        for (char& c : line) {
            if (static_cast<unsigned char>(c) < 0x20) {
                c = ' ';
            }
        }
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) {
            continue;
        }
        line = line.substr(first, line.find_last_not_of(' ') + 1 - first);
        const std::size_t address = line.find(" @ 0x");
        if (line.front() == '[' && address != std::string::npos && address < line.find(']')) {
            line.erase(address, line.find(']') - address);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void EncoderProgress::add(std::string_view text) {
    pending_ += text;
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        const std::string_view line = std::string_view(pending_).substr(0, end);
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos) {
            take(line.substr(0, equals), line.substr(equals + 1));
        }
        pending_.erase(0, end + 1);
    }
}

void EncoderProgress::take(std::string_view key, std::string_view value) {
    if (key == "frame") {
        frames_ = numberIn<std::uint32_t>(value).value_or(frames_);
    } else if (key == "total_size") {
        bytes_ = numberIn<std::uint64_t>(value);  // "N/A" when it cannot tell
    } else if (key == "progress") {
        ended_ = value == "end";
    }
}

}  // namespace tav0lin
