#pragma once

// The player's object is far larger than the 4 KB AddressSanitizer fills on allocation by default;
// filled whole, a field the player never set holds a wild pointer instead of a lucky zero, and
// using it fails at once.
extern "C" const char* __asan_default_options() {
    return "max_malloc_fill_size=1048576";
}
