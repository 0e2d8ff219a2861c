/*
 * Runs the show on a Platform through one-way stages: created, running, stopping, ended. start
 * switches the platform over and builds the picture, advance moves the picture on by the frames
 * the pacer says are due and presents the last of them, and finish returns the platform to text.
 * stage_ guards all three, so a call out of turn leaves the platform alone. The picture, the frame
 * count and the caption last told carry over between calls.
 */
#include "driver/intro.h"

#include "board/board.h"
#include "driver/picture.h"

namespace tav0lin {

// The shifts bind before the XORs, so the result is the count's four 16-bit words XORed together:
// 0x00010002 gives 0x0003.
std::uint16_t clockSeed(std::chrono::system_clock::time_point now) {
    const auto nanoseconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
    return static_cast<std::uint16_t>(nanoseconds ^ nanoseconds >> 16 ^ nanoseconds >> 32 ^
                                      nanoseconds >> 48);
}

std::uint16_t seedOrClock(std::optional<std::uint16_t> given) {
    return given ? *given : clockSeed(std::chrono::system_clock::now());
}

bool endRequested(Platform& platform) {
    return platform.latestScanCode() == kScanEscPressed || platform.shutdownRequested();
}

// All buffers up front, before the machine is touched, as a DOS loader would provide them.
namespace {

std::string lettersOf(const BoardText& text) {
    std::string letters;
    for (int i = 0; i < text.characters; ++i) {
        letters += characterOfGlyph(text.glyphs[static_cast<std::size_t>(i)]);
    }
    return letters;
}

}  // namespace

Intro::Intro(Platform& platform, const Board& board, std::uint16_t seed)
    : platform_(platform),
      board_(board),
      seed_(seed),
      picture_(std::make_unique<Picture>()),
      name_(lettersOf(board.logo)) {
    for (const Caption& caption : board.captions) {
        captions_.push_back(lettersOf(caption.text));
    }
}

// Defined here, where Picture is complete: the header only declares it, and unique_ptr needs the
// full type to delete it.
Intro::~Intro() = default;

void Intro::start() {
    if (stage_ != Stage::kCreated) {
        return;
    }
    platform_.setGraphicsMode();
    platform_.startMusic(board_.tune);
    startPicture(*picture_, board_, seed_,
                 [this](std::uint8_t index, std::uint8_t red, std::uint8_t green,
                        std::uint8_t blue) { platform_.setPaletteEntry(index, red, green, blue); });
    platform_.showWords({name_, {}});
    stage_ = Stage::kRunning;
}

void Intro::tellWords() {
    // Once the first caption frame has been made, the caption on screen is the one before the
    // next to be drawn.
    if (framesMade_ < kCaptionFrames[0]) {
        return;
    }
    const std::size_t next = picture_->captions.captionIndex;
    // Adding kCaptionCount - 1 steps back one without going below zero in unsigned arithmetic:
    // with seven captions, a next of 0 gives 6.
    const std::size_t shown = (next + kCaptionCount - 1) % kCaptionCount;
    if (shown != toldCaption_) {
        toldCaption_ = shown;
        platform_.showWords({name_, captions_[shown]});
    }
}

bool Intro::advance(SteadyTime now) {
    if (stage_ != Stage::kRunning) {
        return false;
    }
    if (platform_.shutdownRequested()) {
        stage_ = Stage::kStopping;
        return false;
    }
    const std::int64_t due = pacer_.framesDue(now);
    if (due == 0) {
        return true;
    }
    // The count due includes the frame to be drawn: when 3 are due, two are skipped and the third
    // is made, and framesMade_ grows by 3.
    for (std::int64_t skipped = 1; skipped < due; ++skipped) {
        skipFrame(*picture_);
    }
    makeFrame(*picture_);
    framesMade_ += static_cast<std::uint64_t>(due);
    tellWords();
    platform_.presentFrame(picture_->frameBuffer);
    if (endRequested(platform_)) {
        stage_ = Stage::kStopping;
        return false;
    }
    return true;
}

std::optional<std::string> Intro::finish() {
    // Before start there is nothing to undo, and after one finish the stage is kEnded, so a second
    // call cannot print the farewell again.
    if (stage_ != Stage::kRunning && stage_ != Stage::kStopping) {
        return std::nullopt;
    }
    stage_ = Stage::kEnded;
    platform_.stopMusic();
    // Normally the Esc that ended the loop; a closed window or a signal takes none.
    if (!platform_.shutdownRequested()) {
        platform_.takeKeystroke();
    }
    platform_.setTextMode();
    return platform_.print(board_.farewell);
}

}  // namespace tav0lin
