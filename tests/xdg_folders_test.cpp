/*
 * Runs xdgFolder() over a table of folder kind, variable value and home value, and compares each
 * result with the expected folder. Both values are passed as arguments, so no row has to change
 * the process environment.
 */
#include "console/xdg_folders.h"

#include <gtest/gtest.h>

#include <optional>

namespace tav0lin {
namespace {

namespace fs = std::filesystem;

TEST(XdgFolders, TheVariableWhenAbsoluteElseHomesDefaultAndNeverARelativePath) {
    struct Case {
        XdgFolder kind;
        // A null pointer here or in home stands for an unset variable.
        const char* variable;
        const char* home;
        // Holds nothing when neither value gives an absolute path: "state" with home "home/bbs" is
        // relative both ways.
        std::optional<fs::path> folder;
    };
    const Case cases[] = {
        {XdgFolder::kConfig, "/srv/config", "/home/bbs", fs::path("/srv/config")},
        {XdgFolder::kConfig, nullptr, "/home/bbs", fs::path("/home/bbs/.config")},
        {XdgFolder::kCache, nullptr, "/home/bbs", fs::path("/home/bbs/.cache")},
        {XdgFolder::kState, nullptr, "/home/bbs", fs::path("/home/bbs/.local/state")},
        {XdgFolder::kCache, "", "/home/bbs", fs::path("/home/bbs/.cache")},
        {XdgFolder::kState, "/var/lib/bbs", nullptr, fs::path("/var/lib/bbs")},
        // A relative path is ignored, as if unset.
        {XdgFolder::kConfig, "config", "/home/bbs", fs::path("/home/bbs/.config")},
        {XdgFolder::kCache, "./cache", "/home/bbs", fs::path("/home/bbs/.cache")},
        {XdgFolder::kState, "state", "home/bbs", std::nullopt},
        {XdgFolder::kConfig, nullptr, nullptr, std::nullopt},
        {XdgFolder::kCache, "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ carries on after a failure, so the message gives the row's inputs to tell
        // which one failed.
        EXPECT_EQ(xdgFolder(c.kind, c.variable, c.home), c.folder)
            << static_cast<int>(c.kind) << ", " << (c.variable ? c.variable : "(unset)") << ", "
            << (c.home ? c.home : "(unset)");
    }
}

}  // namespace
}  // namespace tav0lin
