/*
 * Programs the OPL2 by index and data port pairs, through one paced write that detection and
 * silencing share. Delays are counted in port reads, so they depend on the bus more than the
 * processor. An interrupt that writes registers between a pair's two halves would redirect the
 * data.
 */
#include "dos/adlib.h"

#include "dos/pc_ports.h"

namespace tav0lin::dos {

namespace {

constexpr std::uint16_t kOplIndexPort = 0x388;
constexpr std::uint16_t kOplDataPort = 0x389;
constexpr int kReadsAfterIndex = 6;
constexpr int kReadsAfterData = 35;
constexpr std::uint16_t kFirstOperatorRegister = 0x20;
constexpr std::uint16_t kLastChannelRegister = 0xF5;
constexpr std::uint16_t kLastOpl2Register = 0xFF;
constexpr std::uint8_t kTimerControlRegister = 0x04;
constexpr std::uint8_t kTimer1Register = 0x02;
constexpr std::uint8_t kMaskBothTimers = 0x60;
constexpr std::uint8_t kResetInterruptFlags = 0x80;
constexpr std::uint8_t kStartTimer1 = 0x21;
constexpr std::uint8_t kStatusFlags = 0xE0;
constexpr std::uint8_t kTimer1Expired = 0xC0;
// Timer 1 counts 80 microseconds a step; an ISA port read takes about one, so this waits well
// over the one step from 0xFF.
constexpr int kReadsForTimer1 = 200;

void waitReads(int reads) {
    for (int i = 0; i < reads; ++i) {
        readPort(kOplIndexPort);
    }
}

}  // namespace

void writeOplRegister(std::uint16_t reg, std::uint8_t value) {
    // Without this the cast below would fold 0x105 onto register 0x05.
    if (reg > kLastOpl2Register) {
        return;
    }
    writePort(kOplIndexPort, static_cast<std::uint8_t>(reg));
    waitReads(kReadsAfterIndex);
    writePort(kOplDataPort, value);
    waitReads(kReadsAfterData);
}

bool adlibPresent() {
    writeOplRegister(kTimerControlRegister, kMaskBothTimers);
    // A separate write, because the chip ignores the mask bits in one that resets the flags.
    writeOplRegister(kTimerControlRegister, kResetInterruptFlags);
    const std::uint8_t before = readPort(kOplIndexPort);
    writeOplRegister(kTimer1Register, 0xFF);
    writeOplRegister(kTimerControlRegister, kStartTimer1);
    waitReads(kReadsForTimer1);
    const std::uint8_t after = readPort(kOplIndexPort);
    writeOplRegister(kTimerControlRegister, kMaskBothTimers);
    writeOplRegister(kTimerControlRegister, kResetInterruptFlags);
    // A port reading 0xFF throughout fails the first test with 0xE0; one reading 0 fails the
    // second.
    return (before & kStatusFlags) == 0 && (after & kStatusFlags) == kTimer1Expired;
}

void silenceOpl() {
    // 214 registers at 41 port reads each: about 9 ms at a microsecond a read.
    for (std::uint16_t reg = kFirstOperatorRegister; reg <= kLastChannelRegister; ++reg) {
        writeOplRegister(reg, 0);
    }
}

}  // namespace tav0lin::dos
