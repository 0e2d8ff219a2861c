/*
 * Picks a folder by trying the kind's environment variable first and a fixed subfolder of HOME
 * second; the one-argument overload reads the environment and leaves the choice to the other.
 */
#include "console/xdg_folders.h"

#include <cstdlib>

namespace tav0lin {

namespace {

bool isAbsolute(const char* path) {
    // The null test comes first because getenv returns null for an unset variable.
    return path != nullptr && path[0] == '/';
}

const char* variableOf(XdgFolder kind) {
    switch (kind) {
        case XdgFolder::kConfig: return "XDG_CONFIG_HOME";
        case XdgFolder::kCache: return "XDG_CACHE_HOME";
        case XdgFolder::kState: return "XDG_STATE_HOME";
    }
    // Reached only when kind holds a value that is none of the enumerators.
    return "XDG_CONFIG_HOME";
}

const char* defaultUnderHome(XdgFolder kind) {
    switch (kind) {
        case XdgFolder::kConfig: return ".config";
        case XdgFolder::kCache: return ".cache";
        case XdgFolder::kState: return ".local/state";
    }
    return ".config";
}

}  // namespace

std::optional<std::filesystem::path> xdgFolder(XdgFolder kind, const char* variable,
                                               const char* home) {
    if (isAbsolute(variable)) {
        return std::filesystem::path(variable);
    }
    if (isAbsolute(home)) {
        // HOME=/home/user with kState gives /home/user/.local/state.
        return std::filesystem::path(home) / defaultUnderHome(kind);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> xdgFolder(XdgFolder kind) {
    return xdgFolder(kind, std::getenv(variableOf(kind)), std::getenv("HOME"));
}

}  // namespace tav0lin
