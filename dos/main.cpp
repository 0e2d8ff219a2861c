// The intro as a DOS program: the shared intro run on the PC's own VGA, timer, keyboard and
// AdLib.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dos/adlib.h"
#include "dos/dos_board.h"
#include "dos/hosted.h"
#include "dos/pc_ports.h"
#include "driver/intro.h"
#include "driver/picture.h"
#include "machine/platform.h"
#include "music/timer_rate.h"

namespace tav0lin::dos {

namespace {

constexpr std::uint16_t kDacWriteIndexPort = 0x3C8;
constexpr std::uint16_t kDacDataPort = 0x3C9;
constexpr std::uint16_t kInputStatusPort = 0x3DA;
constexpr std::uint8_t kVerticalRetrace = 0x08;
constexpr std::uint16_t kKeyboardDataPort = 0x60;
// 70 Hz refresh, a frame on every second retrace: 35 frames a second.
constexpr std::uint32_t kRetracesPerFrame = 2;
// Mode 0x13 refreshes at 70.086 Hz: a retrace every 17,025 clocks of the PC timer.
constexpr std::uint32_t kRetracePeriodClocks = (kTimerClockHz * 1000 + 35'043) / 70'086;
// The timer's channel 2 (the speaker's) as a stopwatch: mode 0 from 0xFFFF counts down and wraps
// after 54.9 ms. (Its output bit in port 0x61 would say when it ran out, but DOSBox 0.74 does not
// keep that bit.)
constexpr std::uint16_t kTimerControlPort = 0x43;
constexpr std::uint16_t kTimer2Port = 0x42;
constexpr std::uint16_t kSystemControlPort = 0x61;
constexpr std::uint8_t kTimer2OneShot = 0xB0;
constexpr std::uint8_t kLatchTimer2 = 0x80;
constexpr std::uint8_t kTimer2Gate = 0x01;
constexpr std::uint8_t kSpeakerData = 0x02;
constexpr std::uint32_t kStopwatchClocks = 0xFFFF;
// Music clock ticks (20 ms each) that tell a stopwatch that wrapped: two passed mean over 20 ms,
// three over 40 ms, longer than two retraces.
constexpr std::uint32_t kTickClocks = kTimerClockHz / kMusicTickRateHz;
constexpr std::uint32_t kTicksLate = 3;

// What the timer interrupt shares with the program: written before the handler is installed
// and after it is removed, and by the handler itself.
struct MusicClockState {
    bool playing = false;
    std::uint16_t divisor = 0;
    std::uint16_t accumulator = 0;
    volatile std::uint32_t ticks = 0;
};
MusicClockState musicClock;

// An offset past 64 KB as a pointer the compiler cannot see through: it then addresses it
// through a register, with 32 bits, and never as an absolute operand, which real mode gives only
// 16 bits.
void* farAddress(std::uint32_t offset) {
    asm("" : "+r"(offset));
    return reinterpret_cast<void*>(offset);
}

void waitForRetraceStart() {
    while ((readPort(kInputStatusPort) & kVerticalRetrace) != 0) {
    }
    while ((readPort(kInputStatusPort) & kVerticalRetrace) == 0) {
    }
}

struct Stopwatch {
    std::uint32_t startTicks = 0;
};

void startStopwatch(Stopwatch& stopwatch) {
    writePort(kTimerControlPort, kTimer2OneShot);
    writePort(kTimer2Port, 0xFF);
    writePort(kTimer2Port, 0xFF);
    stopwatch.startTicks = musicClock.ticks;
}

// Timer clocks since startStopwatch, or kStopwatchClocks once longer than two retraces may have
// passed. The music clock's ticks since the start tell the times the stopwatch cannot: three or
// more, or two with a reading under one tick (it wrapped).
std::uint32_t stopwatchClocks(const Stopwatch& stopwatch) {
    const std::uint32_t ticks = musicClock.ticks - stopwatch.startTicks;
    writePort(kTimerControlPort, kLatchTimer2);
    const std::uint8_t low = readPort(kTimer2Port);
    const std::uint8_t high = readPort(kTimer2Port);
    const std::uint32_t clocks = kStopwatchClocks - static_cast<std::uint32_t>(high << 8 | low);
    if (ticks >= kTicksLate || (ticks + 1 == kTicksLate && clocks < kTickClocks)) {
        return kStopwatchClocks;
    }
    return clocks;
}

// Frames on every second retrace, timed from the retrace the last one was shown on: a frame made
// within one retrace's time waits for two retrace starts, one made within two waits for one, and
// one that took longer is shown at once, so a slow machine shows its frames as they come.
void paceFrame(Stopwatch& stopwatch) {
    const std::uint32_t retracesPassed = stopwatchClocks(stopwatch) / kRetracePeriodClocks;
    for (std::uint32_t i = retracesPassed; i < kRetracesPerFrame; ++i) {
        waitForRetraceStart();
    }
    startStopwatch(stopwatch);
}

// "tav0lin needs 493 KB of free conventional memory and has 412 KB".
void refuseMemory(std::uint32_t neededBytes, std::uint32_t availableBytes) {
    char line[80];
    std::uint32_t length = 0;
    const auto append = [&](const char* text) {
        while (*text != '\0') {
            line[length++] = *text++;
        }
    };
    const auto appendKilobytes = [&](std::uint32_t bytes) {
        char digits[10];
        int count = 0;
        std::uint32_t value = (bytes + 1023) / 1024;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) {
            line[length++] = digits[--count];
        }
    };
    append("tav0lin needs ");
    appendKilobytes(neededBytes);
    append(" KB of free conventional memory and has ");
    appendKilobytes(availableBytes);
    append(" KB\r\n");
    dosWrite(line, length);
}

std::uint16_t startSeed() {
#ifdef TAV0LIN_DOS_SEED
    return TAV0LIN_DOS_SEED;
#else
    // As the original took whatever word was at hand: the time of day.
    return static_cast<std::uint16_t>(dosBiosTicks());
#endif
}

// The PC as the intro's platform: its VGA, timer, keyboard and AdLib. Frames are shown on every
// second retrace, a slow machine's as they come.
class DosPlatform final : public Platform {
  public:
    DosPlatform(void* replayerStorage, std::uint8_t* frameMemory, bool adlib)
        : replayerStorage_(replayerStorage), frameMemory_(frameMemory), adlib_(adlib) {}

    void setGraphicsMode() override { dosSetVideoMode(kGraphicsMode); }
    void setPaletteEntry(std::uint8_t index, std::uint8_t red, std::uint8_t green,
                         std::uint8_t blue) override {
        writePort(kDacWriteIndexPort, index);
        writePort(kDacDataPort, red);
        writePort(kDacDataPort, green);
        writePort(kDacDataPort, blue);
    }
    // The stopwatch's gate on and the speaker's data off, put back as they were by stopMusic;
    // the first frame's time counts from here.
    void startPacing() {
        systemControl_ = readPort(kSystemControlPort);
        writePort(kSystemControlPort,
                  static_cast<std::uint8_t>((systemControl_ | kTimer2Gate) & ~kSpeakerData));
        startStopwatch(stopwatch_);
    }
    void presentFrame(const Plane& frame) override {
        paceFrame(stopwatch_);
        __builtin_memcpy(frameMemory_, frame.data(), frame.size());
    }
    void setTextMode() override { dosSetVideoMode(kTextMode); }

    // The module is the built-in board's, copied into the intro's board: the replayer plays the
    // built-in one, which has the zero byte past its end that the replayer may read.
    void startMusic(std::span<const std::uint8_t> /*module*/) override {
        if (adlib_) {
            startReplayer(replayerStorage_, kBuiltinBoard.tune.data());
        }
        musicClock.playing = adlib_;
        musicClock.divisor = timerDivisor(kMusicTickRateHz);
        musicClock.accumulator = 0;
        dosInstallTimer(musicClock.divisor);
    }
    void stopMusic() override {
        writePort(kSystemControlPort, systemControl_);
        dosRemoveTimer();
        musicClock.playing = false;
        if (adlib_) {
            silenceOpl();
        }
    }

    std::uint8_t latestScanCode() override { return readPort(kKeyboardDataPort); }
    std::optional<Keystroke> takeKeystroke() override {
        return static_cast<Keystroke>(dosReadKeystroke());
    }
    // DOS has no window to close and no signal to send.
    bool shutdownRequested() override { return false; }

    // DOS writes only from the program's own segment: the text goes through a buffer there.
    std::optional<std::string> print(std::string_view text) override {
        char buffer[256];
        while (!text.empty()) {
            const std::size_t length = text.size() < sizeof buffer ? text.size() : sizeof buffer;
            __builtin_memcpy(buffer, text.data(), length);
            if (dosWrite(buffer, length) != static_cast<std::int32_t>(length)) {
                return std::string{"the farewell could not all be written"};
            }
            text.remove_prefix(length);
        }
        return std::nullopt;
    }

  private:
    void* replayerStorage_;
    std::uint8_t* frameMemory_;
    bool adlib_;
    std::uint8_t systemControl_ = 0;
    Stopwatch stopwatch_;
};

// The built-in board as the intro takes it, copied into the heap.
Board* builtinBoard() {
    auto* board = new Board{};
    board->logo = kBuiltinBoard.logo;
    board->logoCornerColumns = kBuiltinBoard.logoCornerColumns;
    board->captions = kBuiltinBoard.captions;
    board->farewell.assign(kBuiltinBoard.farewell.data(), kBuiltinBoard.farewell.size());
    board->tune.assign(kBuiltinBoard.tune.begin(), kBuiltinBoard.tune.end());
    return board;
}

// The heap holds the picture, the board and the intro's words, each once.
constexpr std::uint32_t kHeapSlackBytes = 4096;
std::uint32_t heapBytes() {
    return sizeof(Picture) + sizeof(Board) + kBuiltinBoard.farewell.size() +
           kBuiltinBoard.tune.size() + kHeapSlackBytes;
}

}  // namespace

// The program after start.asm's checks, in unreal mode: the program's segment and the first
// segment past its memory. Returns the exit status.
extern "C" std::uint32_t dosMain(std::uint32_t segment, std::uint32_t memoryEndSegment) {
    const std::uint32_t base = segment * kParagraphBytes;
    const std::uint32_t available = (memoryEndSegment - segment) * kParagraphBytes;
    const std::uint32_t needed = kFarBuffersOffset + heapBytes() + replayerBytes();
    if (available < needed) {
        refuseMemory(needed, available);
        return 1;
    }
    startHeap(farAddress(kFarBuffersOffset), heapBytes());
    void* replayerStorage = farAddress(kFarBuffersOffset + heapBytes());
    auto* frameMemory = static_cast<std::uint8_t*>(farAddress(kFrameMemory - base));
    const Board* board = builtinBoard();
    const std::uint16_t seed = startSeed();
    DosPlatform platform(replayerStorage, frameMemory, adlibPresent());
    Intro intro(platform, *board, seed);

    intro.start();
    platform.startPacing();
    // Due times taken as they come: one frame made on each pass, paced by the retraces.
    while (intro.advance(intro.nextFrameDue())) {
    }
    return intro.finish() ? 1 : 0;
}

extern "C" std::uint32_t dosMusicTick() {
    if (musicClock.playing) {
        tickReplayer();
    }
    musicClock.ticks = musicClock.ticks + 1;
    return previousHandlerDue(musicClock.accumulator, musicClock.divisor) ? 1 : 0;
}

}  // namespace tav0lin::dos
