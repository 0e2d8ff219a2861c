// The page as a platform of the core's intro: the core's own driver makes, paces and ends the
// frames; this script does what only a browser can: schedules it from requestAnimationFrame,
// draws on the canvas, passes the keys on as a PC keyboard sends them, plays the music in an
// audio worklet, switches full screen, turns a long press into a held Esc on touch screens, and
// shows the farewell.
import { fillFarewell } from "./farewell.js";
import { setOneKey } from "./pc-keys.js";
import { instantiateCore } from "./tav0lin-core.js";

// Frames the scripting interface makes between pauses, so the page keeps drawing.
const kFramesPerSlice = 256;
// How long a finger rests on the picture before it holds Esc: longer than any tap.
const kLongPressMs = 500;

const screen = document.getElementById("screen");
const soundNote = document.getElementById("sound-note");
const volumeControl = document.getElementById("volume");
const touchHint = document.getElementById("touch-hint");
const farewellText = document.getElementById("farewell");
const errorText = document.getElementById("error");
const licences = document.getElementById("licences");

function fail(message) {
    screen.hidden = true;
    soundNote.hidden = true;
    touchHint.hidden = true;
    errorText.textContent = `tav0lin: ${message}`;
    errorText.hidden = false;
}

// ?seed=N fixes the noise seed; without it the seed is new on every load, as in the window.
function chooseSeed(maxSeed) {
    const text = new URLSearchParams(location.search).get("seed");
    if (text === null) {
        return crypto.getRandomValues(new Uint32Array(1))[0] % (maxSeed + 1);
    }
    if (!/^[0-9]+$/.test(text) || Number(text) > maxSeed) {
        throw new RangeError(`?seed= takes a whole number 0..${maxSeed}, not "${text}"`);
    }
    return Number(text);
}

async function compileCore() {
    const response = await fetch(new URL("tav0lin.wasm", import.meta.url));
    if (!response.ok) {
        throw new Error(`tav0lin.wasm could not be loaded (HTTP ${response.status})`);
    }
    return WebAssembly.compile(await response.arrayBuffer());
}

// The board file beside the page, board.toml, as the sysop put it there: its bytes and where they
// came from, or null where there is none (HTTP 404), which shows the built-in board. A browser's
// copy is checked with the server first, so a changed board shows on the next load.
async function fetchBoardFile() {
    const url = new URL("board.toml", location.href);
    let response;
    try {
        response = await fetch(url, { cache: "no-cache" });
    } catch (error) {
        throw new Error(`cannot fetch board.toml: ${error.message}`);
    }
    if (response.status === 404) {
        return null;
    }
    if (!response.ok) {
        throw new Error(`cannot fetch board.toml (HTTP ${response.status})`);
    }
    return { url, bytes: new Uint8Array(await response.arrayBuffer()) };
}

// The board the page shows, read and checked by the core as the native programs read a board
// file: the tune its tune key names is fetched relative to the board file first.
async function readBoard(core, boardFile) {
    if (boardFile === null) {
        return core.builtinBoard();
    }
    const opened = core.openBoard(boardFile.bytes);
    const tuneName = opened.tuneName();
    if (tuneName !== null) {
        try {
            // A file name, not a URL: "#" or "?" in it are part of the name.
            const path = tuneName.split("/").map(encodeURIComponent).join("/");
            const response = await fetch(new URL(path, boardFile.url), { cache: "no-cache" });
            if (response.ok) {
                opened.tuneFetched(new Uint8Array(await response.arrayBuffer()));
            } else {
                opened.tuneUnfetched(response.status);
            }
        } catch {
            opened.tuneUnfetched(0);
        }
    }
    return opened.read();
}

// Sound starts on the first gesture the browser accepts: a click, or a key other than Esc. The
// context is made in the gesture once the intro has started its music; a gesture made while the
// module is still on its way is remembered, and the context is made as soon as the music starts
// (where a browser wants a fresh gesture for that, the next click or key resumes it).
class Sound {
    constructor() {
        this.context = null;
        this.node = null;
        this.frames = 0;
        this.rms = 0;
        this.allowed = false;
        this.stopped = false;
        this.music = null;
    }

    get state() {
        return this.context ? this.context.state : "none";
    }

    // Underruns the browser counted, where it counts them.
    get underruns() {
        return this.context?.playbackStats?.underrunEvents ?? null;
    }

    // A gesture: from now on the browser lets the page make sound.
    allow() {
        if (this.stopped || !window.isSecureContext) {
            return;
        }
        this.allowed = true;
        soundNote.hidden = true;
        if (this.context?.state === "suspended") {
            this.context.resume().catch(() => {});
        }
        this.connect();
    }

    // The intro started its music: the worklet plays the board's tune from its start, in its
    // own instance of the module, at the core's output rate.
    play(module, tune, { outputRateHz, outputChannels, maxVolume }) {
        this.music = { module, tune, outputRateHz, outputChannels, maxVolume };
        this.connect();
    }

    connect() {
        if (!this.allowed || this.music === null || this.context || this.stopped) {
            return;
        }
        try {
            this.context = new AudioContext({
                sampleRate: this.music.outputRateHz,
                latencyHint: "playback",
            });
        } catch (error) {
            console.warn(`tav0lin: no sound: ${error.message}`);
            return;
        }
        this.attach(this.context).catch((error) =>
            console.warn(`tav0lin: no sound: ${error.message}`));
    }

    async attach(context) {
        await context.audioWorklet.addModule(new URL("tav0lin-worklet.js", import.meta.url));
        if (this.stopped) {
            await context.close();
            return;
        }
        const node = new AudioWorkletNode(context, "tav0lin-music", {
            numberOfInputs: 0,
            numberOfOutputs: 1,
            outputChannelCount: [this.music.outputChannels],
            processorOptions: { module: this.music.module, tune: this.music.tune },
        });
        node.port.onmessage = (event) => {
            if (event.data.accepted === false) {
                console.warn("tav0lin: the player rejected the board's tune; no music");
            }
            this.frames = event.data.frames;
            this.rms = event.data.rms;
        };
        node.connect(context.destination);
        this.node = node;
        await context.resume();
        this.showVolume();
    }

    // The worklet's machine applies the volume, so at 100 the page plays --wav's samples and at
    // any other it plays those of tav0lin-capture --wav --volume.
    showVolume() {
        if (this.stopped) {
            return;
        }
        volumeControl.max = `${this.music.maxVolume}`;
        const send = () => this.node.port.postMessage({ volume: volumeControl.valueAsNumber });
        volumeControl.addEventListener("input", send);
        // A double click on the control is not one for full screen.
        volumeControl.addEventListener("dblclick", (event) => event.stopPropagation());
        send();
        volumeControl.hidden = false;
    }

    // The intro stopped its music.
    stop() {
        this.stopped = true;
        soundNote.hidden = true;
        volumeControl.hidden = true;
        if (this.node) {
            this.node.port.postMessage("stop");
        }
    }
}

// The page takes the full-screen keys for itself, as the desktop does: the intro never sees them.
const isEnter = (event) => event.code === "Enter" || event.code === "NumpadEnter";
const isFullScreenKey = (event) => event.code === "F11" || (isEnter(event) && event.altKey);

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

// In full screen a browser takes Esc for itself; where it can be asked to, it passes the press
// on to the page, so Esc ends the intro there too (holding Esc still leaves full screen).
function toggleFullScreen() {
    if (document.fullscreenElement) {
        document.exitFullscreen().catch(() => {});
    } else {
        document.documentElement
            .requestFullscreen()
            .then(() => navigator.keyboard?.lock?.(["Escape"]))
            .catch(() => {});
    }
}

function showFarewell(text, webAddress) {
    navigator.keyboard?.unlock?.();
    screen.hidden = true;
    soundNote.hidden = true;
    touchHint.hidden = true;
    // The text is printed with CR LF line ends; a page shows plain line breaks.
    fillFarewell(farewellText, text.replaceAll("\r\n", "\n"), webAddress);
    farewellText.hidden = false;
    licences.hidden = false;
}

async function main() {
    // Audio worklets exist only in secure contexts: HTTPS, or a page on this machine.
    if (!window.isSecureContext) {
        soundNote.textContent = "no sound: the page needs HTTPS";
    }
    const modulePromise = compileCore();
    const boardFilePromise = fetchBoardFile();
    // Its fault is shown once it is awaited; a fault of the module's that comes first wins.
    boardFilePromise.catch(() => {});
    const sound = new Sound();
    let intro = null;
    let ended = false;
    let swallowEnterRelease = false;

    // Gestures count from the start, so one made while the module loads is not lost; keys reach
    // the intro once it is there.
    const passOn = (event, pressed) => {
        const key = setOneKey(event.code);
        if (key !== null && intro !== null) {
            intro.key(key, pressed, modifiersOf(event));
        }
    };
    addEventListener("keydown", (event) => {
        if (ended) {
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
        if (ended) {
            return;
        }
        if (event.code === "F11" || (isEnter(event) && swallowEnterRelease)) {
            swallowEnterRelease = false;
            return;
        }
        passOn(event, false);
    });
    addEventListener("click", () => {
        if (!ended) {
            sound.allow();
        }
    });
    addEventListener("dblclick", () => {
        if (!ended) {
            toggleFullScreen();
        }
    });

    // A touch screen has no Esc: a finger resting on the picture presses it after a moment and
    // holds it until the finger lifts, so the core's own Esc rule decides when the intro ends.
    // A shorter touch is a tap, whose click starts the sound.
    const escape = setOneKey("Escape");
    const noModifiers = { shift: false, ctrl: false, alt: false, capsLock: false, numLock: false };
    let longPress = null;
    screen.addEventListener("pointerdown", (event) => {
        if (event.pointerType !== "touch" || !event.isPrimary || longPress !== null || ended) {
            return;
        }
        const press = { pointerId: event.pointerId, escapeHeld: false, timer: 0 };
        press.timer = setTimeout(() => {
            if (intro !== null && !ended) {
                press.escapeHeld = true;
                intro.key(escape, true, noModifiers);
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
        if (longPress.escapeHeld && !ended) {
            intro.key(escape, false, noModifiers);
        }
        longPress = null;
    };
    addEventListener("pointerup", lift);
    addEventListener("pointercancel", lift);
    // A held finger would open the browser's menu for the picture.
    screen.addEventListener("contextmenu", (event) => event.preventDefault());

    const module = await modulePromise;
    const core = instantiateCore(module);
    const seed = chooseSeed(core.maxSeed);
    const board = await readBoard(core, await boardFilePromise);
    intro = board.createIntro(seed);
    screen.width = core.screenWidth;
    screen.height = core.screenHeight;
    const canvas = screen.getContext("2d", { alpha: false });
    let pictureShown = false;

    const draw = () => {
        canvas.putImageData(new ImageData(intro.pixels(), core.screenWidth, core.screenHeight),
            0, 0);
        if (!pictureShown) {
            pictureShown = true;
            performance.mark("tav0lin-first-picture");
        }
    };

    // The intro's shutdown, in its order: the music stops, then the farewell replaces the picture.
    const end = () => {
        ended = true;
        intro.finish();
        if (intro.musicStopped()) {
            sound.stop();
        }
        if (intro.textMode()) {
            showFarewell(intro.printed(), board.webAddress());
        }
    };

    // Every display refresh gives the intro its chance; it makes the frames that are due.
    const onAnimationFrame = (now) => {
        const running = intro.advance(now);
        if (intro.newPicture()) {
            draw();
        }
        if (running) {
            requestAnimationFrame(onAnimationFrame);
        } else {
            end();
        }
    };

    window.tav0lin = {
        // Exactly what tav0lin-capture --raw --board writes for frames first..last with the seed,
        // for the page's board.
        async frames(frameSeed, first, last) {
            if (!Number.isInteger(first) || !Number.isInteger(last) || first < 1 || last < first) {
                throw new RangeError(`frames need 1 <= first <= last, not ${first}..${last}`);
            }
            const run = board.createPicture(frameSeed);
            try {
                const frames = [];
                for (let frame = 1; frame <= last; ++frame) {
                    const indices = run.frame();
                    if (frame >= first) {
                        frames.push(indices.slice());
                    }
                    if (frame % kFramesPerSlice === 0) {
                        await new Promise((resolve) => setTimeout(resolve));
                    }
                }
                return frames;
            } finally {
                run.destroy();
            }
        },
        palette: () => core.palette(),
        status: () => ({
            frame: intro.framesMade(),
            audioState: sound.state,
            audioFrames: sound.frames,
            audioRms: sound.rms,
            audioUnderruns: sound.underruns,
            volumeShown: !volumeControl.hidden,
            ended,
        }),
    };

    intro.start();
    if (intro.musicOn()) {
        sound.play(module, board.tune(), core);
    }
    requestAnimationFrame(onAnimationFrame);
}

main().catch((error) => fail(error.message));
