#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "board/board_file.h"
#include "console/console.h"
#include "console/stop_signals.h"
#include "desktop/options.h"
#include "desktop/sdl_platform.h"
#include "driver/icon.h"
#include "driver/intro.h"

int main(int argc, char** argv) {
    // First, so that Ctrl+C or a closed terminal while SDL opens the window still ends the
    // intro in order, with its farewell.
    const tav0lin::StopSignals stopSignals;
    tav0lin::openStandardDescriptors();
    tav0lin::ignoreBrokenPipes();
    const tav0lin::CommandLine commandLine = tav0lin::parseCommandLine(argc, argv);
    if (const auto status = tav0lin::answerWithoutRunning(commandLine, stderr)) {
        return *status;
    }
    const tav0lin::Options& options = commandLine.options;
    // Whole and checked before any window opens.
    const tav0lin::BoardOrError board = tav0lin::findBoard(options.board);
    if (!board.board) {
        return tav0lin::reportFailure(tav0lin::kIntroName, board.error, stderr);
    }
    std::unique_ptr<tav0lin::SdlPlatform> platform;
    try {
        platform = std::make_unique<tav0lin::SdlPlatform>(
            tav0lin::PlatformRequest{.fullscreen = options.fullscreen,
                                     .window = options.window,
                                     .mute = options.mute,
                                     .volumePercent = options.volumePercent,
                                     .farewellScreen = options.farewellScreen});
    } catch (const tav0lin::WindowTooLarge& error) {
        return tav0lin::reportUsageError(tav0lin::kIntroName, error.what(), stderr);
    } catch (const tav0lin::ConsoleFontUnavailable& error) {
        return tav0lin::reportFailure(
            tav0lin::kIntroName,
            std::string("--farewell-screen cannot read its console font (from Debian's "
                        "console-data): ") +
                error.what(),
            stderr);
    } catch (const tav0lin::DisplayUnavailable& error) {
        return tav0lin::reportFailure(tav0lin::kIntroName,
                                      std::string("no display could be opened: ") + error.what(),
                                      stderr);
    }
    // Drawn from the font, as the PNG icons are: a few microseconds.
    const tav0lin::IconTile icon = tav0lin::makeIconTile();
    platform->setWindowIcon({icon, tav0lin::kIconTileSide});
    // The original seeded its noise with whatever word was at hand; the clock's low bits vary
    // from run to run in the same way.
    const auto seed = options.seed.value_or(
        static_cast<std::uint16_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    tav0lin::Intro intro(*platform, *board.board, seed);
    const auto failure = tav0lin::runIntro(
        intro, [&platform](tav0lin::SteadyTime until) { platform->waitUntil(until); });
    const int status =
        failure ? tav0lin::reportFailure(tav0lin::kIntroName,
                                         "cannot write the farewell text: " + *failure, stderr)
                : tav0lin::kExitDone;
    if (options.stats) {
        tav0lin::RunningStats stats = platform->runningStats();
        stats.framesLate = intro.pacer().lateCalls();
        std::fputs(tav0lin::formatRunningStats(stats).c_str(), stderr);
    }
    return status;
}
