#include "text/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace tav0lin {
namespace {

TEST(Printable, SpellsOutEveryControlCharacterAndKeepsTheRest) {
    struct Case {
        const char* what;
        // A std::string can hold the row with an embedded NUL, which is built with its length of 8
        // because a plain literal would end at the NUL.
        std::string text;
        std::string shown;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: "\x9B2J"
    // would read 9B2 as one number. Malformed sequences are escaped byte by byte, and a lead byte
    // must not swallow the ESC after it.
    const Case cases[] = {
        {"plain", "sysop = 1", "sysop = 1"},
        {"a backslash stays", "C:\\door", "C:\\door"},
        {"ESC and BEL", "\x1B[2J\x1B]0;pwnd\a", "\\x1B[2J\\x1B]0;pwnd\\x07"},
        {"tab, CR, LF, NUL", std::string("a\tb\r\nc\0d", 8), "a\\x09b\\x0D\\x0Ac\\x00d"},
        {"DEL", "a\x7F", "a\\x7F"},
        {"C1 CSI as UTF-8",
         "\xC2\x9B"
         "2J",
         "\\u009B2J"},
        {"C1 first and last", "\xC2\x80\xC2\x9F", "\\u0080\\u009F"},
        {"a raw 8-bit CSI",
         "\x9B"
         "2J",
         "\\x9B2J"},
        {"Latin-1 letters as UTF-8 stay", "D\xC3\xB8rvo \xC2\xA0", "D\xC3\xB8rvo \xC2\xA0"},
        {"three and four bytes stay", "\xE2\x82\xAC \xF0\x9F\x8E\xB5",
         "\xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"a stray continuation byte", "a\x80z", "a\\x80z"},
        {"a sequence cut short", "a\xE2\x82", "a\\xE2\\x82"},
        {"an overlong ESC", "\xC0\x9B", "\\xC0\\x9B"},
        {"an overlong slash", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"a lead byte before ESC", "\xC2\x1B", "\\xC2\\x1B"},
        // U+202E would show "1.10a" and all after it right to left to whoever reads the line.
        {"right-to-left override",
         "SyncTERM \xE2\x80\xAE"
         "1.10a",
         "SyncTERM \\u202E1.10a"},
        {"embeddings, overrides and their pop", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
         "\\u202A\\u202B\\u202C\\u202D"},
        {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         "\\u2066\\u2067\\u2068\\u2069"},
        {"marks", "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F", "\\u061C\\u200E\\u200F"},
        {"their neighbours stay", "\xE2\x80\x90\xE2\x80\xAF\xE2\x81\xA5\xE2\x80\x8D",
         "\xE2\x80\x90\xE2\x80\xAF\xE2\x81\xA5\xE2\x80\x8D"},
    };
    for (const Case& c : cases) {
        // A backslash is left alone, which is what lets the second pass below change nothing.
        EXPECT_EQ(printable(c.text), c.shown) << c.what;
        // Shown once, shown for good.
        EXPECT_EQ(printable(printable(c.text)), c.shown) << c.what;
    }
}

}  // namespace
}  // namespace tav0lin
