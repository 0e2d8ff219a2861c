#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "driver/intro.h"
#include "machine/console.h"
#include "machine/sdl_platform.h"

int main() {
    tav0lin::openStandardDescriptors();
    tav0lin::ignoreBrokenPipes();
    std::unique_ptr<tav0lin::SdlPlatform> platform;
    try {
        platform = std::make_unique<tav0lin::SdlPlatform>();
    } catch (const tav0lin::DisplayUnavailable& error) {
        std::fprintf(stderr, "tav0lin: no display could be opened: %s\n", error.what());
        return 1;
    }
    // The original seeded its noise with whatever word was at hand; the clock's low bits vary
    // from run to run in the same way.
    const auto seed =
        static_cast<std::uint16_t>(std::chrono::system_clock::now().time_since_epoch().count());
    return tav0lin::runIntro(*platform, seed);
}
