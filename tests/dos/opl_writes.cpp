// tav0lin_opl_writes: the chip writes of the native programs' music, tick by tick, for the DOS
// tests to hold against DOSBox's raw OPL capture of the DOS program.
//   tav0lin_opl_writes [--board FILE] TICKS
// One line per write, "TICK REGISTER VALUE" (decimal tick, hex register and value): tick 0 is
// playerInit with the board's tune, tick N the Nth playerTick after it.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "console/board_file.h"
#include "music/music_player.h"

namespace {

using namespace tav0lin;

class PrintingBus final : public OplBus {
  public:
    void write(OplRegister reg, std::uint8_t value) override {
        std::printf("%u %03X %02X\n", tick, static_cast<unsigned>(reg), value);
    }
    unsigned tick = 0;
};

int usage() {
    std::fputs("usage: tav0lin_opl_writes [--board FILE] TICKS\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::filesystem::path> boardFile;
    std::optional<unsigned> ticks;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--board" && i + 1 < argc) {
            boardFile = argv[++i];
            continue;
        }
        unsigned value = 0;
        const auto [end, fault] = std::from_chars(arg.data(), arg.data() + arg.size(), value);
        if (ticks || fault != std::errc{} || end != arg.data() + arg.size()) {
            return usage();
        }
        ticks = value;
    }
    if (!ticks) {
        return usage();
    }
    const BoardOrError found = findBoard(boardFile);
    if (!found.board) {
        std::fprintf(stderr, "tav0lin_opl_writes: %s\n", found.error.c_str());
        return 1;
    }
    PrintingBus bus;
    MusicPlayer player(bus);
    if (!player.playerInit(found.board->tune)) {
        std::fputs("tav0lin_opl_writes: the player refused the tune\n", stderr);
        return 1;
    }
    for (bus.tick = 1; bus.tick <= *ticks; ++bus.tick) {
        player.playerTick();
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
