#pragma once

#include <cstdint>

namespace tav0lin {

// An OPL3 register address: the bank in bit 8 (0x000..0x0FF first bank, 0x100..0x1FF second).
using OplRegister = std::uint16_t;

inline constexpr OplRegister kOplSecondBank = 0x100;
inline constexpr unsigned kOplBankCount = 2;

// The one way into the FM chip. The emulator sits behind it in the intro; tests put a register
// recorder in its place.
class OplBus {
  public:
    virtual ~OplBus() = default;
    virtual void write(OplRegister reg, std::uint8_t value) = 0;
};

}  // namespace tav0lin
