/*
 * Takes the intro from the command line to an exit status. The arguments are parsed, requests that
 * need no run are answered and the board is loaded, all before the platform opens its window;
 * runIntro then drives the intro. A failure on the way ends the program early with the status that
 * its report function returns.
 */
#include <cstdio>
#include <memory>
#include <string>

#include "console/board_file.h"
#include "console/program_start.h"
#include "desktop/options.h"
#include "desktop/sdl_platform.h"
#include "driver/icon.h"
#include "driver/intro.h"

namespace {

int runDesktop(const tav0lin::Options& options, const tav0lin::Board& board) {
    // Declared outside the try block so that the platform outlives it, and before the Intro, so
    // that it is destroyed after the Intro built on it.
    std::unique_ptr<tav0lin::SdlPlatform> platform;
    try {
        platform = std::make_unique<tav0lin::SdlPlatform>(
            tav0lin::PlatformRequest{.fullscreen = options.fullscreen,
                                     .window = options.window,
                                     .mute = options.mute,
                                     .volumePercent = options.volumePercent,
                                     .farewellScreen = options.farewellScreen});
    } catch (const tav0lin::WindowTooLarge& error) {
        // A window that does not fit comes from the user's own argument, so it counts as a usage
        // error; the other two exceptions are failures of the run.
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
    tav0lin::Intro intro(*platform, board, tav0lin::seedOrClock(options.seed));
    // runIntro gets its way of waiting as a callback, so the waiting goes through the platform.
    const auto failure = tav0lin::runIntro(
        intro, [&platform](tav0lin::SteadyTime until) { platform->waitUntil(until); });
    const int status = tav0lin::finishedStatus(tav0lin::kIntroName, failure, stderr);
    if (options.stats) {
        tav0lin::RunningStats stats = platform->runningStats();
        // The platform's statistics do not include late frames; the intro's pacer counts them, so
        // the two are joined here.
        stats.framesLate = intro.pacer().lateCalls();
        std::fputs(tav0lin::formatRunningStats(stats).c_str(), stderr);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Named so that it lives until main returns; an unnamed temporary would be destroyed at the
    // end of this statement.
    const tav0lin::ProgramStart programStart;
    const tav0lin::CommandLine commandLine = tav0lin::parseCommandLine(argc, argv);
    // Tests whether a status is present, not its number: a status of 0 also ends the program here.
    if (const auto status = tav0lin::answerWithoutRunning(commandLine, stderr)) {
        return *status;
    }
    // Whole and checked before any window opens.
    const tav0lin::BoardOrError board = tav0lin::findBoard(commandLine.options.board);
    if (!board.board) {
        return tav0lin::reportFailure(tav0lin::kIntroName, board.error, stderr);
    }
    return runDesktop(commandLine.options, *board.board);
}
