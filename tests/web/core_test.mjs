// The WebAssembly module against the native capture tool: the same frames for a table of seeds
// and frames, the same palette and farewell bytes, and the same music sample for sample, all
// through the loader the page itself uses.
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

const { instantiateCore, kFrameBytes } = await import(join(site, "tav0lin-core.js"));
const module = await WebAssembly.compile(await readFile(join(site, "tav0lin.wasm")));

const kSampleRateHz = 48000;
const kWavHeaderBytes = 44;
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
                    assert.equal(indices.length, kFrameBytes);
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
    const first = (seed) => {
        const picture = core.createPicture(seed);
        const indices = picture.frame().slice();
        picture.destroy();
        return indices;
    };
    assert.notDeepEqual(first(0), first(1));
    for (const seed of [-1, 65536, 1.5, NaN]) {
        assert.throws(() => core.createPicture(seed), RangeError, `seed ${seed}`);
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
    });
});

test("10 s of music equal tav0lin-capture --wav sample for sample", async () => {
    await withScratch(async (dir) => {
        const wavFile = join(dir, "tune.wav");
        await run(capture, ["--wav", wavFile, "--seconds", "10"]);
        const wav = await readFile(wavFile);
        const expected = new Int16Array(wav.buffer.slice(wav.byteOffset + kWavHeaderBytes,
            wav.byteOffset + wav.byteLength));
        assert.equal(expected.length, 10 * kSampleRateHz * 2);

        const music = instantiateCore(module).createMusic(kSampleRateHz);
        assert.ok(music.start(), "the player accepts the stored tune");
        const actual = new Int16Array(expected.length);
        for (let offset = 0; offset < actual.length; offset += kRenderQuantumFrames * 2) {
            actual.set(music.render(kRenderQuantumFrames), offset);
        }
        const firstDifference = actual.findIndex((sample, i) => sample !== expected[i]);
        assert.equal(firstDifference, -1, `first differing sample at index ${firstDifference}`);

        let squares = 0;
        for (const sample of actual) {
            squares += (sample / 32768) ** 2;
        }
        assert.ok(Math.sqrt(squares / actual.length) > 0.01, "the music is not silence");
    });
});

test("render refuses more frames than its block holds", () => {
    const music = instantiateCore(module).createMusic(kSampleRateHz);
    assert.throws(() => music.render(music.maxFrames + 1), RangeError);
    assert.equal(music.render(0).length, 0);
});
