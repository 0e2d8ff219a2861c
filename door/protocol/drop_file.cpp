/*
 * Turns a drop file's text into a DropFile, or throws DropFileError at the first check that fails.
 * Lines splits the text once into views, and parseDropFile then asks it for one line after another
 * by zero-based index, as text or as a number within bounds. The views point into the caller's
 * text, which must stay alive during the parse; the names are copied into the result's strings.
 */
#include "door/protocol/drop_file.h"

#include <array>
#include <limits>

#include "text/printable.h"
#include "text/whole_number.h"

namespace tav0lin::door {

namespace {

constexpr std::size_t kLines = 11;
// Indexed by the same zero-based numbers that parseDropFile passes to Lines, so the order here
// must follow the file's lines.
constexpr std::array<std::string_view, kLines> kLineNames = {
    "comm type", "comm handle",    "baud rate",    "BBS name",  "user record", "real name",
    "alias",     "security level", "minutes left", "emulation", "node number",
};

[[noreturn]] void failLine(std::size_t index, std::string_view problem) {
    throw DropFileError(std::string(kDropFileName) + " line " + std::to_string(index + 1) + " (" +
                        std::string(kLineNames[index]) + "): " + std::string(problem));
}

// Strips spaces and tabs only and returns a view into the same bytes; a blank line gives an empty
// view. For " 38 " first is 1 and the last kept position 2, so the length is 2 - 1 + 1 = 2.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

class Lines {
  public:
    explicit Lines(std::string_view text) {
        // An end after the last line leaves the text empty and so adds no line: "a\n" is one line,
        // while "a\n\nb" is three, the middle one empty.
        while (count_ < kLines && !text.empty()) {
            const auto end = text.find('\n');
            std::string_view line = text.substr(0, end);
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            lines_[count_++] = line;
            text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        }
    }

    std::string_view text(std::size_t index) const {
        // Tells a missing line from an empty one, which exists and is returned as an empty view.
        if (index >= count_) {
            throw DropFileError(std::string(kDropFileName) + " has " + std::to_string(count_) +
                                (count_ == 1 ? " line" : " lines") + "; line " +
                                std::to_string(index + 1) + " (" + std::string(kLineNames[index]) +
                                ") is missing");
        }
        return lines_[index];
    }

    std::uint32_t number(std::size_t index, std::uint32_t min, std::uint32_t max) const {
        const std::string_view line = text(index);
        const auto value = wholeNumber(trimmed(line), min, max);
        if (!value) {
            // Quotes the line untrimmed, so the message shows it as the file has it.
            failLine(index, tav0lin::quoted(line) + " is not a whole number " +
                                std::to_string(min) + ".." + std::to_string(max));
        }
        return *value;
    }

  private:
    std::array<std::string_view, kLines> lines_{};
    std::size_t count_ = 0;
};

}  // namespace

DropFile parseDropFile(std::string_view text) {
    if (text.size() > kDropFileMaxBytes) {
        throw DropFileError(std::string(kDropFileName) + " is larger than " +
                            std::to_string(kDropFileMaxBytes) + " bytes");
    }
    const Lines lines(text);
    DropFile file;
    const auto commType = lines.number(0, 0, std::numeric_limits<std::uint32_t>::max());
    if (commType == 1) {
        failLine(0,
                 "serial connections (1) are not supported; the door takes 0 (local) or 2 "
                 "(telnet)");
    }
    if (commType != 0 && commType != 2) {
        failLine(0,
                 "'" + std::to_string(commType) + "' is not a comm type: 0 (local) or 2 (telnet)");
    }
    // Handle -1, an invalid socket: the BBS keeps its socket and gives the door standard input
    // and output (Synchronet writes it with comm type 0, ENiGMA½ with 2).
    if (trimmed(lines.text(1)) == "-1") {
        file.connection = DoorConnection::kStandardStreams;
        file.descriptor = -1;
    } else {
        file.connection =
            commType == 0 ? DoorConnection::kStandardStreams : DoorConnection::kTelnet;
        // The upper bound, 1 << 20, fits an int, so the cast keeps the value.
        file.descriptor = static_cast<int>(lines.number(1, 0, kDropFileMaxDescriptor));
    }
    file.baudRate = lines.number(2, 0, std::numeric_limits<std::uint32_t>::max());
    file.bbsName = lines.text(3);
    file.userRecord = lines.number(4, 0, std::numeric_limits<std::uint32_t>::max());
    file.realName = lines.text(5);
    file.alias = lines.text(6);
    file.securityLevel = lines.number(7, 0, 65'535);
    file.minutesLeft = lines.number(8, 0, kDropFileMaxMinutes);
    // The bound 4 is the value of kMaxGraphics, the last enumerator; the two must change together,
    // or the cast could give a value without a name.
    file.emulation = static_cast<DoorEmulation>(lines.number(9, 0, 4));
    file.node = lines.number(10, 0, 65'535);
    return file;
}

}  // namespace tav0lin::door
