// A touch screen has no Esc: a finger resting on the picture presses it after a moment and holds
// it until the finger lifts, so the core's own Esc rule decides when the intro ends. A shorter
// touch is a tap, whose click starts the sound.
import { setOneKey } from "./pc-keys.js";

// How long a finger rests on the picture before it holds Esc: longer than any tap.
const kLongPressMs = 500;

const noModifiers = { shift: false, ctrl: false, alt: false, capsLock: false, numLock: false };

export function listenForLongPress(screen, page) {
    const escape = setOneKey("Escape");
    let longPress = null;
    screen.addEventListener("pointerdown", (event) => {
        if (event.pointerType !== "touch" || !event.isPrimary || longPress !== null || page.ended) {
            return;
        }
        const press = { pointerId: event.pointerId, escapeHeld: false, timer: 0 };
        press.timer = setTimeout(() => {
            if (page.intro !== null && !page.ended) {
                press.escapeHeld = true;
                page.intro.key(escape, true, noModifiers);
            }
        }, kLongPressMs);
        longPress = press;
    });
    // The picture goes when the intro ends, so the lift is heard on the window.
    const lift = (event) => {
        if (longPress?.pointerId !== event.pointerId) {
            return;
        }
        clearTimeout(longPress.timer);
        if (longPress.escapeHeld && !page.ended) {
            page.intro.key(escape, false, noModifiers);
        }
        longPress = null;
    };
    addEventListener("pointerup", lift);
    addEventListener("pointercancel", lift);
    // A held finger would open the browser's menu for the picture.
    screen.addEventListener("contextmenu", (event) => event.preventDefault());
}
