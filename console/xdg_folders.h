#pragma once

// The user's own folders for settings, caches and state, as the XDG Base Directory rule gives
// them: one lookup for every program and every kind, so that all of them take the same paths.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tav0lin {

enum class XdgFolder : std::uint8_t {
    kConfig,  // $XDG_CONFIG_HOME, or ~/.config
    kCache,   // $XDG_CACHE_HOME, or ~/.cache
    kState,   // $XDG_STATE_HOME, or ~/.local/state
};

// The folder of `kind` for the values of its variable and of HOME as getenv gives them: the
// variable when it holds an absolute path, else HOME's default for the kind when HOME is
// absolute; nothing otherwise. The rule has a relative path in the variable ignored, as if unset;
// a relative HOME is passed over alike, since no folder it names would stay the same.
std::optional<std::filesystem::path> xdgFolder(XdgFolder kind, const char* variable,
                                               const char* home);
// The same from this process's environment.
std::optional<std::filesystem::path> xdgFolder(XdgFolder kind);

}  // namespace tav0lin
