// The keyboard: every key but the full-screen ones goes to the intro as a PC keyboard sends it,
// presses (auto-repeats too) and releases, with the shift and lock states the BIOS translates a
// press with. Any key but Esc is also a gesture that lets the page make sound.
import { isEnter, isFullScreenKey, toggleFullScreen } from "./full-screen.js";
import { setOneKey } from "./pc-keys.js";

// What the BIOS needs besides the key to translate a press.
function modifiersOf(event) {
    return {
        shift: event.shiftKey,
        ctrl: event.ctrlKey,
        alt: event.altKey,
        capsLock: event.getModifierState("CapsLock"),
        numLock: event.getModifierState("NumLock"),
    };
}

// Keys count from the start, so a gesture made while the module loads is not lost; they reach
// the intro once page.intro is there, and none does once page.ended.
export function listenForKeys(page, sound) {
    let swallowEnterRelease = false;
    const passOn = (event, pressed) => {
        const key = setOneKey(event.code);
        if (key !== null && page.intro !== null) {
            page.intro.key(key, pressed, modifiersOf(event));
        }
    };
    addEventListener("keydown", (event) => {
        if (page.ended) {
            return;
        }
        if (isFullScreenKey(event)) {
            event.preventDefault();
            if (!event.repeat) {
                toggleFullScreen();
            }
            // Its release would reach the intro without its press.
            swallowEnterRelease ||= isEnter(event);
        } else {
            passOn(event, true);
        }
        if (event.code !== "Escape") {
            sound.allow();
        }
    });
    addEventListener("keyup", (event) => {
        if (page.ended) {
            return;
        }
        if (event.code === "F11" || (isEnter(event) && swallowEnterRelease)) {
            swallowEnterRelease = false;
            return;
        }
        passOn(event, false);
    });
}
