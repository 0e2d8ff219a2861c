#pragma once

#include <cstdint>

namespace tav0lin::dos {

// Where operator new takes its memory from: `bytes` from `begin`, a far address.
void startHeap(void* begin, std::uint32_t bytes);

}  // namespace tav0lin::dos
