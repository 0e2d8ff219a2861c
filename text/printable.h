#pragma once

// Text from files, terminals and the command line as a message may show it on a sysop's or
// user's terminal: one line of plain characters that the terminal cannot take for commands.

#include <string>
#include <string_view>

namespace tav0lin {

// `text` with every control character spelled out: C0 bytes and DEL as \xNN ("\x1B"), C1
// characters and the bidirectional controls as \uNNNN ("\u009B", which a terminal would read
// as CSI; "\u202E", which would show the rest of the line right to left), and each byte of
// invalid UTF-8 as \xNN. Everything else, backslashes included, is kept as it is, so that
// text once made printable stays the same when made printable again.
std::string printable(std::string_view text);

// Text from the command line or a file in single quotes, its control characters spelled out as
// printable() does.
std::string quoted(std::string_view text);

}  // namespace tav0lin
