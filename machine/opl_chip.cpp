#include "machine/opl_chip.h"

#include <adplug/nemuopl.h>

namespace tav0lin {

OplChip::OplChip(std::uint32_t sampleRateHz)
    : emulator_(std::make_unique<CNemuopl>(static_cast<int>(sampleRateHz))) {}

OplChip::~OplChip() = default;

// The emulator takes the bank in bit 8 of the register and ignores its chip selection.
void OplChip::write(OplRegister reg, std::uint8_t value) {
    emulator_->write(reg, value);
}

void OplChip::render(std::span<std::int16_t> stereo) {
    emulator_->update(stereo.data(), static_cast<int>(stereo.size() / kOutputChannels));
}

}  // namespace tav0lin
