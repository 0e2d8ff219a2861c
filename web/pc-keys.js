// The page's keys as a PC keyboard reports them: KeyboardEvent.code names the place of a key on
// the keyboard, whatever the layout, as a set-1 scan code does.

// The keys of the PC/AT keyboard in the order of their set-1 make codes, from 1; "-" where a
// code has no key.
const kMakeCodeOrder = `
    Escape Digit1 Digit2 Digit3 Digit4 Digit5 Digit6 Digit7 Digit8 Digit9 Digit0 Minus Equal
    Backspace Tab KeyQ KeyW KeyE KeyR KeyT KeyY KeyU KeyI KeyO KeyP BracketLeft BracketRight
    Enter ControlLeft KeyA KeyS KeyD KeyF KeyG KeyH KeyJ KeyK KeyL Semicolon Quote Backquote
    ShiftLeft Backslash KeyZ KeyX KeyC KeyV KeyB KeyN KeyM Comma Period Slash ShiftRight
    NumpadMultiply AltLeft Space CapsLock F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 NumLock ScrollLock
    Numpad7 Numpad8 Numpad9 NumpadSubtract Numpad4 Numpad5 Numpad6 NumpadAdd Numpad1 Numpad2
    Numpad3 Numpad0 NumpadDecimal - - IntlBackslash F11 F12
`.trim().split(/\s+/);

// The grey keys of the enhanced keyboard send the make code of their twin after an 0xE0 prefix.
const kExtendedTwins = {
    NumpadEnter: "Enter",
    ControlRight: "ControlLeft",
    NumpadDivide: "Slash",
    PrintScreen: "NumpadMultiply",
    AltRight: "AltLeft",
    Home: "Numpad7",
    ArrowUp: "Numpad8",
    PageUp: "Numpad9",
    ArrowLeft: "Numpad4",
    ArrowRight: "Numpad6",
    End: "Numpad1",
    ArrowDown: "Numpad2",
    PageDown: "Numpad3",
    Insert: "Numpad0",
    Delete: "NumpadDecimal",
};
// The Windows keyboard's own keys, extended and with no twin.
const kExtendedOnly = { MetaLeft: 0x5b, MetaRight: 0x5c, ContextMenu: 0x5d };

const kSetOneKeys = new Map();
kMakeCodeOrder.forEach((name, index) => {
    if (name !== "-") {
        kSetOneKeys.set(name, { code: index + 1, extended: false });
    }
});
for (const [name, twin] of Object.entries(kExtendedTwins)) {
    kSetOneKeys.set(name, { code: kSetOneKeys.get(twin).code, extended: true });
}
for (const [name, code] of Object.entries(kExtendedOnly)) {
    kSetOneKeys.set(name, { code, extended: true });
}

// The set-1 key { code, extended } at the place of a KeyboardEvent.code; null for keys a PC
// keyboard lacks.
export function setOneKey(code) {
    return kSetOneKeys.get(code) ?? null;
}
