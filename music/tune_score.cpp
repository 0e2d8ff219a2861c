/*
 * Compiles a text score into the bytes of a RAD 1.0 module. compileScore gives the text to a
 * ScoreCompiler made for that one call, which reads it line by line: an unindented line is a
 * statement, an indented one adds steps to the open channel, and lines after "description" are
 * plain text up to "end". The statements fill the instruments, orders and patterns, which assemble
 * writes out once the whole score is read. An instrument must be declared before a channel uses
 * it, but the order list may name patterns written further down. The first fault ends the compile.
 */
#include "music/tune_score.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <optional>

#include "music/rad_format.h"
#include "text/printable.h"

namespace tav0lin {

namespace {

using namespace rad;

constexpr unsigned kMaxSpeed = 31;
constexpr unsigned kStepsPerBar = 16;
constexpr std::uint8_t kDescriptionNewLine = 0x01;
constexpr std::uint8_t kNoteKeyOff = 15;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The register bytes of an instrument, in the order the module stores them.
constexpr std::array<std::string_view, kInstrumentRegisterBytes> kInstrumentFields = {
    "c20", "m20", "c40", "m40", "c60", "m60", "c80", "m80", "c0", "ce0", "me0"};

enum Effect : std::uint8_t {
    kEffectNone = 0,
    kEffectVolumeSlide = 10,
    kEffectSetVolume = 12,
    kEffectSetSpeed = 15,
};
// Slides down and up share one effect number: parameters 1..49 go down, 51..99 go up.
constexpr unsigned kVolumeSlideUpBase = 50;
constexpr unsigned kMaxVolume = 64;
// Keeps a downward slide below kVolumeSlideUpBase, so that the two directions cannot overlap.
constexpr unsigned kMaxSlide = 49;

// One channel's part in one pattern line. The default value is a rest, written "." in a score.
struct Cell {
    std::uint8_t note = 0;  // RAD note 1..12, 15 key off, 0 none
    std::uint8_t octave = 0;
    // Set for real notes only; a key off or a lone effect is stored with instrument 0.
    bool usesInstrument = false;
    std::uint8_t effect = kEffectNone;
    std::uint8_t parameter = 0;

    bool empty() const { return note == 0 && effect == kEffectNone; }
};

// One channel of a pattern. Its single instrument serves all its notes, and by the time the
// channel is closed steps holds exactly one cell for each of the pattern's 64 lines.
struct Channel {
    bool present = false;
    unsigned instrument = 0;
    std::vector<Cell> steps;
};

using Pattern = std::array<Channel, kChannels>;

class Fault {
  public:
    Fault(std::size_t line, std::string message) : line_(line), message_(std::move(message)) {}
    // The message may quote words from the score, so it passes through printable first.
    std::string text() const {
        return "line " + std::to_string(line_) + ": " + printable(message_);
    }

  private:
    std::size_t line_;
    std::string message_;
};

std::optional<unsigned> parseNumber(std::string_view text, int base = 10) {
    unsigned value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops at the first character it cannot use, so the end is compared too: "12x" is
    // refused, not read as 12. A value too large for unsigned fails through status.
    if (status != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// The views point into the line passed in, so they last only as long as the score's text.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) {
            return result;
        }
        // The last word has no blank after it; min turns npos into the line's end.
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        result.push_back(line.substr(at, end - at));
        at = end;
    }
}

std::string_view trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A comment starts with a "#" that begins a word, so that sharps stay notes.
std::string_view withoutComment(std::string_view line) {
    for (std::size_t at = line.find('#'); at != std::string_view::npos;
         at = line.find('#', at + 1)) {
        // In "C#5" the sign follows a letter, so the search goes on to the next one.
        if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') {
            return line.substr(0, at);
        }
    }
    return line;
}

// "A-4", "C#5": the octave's C is note 12 of the octave below, so C-5 is note 12 in octave 4.
std::optional<Cell> parseNote(std::string_view text) {
    // A name's position is its semitone: C 0, D 2, E 4, F 5, G 7, A 9, B 11. The gaps are the
    // sharps.
    static constexpr std::string_view kNames = "C D EF G A B";
    if (text.size() != 3 || (text[1] != '-' && text[1] != '#') || text[2] < '0' || text[2] > '7') {
        return std::nullopt;
    }
    const std::size_t name = kNames.find(text[0]);
    // A blank would otherwise match one of the gaps in kNames.
    if (name == std::string_view::npos || text[0] == ' ') {
        return std::nullopt;
    }
    const unsigned semitone = static_cast<unsigned>(name) + (text[1] == '#' ? 1 : 0);
    // E and B have no sharp of their own; B# would even give 12, which is the C above.
    if (text[1] == '#' && (text[0] == 'E' || text[0] == 'B')) {
        return std::nullopt;
    }
    int octave = text[2] - '0';
    unsigned note = semitone;
    // "A-4" stays note 9 in octave 4, while "C-5" becomes note 12 in octave 4. "C-0" would need
    // octave -1 and is refused below, so the lowest note is "C#0".
    if (semitone == 0) {
        note = 12;
        --octave;
    }
    if (octave < 0) {
        return std::nullopt;
    }
    Cell cell;
    cell.note = static_cast<std::uint8_t>(note);
    cell.octave = static_cast<std::uint8_t>(octave);
    cell.usesInstrument = true;
    return cell;
}

// The first fault in a score; nothing while it compiles.
using MaybeFault = std::optional<Fault>;

// Reads one step: three characters of note, "off" or "---", then optionally an effect letter with
// two digits. "A-4v32" gives note 9, octave 4, effect 12 and parameter 32.
MaybeFault parseCell(std::string_view token, std::size_t line, Cell& cell) {
    cell = {};
    if (token == ".") {
        return std::nullopt;
    }
    if (token.size() < 3) {
        return Fault(line, "unknown step '" + std::string(token) + "'");
    }
    const std::string_view notePart = token.substr(0, 3);
    if (notePart == "off") {
        cell.note = kNoteKeyOff;
    } else if (notePart != "---") {
        const auto note = parseNote(notePart);
        if (!note) {
            return Fault(line, "unknown note '" + std::string(notePart) + "'");
        }
        cell = *note;
    }
    const std::string_view effectPart = token.substr(3);
    if (effectPart.empty()) {
        // Without an effect "---" would be a rest, and a rest has its own sign, ".".
        if (cell.empty()) {
            return Fault(line, "'---' needs an effect");
        }
        return std::nullopt;
    }
    // Exactly two digits must follow the letter, so a volume of 5 is "v05" and "v5" is refused.
    const auto value = effectPart.size() == 3 ? parseNumber(effectPart.substr(1)) : std::nullopt;
    if (!value) {
        return Fault(line, "unknown effect '" + std::string(effectPart) + "'");
    }
    switch (effectPart[0]) {
        case 'v':
            if (*value > kMaxVolume) {
                return Fault(line, "volume above 64");
            }
            cell.effect = kEffectSetVolume;
            cell.parameter = static_cast<std::uint8_t>(*value);
            break;
        case 'd':
        case 'u':
            if (*value == 0 || *value > kMaxSlide) {
                return Fault(line, "volume slide outside 1..49");
            }
            cell.effect = kEffectVolumeSlide;
            // "d05" is stored as 5 and "u05" as 55.
            cell.parameter =
                static_cast<std::uint8_t>(*value + (effectPart[0] == 'u' ? kVolumeSlideUpBase : 0));
            break;
        case 't':
            if (*value == 0 || *value > kMaxSpeed) {
                return Fault(line, "speed outside 1..31");
            }
            cell.effect = kEffectSetSpeed;
            cell.parameter = static_cast<std::uint8_t>(*value);
            break;
        default: return Fault(line, "unknown effect '" + std::string(effectPart) + "'");
    }
    return std::nullopt;
}

// Holds everything read so far of one score. Nothing resets the members, so each compile needs a
// new object.
class ScoreCompiler {
  public:
    // Fills out with the module, or returns the first fault as its message.
    std::optional<std::string> compile(std::string_view score, std::vector<std::uint8_t>& out) {
        if (score.starts_with(kByteOrderMark)) {
            score.remove_prefix(kByteOrderMark.size());
        }
        std::size_t lineNumber = 0;
        bool anyStatement = false;
        // Line by line, as getline reads them: no line after a final line end.
        while (!score.empty()) {
            // A last line without a line end runs to the end of the text.
            const std::size_t end = std::min(score.find('\n'), score.size());
            std::string_view raw = score.substr(0, end);
            score.remove_prefix(std::min(end + 1, score.size()));
            ++lineNumber;
            // Scores saved with CR LF line ends read the same.
            if (raw.ends_with('\r')) {
                raw.remove_suffix(1);
            }
            MaybeFault fault;
            // Description lines are taken before comments are cut, so a "#" stays in the text and
            // a blank line counts as a line of its own.
            if (inDescription_) {
                fault = takeDescriptionLine(trim(raw), lineNumber);
            } else if (const std::string_view line = withoutComment(raw); !trim(line).empty()) {
                anyStatement = true;
                // Indentation alone tells steps from statements, so line must still have its
                // leading blanks here.
                fault = line.front() == ' ' || line.front() == '\t'
                            ? takeSteps(words(line), lineNumber)
                            : takeStatement(words(line), lineNumber);
            }
            if (fault) {
                return fault->text();
            }
        }
        if (!anyStatement) {
            return "empty score";
        }
        if (inDescription_) {
            return Fault(lineNumber, "description without 'end'").text();
        }
        // The last channel has no statement after it to close it, so its length is checked here.
        if (auto fault = finishChannel(lineNumber)) {
            return fault->text();
        }
        if (auto fault = assemble(lineNumber, out)) {
            return fault->text();
        }
        return std::nullopt;
    }

  private:
    MaybeFault takeDescriptionLine(std::string_view text, std::size_t line) {
        if (text == "end") {
            inDescription_ = false;
            return std::nullopt;
        }
        for (const char c : text) {
            // Bytes above 127 fail whether char is signed or not: they are either negative or
            // above '~'. Control bytes must stay out because 0 ends the stored description and 1
            // separates its lines.
            if (c < ' ' || c > '~') {
                return Fault(line, "description holds a character that is not printable ASCII");
            }
        }
        description_.emplace_back(text);
        return std::nullopt;
    }

    MaybeFault takeStatement(const std::vector<std::string_view>& w, std::size_t line) {
        // Every statement closes the open channel, so a channel of the wrong length is reported
        // before the statement itself is looked at.
        if (auto fault = finishChannel(line)) {
            return fault;
        }
        const std::string_view keyword = w[0];
        if (keyword == "speed" && w.size() == 2) {
            const auto value = parseNumber(w[1]);
            if (!value || *value == 0 || *value > kMaxSpeed) {
                return Fault(line, "speed outside 1..31");
            }
            speed_ = *value;
        } else if (keyword == "description" && w.size() == 1) {
            inDescription_ = true;
        } else if (keyword == "instrument" && w.size() >= 3) {
            return takeInstrument(w, line);
        } else if (keyword == "order" && w.size() >= 2) {
            return takeOrder(w, line);
        } else if (keyword == "pattern" && w.size() == 2) {
            const auto number = parseNumber(w[1]);
            if (!number || *number >= kPatternSlots || patterns_.contains(*number)) {
                return Fault(line, "pattern number missing, repeated or above 31");
            }
            // Elements of a std::map stay where they are as others are added, so pattern_ and
            // channel_ can point into it.
            pattern_ = &patterns_[*number];
        } else if (keyword.starts_with("ch") && w.size() >= 2) {
            return startChannel(w, line);
        } else {
            return Fault(line, "unknown statement '" + std::string(keyword) + "'");
        }
        return std::nullopt;
    }

    // instrument N NAME c20=XX ... : the eleven register bytes in hexadecimal, in any order.
    MaybeFault takeInstrument(const std::vector<std::string_view>& w, std::size_t line) {
        const auto number = parseNumber(w[1]);
        if (!number || *number == 0 || *number > kMaxInstrument || instruments_.contains(*number)) {
            return Fault(line, "instrument number missing, repeated or outside 1..31");
        }
        std::array<std::optional<std::uint8_t>, kInstrumentFields.size()> bytes;
        // Fields start at the fourth word. The name before them has to be there but does not reach
        // the module.
        for (std::size_t i = 3; i < w.size(); ++i) {
            const std::size_t equals = w[i].find('=');
            const std::string_view field = w[i].substr(0, equals);
            std::size_t index = 0;
            while (index < kInstrumentFields.size() && kInstrumentFields[index] != field) {
                ++index;
            }
            const auto value = equals == std::string_view::npos
                                   ? std::nullopt
                                   : parseNumber(w[i].substr(equals + 1), 16);
            // The index is tested first because bytes[index] may only be read for a known field. A
            // value already there means the field was given twice.
            if (index == kInstrumentFields.size() || !value || *value > 0xFF || bytes[index]) {
                return Fault(line, "bad instrument field '" + std::string(w[i]) + "'");
            }
            bytes[index] = static_cast<std::uint8_t>(*value);
        }
        // The fields may come in any order in the score; here they are in the order of
        // kInstrumentFields, with none left out.
        std::array<std::uint8_t, kInstrumentFields.size()> stored;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (!bytes[i]) {
                return Fault(line, "instrument lacks " + std::string(kInstrumentFields[i]));
            }
            stored[i] = *bytes[i];
        }
        instruments_[*number] = stored;
        return std::nullopt;
    }

    // order 1 0 0 2 >1 : pattern numbers, and ">K" for a jump to entry K.
    MaybeFault takeOrder(const std::vector<std::string_view>& w, std::size_t line) {
        if (!orders_.empty() || w.size() - 1 > kMaxOrders) {
            return Fault(line, "one order list of 1..128 entries");
        }
        for (std::size_t i = 1; i < w.size(); ++i) {
            const bool jump = w[i].starts_with('>');
            const auto value = parseNumber(jump ? w[i].substr(1) : w[i]);
            // w.size() - 1 is the number of entries, so a jump must land inside the list. In
            // "order 1 0 0 2 >1" there are five, and ">1" is stored as 0x81. Whether a pattern
            // exists is left to assemble.
            if (!value || (jump ? *value >= w.size() - 1 : *value >= kPatternSlots)) {
                return Fault(line, "bad order entry '" + std::string(w[i]) + "'");
            }
            orders_.push_back(static_cast<std::uint8_t>(jump ? kOrderJump + *value : *value));
        }
        return std::nullopt;
    }

    // chN iM steps... : channel N of the current pattern plays instrument M.
    MaybeFault startChannel(const std::vector<std::string_view>& w, std::size_t line) {
        const auto channel = parseNumber(w[0].substr(2));
        // Instrument 0 can never be declared, so a missing "i" or a bad number ends in the
        // instrument fault below.
        const unsigned instrument =
            w[1].starts_with('i') ? parseNumber(w[1].substr(1)).value_or(0) : 0;
        if (pattern_ == nullptr) {
            return Fault(line, "channel outside a pattern");
        }
        if (!channel || *channel >= kChannels || (*pattern_)[*channel].present) {
            return Fault(line, "channel number missing, repeated or above 8");
        }
        if (!instruments_.contains(instrument)) {
            return Fault(line, "channel needs a declared instrument as iN");
        }
        channel_ = &(*pattern_)[*channel];
        channel_->present = true;
        channel_->instrument = instrument;
        // A wrong number of steps shows only when the channel is closed, perhaps many lines later;
        // the fault then names the line the channel began on.
        channelLine_ = line;
        // The words after the instrument are already steps, and there may be none: indented lines
        // below can supply them all.
        return takeSteps({w.begin() + 2, w.end()}, line);
    }

    // Steps, "|" between bars, and "[ steps ]*N" for a repeated group.
    MaybeFault takeSteps(const std::vector<std::string_view>& w, std::size_t line) {
        if (channel_ == nullptr) {
            return Fault(line, "steps outside a channel");
        }
        for (const std::string_view token : w) {
            if (token == "|") {
                // Counts from the channel's start with finished groups expanded, so a bar line
                // fits after 0, 16, 32, 48 or 64 steps. Inside an open group, its steps count
                // once.
                if (steps().size() % kStepsPerBar != 0) {
                    return Fault(line, "bar line after " + std::to_string(steps().size()) +
                                           " steps, not a multiple of 16");
                }
            } else if (token == "[") {
                if (groupStart_) {
                    return Fault(line, "groups do not nest");
                }
                // An index, not an iterator, since the vector may move as it grows. The group may
                // close on a later line of the same channel.
                groupStart_ = steps().size();
            } else if (token.starts_with("]*")) {
                const auto count = parseNumber(token.substr(2));
                if (!groupStart_ || !count || *count == 0) {
                    return Fault(line, "bad group end '" + std::string(token) + "'");
                }
                // Checked before expanding, so no count can make the channel large.
                const std::size_t groupSteps = steps().size() - *groupStart_;
                // An empty group repeats to nothing. Leaving here also keeps the division below
                // from dividing by zero.
                if (groupSteps == 0) {
                    groupStart_.reset();
                    continue;
                }
                // The first test keeps the subtraction from wrapping below zero. A group of 8
                // steps that starts at step 16 may be played (64 - 16) / 8 = 6 times.
                if (steps().size() > kLinesPerPattern ||
                    *count > (kLinesPerPattern - *groupStart_) / groupSteps) {
                    return Fault(line, "group repeats past the channel's 64 steps");
                }
                // A copy, because a vector's insert must not be given a range of that same vector.
                const std::vector<Cell> group(steps().begin() + static_cast<long>(*groupStart_),
                                              steps().end());
                // Starts at 1, as the group's steps are already there once.
                for (unsigned i = 1; i < *count; ++i) {
                    steps().insert(steps().end(), group.begin(), group.end());
                }
                groupStart_.reset();
            } else {
                Cell cell;
                if (auto fault = parseCell(token, line, cell)) {
                    return fault;
                }
                // No limit is applied here; finishChannel refuses a channel with more than 64.
                steps().push_back(cell);
            }
        }
        return std::nullopt;
    }

    // Only valid while a channel is open.
    std::vector<Cell>& steps() { return channel_->steps; }

    // Closes the open channel, if there is one, after checking that it is complete. Later indented
    // lines then have no channel to go to until the next one starts.
    MaybeFault finishChannel(std::size_t line) {
        if (channel_ == nullptr) {
            return std::nullopt;
        }
        if (groupStart_) {
            return Fault(line, "group without an end");
        }
        if (steps().size() != kLinesPerPattern) {
            return Fault(channelLine_,
                         "channel has " + std::to_string(steps().size()) + " steps, not 64");
        }
        channel_ = nullptr;
        return std::nullopt;
    }

    // Builds the module in a buffer of its own and hands it over only when complete, so a fault
    // leaves the caller's vector as it was.
    MaybeFault assemble(std::size_t line, std::vector<std::uint8_t>& module) const {
        // A speed of 0 means none was given, since the statement refuses 0.
        if (speed_ == 0 || description_.empty() || instruments_.empty() || orders_.empty()) {
            return Fault(line, "a score needs speed, description, instruments and order");
        }
        // This has to wait until the whole score is read, because a pattern may follow the order
        // list that plays it. Jump entries are passed over here.
        for (const std::uint8_t entry : orders_) {
            if (entry < kOrderJump && !patterns_.contains(entry)) {
                return Fault(line, "order plays pattern " + std::to_string(entry) +
                                       ", which is not written");
            }
        }
        std::vector<std::uint8_t> out(kSignature.begin(), kSignature.end());
        // The speed is at most 31 and so stays clear of the flag bit: speed 6 gives 0x86.
        out.insert(out.end(), {kVersion1, static_cast<std::uint8_t>(kFlagDescription | speed_)});
        for (std::size_t i = 0; i < description_.size(); ++i) {
            if (i != 0) {
                out.push_back(kDescriptionNewLine);
            }
            out.insert(out.end(), description_[i].begin(), description_[i].end());
        }
        // A zero byte ends the description.
        out.push_back(0);
        for (const auto& [number, bytes] : instruments_) {
            out.push_back(static_cast<std::uint8_t>(number));
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        // A 0 where an instrument number would stand ends the list.
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(orders_.size()));
        out.insert(out.end(), orders_.begin(), orders_.end());
        // The offset table comes before the patterns but depends on where they land, so it is
        // reserved as zeros and filled in as each is added. Slots without a pattern keep 0.
        const std::size_t table = out.size();
        out.resize(out.size() + 2 * kPatternSlots, 0);
        for (const auto& [number, pattern] : patterns_) {
            // The offset has to fit the two bytes of its table slot.
            if (out.size() > 0xFFFF) {
                return Fault(line, "module longer than 64 KB");
            }
            // Offsets count from the module's start, low byte first: 0x0234 is stored as 34 02.
            out[table + 2 * number] = static_cast<std::uint8_t>(out.size() & 0xFF);
            out[table + 2 * number + 1] = static_cast<std::uint8_t>(out.size() >> 8);
            if (auto fault = appendPattern(out, pattern, number, line)) {
                return fault;
            }
        }
        module = std::move(out);
        return std::nullopt;
    }

    // Appends one pattern, leaving out lines and cells that hold nothing. Note 9 in octave 4 with
    // instrument 17 and volume 32 on channel 0 becomes 00 C9 1C 20: channel, instrument bit 4 with
    // octave and note, the instrument's low bits with the effect, parameter.
    static MaybeFault appendPattern(std::vector<std::uint8_t>& out, const Pattern& pattern,
                                    unsigned number, std::size_t line) {
        std::optional<std::size_t> lastLineByte;
        for (unsigned row = 0; row < kLinesPerPattern; ++row) {
            std::optional<std::size_t> lastEntry;
            for (unsigned c = 0; c < kChannels; ++c) {
                // Absent channels have no steps at all, so present must be tested before the row
                // is read.
                if (!pattern[c].present || pattern[c].steps[row].empty()) {
                    continue;
                }
                // The line's number is written just before its first note, so a silent line takes
                // no bytes.
                if (!lastEntry) {
                    lastLineByte = out.size();
                    out.push_back(static_cast<std::uint8_t>(row));
                }
                const Cell& cell = pattern[c].steps[row];
                const unsigned instrument = cell.usesInstrument ? pattern[c].instrument : 0;
                lastEntry = out.size();
                out.push_back(static_cast<std::uint8_t>(c));
                out.push_back(static_cast<std::uint8_t>(
                    (instrument & kInstrumentHighValue ? kInstrumentHighBit : 0) |
                    cell.octave << 4 | cell.note));
                out.push_back(static_cast<std::uint8_t>((instrument & 0x0F) << 4 | cell.effect));
                // The parameter byte is there only when the effect is not 0.
                if (cell.effect != kEffectNone) {
                    out.push_back(cell.parameter);
                }
            }
            if (lastEntry) {
                // Which note is the last is known only once all channels have been seen, so the
                // flag is added afterwards. Channel numbers up to 8 leave the top bit free, as do
                // line numbers up to 63 for the pattern's last line.
                out[*lastEntry] |= kLastFlag;
            }
        }
        // With no line written there is no byte to carry the end mark, so an empty pattern cannot
        // be stored.
        if (!lastLineByte) {
            return Fault(line, "pattern " + std::to_string(number) + " holds no notes");
        }
        out[*lastLineByte] |= kLastFlag;
        return std::nullopt;
    }

    unsigned speed_ = 0;
    bool inDescription_ = false;
    std::vector<std::string> description_;
    // Ordered by number, which is also the order the instruments take in the module.
    std::map<unsigned, std::array<std::uint8_t, kInstrumentFields.size()>> instruments_;
    std::vector<std::uint8_t> orders_;
    std::map<unsigned, Pattern> patterns_;
    Pattern* pattern_ = nullptr;
    // Points into the current pattern while steps are being taken, and is null between channels.
    Channel* channel_ = nullptr;
    std::size_t channelLine_ = 0;
    // The step index where the open group began; empty when no group is open.
    std::optional<std::size_t> groupStart_;
};

}  // namespace

bool compileScore(std::string_view score, std::vector<std::uint8_t>& module, std::string& error) {
    // On a fault only error is written and module keeps its contents; on success module is
    // replaced and error is left alone.
    if (auto fault = ScoreCompiler().compile(score, module)) {
        error = std::move(*fault);
        return false;
    }
    return true;
}

}  // namespace tav0lin
