/*
 * Holds the query strings of each probe round and the state machine that sends them and turns the
 * replies into a TerminalCapabilities. The owner calls start once, passes replies to take and
 * calls advance with the time; both start and take return bytes to send, empty when there are
 * none. take hands each reply to a reader that fills terminal_, and a reply with device attributes
 * marked '?' or '=' goes on to nextRound. That picks the following round from what terminal_ holds
 * by then, so readers must store their findings before it runs. Malformed replies leave the fields
 * they would have set as they were.
 */
#include "door/protocol/terminal_probe.h"

#include <algorithm>
#include <array>
#include <span>

#include "door/protocol/control_strings.h"

namespace tav0lin::door {

namespace {

// The cursor saved, moved to the far corner and reported, and put back; then the device
// attributes, which end every round.
constexpr std::string_view kFirstRound =
    JoinedControls<kSaveCursor, kCursorToFarCorner, kReportCursor, kRestoreCursor,
                   kDeviceAttributesRequest>::kText;
// The same for a caller the door writes UTF-8 to, with é drawn at the top left before a second
// report.
constexpr std::string_view kFirstRoundUtf8 =
    JoinedControls<kSaveCursor, kCursorToFarCorner, kReportCursor, kCursorHome, kUtf8TestCharacter,
                   kReportCursor, kRestoreCursor, kDeviceAttributesRequest>::kText;
// The columns the test character takes if each byte is drawn separately. Starting from column 1,
// two bytes leave the cursor at column 3, a single character at column 2.
constexpr std::uint32_t kUtf8TestBytes = kUtf8TestCharacter.size();
constexpr std::string_view kCtermRound =
    JoinedControls<kCtermAttributesRequest, kSynctermVersionQuery, kDeviceAttributesRequest>::kText;
// The sixel geometry and whether sixel display mode is set; SyncTERM is also asked whether it
// draws JPEG XL.
constexpr std::string_view kCtermPixelsRound =
    JoinedControls<kSixelGeometryQuery, kSixelDisplayModeQuery, kDeviceAttributesRequest>::kText;
constexpr std::string_view kSynctermPixelsRound =
    JoinedControls<kSixelGeometryQuery, kSixelDisplayModeQuery, kJpegXlQuery,
                   kDeviceAttributesRequest>::kText;
constexpr std::string_view kSynctermSoundRound =
    JoinedControls<kLibsndfileQuery, kOggOpusQuery, kDeviceAttributesRequest>::kText;
// Secondary attributes; a 24-bit colour set, read back with DECRQSS and reset; palette entry 255;
// the first 16 colours.
constexpr std::string_view kXtermRound =
    JoinedControls<kSecondaryAttributesRequest, kTrueColourSet, kGraphicRenditionRequest,
                   kDefaultRendition, kPaletteEntry255Query, kAnsiPaletteQuery,
                   kDeviceAttributesRequest>::kText;
// The same with the sixel geometry and the colour registers, asked only of a terminal with sixel:
// on others CSI ... S may scroll.
constexpr std::string_view kXtermSixelRound =
    JoinedControls<kSecondaryAttributesRequest, kTrueColourSet, kGraphicRenditionRequest,
                   kDefaultRendition, kPaletteEntry255Query, kAnsiPaletteQuery, kSixelGeometryQuery,
                   kColourRegistersQuery, kDeviceAttributesRequest>::kText;

// "CTerm" in CTerm's primary device attributes.
constexpr std::array<std::uint32_t, 5> kCtermSignature = {67, 84, 101, 114, 109};
constexpr std::string_view kSynctermVersionAnswer = "SyncTERM:VER;";
// The trailing space belongs to the prefix, so "SyncTERM 1.10a" leaves "1.10a".
constexpr std::string_view kSynctermName = "SyncTERM ";
// VTE (GNOME Terminal and others) in secondary device attributes; 24-bit colour since 0.36.
constexpr std::uint32_t kVteIdentity = 65;
// VTE reports minor version times 100 plus the patch number, so 0.36.0 arrives as 3600.
constexpr std::uint32_t kVteFirstTrueColourVersion = 3600;
constexpr std::uint32_t kSixelAttribute = 4;
constexpr std::uint32_t kCtermBrightBackground = 2;
// Looked up only in the '<' reply. It equals kSixelAttribute, but that one is looked up in the '?'
// reply, where the numbers have other meanings.
constexpr std::uint32_t kCtermPixels = 4;
constexpr std::uint32_t kGraphicsColourRegisters = 1;
constexpr std::uint32_t kGraphicsSixelGeometry = 2;
constexpr std::uint32_t kAudioStateReport = 7;
constexpr std::uint32_t kLibsndfileFeature = 100;
constexpr std::uint32_t kLibsndfileFormatFeature = 101;
constexpr std::uint32_t kOggMajorFormat = 32;
constexpr std::uint32_t kOpusSubtype = 100;
constexpr std::uint32_t kJpegXlStateReport = 1;
constexpr std::uint32_t kSixelDisplayMode = 80;
// DECRQM's answers: 1 set, 2 reset (0 unknown, 3 and 4 permanently set and reset).
constexpr std::uint32_t kModeSet = 1;
constexpr std::uint32_t kModeReset = 2;
constexpr std::uint32_t kModePermanentlySet = 3;
constexpr std::uint32_t kModePermanentlyReset = 4;

using Numbers = std::array<std::uint32_t, TerminalReply::kMaxParameters>;

bool contains(std::span<const std::uint32_t> numbers, std::uint32_t value) {
    return std::find(numbers.begin(), numbers.end(), value) != numbers.end();
}

// substr clamps to the text's length, so a text shorter than `start` compares unequal instead of
// reading past its end.
bool startsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// One component of an X11 rgb: colour name, 1 to 4 hex digits, scaled to 0..255.
std::optional<std::uint8_t> colourComponent(std::string_view digits) {
    // Four digits at most keep the arithmetic below within 32 bits: the largest product is 65535 *
    // 255.
    if (digits.empty() || digits.size() > 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    // The largest value this many digits can hold: 15 for one, 255 for two, 65535 for four.
    const std::uint32_t most = (1U << (4 * digits.size())) - 1;
    // Adding half the divisor rounds to the nearest. "8" gives (8 * 255 + 7) / 15 = 136, "8000"
    // gives 128, and all f's give 255 at every length.
    return static_cast<std::uint8_t>((value * 255 + most / 2) / most);
}

// "rgb:R/G/B", each component 1 to 4 hex digits.
std::optional<PaletteColour> colourSpecification(std::string_view text) {
    constexpr std::string_view kRgb = "rgb:";
    if (text.substr(0, kRgb.size()) != kRgb) {
        return std::nullopt;
    }
    text.remove_prefix(kRgb.size());
    std::array<std::uint8_t, 3> components{};
    for (std::size_t i = 0; i < components.size(); ++i) {
        // The first two components must end at a slash; the last takes all that remains. Trailing
        // text or a further slash therefore lands in the last component, where colourComponent
        // refuses it.
        const std::size_t slash = i + 1 < components.size() ? text.find('/') : text.size();
        if (slash == std::string_view::npos) {
            return std::nullopt;
        }
        const auto component = colourComponent(text.substr(0, slash));
        if (!component) {
            return std::nullopt;
        }
        components[i] = *component;
        // After the last component no slash follows, so slash + 1 would exceed what is left, and
        // remove_prefix must not be given more than the view holds.
        text.remove_prefix(std::min(text.size(), slash + 1));
    }
    return PaletteColour{components[0], components[1], components[2]};
}

bool endsWith(std::string_view text, std::string_view end) {
    // The length is compared first because the subtraction is unsigned and would wrap for a text
    // shorter than `end`.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

bool zoomsSixels(const TerminalCapabilities& terminal) {
    return terminal.cterm && terminal.sixel;
}

bool drawsJpegXl(const TerminalCapabilities& terminal) {
    // A revision that was not read stays 0 and fails this comparison, as it does the one in
    // zoomsPictures.
    return terminal.syncterm && terminal.jpegXl && terminal.ctermRevision >= kCtermBlobRevision;
}

bool zoomsPictures(const TerminalCapabilities& terminal) {
    return terminal.cterm && terminal.ctermRevision >= kCtermZoomRevision;
}

bool utf8ShownAsBytes(const TerminalCapabilities& terminal) {
    // An empty utf8TestColumns compares unequal to a number, so a terminal that was not asked, or
    // gave no usable report, yields false.
    return !terminal.cterm && terminal.utf8TestColumns == kUtf8TestBytes;
}

TerminalProbe::TerminalProbe(TextEncoding encoding, bool askAboutSound)
    : askAboutSound_(askAboutSound) {
    // start reads this to choose the first round; the replies may later change it to CP437.
    terminal_.encoding = encoding;
}

std::string_view TerminalProbe::start(SteadyTime now) {
    round_ = Round::kFirst;
    roundSentAt_ = now;
    deadline_ = now + kProbeTimeoutMilliseconds;
    if (terminal_.encoding == TextEncoding::kUtf8) {
        // Must match the number of kReportCursor entries in the string returned. readCursorReport
        // uses it to accept a second report, and cursorReportsOwed to count those outstanding.
        cursorReportsAsked_ = 2;
        return kFirstRoundUtf8;
    }
    cursorReportsAsked_ = 1;
    return kFirstRound;
}

void TerminalProbe::advance(SteadyTime now) {
    // A probe not yet started is left alone, since its deadline_ is still the default value and
    // would look long past. The deadline itself already counts as passed.
    if (round_ != Round::kNotStarted && now >= deadline_) {
        round_ = Round::kDone;
    }
}

// Called by take when a round's closing device attributes arrive. round_ still names the round
// just completed; the switch moves it on and returns the matching queries, or ends the probe with
// an empty string. Each round gets a full timeout of its own.
std::string_view TerminalProbe::nextRound(SteadyTime now) {
    deadline_ = now + kProbeTimeoutMilliseconds;
    // A terminal busy when the call begins answers its first round late; the quickest round is
    // the one nearest the link's own round trip.
    const auto trip = std::chrono::duration_cast<std::chrono::microseconds>(now - roundSentAt_);
    roundTrip_ = roundTrip_ ? std::min(*roundTrip_, trip) : trip;
    // Only after the trip is measured, which needs the time the previous round was sent.
    roundSentAt_ = now;
    switch (round_) {
        case Round::kFirst:
            if (terminal_.cterm) {
                round_ = Round::kCterm;
                return kCtermRound;
            }
            round_ = Round::kXterm;
            return terminal_.sixel ? kXtermSixelRound : kXtermRound;
        case Round::kCterm:
            // By now this is the pixel answer from CTerm's own '<' attributes. Without pixels the
            // case falls through, so SyncTERM can still be asked about sound.
            if (terminal_.sixel) {
                round_ = Round::kCtermPixels;
                return terminal_.syncterm ? kSynctermPixelsRound : kCtermPixelsRound;
            }
            [[fallthrough]];
        case Round::kCtermPixels:
            if (terminal_.syncterm && askAboutSound_) {
                round_ = Round::kSynctermSound;
                return kSynctermSoundRound;
            }
            break;
        // The xterm and sound rounds have no successor and finish the probe below.
        default: break;
    }
    round_ = Round::kDone;
    return {};
}

void TerminalProbe::readAttributes(const TerminalReply& reply) {
    Numbers storage{};
    const auto count = reply.numbers(storage);
    // Unreadable numbers teach nothing, but take still ends the round on such a reply if its
    // marker is '?' or '='.
    if (!count) {
        return;
    }
    const std::span<const std::uint32_t> numbers(storage.data(), *count);
    switch (reply.privateMarker()) {
        // Every round ends with this reply, but only the first round's is read for sixel; later
        // ones just mark the end. "62;4;6" sets sixel, "62;1;6" does not.
        case '?':
            // The first number is the terminal's class (62 VT220 ... 65 VT525); a VT100's reply
            // has no class, but none of its numbers is 4.
            if (round_ == Round::kFirst && numbers.size() > 1 &&
                contains(numbers.subspan(1), kSixelAttribute)) {
                terminal_.sixel = true;
            }
            break;
        case '=':
            if (numbers.size() >= kCtermSignature.size() &&
                std::equal(kCtermSignature.begin(), kCtermSignature.end(), numbers.begin())) {
                terminal_.cterm = true;
                // Overrides the encoding the constructor was given.
                terminal_.encoding = TextEncoding::kCp437;
                // The two numbers after the signature are the revision: 67;84;101;114;109;1;332
                // gives 1 * 1000 + 332 = 1332. The signature alone is enough for cterm.
                if (numbers.size() >= kCtermSignature.size() + 2) {
                    const std::uint32_t major = numbers[kCtermSignature.size()];
                    const std::uint32_t minor = numbers[kCtermSignature.size() + 1];
                    // Below 1000, a minor number cannot spill into the major's digits, nor can the
                    // product overflow. Otherwise the revision keeps its earlier value.
                    if (major < 1000 && minor < 1000) {
                        terminal_.ctermRevision = major * 1000 + minor;
                    }
                }
            }
            break;
        case '<':
            if (terminal_.cterm) {
                // Assigned rather than only raised: a number missing from the list clears the
                // flag. The reply precedes the round's closing attributes, so nextRound chooses
                // with this value.
                terminal_.sixel = contains(numbers, kCtermPixels);
                terminal_.iceColours = contains(numbers, kCtermBrightBackground);
            }
            break;
        case '>':
            // Secondary attributes come only from xterm's kind, which all have 256 colours.
            terminal_.colours256 = true;
            if (numbers.size() >= 2 && numbers[0] == kVteIdentity &&
                numbers[1] >= kVteFirstTrueColourVersion) {
                terminal_.trueColour = true;
            }
            break;
        default: break;
    }
}

void TerminalProbe::readCursorReport(const TerminalReply& reply) {
    // Counted before the form is checked, so a malformed first report is not followed by the
    // second being taken for the screen size, and cursorReportsOwed stays right.
    const std::uint32_t index = cursorReportsTaken_++;
    Numbers storage{};
    if (reply.numbers(storage) != 2u) {
        return;
    }
    const std::uint32_t row = storage[0];
    const std::uint32_t column = storage[1];
    if (index == 0) {
        constexpr auto kMost = static_cast<std::uint32_t>(kMostTerminalCells);
        // A size outside the range leaves the geometry as it was.
        if (row >= 1 && row <= kMost && column >= 1 && column <= kMost) {
            terminal_.geometry.rows = static_cast<int>(row);
            terminal_.geometry.columns = static_cast<int>(column);
        }
    } else if (index == 1 && cursorReportsAsked_ == 2 && row == 1 &&
               (column == 2 || column == 1 + kUtf8TestBytes)) {
        // The character began in column 1, so column 2 means one column taken and column 3 means
        // two. Any other position leaves the field empty.
        terminal_.utf8TestColumns = column - 1;
        if (utf8ShownAsBytes(terminal_)) {
            terminal_.encoding = TextEncoding::kCp437;
        }
    }
}

void TerminalProbe::readModeReport(const TerminalReply& reply) {
    if (round_ != Round::kCtermPixels) {
        return;
    }
    Numbers storage{};
    const auto count = reply.numbers(storage);
    // Both reports read here carry exactly two numbers, the item and its state. An unreadable
    // reply gives an empty count, which is also unequal to 2.
    if (count != 2u) {
        return;
    }
    if (reply.intermediates() == "-" && reply.finalByte() == 'n' && reply.privateMarker() == '=' &&
        storage[0] == kJpegXlStateReport && terminal_.syncterm) {
        terminal_.jpegXl = storage[1] == 1;
    } else if (reply.intermediates() == "$" && reply.finalByte() == 'y' &&
               reply.privateMarker() == '?' && storage[0] == kSixelDisplayMode) {
        // "80;1" or "80;3" gives true, "80;2" or "80;4" false. Any other state, such as 0 for
        // unknown, leaves the field empty.
        if (storage[1] == kModeSet || storage[1] == kModePermanentlySet) {
            terminal_.sixelDisplayMode = true;
        } else if (storage[1] == kModeReset || storage[1] == kModePermanentlyReset) {
            terminal_.sixelDisplayMode = false;
        }
    }
}

void TerminalProbe::readPaletteEntry(std::string_view body) {
    // 4 ; n ; rgb:RRRR/GGGG/BBBB for n of 0..15.
    if (!startsWith(body, "4;")) {
        return;
    }
    body.remove_prefix(2);
    const std::size_t separator = body.find(';');
    // The index must be one or two digits. A missing separator is npos, which is greater than 2
    // and refused here too, so the substr calls below stay in range.
    if (separator == 0 || separator > 2) {
        return;
    }
    std::uint32_t index = 0;
    for (const char c : body.substr(0, separator)) {
        if (c < '0' || c > '9') {
            return;
        }
        index = index * 10 + static_cast<std::uint32_t>(c - '0');
    }
    const auto colour = colourSpecification(body.substr(separator + 1));
    // Two digits can reach 99; this check keeps both the array index and the bit shift below 16.
    if (index >= kTerminalPaletteColours || !colour) {
        return;
    }
    paletteAnswers_[index] = *colour;
    // One bit an entry, so a repeated answer replaces the colour without counting twice. Index 3
    // sets bit value 8.
    paletteAnswered_ |= static_cast<std::uint16_t>(1U << index);
    // The palette is published only once all 16 entries have come; a partial answer leaves it
    // empty.
    if (paletteAnswered_ == 0xFFFF) {
        terminal_.palette = paletteAnswers_;
    }
}

void TerminalProbe::readAudioState(std::span<const std::uint32_t> numbers) {
    // At least three numbers are required before any is read. The two forms accepted are 7;100;x
    // for libsndfile itself and 7;101;32;100;x for Ogg Opus, where x is 1 for yes.
    if (round_ != Round::kSynctermSound || numbers.size() < 3 || numbers[0] != kAudioStateReport) {
        return;
    }
    if (numbers[1] == kLibsndfileFeature && numbers.size() == 3) {
        terminal_.soundFiles = numbers[2] == 1;
    } else if (numbers[1] == kLibsndfileFormatFeature && numbers.size() == 5 &&
               numbers[2] == kOggMajorFormat && numbers[3] == kOpusSubtype) {
        terminal_.oggOpus = numbers[4] == 1;
    }
}

std::string_view TerminalProbe::take(const TerminalReply& reply, SteadyTime now) {
    // Replies before the start or after the end change nothing, so the capabilities stay fixed
    // once finished.
    if (round_ == Round::kNotStarted || round_ == Round::kDone) {
        return {};
    }
    terminal_.answered = true;
    Numbers storage{};
    using Kind = TerminalReply::Kind;
    switch (reply.kind()) {
        case Kind::kCsi: {
            // Must come before the final byte is examined: the JPEG XL report ends in 'n' with
            // marker '=', just like the audio report, and only its "-" tells them apart.
            if (!reply.intermediates().empty()) {
                readModeReport(reply);
                break;
            }
            if (reply.finalByte() == 'c') {
                // Before nextRound, which branches on the cterm and sixel flags set here.
                readAttributes(reply);
                const char marker = reply.privateMarker();
                // The '<' and '>' attributes are answers within a round and do not complete it.
                if (marker == '?' || marker == '=') {
                    return nextRound(now);
                }
            } else if (reply.finalByte() == 'n' && reply.privateMarker() == '=') {
                if (const auto count = reply.numbers(storage)) {
                    readAudioState(std::span<const std::uint32_t>(storage.data(), *count));
                }
            } else if (reply.finalByte() == 'R' && reply.privateMarker() == 0 &&
                       round_ == Round::kFirst) {
                readCursorReport(reply);
            } else if (reply.finalByte() == 'S' && reply.privateMarker() == '?' &&
                       terminal_.sixel) {
                // XTSMGRAPHICS: item; status (0 for success); values.
                const auto count = reply.numbers(storage);
                // An empty count compares less than any number, so an unreadable reply fails here.
                if (count >= 3u && storage[1] == 0) {
                    if (storage[0] == kGraphicsColourRegisters) {
                        terminal_.colourRegisters = storage[2];
                    } else if (storage[0] == kGraphicsSixelGeometry && count == 4u) {
                        // Capped while still unsigned, before the conversion to int. "2;0;800;600"
                        // gives 800 by 600, if the cap allows.
                        terminal_.geometry.pixelWidth = static_cast<int>(
                            std::min<std::uint32_t>(storage[2], kMostTerminalPixels));
                        terminal_.geometry.pixelHeight = static_cast<int>(
                            std::min<std::uint32_t>(storage[3], kMostTerminalPixels));
                    }
                }
            }
            break;
        }
        case Kind::kDcs: {
            // DECRQSS: "1$r" and the SGR in force, which keeps 1:2:3 only when the colour stayed
            // 24-bit; a terminal that maps it to a palette gives an index.
            const std::string_view body = reply.body();
            // Only the end is compared, so other attributes or a colour space field may stand
            // before the colour, as in "48:2::1:2:3m". Both separators are accepted.
            if (startsWith(body, "1$r") &&
                (endsWith(body, ":1:2:3m") || endsWith(body, ";1;2;3m"))) {
                terminal_.trueColour = true;
                terminal_.colours256 = true;
            }
            break;
        }
        case Kind::kOsc:
            // The colour itself is not read: an answer for entry 255 is proof enough of 256
            // colours. Other entries go to readPaletteEntry.
            if (startsWith(reply.body(), "4;255;")) {
                terminal_.colours256 = true;
            } else if (round_ == Round::kXterm) {
                readPaletteEntry(reply.body());
            }
            break;
        case Kind::kApc:
            if (startsWith(reply.body(), kSynctermVersionAnswer) && terminal_.cterm) {
                std::string_view version = reply.body().substr(kSynctermVersionAnswer.size());
                // A version without the name in front is kept whole.
                if (startsWith(version, kSynctermName)) {
                    version.remove_prefix(kSynctermName.size());
                }
                terminal_.syncterm = true;
                terminal_.synctermVersion = std::string(version);
                // SyncTERM, unlike CTerm alone, shows 24-bit SGR colours exactly.
                terminal_.trueColour = true;
                terminal_.colours256 = true;
            }
            break;
        case Kind::kSs3: break;
    }
    // The reply did not complete a round, so there is nothing to send.
    return {};
}

}  // namespace tav0lin::door
