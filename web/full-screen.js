// Full screen, as the desktop switches it: F11, Alt+Enter or a double click. The page takes the
// full-screen keys for itself, so the intro never sees them.

export const isEnter = (event) => event.code === "Enter" || event.code === "NumpadEnter";
export const isFullScreenKey = (event) => event.code === "F11" || (isEnter(event) && event.altKey);

// In full screen a browser takes Esc for itself; where it can be asked to, it passes the press
// on to the page, so Esc ends the intro there too (holding Esc still leaves full screen).
export function toggleFullScreen() {
    if (document.fullscreenElement) {
        document.exitFullscreen().catch(() => {});
    } else {
        document.documentElement
            .requestFullscreen()
            .then(() => navigator.keyboard?.lock?.(["Escape"]))
            .catch(() => {});
    }
}

// Esc is the browser's again, once the intro has ended.
export function releaseEscape() {
    navigator.keyboard?.unlock?.();
}

// A double click anywhere switches, until the intro has ended.
export function listenForDoubleClicks(page) {
    addEventListener("dblclick", () => {
        if (!page.ended) {
            toggleFullScreen();
        }
    });
}
