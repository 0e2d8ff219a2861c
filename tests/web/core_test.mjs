// The WebAssembly module against the native capture tool: the same frames for a table of seeds
// and frames, the same palette and farewell bytes, and the same music sample for sample, all
// through the loader the page itself uses; and the intro the page runs, driven at explicit times
// and keys as the page's script drives it, keeping the core's pacing, Esc rule and shutdown.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);
const webDir = process.env.TAV0LIN_WEB_DIR;
const capture = process.env.TAV0LIN_CAPTURE;
const scratchRoot = process.env.TAV0LIN_WEB_OUTPUT;
assert.ok(webDir && capture && scratchRoot, "TAV0LIN_WEB_DIR, TAV0LIN_CAPTURE, TAV0LIN_WEB_OUTPUT");
const site = join(webDir, "site");
const sourceDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const shippedBoardFile = join(sourceDir, "data", "board.toml");
const secondBoardDir = join(sourceDir, "tests", "data", "boards", "second");

const { BoardError, instantiateCore } = await import(join(site, "tav0lin-core.js"));
const { setOneKey } = await import(join(site, "pc-keys.js"));
const module = await WebAssembly.compile(await readFile(join(site, "tav0lin.wasm")));

const kWavHeaderBytes = 44;
const kWavSampleRateOffset = 24;
// What an audio worklet asks for at a time.
const kRenderQuantumFrames = 128;

async function withScratch(body) {
    await mkdir(scratchRoot, { recursive: true });
    const dir = await mkdtemp(join(scratchRoot, "core-"));
    try {
        return await body(dir);
    } finally {
        await rm(dir, { recursive: true, force: true });
    }
}

async function nativeFrame(dir, seed, frame) {
    const out = join(dir, `seed-${seed}`);
    await run(capture, ["--seed", `${seed}`, "--first", `${frame}`, "--last", `${frame}`,
        "--out", out, "--raw"]);
    return readFile(join(out, `frame-${String(frame).padStart(6, "0")}.raw`));
}

// The first frame, the last before the first caption and that caption, the last caption of the
// first cycle and the frame after it, the same caption one cycle later, and a later frame.
const kFrames = [1, 96, 97, 695, 696, 1382, 2000];
const kSeeds = [0, 1, 4660, 65535];

test("frames equal the capture tool's for a table of seeds and frames", async () => {
    await withScratch(async (dir) => {
        const core = instantiateCore(module);
        const board = core.builtinBoard();
        for (const seed of kSeeds) {
            const expected = await Promise.all(kFrames.map((frame) => nativeFrame(dir, seed, frame)));
            const picture = board.createPicture(seed);
            for (let frame = 1, next = 0; next < kFrames.length; ++frame) {
                const indices = picture.frame();
                if (frame === kFrames[next]) {
                    assert.equal(indices.length, core.frameBytes);
                    assert.ok(Buffer.from(indices).equals(expected[next]),
                        `seed ${seed}, frame ${frame} differs from tav0lin-capture --raw`);
                    ++next;
                }
            }
            picture.destroy();
        }
    });
});

test("seeds differ, and a seed outside 0..65535 is refused", () => {
    const core = instantiateCore(module);
    const board = core.builtinBoard();
    assert.equal(core.maxSeed, 65535);
    const first = (seed) => {
        const picture = board.createPicture(seed);
        const indices = picture.frame().slice();
        picture.destroy();
        return indices;
    };
    assert.notDeepEqual(first(0), first(1));
    for (const seed of [-1, 65536, 1.5, NaN]) {
        assert.throws(() => board.createPicture(seed), RangeError, `seed ${seed}`);
        assert.throws(() => board.createIntro(seed), RangeError, `intro seed ${seed}`);
    }
});

// The page's default seed is the native programs' rule on the same reading: the clock's
// nanoseconds folded into one word, here for readings a browser's clock gives (to 5 µs, 0.1 ms, 1 ms).
test("a page without ?seed= takes its seed from the clock by the native rule", () => {
    const core = instantiateCore(module);
    const fold = (nanoseconds) => {
        let seed = 0n;
        for (let shift = 0n; shift < 64n; shift += 16n) {
            seed ^= (nanoseconds >> shift) & 0xFFFFn;
        }
        return Number(seed);
    };
    const start = 1798761600000;
    for (const [ms, nanoseconds] of [[start, 1798761600000000000n],
        [start + 0.005, 1798761600000005000n], [start + 12.3, 1798761600012300000n],
        [start + 86400000, 1798848000000000000n]]) {
        assert.equal(core.clockSeed(ms), fold(nanoseconds), `${ms} ms`);
    }
});

test("palette and farewell are the stored bytes", async () => {
    await withScratch(async (dir) => {
        const core = instantiateCore(module);
        const board = core.builtinBoard();
        const paletteFile = join(dir, "palette.bin");
        await run(capture, ["--palette", paletteFile]);
        assert.deepEqual(Buffer.from(core.palette()), await readFile(paletteFile));
        const { stdout } = await run(capture, ["--farewell"], { encoding: "latin1" });
        assert.equal(board.farewell(), stdout);
        // The address the page links is the one the farewell prints, on its own line.
        assert.ok(stdout.includes(`\r\n\n${board.webAddress()} -- Visit us!\r\n`),
            `"${board.webAddress()}" is not the farewell's web address`);
    });
});

// The default volume as the page starts, and others as its control sets them: the worklet's machine
// applies the volume, so each equals tav0lin-capture --wav at that volume.
test("10 s of music equal tav0lin-capture --wav sample for sample at each volume", async () => {
    await withScratch(async (dir) => {
        for (const volume of [null, 35, 200]) {
            const wavFile = join(dir, `tune-${volume ?? "default"}.wav`);
            await run(capture, ["--wav", wavFile, "--seconds", "10",
                ...(volume === null ? [] : ["--volume", `${volume}`])]);
            const wav = await readFile(wavFile);
            const core = instantiateCore(module);
            const board = core.builtinBoard();
            // The rate the page opens its audio at is the one the capture tool writes.
            assert.equal(wav.readUInt32LE(kWavSampleRateOffset), core.outputRateHz);
            const expected = new Int16Array(wav.buffer.slice(wav.byteOffset + kWavHeaderBytes,
                wav.byteOffset + wav.byteLength));
            assert.equal(expected.length, 10 * core.outputRateHz * 2);

            const music = core.createMusic(core.outputRateHz);
            assert.ok(music.start(board.tune()), "the player accepts the stored tune");
            if (volume !== null) {
                music.setVolume(volume);
            }
            const actual = new Int16Array(expected.length);
            for (let offset = 0; offset < actual.length; offset += kRenderQuantumFrames * 2) {
                actual.set(music.render(kRenderQuantumFrames), offset);
            }
            const firstDifference = actual.findIndex((sample, i) => sample !== expected[i]);
            assert.equal(firstDifference, -1,
                `volume ${volume}: first differing sample at index ${firstDifference}`);

            let squares = 0;
            for (const sample of actual) {
                squares += (sample / 32768) ** 2;
            }
            assert.ok(Math.sqrt(squares / actual.length) > 0.01, "the music is not silence");
        }
    });
});

test("setVolume takes whole percentages up to the core's most", () => {
    const core = instantiateCore(module);
    const music = core.createMusic(core.outputRateHz);
    assert.equal(core.maxVolume, 200);
    for (const refused of [-1, core.maxVolume + 1, 50.5, NaN, "50"]) {
        assert.throws(() => music.setVolume(refused), RangeError, `${refused}`);
    }
    music.setVolume(0);
    music.setVolume(core.maxVolume);
});

test("render refuses more frames than its block holds", () => {
    const core = instantiateCore(module);
    const music = core.createMusic(core.outputRateHz);
    assert.throws(() => music.render(music.maxFrames + 1), RangeError);
    assert.equal(music.render(0).length, 0);
});

// Board files read by the module as the page reads them, against the capture tool reading the same
// files: the shipped board with its module, the second board with its score, a board without a
// tune (the built-in one plays), and a fault of every kind the parser finds, with the message
// the native programs print.

// The page's way: the tune name from the module, then the tune's bytes or the HTTP status that
// came instead; files by name in `files`.
function readAsThePage(core, boardText, files) {
    const opened = core.openBoard(Buffer.from(boardText));
    const tuneName = opened.tuneName();
    if (tuneName !== null) {
        if (files.has(tuneName)) {
            opened.tuneFetched(files.get(tuneName));
        } else {
            opened.tuneUnfetched(404);
        }
    }
    return opened.read();
}

// The capture tool with the board written out as DIR/board.toml beside its files: what it
// prints, or its one line less "tav0lin-capture: DIR/", which is then the page's "board.toml...".
async function nativeWithBoard(dir, boardText, files, args) {
    const boardDir = await mkdtemp(join(dir, "board-"));
    await writeFile(join(boardDir, "board.toml"), boardText);
    for (const [name, bytes] of files) {
        await mkdir(dirname(join(boardDir, name)), { recursive: true });
        await writeFile(join(boardDir, name), bytes);
    }
    try {
        // UTF-8: the messages quote what the board file holds; the farewell is ASCII.
        const { stdout } = await run(capture, ["--board", join(boardDir, "board.toml"), ...args]);
        return { stdout };
    } catch (failure) {
        assert.equal(failure.code, 1, failure.stderr);
        const prefix = `tav0lin-capture: ${boardDir}/`;
        assert.ok(failure.stderr.startsWith(prefix), failure.stderr);
        return { error: failure.stderr.slice(prefix.length).replace(/\n$/, "") };
    }
}

const kBaseBoard = [
    'name = "tav0lin"', 'phone = "555-010274"', 'sysop = "dorvo"', 'artist = "pulko"',
    'network = "raVelund"', 'node = "7:555/13"', 'offers = ["music/scene stuff", "in tons"]',
    'offers_farewell = "music and scene stuff in tons!"', 'musician = "dorvo of vorka"',
    'web = "www.tav0lin.example"',
].join("\n") + "\n";
const withLine = (key, line) =>
    kBaseBoard.replace(new RegExp(`^${key} = .*\n`, "m"), line === "" ? "" : `${line}\n`);

test("good boards: the farewell, frames and music of the capture tool with --board", async () => {
    const secondText = await readFile(join(secondBoardDir, "board.toml"), "utf8");
    const score = await readFile(join(secondBoardDir, "second.score"));
    const shipped = await readFile(shippedBoardFile, "utf8");
    const cases = [
        { name: "the shipped board: the built-in tune", text: shipped, files: new Map() },
        { name: "the shipped board with the module as its tune",
            text: shipped.replace('# tune = "mytune.rad"', 'tune = "tune.rad"'),
            files: new Map([["tune.rad", await readFile(join(sourceDir, "data", "tune.rad"))]]) },
        { name: "the second board and its score", text: secondText,
            files: new Map([["second.score", score]]) },
        { name: "no tune key: the built-in tune", text: withLine("name", 'name = "ab"'),
            files: new Map() },
        { name: "a tune in a folder", text: `${kBaseBoard}tune = "music/n.score"\n`,
            files: new Map([["music/n.score", score]]) },
    ];
    const core = instantiateCore(module);
    const builtin = core.builtinBoard();
    await withScratch(async (dir) => {
        for (const { name, text, files } of cases) {
            const board = readAsThePage(core, text, files);
            const native = await nativeWithBoard(dir, text, files, ["--farewell"]);
            assert.equal(board.farewell(), native.stdout, name);
            assert.ok(native.stdout.includes(`\r\n\n${board.webAddress()} -- Visit us!\r\n`),
                `${name}: "${board.webAddress()}" is not the farewell's web address`);

            // The frames of the first caption and the last, where the board's texts show.
            const frames = await nativeWithBoard(dir, text, files, ["--seed", "4660", "--first",
                "97", "--last", "695", "--out", join(dir, "frames"), "--raw"]);
            assert.equal(frames.error, undefined, name);
            const picture = board.createPicture(4660);
            for (let frame = 1; frame <= 695; ++frame) {
                const indices = picture.frame();
                if (frame === 97 || frame === 695) {
                    const file = join(dir, "frames", `frame-${String(frame).padStart(6, "0")}.raw`);
                    assert.ok(Buffer.from(indices).equals(await readFile(file)),
                        `${name}: frame ${frame} differs from tav0lin-capture --raw --board`);
                }
            }
            picture.destroy();

            // Two seconds of the music, as the worklet is given the board's tune.
            const wavFile = join(dir, "tune.wav");
            await nativeWithBoard(dir, text, files, ["--wav", wavFile, "--seconds", "2"]);
            const wav = await readFile(wavFile);
            const music = core.createMusic(core.outputRateHz);
            assert.ok(music.start(board.tune()), `${name}: the player takes the board's tune`);
            const expected = new Int16Array(wav.buffer.slice(wav.byteOffset + kWavHeaderBytes,
                wav.byteOffset + wav.byteLength));
            const actual = new Int16Array(expected.length);
            for (let offset = 0; offset < actual.length; offset += kRenderQuantumFrames * 2) {
                actual.set(music.render(kRenderQuantumFrames), offset);
            }
            assert.ok(Buffer.from(actual.buffer).equals(Buffer.from(expected.buffer)),
                `${name}: the music differs from tav0lin-capture --wav --board`);
            music.destroy();
            assert.equal(Buffer.from(board.tune()).equals(Buffer.from(builtin.tune())),
                files.size === 0 || name.startsWith("the shipped"), `${name}: which tune`);
            board.destroy();
        }
    });
});

test("bad boards: the module's one line is the capture tool's", async () => {
    const module40 = (await readFile(join(sourceDir, "data", "tune.rad"))).subarray(0, 40);
    const long = "x".repeat(80);
    // One a kind: the font, a panel's width, the farewell's width, an empty text, the farewell's
    // characters, keys unknown and missing, types, tunes of every fault, and no TOML at all.
    const cases = [
        { text: withLine("sysop", 'sysop = "Dørvo"'),
            message: 'board.toml:3: sysop: "ø" is not in the intro\'s font; use a-z, 0-9, space ' +
                "and : - / ( )" },
        { text: withLine("name", 'name = "abcdefghijklmn"') },
        { text: withLine("node", 'node = "21:25000/10001"') },
        { text: withLine("offers_farewell", `offers_farewell = "${long}"`) },
        { text: withLine("web", 'web = "   "') },
        { text: withLine("web", 'web = "pay.example/$5"') },
        { text: withLine("musician", 'musician = "dorvo\\u001b[2J"') },
        { text: `${kBaseBoard}sysopp = "dorvo"\n` },
        { text: withLine("offers", "") },
        { text: withLine("offers", 'offers = ["a", 2]') },
        { text: `${kBaseBoard}tune = true\n` },
        { text: `${kBaseBoard}tune = ""\n` },
        { text: `${kBaseBoard}tune = "cut.rad"\n`, files: new Map([["cut.rad", module40]]) },
        { text: `${kBaseBoard}tune = "notes.txt"\n`,
            files: new Map([["notes.txt", Buffer.from("hello world\n")]]) },
        { text: withLine("artist", 'artist = "pulko') },
        { text: `${kBaseBoard}sysop = "again"\n` },
    ];
    const core = instantiateCore(module);
    await withScratch(async (dir) => {
        for (const { text, files = new Map(), message } of cases) {
            const native = await nativeWithBoard(dir, text, files, ["--farewell"]);
            assert.ok(native.error, `the capture tool took ${text}`);
            if (message) {
                assert.equal(native.error, message);
            }
            assert.throws(() => readAsThePage(core, text, files),
                (error) => error instanceof BoardError && error.message === native.error,
                native.error);
        }
    });
});

// What only the page meets: a tune the server does not give, files over the limits.
test("the page's own faults: the tune not fetched, a board or tune too large", () => {
    const core = instantiateCore(module);
    const withTune = `${kBaseBoard}tune = "t.rad"\n`;
    const cases = [
        { name: "HTTP 404", text: withTune, tune: 404,
            message: "board.toml:11: tune: t.rad: cannot fetch t.rad (HTTP 404)" },
        { name: "no answer", text: withTune, tune: 0,
            message: "board.toml:11: tune: t.rad: cannot fetch t.rad: no answer from the server" },
        { name: "a tune over 1 MiB", text: withTune, tune: new Uint8Array(1024 * 1024 + 1),
            message: "board.toml:11: tune: t.rad: t.rad is larger than 1 MiB, too large for a " +
                "RAD 1.0 module or tune score" },
        { name: "a board over 16 KiB", text: kBaseBoard + "#".repeat(16 * 1024), tune: null,
            message: "board.toml is larger than 16 KiB, too large for a board file" },
    ];
    for (const { name, text, tune, message } of cases) {
        const opened = core.openBoard(Buffer.from(text));
        assert.equal(opened.tuneName(), tune === null ? null : "t.rad", name);
        if (typeof tune === "number") {
            opened.tuneUnfetched(tune);
        } else if (tune !== null) {
            opened.tuneFetched(tune);
        }
        assert.throws(() => opened.read(), { name: "Error", message }, name);
    }
    // The tune's name is asked for only of a board good but for its tune, so a fault before it
    // is told without a fetch.
    assert.equal(core.openBoard(Buffer.from(`${withLine("sysop", "sysop = 3")}tune = "t.rad"\n`))
        .tuneName(), null);
    // At the limit, a board is read.
    const largest = kBaseBoard + "#".repeat(16 * 1024 - kBaseBoard.length);
    assert.equal(readAsThePage(core, largest, new Map()).webAddress(), "www.tav0lin.example");
});

// The intro as the page runs it: advance(now) with requestAnimationFrame's milliseconds, keys as
// the page passes them on.
const kSeed = 4660;
const kFramePeriodMs = 1000 / 35;
const kNoModifiers = { shift: false, ctrl: false, alt: false, capsLock: false, numLock: false };

function startedIntro(board) {
    const intro = board.createIntro(kSeed);
    intro.start();
    return intro;
}

function type(intro, events) {
    for (const [code, pressed] of events) {
        intro.key(setOneKey(code), pressed, kNoModifiers);
    }
}

test("the page's intro is paced by the core: 35 frames a second at 60 Hz, in time after a stall", () => {
    const core = instantiateCore(module);
    const board = core.builtinBoard();
    const intro = startedIntro(board);
    assert.equal(intro.musicOn(), true, "start-up starts the music");
    assert.equal(intro.newPicture(), false, "nothing shown before the first frame");

    let pictures = 0;
    for (let refresh = 0; refresh < 60; ++refresh) {
        assert.equal(intro.advance((refresh * 1000) / 60), true);
        if (intro.newPicture()) {
            ++pictures;
        }
        if (refresh === 0) {
            // The canvas gets the intro's first frame through the palette.
            const picture = board.createPicture(kSeed);
            picture.frame();
            assert.ok(Buffer.from(intro.pixels()).equals(Buffer.from(picture.pixels())),
                "the first picture is frame 1 of the seed");
            picture.destroy();
        }
    }
    assert.equal(intro.framesMade(), 35);
    assert.equal(pictures, 35, "every frame made on time is shown");

    // Ten seconds late: the frames missed are gone through unseen, and the one shown is the
    // frame due now, on the same grid, as the capture tool makes it.
    const late = 10_000;
    assert.equal(intro.advance(late), true);
    assert.equal(intro.framesMade(), 351);
    assert.equal(intro.newPicture(), true);
    assert.equal(intro.newPicture(), false, "one picture for the frames missed");
    const reference = board.createPicture(kSeed);
    for (let frame = 1; frame <= 351; ++frame) {
        reference.frame();
    }
    assert.ok(Buffer.from(intro.pixels()).equals(Buffer.from(reference.pixels())),
        "the picture after the stall is frame 351 of the seed");
    reference.destroy();
    assert.equal(intro.advance(late + kFramePeriodMs / 2), true);
    assert.equal(intro.framesMade(), 351, "no frame before the next one is due");
    assert.equal(intro.advance(late + kFramePeriodMs + 0.01), true);
    assert.equal(intro.framesMade(), 352);
    assert.equal(intro.musicStopped(), false);
    intro.destroy();
});

test("the page's keys end the intro by the core's Esc rule", async (t) => {
    const core = instantiateCore(module);
    const board = core.builtinBoard();
    const cases = [
        { name: "an Esc press still the latest key at the frame", keys: [["Escape", true]], ends: true },
        { name: "an Esc tap within a frame", keys: [["Escape", true], ["Escape", false]], ends: false },
        { name: "another key after the Esc", keys: [["Escape", true], ["KeyA", true]], ends: false },
        { name: "an Esc after another key", keys: [["KeyA", true], ["Escape", true]], ends: true },
        { name: "an Esc release alone", keys: [["Escape", false]], ends: false },
    ];
    for (const { name, keys, ends } of cases) {
        await t.test(name, () => {
            const intro = startedIntro(board);
            assert.equal(intro.advance(0), true);
            assert.equal(intro.newPicture(), true);
            type(intro, keys);
            assert.equal(intro.advance(kFramePeriodMs / 2), true, "no frame, so no end, yet");
            assert.equal(intro.advance(kFramePeriodMs + 0.01), !ends);
            assert.equal(intro.framesMade(), 2);
            assert.equal(intro.newPicture(), true, "the frame that ended it is on screen");
            assert.equal(intro.advance(2 * kFramePeriodMs + 0.01), !ends);
            assert.equal(intro.framesMade(), ends ? 2 : 3, "no frames after the end");
            intro.destroy();
        });
    }
});

test("the page's intro shuts down in order and keeps the farewell", () => {
    const core = instantiateCore(module);
    const board = core.builtinBoard();
    const intro = startedIntro(board);
    intro.advance(0);
    type(intro, [["Escape", true]]);
    assert.equal(intro.advance(kFramePeriodMs), false);
    assert.equal(intro.printed(), "", "nothing printed before the shutdown");
    assert.equal(intro.textMode(), false);
    intro.finish();
    assert.equal(intro.musicStopped(), true);
    assert.equal(intro.textMode(), true);
    assert.equal(intro.printed(), board.farewell());
    intro.finish();
    assert.equal(intro.printed(), board.farewell(), "a second finish prints nothing more");
    intro.destroy();
});

test("KeyboardEvent codes give the set-1 keys at their places", () => {
    const cases = [
        ["Escape", 0x01, false], ["Digit0", 0x0b, false], ["Enter", 0x1c, false],
        ["KeyA", 0x1e, false], ["Backquote", 0x29, false], ["Slash", 0x35, false],
        ["Space", 0x39, false], ["F10", 0x44, false], ["NumpadDecimal", 0x53, false],
        ["IntlBackslash", 0x56, false], ["F12", 0x58, false],
        ["NumpadEnter", 0x1c, true], ["NumpadDivide", 0x35, true], ["AltRight", 0x38, true],
        ["ArrowUp", 0x48, true], ["Delete", 0x53, true], ["ContextMenu", 0x5d, true],
    ];
    for (const [code, scanCode, extended] of cases) {
        assert.deepEqual(setOneKey(code), { code: scanCode, extended }, code);
    }
    for (const code of ["Fn", "Lang1", "", "-"]) {
        assert.equal(setOneKey(code), null, `"${code}"`);
    }
});
