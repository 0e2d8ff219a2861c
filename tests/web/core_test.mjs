// The WebAssembly module against the native capture tool: the same frames for a table of seeds
// and frames, the same palette and farewell bytes, and the same music sample for sample, all
// through the loader the page itself uses; and the intro the page runs, driven at explicit times
// and keys as the page's script drives it, keeping the core's pacing, Esc rule and shutdown.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

const run = promisify(execFile);
const webDir = process.env.TAV0LIN_WEB_DIR;
const capture = process.env.TAV0LIN_CAPTURE;
const scratchRoot = process.env.TAV0LIN_WEB_OUTPUT;
assert.ok(webDir && capture && scratchRoot, "TAV0LIN_WEB_DIR, TAV0LIN_CAPTURE, TAV0LIN_WEB_OUTPUT");
const site = join(webDir, "site");

const { instantiateCore } = await import(join(site, "tav0lin-core.js"));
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
        for (const seed of kSeeds) {
            const expected = await Promise.all(kFrames.map((frame) => nativeFrame(dir, seed, frame)));
            const picture = core.createPicture(seed);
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
    assert.equal(core.maxSeed, 65535);
    const first = (seed) => {
        const picture = core.createPicture(seed);
        const indices = picture.frame().slice();
        picture.destroy();
        return indices;
    };
    assert.notDeepEqual(first(0), first(1));
    for (const seed of [-1, 65536, 1.5, NaN]) {
        assert.throws(() => core.createPicture(seed), RangeError, `seed ${seed}`);
        assert.throws(() => core.createIntro(seed), RangeError, `intro seed ${seed}`);
    }
});

test("palette and farewell are the stored bytes", async () => {
    await withScratch(async (dir) => {
        const core = instantiateCore(module);
        const paletteFile = join(dir, "palette.bin");
        await run(capture, ["--palette", paletteFile]);
        assert.deepEqual(Buffer.from(core.palette()), await readFile(paletteFile));
        const { stdout } = await run(capture, ["--farewell"], { encoding: "latin1" });
        assert.equal(core.farewell(), stdout);
        // The address the page links is the one the farewell prints, on its own line.
        assert.ok(stdout.includes(`\r\n\n${core.webAddress()} -- Visit us!\r\n`),
            `"${core.webAddress()}" is not the farewell's web address`);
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
            // The rate the page opens its audio at is the one the capture tool writes.
            assert.equal(wav.readUInt32LE(kWavSampleRateOffset), core.outputRateHz);
            const expected = new Int16Array(wav.buffer.slice(wav.byteOffset + kWavHeaderBytes,
                wav.byteOffset + wav.byteLength));
            assert.equal(expected.length, 10 * core.outputRateHz * 2);

            const music = core.createMusic(core.outputRateHz);
            assert.ok(music.start(), "the player accepts the stored tune");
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

// The intro as the page runs it: advance(now) with requestAnimationFrame's milliseconds, keys as
// the page passes them on.
const kSeed = 4660;
const kFramePeriodMs = 1000 / 35;
const kNoModifiers = { shift: false, ctrl: false, alt: false, capsLock: false, numLock: false };

function startedIntro(core) {
    const intro = core.createIntro(kSeed);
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
    const intro = startedIntro(core);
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
            const picture = core.createPicture(kSeed);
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
    const reference = core.createPicture(kSeed);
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
    const cases = [
        { name: "an Esc press still the latest key at the frame", keys: [["Escape", true]], ends: true },
        { name: "an Esc tap within a frame", keys: [["Escape", true], ["Escape", false]], ends: false },
        { name: "another key after the Esc", keys: [["Escape", true], ["KeyA", true]], ends: false },
        { name: "an Esc after another key", keys: [["KeyA", true], ["Escape", true]], ends: true },
        { name: "an Esc release alone", keys: [["Escape", false]], ends: false },
    ];
    for (const { name, keys, ends } of cases) {
        await t.test(name, () => {
            const intro = startedIntro(core);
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
    const intro = startedIntro(core);
    intro.advance(0);
    type(intro, [["Escape", true]]);
    assert.equal(intro.advance(kFramePeriodMs), false);
    assert.equal(intro.printed(), "", "nothing printed before the shutdown");
    assert.equal(intro.textMode(), false);
    intro.finish();
    assert.equal(intro.musicStopped(), true);
    assert.equal(intro.textMode(), true);
    assert.equal(intro.printed(), core.farewell());
    intro.finish();
    assert.equal(intro.printed(), core.farewell(), "a second finish prints nothing more");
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
