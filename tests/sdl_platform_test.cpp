#include "machine/sdl_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "machine/console.h"
#include "tables/palette.h"

namespace tav0lin {
namespace {

constexpr std::uint8_t kScanA = 0x1E;

// SDL's dummy video driver keeps the window's pixels in memory, where the test can read them.
class SdlPlatformTest : public testing::Test {
  protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        platform_ = std::make_unique<SdlPlatform>();
        window_ = findWindow();
        ASSERT_NE(window_, nullptr);
    }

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
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        const int sx = (2 * x + 1) * surface->w / (2 * kScreenWidth);
        const int sy = (2 * y + 1) * surface->h / (2 * kScreenHeight);
        const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + sy * surface->pitch;
        Uint32 pixel = 0;
        std::memcpy(&pixel, row + sx * surface->format->BytesPerPixel, sizeof pixel);
        SDL_Color colour{};
        SDL_GetRGB(pixel, surface->format, &colour.r, &colour.g, &colour.b);
        return colour;
    }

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
    SDL_Window* window_ = nullptr;
};

bool operator==(SDL_Color a, SDL_Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

TEST_F(SdlPlatformTest, GraphicsModeShowsTheWindowAtItsDefaultSize) {
    EXPECT_NE(SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN, 0u);
    platform_->setGraphicsMode();
    EXPECT_EQ(SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN, 0u);
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window_, &width, &height);
    EXPECT_EQ(width, kDefaultWindowWidth);
    EXPECT_EQ(height, kDefaultWindowHeight);
    EXPECT_TRUE(shownAt(0, 0) == (SDL_Color{0, 0, 0, 0}));
    EXPECT_TRUE(shownAt(319, 199) == (SDL_Color{0, 0, 0, 0}));
}

TEST_F(SdlPlatformTest, ShowsEachPixelInItsPaletteColourAsTheDacWould) {
    platform_->setGraphicsMode();
    const std::uint8_t components[][3] = {{0, 0, 0}, {63, 63, 63}, {63, 0, 0}, {1, 32, 62}};
    for (std::uint8_t i = 0; i < 4; ++i) {
        platform_->setPaletteEntry(i, components[i][0], components[i][1], components[i][2]);
    }
    Plane frame{};
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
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
    platform_->presentFrame(frame);
    EXPECT_TRUE(shownAt(10, 10) == (SDL_Color{0, 255, 0, 0}));
    EXPECT_TRUE(shownAt(300, 190) == (SDL_Color{0, 255, 0, 0}));
}

TEST_F(SdlPlatformTest, FramesAreShownNoFasterThanTheFrameRate) {
    platform_->setGraphicsMode();
    const Plane frame{};
    constexpr int kFrames = 8;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
        platform_->presentFrame(frame);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, (kFrames - 1) * kFramePeriod);
}

struct KeyCase {
    const char* what;
    SDL_Scancode scancode;
    Uint16 modifiers;
    std::uint8_t scanCode;
    Keystroke keystroke;
};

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
        EXPECT_EQ(platform_->latestScanCode(), c.scanCode);
        pushKey(SDL_KEYUP, c.scancode, c.modifiers);
        EXPECT_EQ(platform_->latestScanCode(), c.scanCode | 0x80);
    }
    for (const KeyCase& c : cases) {
        EXPECT_EQ(platform_->takeKeystroke(), c.keystroke) << c.what;
    }
}

TEST_F(SdlPlatformTest, FullscreenKeysToggleTheWindowAndNeverReachTheIntro) {
    platform_->setGraphicsMode();
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_A);
    pushKey(SDL_KEYUP, SDL_SCANCODE_A);
    EXPECT_EQ(platform_->latestScanCode(), kScanA | 0x80);

    pushKey(SDL_KEYDOWN, SDL_SCANCODE_F11);
    pushKey(SDL_KEYUP, SDL_SCANCODE_F11);
    EXPECT_EQ(platform_->latestScanCode(), kScanA | 0x80);
    EXPECT_NE(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN, 0u);

    pushKey(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT);
    pushKey(SDL_KEYUP, SDL_SCANCODE_RETURN, KMOD_LALT);
    EXPECT_EQ(platform_->latestScanCode(), kScanA | 0x80);
    EXPECT_EQ(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN, 0u);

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
    EXPECT_EQ(platform_->takeKeystroke(), std::nullopt);
    EXPECT_TRUE(platform_->shutdownRequested());
}

TEST_F(SdlPlatformTest, StopSignalsRequestShutdownInsteadOfKilling) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        platform_ = nullptr;
        platform_ = std::make_unique<SdlPlatform>();
        EXPECT_FALSE(platform_->shutdownRequested());
        std::raise(signal);
        EXPECT_TRUE(platform_->shutdownRequested());
        EXPECT_EQ(platform_->takeKeystroke(), std::nullopt);
    }
}

TEST_F(SdlPlatformTest, PrintWritesTheBytesUnchanged) {
    const std::string text("-a-\r\n\nb\0c$", 10);
    testing::internal::CaptureStdout();
    EXPECT_EQ(platform_->print(text), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), text);
}

// Standard output on a descriptor of the test's choosing for the lifetime of the object.
class StandardOutputOn {
  public:
    explicit StandardOutputOn(int descriptor) : saved_(dup(STDOUT_FILENO)) {
        dup2(descriptor, STDOUT_FILENO);
    }
    ~StandardOutputOn() {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    StandardOutputOn(const StandardOutputOn&) = delete;
    StandardOutputOn& operator=(const StandardOutputOn&) = delete;

  private:
    int saved_;
};

TEST_F(SdlPlatformTest, PrintReportsWhyTheTextCouldNotBeWritten) {
    ignoreBrokenPipes();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    close(pipeEnds[0]);
    {
        const StandardOutputOn gone(pipeEnds[1]);
        EXPECT_EQ(platform_->print("farewell"), "Broken pipe");
    }
    close(pipeEnds[1]);

    // A copy of /dev/full, made where the test may make device nodes.
    const auto full =
        std::filesystem::path(testing::TempDir()) / ("tav0lin-full-" + std::to_string(getpid()));
    std::filesystem::remove(full);
    if (mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    const int device = open(full.c_str(), O_WRONLY);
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
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    try {
        SdlPlatform platform;
        ADD_FAILURE() << "opened a window on " << SDL_GetCurrentVideoDriver();
    } catch (const DisplayUnavailable& error) {
        EXPECT_NE(std::string(error.what()), "");
    }
}

struct FitCase {
    int width, height;
    SDL_Rect picture;
};

TEST(FitPicture, KeepsTheCrtShapeCentredWithBlackBars) {
    const FitCase cases[] = {
        {1280, 960, {0, 0, 1280, 960}},    {1920, 1080, {240, 0, 1440, 1080}},
        {1600, 900, {200, 0, 1200, 900}},  {800, 1000, {0, 200, 800, 600}},
        {320, 240, {0, 0, 320, 240}},      {321, 240, {0, 0, 320, 240}},
        {1000, 1000, {0, 125, 1000, 750}},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const SDL_Rect area = fitPicture(c.width, c.height);
        EXPECT_EQ(area.x, c.picture.x);
        EXPECT_EQ(area.y, c.picture.y);
        EXPECT_EQ(area.w, c.picture.w);
        EXPECT_EQ(area.h, c.picture.h);
    }
}

}  // namespace
}  // namespace tav0lin
