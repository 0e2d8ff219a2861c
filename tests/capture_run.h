#pragma once

#include <string>
#include <vector>

namespace tav0lin {

struct ToolRun {
    int status = -1;  // the exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

// Runs the capture tool built with these tests on args, with no standard input, and returns what
// it printed. The arguments reach it as they are, with no shell in between.
ToolRun runCapture(const std::vector<std::string>& args);

}  // namespace tav0lin
