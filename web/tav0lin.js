// The page's platform layer: the canvas and its palette, the keyboard, pacing from
// requestAnimationFrame, the music in an audio worklet, full screen and the farewell. The
// picture and the music are the core's, frame for frame as in the native intro.
import { FramePacer } from "./frame-pacer.js";
import { instantiateCore, kMaxSeed, kScreenHeight, kScreenWidth } from "./tav0lin-core.js";

const kOutputRateHz = 48000;
// Frames the scripting interface makes between pauses, so the page keeps drawing.
const kFramesPerSlice = 256;

const screen = document.getElementById("screen");
const soundNote = document.getElementById("sound-note");
const farewellText = document.getElementById("farewell");
const errorText = document.getElementById("error");
const licences = document.getElementById("licences");

function fail(message) {
    screen.hidden = true;
    soundNote.hidden = true;
    errorText.textContent = `tav0lin: ${message}`;
    errorText.hidden = false;
}

// ?seed=N fixes the noise seed; without it the seed is new on every load, as in the window.
function chooseSeed() {
    const text = new URLSearchParams(location.search).get("seed");
    if (text === null) {
        return crypto.getRandomValues(new Uint16Array(1))[0];
    }
    if (!/^[0-9]{1,5}$/.test(text) || Number(text) > kMaxSeed) {
        throw new RangeError(`?seed= takes a whole number 0..${kMaxSeed}, not "${text}"`);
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

// Sound starts on the first gesture the browser accepts: a click, or a key other than Esc. The
// context is made in the gesture itself; the module may still be on its way.
class Sound {
    constructor(modulePromise) {
        this.modulePromise = modulePromise;
        this.context = null;
        this.node = null;
        this.frames = 0;
        this.rms = 0;
        this.stopped = false;
    }

    get state() {
        return this.context ? this.context.state : "none";
    }

    // Underruns the browser counted, where it counts them.
    get underruns() {
        return this.context?.playbackStats?.underrunEvents ?? null;
    }

    async start() {
        if (this.context || this.stopped || !window.isSecureContext) {
            return;
        }
        const context = new AudioContext({ sampleRate: kOutputRateHz, latencyHint: "playback" });
        this.context = context;
        soundNote.hidden = true;
        const [module] = await Promise.all([
            this.modulePromise,
            context.audioWorklet.addModule(new URL("tav0lin-worklet.js", import.meta.url)),
        ]);
        if (this.stopped) {
            await context.close();
            return;
        }
        const node = new AudioWorkletNode(context, "tav0lin-music", {
            numberOfInputs: 0,
            numberOfOutputs: 1,
            outputChannelCount: [2],
            processorOptions: { module },
        });
        node.port.onmessage = (event) => {
            if (event.data.accepted === false) {
                console.warn("tav0lin: the player rejected the stored module; no music");
            }
            this.frames = event.data.frames;
            this.rms = event.data.rms;
        };
        node.connect(context.destination);
        this.node = node;
        await context.resume();
    }

    stop() {
        this.stopped = true;
        soundNote.hidden = true;
        if (this.node) {
            this.node.port.postMessage("stop");
        }
    }
}

// The keyboard as the intro reads it: only whether the latest key event is an Esc press.
class Keyboard {
    constructor() {
        this.escPressedLatest = false;
    }

    note(event) {
        this.escPressedLatest = event.type === "keydown" && event.key === "Escape";
    }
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

function showFarewell(text) {
    navigator.keyboard?.unlock?.();
    screen.hidden = true;
    soundNote.hidden = true;
    // The text is printed with CR LF line ends; a page shows plain line breaks.
    farewellText.textContent = text.replaceAll("\r\n", "\n");
    farewellText.hidden = false;
    licences.hidden = false;
}

async function main() {
    const seed = chooseSeed();
    // Audio worklets exist only in secure contexts: HTTPS, or a page on this machine.
    if (!window.isSecureContext) {
        soundNote.textContent = "no sound: the page needs HTTPS";
    }
    const modulePromise = compileCore();
    const keyboard = new Keyboard();
    const sound = new Sound(modulePromise);
    const pacer = new FramePacer();
    let framesMade = 0;
    let ended = false;

    // Input from the start, so nothing the user does while the module loads is lost.
    const startSound = () => {
        sound.start().catch((error) => console.warn(`tav0lin: no sound: ${error.message}`));
    };
    addEventListener("keydown", (event) => {
        keyboard.note(event);
        if (ended) {
            return;
        }
        if ((event.key === "Enter" && event.altKey) || event.key === "F11") {
            event.preventDefault();
            if (!event.repeat) {
                toggleFullScreen();
            }
        }
        if (event.key !== "Escape") {
            startSound();
        }
    });
    addEventListener("keyup", (event) => keyboard.note(event));
    addEventListener("click", () => {
        if (!ended) {
            startSound();
        }
    });
    addEventListener("dblclick", () => {
        if (!ended) {
            toggleFullScreen();
        }
    });

    const core = instantiateCore(await modulePromise);
    const picture = core.createPicture(seed);
    const canvas = screen.getContext("2d", { alpha: false });

    const end = () => {
        ended = true;
        sound.stop();
        showFarewell(core.farewell());
    };

    const draw = () => {
        canvas.putImageData(new ImageData(picture.pixels(), kScreenWidth, kScreenHeight), 0, 0);
    };

    const tick = (now) => {
        if (ended) {
            return;
        }
        const made = pacer.framesDue(now);
        for (let i = 0; i < made; ++i) {
            picture.frame();
            ++framesMade;
            // Only an Esc press still the latest key event at the end of a frame ends it.
            if (keyboard.escPressedLatest) {
                end();
                return;
            }
        }
        if (made > 0) {
            draw();
            if (framesMade === made) {
                performance.mark("tav0lin-first-picture");
            }
        }
        requestAnimationFrame(tick);
    };

    window.tav0lin = {
        // Exactly what tav0lin-capture --raw writes for frames first..last with the seed.
        async frames(frameSeed, first, last) {
            if (!Number.isInteger(first) || !Number.isInteger(last) || first < 1 || last < first) {
                throw new RangeError(`frames need 1 <= first <= last, not ${first}..${last}`);
            }
            const run = core.createPicture(frameSeed);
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
            frame: framesMade,
            audioState: sound.state,
            audioFrames: sound.frames,
            audioRms: sound.rms,
            audioUnderruns: sound.underruns,
            ended,
        }),
    };
    requestAnimationFrame(tick);
}

main().catch((error) => fail(error.message));
