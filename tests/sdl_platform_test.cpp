/*
 * Runs SdlPlatform on SDL's dummy video and audio drivers and checks what it shows, reads, prints
 * and times. Input goes in through SDL's event queue and is taken up when the platform is next
 * asked for a scan code or a keystroke; pictures are read back from the window surface and text
 * from the captured standard output. The environment variables that choose the drivers have to be
 * set before a platform is built. One fixture builds a default platform for its tests, the other
 * leaves that to each test, which passes its own PlatformRequest.
 */
#include "desktop/sdl_platform.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "console/console.h"
#include "console/stop_signals.h"
#include "data/tune.h"
#include "desktop/window_layout.h"
#include "driver/frame_pacer.h"
#include "machine/music_machine.h"
#include "tables/palette.h"

namespace tav0lin {
namespace {

// The A key's scan code, which is also the high byte of the keystroke 0x1E61 that its press
// queues.
constexpr std::uint8_t kScanA = 0x1E;

// SDL's dummy video driver keeps the window's pixels in memory, where the test can read them.
class SdlPlatformTest : public testing::Test {
  protected:
    // The drivers are named before the platform is made, because SDL picks them when it is
    // initialised. The window is then looked up through SDL, and a missing one stops the test
    // before its body runs.
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        platform_ = std::make_unique<SdlPlatform>();
        window_ = findWindow();
        ASSERT_NE(window_, nullptr);
    }

    // SDL gives windows small ids counting up from 1, so trying 1 to 15 finds the platform's
    // window by its title. Returns nullptr when none of them matches.
    static SDL_Window* findWindow() {
        for (Uint32 id = 1; id < 16; ++id) {
            SDL_Window* window = SDL_GetWindowFromID(id);
            if (window != nullptr && std::string(SDL_GetWindowTitle(window)) == "tav0lin") {
                return window;
            }
        }
        return nullptr;
    }

    // The colour at the middle of fat pixel (x, y), with the window at its default size.
    SDL_Color shownAt(int x, int y) const {
        // The middle of a fat pixel is an odd number of half pixels from the edge, so both sides
        // are doubled to stay in integers. At 1024 across, x = 0 gives 1 * 1024 / 640 = 1 and x =
        // 319 gives 639 * 1024 / 640 = 1022, both inside the surface.
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        const int sx = (2 * x + 1) * surface->w / (2 * kScreenWidth);
        const int sy = (2 * y + 1) * surface->h / (2 * kScreenHeight);
        const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + sy * surface->pitch;
        Uint32 pixel = 0;
        // Copying the bytes out avoids reading a Uint32 through a byte pointer, where alignment
        // and aliasing rules would apply.
        std::memcpy(&pixel, row + sx * surface->format->BytesPerPixel, sizeof pixel);
        SDL_Color colour{};
        SDL_GetRGB(pixel, surface->format, &colour.r, &colour.g, &colour.b);
        return colour;
    }

    // SDL_PushEvent copies the event into the queue, so the local may go away. The repeat count
    // stays 0, which makes each key-down a new press and not auto-repeat.
    static void pushKey(Uint32 type, SDL_Scancode scancode, Uint16 modifiers = KMOD_NONE) {
        SDL_Event event{};
        event.type = type;
        event.key.type = type;
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = scancode;
        event.key.keysym.mod = modifiers;
        SDL_PushEvent(&event);
    }

    std::unique_ptr<SdlPlatform> platform_;
    // Belongs to platform_ and dies with it. A test that replaces platform_ must call findWindow
    // again before it uses this pointer.
    SDL_Window* window_ = nullptr;
};

// Alpha is left out because SDL_GetRGB does not fill it in. EXPECT_EQ could not find this
// operator: gtest's comparison looks it up by argument, which searches the global namespace of
// SDL_Color and not this one. The tests therefore compare inside EXPECT_TRUE.
bool operator==(SDL_Color a, SDL_Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// SDL's dummy display is 1024x768 and frames no window: 4:3 already, it takes the whole display.
TEST_F(SdlPlatformTest, GraphicsModeShowsTheWindowAtTheLargestSizeThatFits) {
    EXPECT_NE(SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN, 0u);
    platform_->setGraphicsMode();
    EXPECT_EQ(SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN, 0u);
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window_, &width, &height);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    // No frame has been presented yet, so the first and last fat pixels must already be black.
    EXPECT_TRUE(shownAt(0, 0) == (SDL_Color{0, 0, 0, 0}));
    EXPECT_TRUE(shownAt(319, 199) == (SDL_Color{0, 0, 0, 0}));
}

TEST_F(SdlPlatformTest, ShowsEachPixelInItsPaletteColourAsTheDacWould) {
    platform_->setGraphicsMode();
    // Components use the DAC's range of 0 to 63. The last colour has three different values, so
    // swapped channels would show.
    const std::uint8_t components[][3] = {{0, 0, 0}, {63, 63, 63}, {63, 0, 0}, {1, 32, 62}};
    for (std::uint8_t i = 0; i < 4; ++i) {
        platform_->setPaletteEntry(i, components[i][0], components[i][1], components[i][2]);
    }
    Plane frame{};
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            // One step right adds 1 and one step down adds 3, modulo 4, so neighbours in both
            // directions use different entries. Pixel (0, 1), for example, uses entry 3.
            frame[pixelOffset(x, y)] = static_cast<std::uint8_t>((x + 3 * y) % 4);
        }
    }
    platform_->presentFrame(frame);
    const int samples[][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {319, 199}, {160, 100}};
    for (const auto& [x, y] : samples) {
        SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
        const auto* c = components[frame[pixelOffset(x, y)]];
        const SDL_Color expected{componentTo8Bit(c[0]), componentTo8Bit(c[1]),
                                 componentTo8Bit(c[2]), 0};
        EXPECT_TRUE(shownAt(x, y) == expected);
    }
    // A fixed value, so that this check does not lean on componentTo8Bit as the loop does: pixel
    // (1, 0) uses entry 1, whose 63s must come out as 255.
    EXPECT_TRUE(shownAt(1, 0) == (SDL_Color{255, 255, 255, 0}));
}

TEST_F(SdlPlatformTest, PaletteChangeReachesEveryPixelUsingTheEntry) {
    platform_->setGraphicsMode();
    platform_->setPaletteEntry(7, 63, 0, 0);
    Plane frame{};
    frame.fill(7);
    platform_->presentFrame(frame);
    EXPECT_TRUE(shownAt(10, 10) == (SDL_Color{255, 0, 0, 0}));
    platform_->setPaletteEntry(7, 0, 63, 0);
    // The frame's bytes are the same as before and only the palette differs, so a platform that
    // skipped frames with unchanged bytes would still show red.
    platform_->presentFrame(frame);
    EXPECT_TRUE(shownAt(10, 10) == (SDL_Color{0, 255, 0, 0}));
    EXPECT_TRUE(shownAt(300, 190) == (SDL_Color{0, 255, 0, 0}));
}

TEST_F(SdlPlatformTest, WaitsUntilTheTimeGiven) {
    platform_->setGraphicsMode();
    const auto start = std::chrono::steady_clock::now();
    platform_->waitUntil(start + 3 * kFramePeriod);
    // Only the lower bound is checked, since a busy machine may wake the thread late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * kFramePeriod);
}

// One key press and what it must produce. The keystroke has the scan code in its high byte and the
// character in its low byte: 0x1E41 is scan code 0x1E with 'A'.
struct KeyCase {
    const char* what;
    SDL_Scancode scancode;
    Uint16 modifiers;
    std::uint8_t scanCode;
    Keystroke keystroke;
};

// A frame whose neighbouring pixels differ, in colours that differ from black.
Plane patternFrame() {
    Plane frame{};
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            // Both 7 and 13 leave 1 when divided by 3, so a step right or down moves on to the
            // next of entries 1 to 3: (0, 0) holds 1, and (1, 0) and (0, 1) hold 2. A picture
            // shifted by one pixel would therefore differ. Adding 1 keeps out entry 0, which would
            // look like the black bars.
            frame[pixelOffset(x, y)] = static_cast<std::uint8_t>(1 + (x * 7 + y * 13) % 3);
        }
    }
    return frame;
}

// These entries must agree with the colour tables the tests compare against, where entry 3's 10,
// 20, 30 appears as 40, 81, 121.
void loadPatternPalette(SdlPlatform& platform) {
    platform.setPaletteEntry(1, 63, 0, 0);
    platform.setPaletteEntry(2, 0, 63, 0);
    platform.setPaletteEntry(3, 10, 20, 30);
}

// Every pixel of the window: the picture's nearest frame pixel inside the 4:3 area, black
// around it. Returns the number of pixels that differ.
int pixelsAmiss(SDL_Window* window, const Plane& frame) {
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    // The place of the picture is taken from fitPicture as given; what is tested here is the
    // pixels inside and around it.
    const PixelRect area = fitPicture(surface->w, surface->h);
    const SDL_Color colours[] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {40, 81, 121, 0}};
    int amiss = 0;
    for (int y = 0; y < surface->h; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < surface->w; ++x) {
            SDL_Color expected{0, 0, 0, 0};
            if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height) {
                // Maps the middle of a window pixel back to the frame. In an area 640 wide,
                // offsets 0 and 1 give 320 / 1280 and 960 / 1280, both frame pixel 0, and offset 2
                // gives 1600 / 1280, frame pixel 1.
                const int frameX = (2 * (x - area.x) + 1) * kScreenWidth / (2 * area.width);
                const int frameY = (2 * (y - area.y) + 1) * kScreenHeight / (2 * area.height);
                expected = colours[frame[pixelOffset(frameX, frameY)]];
            }
            Uint32 pixel = 0;
            std::memcpy(&pixel, row + x * surface->format->BytesPerPixel, sizeof pixel);
            SDL_Color shown{};
            SDL_GetRGB(pixel, surface->format, &shown.r, &shown.g, &shown.b);
            // A pixel counts once, however many of its components differ.
            amiss += shown.r != expected.r || shown.g != expected.g || shown.b != expected.b;
        }
    }
    return amiss;
}

TEST_F(SdlPlatformTest, WithoutAnAcceleratedRendererFramesGoStraightToTheWindowSurface) {
    // Looking backwards from position 0 can match only at the start, so this tests the prefix and
    // leaves the text after the bracket open.
    EXPECT_EQ(platform_->runningStats().presentation.rfind("window surface (", 0), 0u)
        << platform_->runningStats().presentation;
    platform_->setGraphicsMode();
    loadPatternPalette(*platform_);
    const Plane frame = patternFrame();
    platform_->presentFrame(frame);
    EXPECT_EQ(pixelsAmiss(window_, frame), 0);
    // A new size brings a new surface: the picture moves between new bars, all drawn afresh.
    for (const auto& [width, height] : {std::pair{1000, 450}, std::pair{333, 777}}) {
        // 1000x450 is wider than 4:3 and puts the bars at the sides; 333x777 is taller and puts
        // them above and below.
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        SDL_SetWindowSize(window_, width, height);
        platform_->presentFrame(frame);
        EXPECT_EQ(pixelsAmiss(window_, frame), 0);
    }
}

TEST_F(SdlPlatformTest, ARendererNamedBySdlRenderDriverIsKept) {
    // The fixture's platform chose its presentation without the variable, so it is destroyed first
    // and a new one built. Its window goes too, which is why the lookup is repeated below.
    platform_ = nullptr;
    setenv("SDL_RENDER_DRIVER", "software", 1);
    platform_ = std::make_unique<SdlPlatform>();
    // Cleared once the platform is built, so that later platforms in this process are not tied to
    // the software renderer.
    unsetenv("SDL_RENDER_DRIVER");
    window_ = findWindow();
    ASSERT_NE(window_, nullptr);
    EXPECT_EQ(platform_->runningStats().presentation,
              "SDL renderer \"software\" (chosen by SDL_RENDER_DRIVER)");
    platform_->setGraphicsMode();
    loadPatternPalette(*platform_);
    const Plane frame = patternFrame();
    platform_->presentFrame(frame);
    // SDL's own scaling may round the edges of fat pixels differently; their middles agree.
    const SDL_Color colours[] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {40, 81, 121, 0}};
    // These points use entries 1, 2, 1 and 3, so each colour of the pattern is seen at least once.
    // For (319, 199) the sum is 2233 + 2587 = 4820, which leaves 2 and gives entry 3.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{2, 7}, {319, 199}}) {
        EXPECT_TRUE(shownAt(x, y) == colours[frame[pixelOffset(x, y)]]) << x << "," << y;
    }
}

TEST_F(SdlPlatformTest, CountsFramesShownAndTimesMakingWithoutTheWait) {
    platform_->setGraphicsMode();
    const Plane frame{};
    for (int i = 0; i < 3; ++i) {
        platform_->waitUntil(std::chrono::steady_clock::now() + kFramePeriod);
        platform_->presentFrame(frame);
    }
    // Kept from the display for three periods after its wait: that time counts as making.
    platform_->waitUntil(std::chrono::steady_clock::now() + kFramePeriod);
    std::this_thread::sleep_for(3 * kFramePeriod);
    platform_->presentFrame(frame);
    // Follows the previous frame at once, with no wait between them. It still adds one measurement
    // of making, though a very short one.
    platform_->presentFrame(frame);
    const RunningStats stats = platform_->runningStats();
    // Three frames come from the loop and two from after it.
    EXPECT_EQ(stats.framesShown, 5u);
    EXPECT_EQ(stats.presenting.count(), 5u);
    // Making is timed between frames, so the first has none.
    EXPECT_EQ(stats.making.count(), 4u);
    EXPECT_GE(stats.making.worst(), 3 * kFramePeriod);
    // The waits (three periods) would make it six.
    EXPECT_LT(stats.making.total(), 5 * kFramePeriod);
    // The time on show includes the waits: between the first frame and the last lie three waits of
    // one period each and the sleep of three.
    EXPECT_GE(stats.showing, 6 * kFramePeriod);
}

TEST_F(SdlPlatformTest, KeyEventsBecomeScanCodesAndQueuedKeystrokes) {
    const KeyCase cases[] = {
        {"Esc", SDL_SCANCODE_ESCAPE, KMOD_NONE, 0x01, 0x011B},
        {"Shift+a", SDL_SCANCODE_A, KMOD_LSHIFT, 0x1E, 0x1E41},
        {"Enter", SDL_SCANCODE_RETURN, KMOD_NONE, 0x1C, 0x1C0D},
        {"Up", SDL_SCANCODE_UP, KMOD_NUM, 0x48, 0x4800},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        pushKey(SDL_KEYDOWN, c.scancode, c.modifiers);
        // The latest scan code is a single value that the next event replaces, so it is read after
        // the press and again after the release. Up gives 0x48 and then 0x48 | 0x80 = 0xC8.
        EXPECT_EQ(platform_->latestScanCode(), c.scanCode);
        pushKey(SDL_KEYUP, c.scancode, c.modifiers);
        EXPECT_EQ(platform_->latestScanCode(), c.scanCode | 0x80);
    }
    // The keystrokes have been piling up since the first loop and must come out in the order of
    // the presses. A release that queued something would put the later cases out of step.
    for (const KeyCase& c : cases) {
        EXPECT_EQ(platform_->takeKeystroke(), c.keystroke) << c.what;
    }
}

TEST_F(SdlPlatformTest, FullscreenKeysToggleTheWindowAndNeverReachTheIntro) {
    platform_->setGraphicsMode();
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_A);
    pushKey(SDL_KEYUP, SDL_SCANCODE_A);
    // The release code of A, 0x9E, now serves as a marker: if a fullscreen key got through, it
    // would replace it.
    EXPECT_EQ(platform_->latestScanCode(), kScanA | 0x80);

    pushKey(SDL_KEYDOWN, SDL_SCANCODE_F11);
    pushKey(SDL_KEYUP, SDL_SCANCODE_F11);
    // Asking for the scan code also makes the platform take in the pushed events, so it has to
    // come before the look at the window's flags.
    EXPECT_EQ(platform_->latestScanCode(), kScanA | 0x80);
    EXPECT_NE(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN, 0u);

    pushKey(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT);
    pushKey(SDL_KEYUP, SDL_SCANCODE_RETURN, KMOD_LALT);
    EXPECT_EQ(platform_->latestScanCode(), kScanA | 0x80);
    EXPECT_EQ(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN, 0u);

    // Taking A's keystroke and then Esc's shows that neither F11 nor Alt+Enter queued anything
    // between them.
    EXPECT_EQ(platform_->takeKeystroke(), Keystroke{0x1E61});
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(platform_->takeKeystroke(), Keystroke{0x011B});
}

TEST_F(SdlPlatformTest, ClosingTheWindowRequestsShutdownAndEndsTheKeystrokeWait) {
    platform_->setGraphicsMode();
    EXPECT_FALSE(platform_->shutdownRequested());
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    event.window.windowID = SDL_GetWindowID(window_);
    SDL_PushEvent(&event);
    // No key was pushed, so the call has to come back empty-handed on account of the close event.
    // The shutdown flag is read after it, once that event has been taken in.
    EXPECT_EQ(platform_->takeKeystroke(), std::nullopt);
    EXPECT_TRUE(platform_->shutdownRequested());
}

TEST_F(SdlPlatformTest, StopSignalsRequestShutdownInsteadOfKilling) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // SDL installs its own handlers for SIGINT and SIGTERM when it starts, but only where the
        // default ones are still in place. The old platform is therefore destroyed, then
        // StopSignals is created, and only then the new platform. Each round also has to start
        // with no shutdown requested.
        platform_ = nullptr;
        const StopSignals stopSignals;
        platform_ = std::make_unique<SdlPlatform>();
        EXPECT_FALSE(platform_->shutdownRequested());
        // raise returns after the handler has run on this thread, so the request is visible on the
        // next line. Under the default action the signal would end the whole test program here.
        std::raise(signal);
        EXPECT_TRUE(platform_->shutdownRequested());
        EXPECT_EQ(platform_->takeKeystroke(), std::nullopt);
    }
}

TEST_F(SdlPlatformTest, PrintWritesTheBytesUnchanged) {
    // The length is passed because the text contains a zero byte, where a plain C string would end
    // after 7 of its 10 bytes. The lone line feed must not gain a carriage return, nor the pair
    // lose one.
    const std::string text("-a-\r\n\nb\0c$", 10);
    testing::internal::CaptureStdout();
    EXPECT_EQ(platform_->print(text), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), text);
}

// Standard output on a descriptor of the test's choosing for the lifetime of the object.
class StandardOutputOn {
  public:
    // The original descriptor is duplicated before dup2 replaces it, since it could not be
    // recovered afterwards. The descriptor passed in stays the caller's to close.
    explicit StandardOutputOn(int descriptor) : saved_(dup(STDOUT_FILENO)) {
        dup2(descriptor, STDOUT_FILENO);
    }
    ~StandardOutputOn() {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    // A copy would restore standard output and close saved_ a second time.
    StandardOutputOn(const StandardOutputOn&) = delete;
    StandardOutputOn& operator=(const StandardOutputOn&) = delete;

  private:
    int saved_;
};

TEST_F(SdlPlatformTest, PrintReportsWhyTheTextCouldNotBeWritten) {
    // Writing to a pipe that nobody reads raises SIGPIPE, which by default ends the process. With
    // the signal ignored the write fails with EPIPE instead, and print has an error to report.
    ignoreBrokenPipes();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // With the reading end closed, the first write to the other end already fails.
    close(pipeEnds[0]);
    {
        // The inner block puts standard output back before the pipe's descriptor is closed.
        const StandardOutputOn gone(pipeEnds[1]);
        EXPECT_EQ(platform_->print("farewell"), "Broken pipe");
    }
    close(pipeEnds[1]);

    // A copy of /dev/full, made where the test may make device nodes.
    const auto full =
        std::filesystem::path(testing::TempDir()) / ("tav0lin-full-" + std::to_string(getpid()));
    // mknod fails if the name exists, for instance from an earlier run that had the same process
    // id.
    std::filesystem::remove(full);
    // On Linux, character device 1, 7 is the one that refuses each write with ENOSPC. Making a
    // node needs privileges, so without them the test is skipped here, after the pipe half has
    // run.
    if (mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    const int device = open(full.c_str(), O_WRONLY);
    // The open descriptor keeps the device usable without its name, so nothing is left behind if a
    // later check fails.
    std::filesystem::remove(full);
    ASSERT_GE(device, 0);
    {
        const StandardOutputOn onFull(device);
        EXPECT_EQ(platform_->print("farewell"), "No space left on device");
    }
    close(device);
}

TEST(SdlPlatform, OffscreenFallbackCountsAsNoDisplay) {
    if (access("/dev/dri", F_OK) == 0) {
        GTEST_SKIP() << "a DRM device could serve as a display here";
    }
    const std::filesystem::path runtime =
        std::filesystem::path(testing::TempDir()) / "tav0lin-no-display";
    std::filesystem::create_directories(runtime);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Unsetting WAYLAND_DISPLAY is not enough, because a Wayland client then tries the default
    // socket name in XDG_RUNTIME_DIR. Pointing that at a directory of the test's own keeps a
    // running desktop out of reach.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    try {
        SdlPlatform platform;
        // Reached only if the constructor did not throw; naming the driver tells which one SDL
        // settled on.
        ADD_FAILURE() << "opened a window on " << SDL_GetCurrentVideoDriver();
    } catch (const DisplayUnavailable& error) {
        EXPECT_NE(std::string(error.what()), "");
    }
}

// SDL's dummy video driver: a 1024x768 display that needs no server.
class DummyDisplay : public testing::Test {
  protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    // Returns the window with the lowest id whatever its title, or nullptr when none is open,
    // which is how the tests notice that a window was closed.
    static SDL_Window* window() {
        for (Uint32 id = 1; id < 16; ++id) {
            if (SDL_Window* found = SDL_GetWindowFromID(id)) {
                return found;
            }
        }
        return nullptr;
    }
};

TEST_F(DummyDisplay, WindowOptionSetsTheSizeAndFullscreenOptionStartsInFullScreen) {
    PlatformRequest request;
    request.window = WindowSize{800, 600};
    {
        // The block destroys this platform before the next one is built, so window() cannot find
        // the earlier window by mistake.
        SdlPlatform platform(request);
        platform.setGraphicsMode();
        int width = 0;
        int height = 0;
        ASSERT_NE(window(), nullptr);
        SDL_GetWindowSize(window(), &width, &height);
        EXPECT_EQ(width, 800);
        EXPECT_EQ(height, 600);
        EXPECT_EQ(SDL_GetWindowFlags(window()) & SDL_WINDOW_FULLSCREEN, 0u);
    }
    // The 800x600 size stays in the request, so full screen must win when both options are given.
    request.fullscreen = true;
    SdlPlatform platform(request);
    platform.setGraphicsMode();
    ASSERT_NE(window(), nullptr);
    EXPECT_NE(SDL_GetWindowFlags(window()) & SDL_WINDOW_FULLSCREEN, 0u);
}

TEST_F(DummyDisplay, WindowLargerThanTheDisplayIsRefusedBeforeAnyWindowOpens) {
    // Each size exceeds the 1024x768 display by a single pixel, the first in width and the second
    // in height, while its other side fits.
    for (const WindowSize size : {WindowSize{1025, 600}, WindowSize{800, 769}}) {
        PlatformRequest request;
        request.window = size;
        try {
            SdlPlatform platform(request);
            ADD_FAILURE() << size.width << "x" << size.height << " was accepted";
        } catch (const WindowTooLarge& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("at most 1024x768 does"), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

// Builds the event without pushing it, so that it can be stored in a table or sent from another
// thread. A repeat of 1 marks auto-repeat of a held key.
SDL_Event keyEvent(Uint32 type, SDL_Scancode scancode, Uint8 repeat = 0) {
    SDL_Event event{};
    event.type = type;
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat;
    event.key.keysym.scancode = scancode;
    return event;
}

// The window's pixels that are neither black nor text mode's grey, and those that are grey.
std::pair<int, int> otherAndGreyPixels(SDL_Window* window) {
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    int other = 0;
    int grey = 0;
    for (int y = 0; y < surface->h; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < surface->w; ++x) {
            Uint32 pixel = 0;
            std::memcpy(&pixel, row + x * surface->format->BytesPerPixel, sizeof pixel);
            SDL_Color colour{};
            SDL_GetRGB(pixel, surface->format, &colour.r, &colour.g, &colour.b);
            const int component = colour.r;
            // Grey and black need three equal components. A pixel of 0xAA three times counts as
            // grey, black counts as neither, and white or a blended edge counts as other.
            const bool plain = colour.g == component && colour.b == component;
            grey += plain && component == 0xAA ? 1 : 0;
            other += plain && (component == 0 || component == 0xAA) ? 0 : 1;
        }
    }
    return {other, grey};
}

TEST_F(DummyDisplay, FarewellScreenStaysUntilANewKeyAClickOrTheClose) {
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    struct EndCase {
        const char* name;
        SDL_Event event;
    };
    const EndCase cases[] = {
        {"a key", keyEvent(SDL_KEYDOWN, SDL_SCANCODE_SPACE)},
        {"a click", click},
        {"the close button", close},
    };
    const std::string farewell = "-tav0lin-\r\n\nsee you\r\n";
    // Stop signals that earlier tests raised would count as a shutdown; these start with none.
    const StopSignals stopSignals;
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformRequest request;
        request.farewellScreen = true;
        SdlPlatform platform(request);
        platform.setGraphicsMode();
        SDL_Event escape = keyEvent(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
        SDL_PushEvent(&escape);
        // Esc is pressed but not yet released, as when a user leaves with it. Its keystroke is
        // taken here, so it cannot be what ends the screen later.
        ASSERT_EQ(platform.takeKeystroke(), Keystroke{0x011B});
        platform.setTextMode();
        ASSERT_NE(window(), nullptr) << "text mode closed the window";
        // Neither the held Esc's repeats nor its release end the screen; only the press sent
        // after them does.
        std::atomic<bool> endSent = false;
        // print does not return until the screen ends, so the events have to come from a second
        // thread; SDL_PushEvent may be called from any thread.
        std::thread user([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (SDL_Event event : {keyEvent(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, 1),
                                    keyEvent(SDL_KEYUP, SDL_SCANCODE_ESCAPE)}) {
                SDL_PushEvent(&event);
            }
            // If the repeat or the release wrongly ended the screen, this pause gives print time
            // to return while endSent is still false.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Set before the push: the other way round, print could return and the flag be read
            // before it was set, failing a correct run.
            endSent = true;
            SDL_Event end = c.event;
            SDL_PushEvent(&end);
        });
        testing::internal::CaptureStdout();
        const std::optional<std::string> failure = platform.print(farewell);
        // Read before the join, because once the thread has finished the flag is true whatever
        // ended the screen.
        const bool endedByTheEvent = endSent;
        user.join();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), farewell);
        EXPECT_EQ(failure, std::nullopt);
        EXPECT_TRUE(endedByTheEvent) << "the screen ended before the event";
        ASSERT_NE(window(), nullptr);
        const auto [other, grey] = otherAndGreyPixels(window());
        EXPECT_EQ(other, 0);
        EXPECT_GT(grey, 0) << "the window shows no text";
    }
}

TEST_F(DummyDisplay, FarewellScreenIsNotShownAfterTheWindowWasClosed) {
    PlatformRequest request;
    request.farewellScreen = true;
    SdlPlatform platform(request);
    platform.setGraphicsMode();
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&close);
    // Called for its effect and not its result: it makes the platform take in the close event.
    platform.latestScanCode();
    ASSERT_TRUE(platform.shutdownRequested());
    platform.setTextMode();
    // The request for a farewell screen does not keep the window once the user has closed it, and
    // print below must write its text without waiting for a key.
    EXPECT_EQ(window(), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(platform.print("bye\r\n"), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "bye\r\n");
}

TEST_F(DummyDisplay, MuteOpensNoAudioButTheMusicClockRuns) {
    PlatformRequest request;
    request.mute = true;
    SdlPlatform platform(request);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);

    platform.startMusic(storedTune());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // 50 ticks a second; the sleep may run long on a busy machine, never short.
    platform.latestScanCode();
    // 200 ms at 50 ticks a second is 10 ticks; 9 allows for one that is not yet complete.
    EXPECT_GE(platform.music().clock().ticksPlayed(), 9u);
    platform.stopMusic();
    const std::uint32_t ticksAtStop = platform.music().clock().ticksPlayed();
    // Long enough for three more ticks, so a clock that was still running would show it.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    platform.latestScanCode();
    EXPECT_EQ(platform.music().clock().ticksPlayed(), ticksAtStop);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

}  // namespace
}  // namespace tav0lin
