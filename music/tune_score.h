#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tav0lin {

// Compiles a tune score (the text format of data/tune.score, described there) into the bytes of
// a RAD 1.0 module. On a fault in the score, returns false with a message naming its line.
bool compileScore(std::string_view score, std::vector<std::uint8_t>& module, std::string& error);

}  // namespace tav0lin
