#pragma once

// AddressSanitizer fills only the first 4 KB of an allocation, with 0xBE, by default. The player's
// object is far larger, and it reads instruments a module never defined: filled whole with 1s,
// such an instrument reads as an FM one with a riff at a wild address, and using it fails at once
// instead of passing by luck.
extern "C" const char* __asan_default_options() {
    return "max_malloc_fill_size=1048576:malloc_fill_byte=1";
}
