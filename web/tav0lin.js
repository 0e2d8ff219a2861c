// The page as a platform of the core's intro: the core's own driver makes, paces and ends the
// frames; this script loads the core and the board, schedules the intro from
// requestAnimationFrame, draws on the canvas and ends it. What else only a browser can do has a
// module of its own: the music (sound.js), the keys (keys.js) and a long press on touch screens
// (touch.js) passed on as a PC keyboard sends them, full screen (full-screen.js) and the farewell
// (farewell.js).
import { showFarewell } from "./farewell.js";
import { listenForDoubleClicks, releaseEscape } from "./full-screen.js";
import { listenForKeys } from "./keys.js";
import { Sound } from "./sound.js";
import { instantiateCore } from "./tav0lin-core.js";
import { listenForLongPress } from "./touch.js";

const screen = document.getElementById("screen");
const soundNote = document.getElementById("sound-note");
const volumeControl = document.getElementById("volume");
const touchHint = document.getElementById("touch-hint");
const farewellText = document.getElementById("farewell");
const errorText = document.getElementById("error");
const licences = document.getElementById("licences");
const query = new URLSearchParams(location.search);

function fail(message) {
    screen.hidden = true;
    soundNote.hidden = true;
    touchHint.hidden = true;
    errorText.textContent = `tav0lin: ${message}`;
    errorText.hidden = false;
}

// ?seed=N fixes the noise seed; without it the core takes one from the clock, as the native
// programs do, new on every load.
function chooseSeed(core) {
    const text = query.get("seed");
    if (text === null) {
        return core.clockSeed(performance.timeOrigin + performance.now());
    }
    if (!/^[0-9]+$/.test(text) || Number(text) > core.maxSeed) {
        throw new RangeError(`?seed= takes a whole number 0..${core.maxSeed}, not "${text}"`);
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

async function main() {
    const modulePromise = compileCore();
    const boardFilePromise = fetchBoardFile();
    // Its fault is shown once it is awaited; a fault of the module's that comes first wins.
    boardFilePromise.catch(() => {});
    // What the listeners need to know: the intro once it is there, and whether it has ended.
    const page = { intro: null, ended: false };
    const sound = new Sound({ soundNote, volumeControl });
    // Gestures count from the start, so one made while the module loads is not lost.
    listenForKeys(page, sound);
    sound.listenForClicks(page);
    listenForDoubleClicks(page);
    listenForLongPress(screen, page);

    const module = await modulePromise;
    const core = instantiateCore(module);
    const seed = chooseSeed(core);
    const board = await readBoard(core, await boardFilePromise);
    const intro = board.createIntro(seed);
    page.intro = intro;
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
        page.ended = true;
        intro.finish();
        if (intro.musicStopped()) {
            sound.stop();
        }
        if (intro.textMode()) {
            releaseEscape();
            showFarewell({ hidden: [screen, soundNote, touchHint], farewellText, licences },
                intro.printed(), board.webAddress());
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

    if (query.has("test-hook")) {
        const { publishTestHook } = await import("./test-hook.js");
        publishTestHook({ core, board, intro, sound, volumeControl, page });
    }
    intro.start();
    if (intro.musicOn()) {
        sound.play(module, board.tune(), core);
    }
    requestAnimationFrame(onAnimationFrame);
}

main().catch((error) => fail(error.message));
