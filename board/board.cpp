/*
 * Turns the text of a TOML board file into the Board the intro shows, or into a one-line message
 * saying what is wrong. parseBoard runs two steps: readBoardDraft parses the text, checks its keys
 * and lays out the logo, captions and farewell, then finishBoard loads the tune the file names, if
 * it names one. In the first step a BoardReader holds the fault to be told, so checking goes on
 * after a fault is met. The layout helpers run only once that check has passed and rely on it,
 * since they fill fixed buffers and look up glyphs without testing again.
 */
#include "board/board.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "data/tune.h"
#include "music/module_check.h"
#include "music/rad_format.h"
#include "music/tune_score.h"
#include "text/printable.h"

// Header-only, and without exceptions, so the web module compiles the same parser. Integers go
// through <charconv>, which the library turns off for emscripten though it builds and links
// there: that keeps string streams out of its integer messages. Floating-point numbers still
// need them on the web, as its C++ library's from_chars reads no double.
#define TOML_HEADER_ONLY 1
// These settings must stand before the include to take effect. With exceptions off, toml::parse
// returns a result that has to be tested before its table is used, as readBoardDraft does.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#define TOML_INT_CHARCONV 1
#include <toml++/toml.h>

namespace tav0lin {

namespace {

// Wording for checkText's message only; hasGlyph decides what is accepted, so a change to the font
// has to be repeated here.
constexpr std::string_view kFontCharacters = "a-z, 0-9, space and : - / ( )";

// The captions' places as picked for the shipped board: its lengths keep these x.
struct ShippedCaption {
    TextSize size;
    int characters;
    int x;
};
// Indexed by caption number, in the same order as captionTexts in readBoardDraft. The size applies
// to whatever text the caption holds, the x only to a text of exactly the listed length.
constexpr std::array<ShippedCaption, kCaptionCount> kShippedCaptions = {{
    {TextSize::kLarge, 10, 40},  // "555-010274"
    {TextSize::kSmall, 14, 48},  // "opped by dorvo"
    {TextSize::kSmall, 16, 32},  // "all art by pulko"
    {TextSize::kSmall, 12, 64},  // "connected to"
    {TextSize::kSmall, 17, 24},  // "ravelund 7:555/13"
    {TextSize::kSmall, 17, 24},  // "music/scene stuff"
    {TextSize::kSmall, 7, 104},  // "in tons"
}};

// The prefixes for sysop and artist go into both a caption and the farewell, and their lengths are
// subtracted from the limits in kKeys, so a longer prefix leaves fewer characters for the key's
// own text.
constexpr std::string_view kOpPrefix = "opped by ";
constexpr std::string_view kArtPrefix = "all art by ";
constexpr std::string_view kConnected = "connected to";
constexpr std::string_view kMusicPrefix = "music by ";
constexpr std::string_view kVisitSuffix = " -- Visit us!";

// Chooses checkText's character rule: the font for kCaption, printable ASCII without "$" for
// kFarewell. Texts under kTune do not go through checkText; loadTuneModule judges them.
enum class Shown { kCaption, kFarewell, kTune };

struct Key {
    std::string_view name;
    Shown shown;
    int maxCharacters;       // for one text; 0 where another rule limits it
    std::string_view where;  // what limits it, for the message
};

constexpr int kSmall = kMaxSmallCaptionCharacters;
constexpr int kFarewellLine = kMaxFarewellLineCharacters;
// The limits count only the key's own text, after its fixed words: sysop gets 21 - 9 = 12
// characters, artist 21 - 11 = 10, musician 79 - 9 = 70 and web 79 - 13 = 66. network and node
// carry 0 because they share one caption, whose joint length readBoardDraft checks. The order here
// is the order in which unknownKeyMessage lists the keys and settles ties.
constexpr auto kKeys = std::to_array<Key>({
    {"name", Shown::kCaption, kMaxNameCharacters, "the logo panel"},
    {"phone", Shown::kCaption, kMaxLargeCaptionCharacters, "caption 0's large letters"},
    {"sysop", Shown::kCaption, kSmall - static_cast<int>(kOpPrefix.size()),
     "caption 1 after \"opped by \""},
    {"artist", Shown::kCaption, kSmall - static_cast<int>(kArtPrefix.size()),
     "caption 2 after \"all art by \""},
    {"network", Shown::kCaption, 0, ""},
    {"node", Shown::kCaption, 0, ""},
    {"offers", Shown::kCaption, kSmall, "a caption"},
    {"offers_farewell", Shown::kFarewell, kFarewellLine, "a line of the farewell"},
    {"musician", Shown::kFarewell, kFarewellLine - static_cast<int>(kMusicPrefix.size()),
     "the farewell's line after \"music by \""},
    {"web", Shown::kFarewell, kFarewellLine - static_cast<int>(kVisitSuffix.size()),
     "the farewell's line before \" -- Visit us!\""},
    {"tune", Shown::kTune, 0, ""},
});
// network + " " + node on caption 4.
constexpr int kMaxNetworkLineCharacters = kSmall;

// The first fault found: the message, without the file's label.
struct Fault {
    std::string message;
};

std::string located(std::string_view label, std::uint32_t line, std::string_view message) {
    return std::string(label) + ":" + std::to_string(line) + ": " + std::string(message);
}

// A key or text from the file in double quotes, as a terminal can show it.
std::string quotedText(std::string_view text) {
    std::string quoted(1, '"');
    quoted += printable(text);
    quoted.push_back('"');
    return quoted;
}

// Edits to turn one word into another: a typo is one or two away.
std::size_t editDistance(std::string_view from, std::string_view to) {
    std::vector<std::size_t> previous(to.size() + 1);
    std::vector<std::size_t> current(to.size() + 1);
    // Row zero: reaching the first j letters from an empty word takes j insertions.
    for (std::size_t j = 0; j <= to.size(); ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= from.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= to.size(); ++j) {
            // The three ways to reach this cell: replace or keep a letter from previous[j - 1],
            // drop one of `from` using previous[j], or insert one of `to` using current[j - 1].
            const std::size_t substitution = previous[j - 1] + (from[i - 1] == to[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        // The finished row becomes `previous`, which is why the result is read from there after
        // the loop. With an empty `from` the loop never runs and row zero already holds the
        // answer.
        std::swap(previous, current);
    }
    return previous[to.size()];
}

// Suggests the closest key when it is at most two edits away, and otherwise lists all the keys.
std::string unknownKeyMessage(std::string_view key) {
    std::string message = quotedText(key) + " is not a board key, probably a typo";
    std::string_view nearest;
    // Starting at 3 with a strict comparison lets only distances up to 2 through, and on a tie the
    // key that comes first in kKeys stays.
    std::size_t nearestDistance = 3;
    for (const Key& known : kKeys) {
        const std::size_t distance = editDistance(key, known.name);
        if (distance < nearestDistance) {
            nearest = known.name;
            nearestDistance = distance;
        }
    }
    if (!nearest.empty()) {
        message += "; did you mean " + std::string(nearest) + "?";
    } else {
        message += "; the keys are ";
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            // Separators go before each name but the first, and the last one gets " and ", giving
            // "a, b and c".
            message += i == 0 ? "" : i + 1 == kKeys.size() ? " and " : ", ";
            message += kKeys[i].name;
        }
    }
    return message;
}

// Worded to follow "not" in messages such as "a text in quotes is needed, not a whole number".
std::string_view typeName(toml::node_type type) {
    switch (type) {
        case toml::node_type::string: return "a text";
        case toml::node_type::integer: return "a whole number";
        case toml::node_type::floating_point: return "a number";
        case toml::node_type::boolean: return "true or false";
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time: return "a date or time";
        case toml::node_type::array: return "an array";
        case toml::node_type::table: return "a table";
        case toml::node_type::none: break;
    }
    return "nothing";
}

// The character at the start of `text` as a message shows it: itself, or U+XXXX for a control
// character. TOML texts are valid UTF-8, so a lead byte gives the sequence's length.
std::string shownCharacter(std::string_view text) {
    // front() needs a non-empty text; checkText passes the rest of the text from the offending
    // byte on, which holds at least that byte.
    const auto lead = static_cast<unsigned char>(text.front());
    if (lead < 0x20 || lead == 0x7F) {
        // Only values up to 0x7F get here, so the result is six characters and a terminator, as in
        // U+000A for a line feed.
        char code[8];
        std::snprintf(code, sizeof code, "U+%04X", lead);
        return code;
    }
    // The whole sequence is quoted, not just its first byte: a lead byte of 0xC3 takes 2 bytes,
    // 0xE2 takes 3. The min keeps the length within the text.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return quotedText(text.substr(0, std::min(length, text.size())));
}

// Captions show capitals as the font's lower-case letters.
char lowerAscii(char c) {
    // Bytes outside A to Z, including those of UTF-8 sequences, come back unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A carriage return is refused ahead of the font lookup, whatever glyphByteOf would answer for it,
// so no board text can carry one into a caption.
bool hasGlyph(char c) {
    const char lower = lowerAscii(c);
    return lower != '\r' && glyphByteOf(lower).has_value();
}

// Bytes of 0x80 and above fail one of the two range tests whether char is signed or unsigned, so
// non-ASCII text is refused on every platform.
bool printableInFarewell(char c) {
    return c >= ' ' && c <= '~' && c != '$';
}

// Checks one text against what shows it; a fault names the key.
std::optional<Fault> checkText(const Key& rule, std::string_view key, std::string_view text) {
    // Characters are checked before length, so a text with both faults is told about the
    // character. Network and node rely on this as well, having no length limit of their own.
    const Shown shown = rule.shown;
    // True for an empty text and for one made only of spaces.
    if (text.find_first_not_of(' ') == std::string_view::npos) {
        return Fault{std::string(key) + ": the text is empty; write what the intro should show"};
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (shown == Shown::kCaption && !hasGlyph(c)) {
            return Fault{std::string(key) + ": " + shownCharacter(text.substr(i)) +
                         " is not in the intro's font; use " + std::string(kFontCharacters)};
        }
        if (shown == Shown::kFarewell && !printableInFarewell(c)) {
            return Fault{std::string(key) + ": " + shownCharacter(text.substr(i)) +
                         " cannot be printed in the farewell; use printable ASCII other than "
                         "\"$\""};
        }
    }
    // size() counts bytes; for the farewell that equals characters, because the loop above has
    // already refused everything outside ASCII. A limit of 0 skips this test.
    if (rule.maxCharacters > 0 && text.size() > static_cast<std::size_t>(rule.maxCharacters)) {
        return Fault{std::string(key) + ": " + quotedText(text) + " has " +
                     std::to_string(text.size()) + " characters; at most " +
                     std::to_string(rule.maxCharacters) + " fit " + std::string(rule.where)};
    }
    return std::nullopt;
}

// Needs a text of at most kMaxSmallCaptionCharacters characters that all have glyphs: the buffer
// has room for just one more byte, the end mark, and the result of glyphByteOf is dereferenced
// untested. checkText and the network line's length check establish both beforehand.
BoardText glyphLine(std::string_view text) {
    BoardText line;
    for (const char c : text) {
        line.glyphs[static_cast<std::size_t>(line.characters++)] = *glyphByteOf(lowerAscii(c));
    }
    line.glyphs[static_cast<std::size_t>(line.characters)] = kEndOfText;
    return line;
}

// captionX decides the column by length. A sysop of five letters makes caption 1 14 characters
// long, so it keeps x 48; one of four letters makes 13, which are 15 * 13 + 1 = 196 pixels wide
// and start at (320 - 196) / 2 = 62.
Caption placedCaption(std::size_t index, std::string_view text) {
    const ShippedCaption& shipped = kShippedCaptions[index];
    Caption caption;
    caption.text = glyphLine(text);
    caption.size = shipped.size;
    const int x = captionX(shipped.size, caption.text.characters, shipped.characters, shipped.x);
    caption.offset =
        pixelOffset(x, shipped.size == TextSize::kLarge ? kLargeCaptionY : kSmallCaptionY);
    return caption;
}

bool isModule(std::span<const std::uint8_t> bytes) {
    // The size test must come first, since std::equal reads as many bytes as the signature has.
    return bytes.size() >= rad::kSignature.size() &&
           std::equal(rad::kSignature.begin(), rad::kSignature.end(), bytes.begin());
}

// The tune the key names, as module bytes the player may be given.
std::optional<Fault> loadTuneModule(std::string_view name, const TuneLoader& loadTune,
                                    std::vector<std::uint8_t>& module) {
    const std::string shown = "tune: " + std::string(name);
    if (name.empty()) {
        return Fault{
            "tune: the file name is empty; name a RAD 1.0 module or a tune score, or "
            "leave tune out for the built-in tune"};
    }
    // An error from the loader ends the matter; its bytes are looked at only when the error is
    // empty.
    TuneFile file = loadTune(name);
    if (!file.error.empty()) {
        return Fault{shown + ": " + file.error};
    }
    if (isModule(file.bytes)) {
        module = std::move(file.bytes);
    } else {
        // A view into file.bytes, valid here because the bytes are moved away only in the other
        // branch.
        const std::string_view score(reinterpret_cast<const char*>(file.bytes.data()),
                                     file.bytes.size());
        std::string error;
        if (!compileScore(score, module, error)) {
            return Fault{
                shown + ": neither a RAD 1.0 module nor a tune score the compiler takes: " + error};
        }
    }
    // Runs for compiled scores as well as for files that were modules already, so no tune reaches
    // the board without passing it. On a refusal `module` has already been overwritten, so the
    // caller must drop it, as finishBoard does by returning only the message.
    if (const auto refusal = checkModule(module)) {
        return Fault{shown + ": the player cannot play it safely: " + *refusal};
    }
    return std::nullopt;
}

// Looks keys up in the parsed table and remembers one fault for the whole file. It keeps a
// reference to the table and a view of the label, so both must outlive it. Whenever text,
// checkedText or offers returns nothing, a fault has been recorded, so a caller that finds
// failed() false may use their values without testing each one.
class BoardReader {
  public:
    BoardReader(const toml::table& table, std::string_view label) : table_(table), label_(label) {}

    // The text of a key that must be there, checked; nothing after a fault.
    std::optional<std::string> text(const Key& key) {
        const toml::node* node = table_.get(key.name);
        if (node == nullptr) {
            missing(key.name);
            return std::nullopt;
        }
        return checkedText(key, *node, std::string(key.name));
    }

    // Shared by single texts and the elements of offers. shownKey is the name used in messages,
    // which for an element is "offers[0]" or "offers[1]" while the rule is that of offers itself.
    std::optional<std::string> checkedText(const Key& key, const toml::node& node,
                                           const std::string& shownKey) {
        const auto* value = node.as_string();
        if (value == nullptr) {
            fail(node, shownKey + ": a text in quotes is needed, not " +
                           std::string(typeName(node.type())));
            return std::nullopt;
        }
        const std::string& text = value->get();
        if (const auto fault = checkText(key, shownKey, text)) {
            fail(node, fault->message);
            return std::nullopt;
        }
        return text;
    }

    // Both texts of offers.
    std::optional<std::array<std::string, 2>> offers(const Key& key) {
        const toml::node* node = table_.get(key.name);
        if (node == nullptr) {
            missing(key.name);
            return std::nullopt;
        }
        const auto* array = node->as_array();
        // TOML arrays may mix types, so only the count is settled here; checkedText tests each
        // element's type.
        if (array == nullptr || array->size() != 2) {
            fail(*node,
                 "offers: an array of exactly two texts is needed, as in "
                 "[\"music/scene stuff\", \"in tons\"], not " +
                     (array == nullptr ? std::string(typeName(node->type()))
                                       : "an array of " + std::to_string(array->size())));
            return std::nullopt;
        }
        std::array<std::string, 2> texts;
        for (std::size_t i = 0; i < 2; ++i) {
            const auto text = checkedText(key, *array->get(i), "offers[" + std::to_string(i) + "]");
            if (!text) {
                return std::nullopt;
            }
            texts[i] = *text;
        }
        return texts;
    }

    // Gives 0 for a key that is not there. readBoardDraft asks only about a node that has passed
    // its check, so it gets a real line.
    std::uint32_t lineOf(std::string_view key) const {
        const toml::node* node = table_.get(key);
        return node == nullptr ? 0 : node->source().begin.line;
    }

    // Of several faults the one on the file's earliest line is told, so that the message is
    // the first thing to mend reading down the file; a missing key, which has no line, comes
    // after every fault that has one.
    void fail(const toml::node& node, std::string_view message) {
        failAt(node.source().begin.line, message);
    }
    void failAt(std::uint32_t line, std::string_view message) {
        keep(line, located(label_, line, message));
    }
    void missing(std::string_view key) {
        keep(kNoLine, std::string(label_) + ": " + std::string(key) +
                          " is missing; every key but tune is required (see data/board.toml)");
    }
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

  private:
    // The largest line number, so that any fault with a real line replaces a missing key under the
    // comparison in keep.
    static constexpr std::uint32_t kNoLine = std::numeric_limits<std::uint32_t>::max();

    void keep(std::uint32_t line, std::string message) {
        if (error_.empty() || line < errorLine_) {
            error_ = std::move(message);
            errorLine_ = line;
        }
    }

    const toml::table& table_;
    std::string_view label_;
    std::string error_;
    std::uint32_t errorLine_ = kNoLine;
};

// The name must be one of kKeys: the search result is dereferenced without a test for the end.
// Callers pass the fixed names listed in readBoardDraft. The reference points into the constant
// table and stays valid.
const Key& keyNamed(std::string_view name) {
    return *std::find_if(kKeys.begin(), kKeys.end(),
                         [name](const Key& key) { return key.name == name; });
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), lowerAscii);
    return text;
}

// farewellText writes this and farewellOnNode looks for the same characters, so the two have to
// agree.
constexpr std::string_view kNodeOneLine = "node #1: ";

// The farewell as the intro prints it.
std::string farewellText(const std::string& name, const std::string& phone,
                         const std::string& sysop, const std::string& artist,
                         const std::string& network, const std::string& node,
                         const std::string& offersFarewell, const std::string& musician,
                         const std::string& web) {
    // Unlike the captions, the farewell keeps capitals as the file has them. The first "\r\n\n"
    // must stay right behind the name and right before the node line, since farewellOnNode finds
    // its place by it.
    return "-" + name + "-\r\n\n" +                             //
           std::string(kNodeOneLine) + phone + "\r\n" +         //
           std::string(kOpPrefix) + sysop + "\r\n" +            //
           std::string(kArtPrefix) + artist + "\r\n" +          //
           "connected to " + network + " (" + node + ")\r\n" +  //
           offersFarewell + "\r\n\n" +                          //
           std::string(kMusicPrefix) + musician + "\r\n" +      //
           "code by brulf of Quintarell // Vendramoor\r\n\n" +  //
           web + std::string(kVisitSuffix) + "\r\n\n";
}

BoardOrError failed(std::string error) {
    return BoardOrError{std::nullopt, std::move(error)};
}

}  // namespace

std::string farewellOnNode(std::string_view farewell, std::uint32_t node) {
    std::string text(farewell);
    // The line after the name's, whatever the name holds.
    const std::size_t line = text.find("\r\n\n");
    // When the mark is not found, npos is passed on as it is, because adding 3 would wrap round to
    // 2 and point into the start of the text. A farewell without the node line in that place comes
    // back unchanged; for node 12 the line becomes "node #12: " and the phone number.
    if (const std::size_t at = line == std::string::npos ? line : line + 3;
        at != std::string::npos && text.compare(at, kNodeOneLine.size(), kNodeOneLine) == 0) {
        text.replace(at, kNodeOneLine.size(), "node #" + std::to_string(node) + ": ");
    }
    return text;
}

std::string tooLargeMessage(std::string_view shown, std::size_t maxBytes, std::string_view kind) {
    // Whole mebibytes are shown as MiB and all else as KiB: 1048576 gives "1 MiB" and 16384 gives
    // "16 KiB". The KiB division drops any remainder.
    const std::string limit = maxBytes % (1024 * 1024) == 0
                                  ? std::to_string(maxBytes / (1024 * 1024)) + " MiB"
                                  : std::to_string(maxBytes / 1024) + " KiB";
    return std::string(shown) + " is larger than " + limit + ", too large for a " +
           std::string(kind);
}

BoardDraftOrError readBoardDraft(std::string_view text, std::string_view fileLabel) {
    const auto failedDraft = [](std::string error) {
        return BoardDraftOrError{std::nullopt, std::move(error)};
    };
    const toml::parse_result parsed = toml::parse(text);
    // A syntax error leaves no table to check, so it is told at once and not weighed against other
    // faults.
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        return failedDraft(located(fileLabel, error.source().begin.line,
                                   "not a TOML file: " + std::string(error.description())));
    }
    const toml::table& table = parsed.table();
    BoardReader reader(table, fileLabel);
    // The table need not be walked in file order, as BoardReader compares lines itself. An unknown
    // key is placed by the line of the key, not of its value.
    for (const auto& entry : table) {
        const toml::key& key = entry.first;
        const bool known = std::any_of(kKeys.begin(), kKeys.end(),
                                       [&key](const Key& k) { return k.name == key.str(); });
        if (!known) {
            reader.failAt(key.source().begin.line, unknownKeyMessage(key.str()));
        }
    }

    // Every key is looked at before any fault is told, so the earliest one in the file is.
    std::array<std::string, 6> captionSide;  // name, phone, sysop, artist, network, node
    // The order must match both the structured binding below and the indexes 4 and 5 used for
    // network and node.
    constexpr std::array<std::string_view, 6> kCaptionKeys = {"name",   "phone",   "sysop",
                                                              "artist", "network", "node"};
    std::array<bool, 6> captionSideGood{};
    for (std::size_t i = 0; i < kCaptionKeys.size(); ++i) {
        const auto value = reader.text(keyNamed(kCaptionKeys[i]));
        // Remembers which texts passed, so that the joint length of network and node is judged
        // only when both are sound and one mistake is not told as two.
        captionSideGood[i] = value.has_value();
        captionSide[i] = value.value_or("");
    }
    const auto& [name, phone, sysop, artist, network, node] = captionSide;
    // Lower-cased so that the message quotes the caption as it will appear. The joining space uses
    // one of the 21 characters, which leaves 20 for network and node together.
    const std::string networkLine = lowercase(network + " " + node);
    if (captionSideGood[4] && captionSideGood[5] &&
        networkLine.size() > static_cast<std::size_t>(kMaxNetworkLineCharacters)) {
        reader.failAt(reader.lineOf("node"),
                      "node: caption 4 " + quotedText(networkLine) + " has " +
                          std::to_string(networkLine.size()) + " characters; at most " +
                          std::to_string(kMaxNetworkLineCharacters) +
                          " fit, so network and node together may have at most " +
                          std::to_string(kMaxNetworkLineCharacters - 1));
    }
    const auto offers = reader.offers(keyNamed("offers"));
    std::array<std::string, 3> farewellSide;  // offers_farewell, musician, web
    constexpr std::array<std::string_view, 3> kFarewellKeys = {"offers_farewell", "musician",
                                                               "web"};
    for (std::size_t i = 0; i < kFarewellKeys.size(); ++i) {
        farewellSide[i] = reader.text(keyNamed(kFarewellKeys[i])).value_or("");
    }
    // The tune is read only for an otherwise good board, so a page fetches nothing for a bad one.
    if (reader.failed()) {
        return failedDraft(reader.error());
    }

    BoardDraft draft;
    // Copied into the draft's own string, because finishBoard may run after the caller's label is
    // gone.
    draft.fileLabel = fileLabel;
    Board& board = draft.board;
    // The one optional key. Its type is checked here, but its name is only noted with its line, so
    // finishBoard can load the file later and still point at the right place.
    if (const toml::node* tune = table.get("tune")) {
        const auto* tuneName = tune->as_string();
        if (tuneName == nullptr) {
            reader.fail(*tune, "tune: a file name in quotes is needed, not " +
                                   std::string(typeName(tune->type())));
            return failedDraft(reader.error());
        }
        draft.tuneName = tuneName->get();
        draft.tuneLine = tune->source().begin.line;
    } else {
        const auto stored = storedTune();
        // With no tune key the draft is complete at this point, and finishBoard passes it on
        // without calling the loader.
        board.tune.assign(stored.begin(), stored.end());
    }

    board.logo = glyphLine(name);
    // Depends on the logo's length just set: five letters need 23 * 5 + 15 = 130 columns, rounded
    // up to 132.
    board.logoCornerColumns = logoCornerColumns(board.logo.characters);
    // In caption order, matching kShippedCaptions. offers can be dereferenced because a missing or
    // faulty one has already led to the return above.
    const std::array<std::string, kCaptionCount> captionTexts = {phone,
                                                                 std::string(kOpPrefix) + sysop,
                                                                 std::string(kArtPrefix) + artist,
                                                                 std::string(kConnected),
                                                                 networkLine,
                                                                 (*offers)[0],
                                                                 (*offers)[1]};
    for (std::size_t i = 0; i < kCaptionCount; ++i) {
        board.captions[i] = placedCaption(i, captionTexts[i]);
    }
    board.farewell = farewellText(name, phone, sysop, artist, network, node, farewellSide[0],
                                  farewellSide[1], farewellSide[2]);
    board.webAddress = farewellSide[2];
    return BoardDraftOrError{std::move(draft), {}};
}

BoardOrError finishBoard(BoardDraft draft, const TuneLoader& loadTune) {
    if (draft.tuneName) {
        // The tune is written straight into the draft's board. On a fault the draft is dropped
        // whole, so a partly written tune goes no further.
        if (const auto fault = loadTuneModule(*draft.tuneName, loadTune, draft.board.tune)) {
            return failed(located(draft.fileLabel, draft.tuneLine, fault->message));
        }
    }
    return BoardOrError{std::move(draft.board), {}};
}

BoardOrError parseBoard(std::string_view text, std::string_view fileLabel,
                        const TuneLoader& loadTune) {
    BoardDraftOrError read = readBoardDraft(text, fileLabel);
    if (!read.draft) {
        return failed(std::move(read.error));
    }
    return finishBoard(std::move(*read.draft), loadTune);
}

}  // namespace tav0lin
