#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/frame_pacer.h"
#include "machine/platform.h"

namespace tav0lin {

struct Board;
struct Picture;

// The noise seed of a run that names none. The original took whatever word was at hand at
// start-up; the clock's reading varies from run to run in the same way. Its nanoseconds are
// folded into one word, so that a coarse clock (a browser's) still reaches every seed.
std::uint16_t clockSeed(std::chrono::system_clock::time_point now);
// The seed given, or one from the clock now.
std::uint16_t seedOrClock(std::optional<std::uint16_t> given);

// Whether the intro is to end, as it is asked on any platform: an Esc press that is still the
// latest key event, or a shutdown request. A platform that waits before the intro starts (the
// door's probe of the terminal, the tune stored in it) stops waiting by the same rule.
bool endRequested(Platform& platform);

// The intro's run on any platform, in the steps its platform calls: start-up, then frames for
// as long as advance says, then shutdown. A platform that can wait drives it with runIntro; one
// that is called back (a browser's animation frames) calls advance from there.
class Intro {
  public:
    // Obtains every buffer, before the platform is touched. The board outlives the intro.
    Intro(Platform& platform, const Board& board, std::uint16_t seed);
    ~Intro();
    Intro(const Intro&) = delete;
    Intro& operator=(const Intro&) = delete;

    // Start-up in its fixed order: graphics mode, the music, the sine table and the palette, the
    // backdrop, the overlay, the tunnel tables.
    void start();
    // Makes and presents the frame due at `now`, after going through any frames missed since
    // the last call without drawing them. A shutdown request, or an Esc press that is still the
    // latest key event when a frame is done, ends the intro: then the frame that ended it is on
    // screen, and this returns false (as it does ever after).
    bool advance(SteadyTime now);
    // When advance next has a frame to make.
    SteadyTime nextFrameDue() const { return pacer_.nextDue(); }
    // Shutdown, once: the music stopped, one keystroke taken (none when a shutdown was
    // requested), text mode, the farewell printed. Returns the reason, such as "No space left on
    // device", when the farewell could not be written.
    [[nodiscard]] std::optional<std::string> finish();

    // Frames gone through so far, shown or skipped: the number of the frame on screen.
    std::uint64_t framesMade() const { return framesMade_; }
    const FramePacer& pacer() const { return pacer_; }

  private:
    // Tells the platform the words of the frame about to be presented when they changed.
    void tellWords();

    enum class Stage { kCreated, kRunning, kStopping, kEnded };
    Platform& platform_;
    const Board& board_;
    std::uint16_t seed_;
    std::unique_ptr<Picture> picture_;
    FramePacer pacer_;
    std::uint64_t framesMade_ = 0;
    Stage stage_ = Stage::kCreated;
    // The board's name and its captions as letters, for the platform's showWords.
    std::string name_;
    std::vector<std::string> captions_;
    // The caption last told, kNoCaption before the first.
    static constexpr std::size_t kNoCaption = static_cast<std::size_t>(-1);
    std::size_t toldCaption_ = kNoCaption;
};

// The intro on a platform that waits between frames: `waitUntil(time)` keeps the platform's
// events flowing until the time comes, and may return early once a shutdown is requested.
template <typename WaitUntil>
[[nodiscard]] std::optional<std::string> runIntro(Intro& intro, WaitUntil&& waitUntil) {
    intro.start();
    while (intro.advance(SteadyClock::now())) {
        waitUntil(intro.nextFrameDue());
    }
    return intro.finish();
}

}  // namespace tav0lin
