// Bytes straight to the library's RAD player, without checkModule: the library's loader judges
// them alone, and what it accepts plays for a minute of ticks. A fault found here is something
// the module check has to refuse. Only RAD 1.0 goes in, as the check refuses other versions
// first; the library's 2.1 support would otherwise take most of the runs.
#include <adplug/opl.h>
#include <adplug/rad2.h>

#include <cstdint>

#include "fuzz/fuzz_options.h"
#include "music/module_file.h"

namespace {

constexpr int kPlayedTicks = 60 * 50;
constexpr std::size_t kVersionOffset = 16;
constexpr std::uint8_t kVersion1 = 0x10;

class SilentChip final : public Copl {
  public:
    void write(int, int) override {}
    void init() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size <= kVersionOffset || data[kVersionOffset] != kVersion1) {
        return 0;
    }
    SilentChip chip;
    Crad2Player player(&chip);
    if (player.load("fuzzed.rad", tav0lin::ModuleFile({data, size}))) {
        for (int tick = 0; tick < kPlayedTicks; ++tick) {
            player.update();
        }
    }
    return 0;
}
