// TAVSTAGE.COM: what each stage of the DOS program's frame costs on the machine it runs on (in
// DOSBox, at the cycles it is given): the plasma, the tunnel, the overlay and the copy to the
// VGA's frame memory, each run over and over for at least kTicksPerStage clock ticks and timed by
// the BIOS's clock. Prints one line, "plasma=US tunnel=US overlay=US copy=US", microseconds a
// pass. bench/dos_speed.py runs it beside the program's own frame rate.
#include <cstdint>
#include <new>

#include "dos/dos_board.h"
#include "dos/pc_ports.h"
#include "driver/picture.h"
#include "frame/compositing.h"
#include "frame/plasma.h"

namespace tav0lin::dos {

namespace {

constexpr std::uint16_t kSeed = 4660;
// About 1.1 s a stage: the clock's 55 ms ticks then time it to within 5 %.
constexpr std::uint32_t kTicksPerStage = 20;
// The BIOS clock's tick in microseconds: 65,536 / 1,193,180 s (54,925.4 us). Kept to 32 bits:
// the program has no 64-bit division.
constexpr std::uint32_t kTickMicroseconds = 54'925;

void* farAddress(std::uint32_t offset) {
    asm("" : "+r"(offset));
    return reinterpret_cast<void*>(offset);
}

std::uint32_t nextTick() {
    const std::uint32_t now = dosBiosTicks();
    std::uint32_t tick = now;
    while (tick == now) {
        tick = dosBiosTicks();
    }
    return tick;
}

// Microseconds a pass of stage, run from one tick edge until kTicksPerStage ticks have passed.
template <typename Stage>
std::uint32_t timeStage(Stage&& stage) {
    const std::uint32_t start = nextTick();
    std::uint32_t passes = 0;
    std::uint32_t elapsed = 0;
    do {
        stage();
        ++passes;
        elapsed = dosBiosTicks() - start;
    } while (elapsed < kTicksPerStage);
    return elapsed * kTickMicroseconds / passes;
}

std::uint32_t appendNumber(char* line, std::uint32_t length, std::uint32_t value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        line[length++] = digits[--count];
    }
    return length;
}

std::uint32_t appendText(char* line, std::uint32_t length, const char* text) {
    while (*text != '\0') {
        line[length++] = *text++;
    }
    return length;
}

void setPaletteEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    writePort(0x3C8, index);
    writePort(0x3C9, red);
    writePort(0x3C9, green);
    writePort(0x3C9, blue);
}

}  // namespace

extern "C" std::uint32_t dosMain(std::uint32_t segment, std::uint32_t memoryEndSegment) {
    const std::uint32_t base = segment * kParagraphBytes;
    const std::uint32_t available = (memoryEndSegment - segment) * kParagraphBytes;
    if (available < kFarBuffersOffset + sizeof(Picture)) {
        constexpr char kRefusal[] = "tavstage: too little conventional memory\r\n";
        dosWrite(kRefusal, sizeof(kRefusal) - 1);
        return 1;
    }
    auto* picture = new (farAddress(kFarBuffersOffset)) Picture{};
    auto* frameMemory = static_cast<std::uint8_t*>(farAddress(kFrameMemory - base));

    dosSetVideoMode(kGraphicsMode);
    startPicture(*picture, kBuiltinBoard, kSeed, setPaletteEntry);
    TunnelOffsets offsets{};
    const std::uint32_t plasma = timeStage(
        [&] { offsets = generatePlasma(picture->texture, picture->sineTable, picture->phases); });
    const std::uint32_t tunnel = timeStage(
        [&] { renderTunnel(picture->frameBuffer, picture->texture, picture->tunnel, offsets); });
    const std::uint32_t overlay =
        timeStage([&] { addOverlay(picture->frameBuffer, picture->overlay); });
    const std::uint32_t copy = timeStage([&] {
        __builtin_memcpy(frameMemory, picture->frameBuffer.data(), picture->frameBuffer.size());
    });
    dosSetVideoMode(kTextMode);

    char line[96];
    std::uint32_t length = appendText(line, 0, "plasma=");
    length = appendNumber(line, length, plasma);
    length = appendText(line, length, " tunnel=");
    length = appendNumber(line, length, tunnel);
    length = appendText(line, length, " overlay=");
    length = appendNumber(line, length, overlay);
    length = appendText(line, length, " copy=");
    length = appendNumber(line, length, copy);
    length = appendText(line, length, "\r\n");
    return dosWrite(line, length) == static_cast<std::int32_t>(length) ? 0 : 1;
}

// The clock is never installed here, so its handler is never called.
extern "C" std::uint32_t dosMusicTick() {
    return 1;
}

}  // namespace tav0lin::dos
