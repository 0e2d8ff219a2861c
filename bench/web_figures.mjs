// The web page's figures beside the native ones, in one run on one machine: the whole frame in
// Chromium against the native makeFrame and palette conversion, audio rendering against real
// time, the first picture after the load event, underruns while music plays, and the sizes.
//
//   node bench/web_figures.mjs BUILD_WEB_DIR NATIVE_BENCH
// (BUILD_WEB_DIR is build/web after scripts/web.sh; NATIVE_BENCH is build/release/bin/tav0lin_bench)
import { execFile } from "node:child_process";
import { readdir, readFile, stat } from "node:fs/promises";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { gzipSync } from "node:zlib";

import { serveFolder } from "../tests/web/static_server.mjs";

const [webDir, nativeBench] = process.argv.slice(2).map((arg) => resolve(arg));
if (!webDir || !nativeBench) {
    console.error("usage: node bench/web_figures.mjs BUILD_WEB_DIR NATIVE_BENCH");
    process.exit(2);
}
const site = join(webDir, "site");
const { chromium } = createRequire(join(webDir, "npm", "package.json"))("playwright-core");
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// One run of the native benchmarks: makeFrame and the palette conversion in µs, audio rendering
// as a multiple of real time.
async function nativeRound() {
    const { stdout } = await promisify(execFile)(nativeBench, [
        "--benchmark_filter=^(BM_WholeFrame|BM_ConvertToTrueColour|BM_MusicCallback)$",
        "--benchmark_min_time=0.1",
        "--benchmark_repetitions=5",
        "--benchmark_format=json",
    ], { maxBuffer: 1 << 24 });
    const rows = JSON.parse(stdout).benchmarks.filter((r) => r.run_type === "iteration");
    // The fastest of the repetitions: the least disturbed by the machine's other work.
    const time = (name) => Math.min(...rows.filter((r) => r.run_name === name).map((row) =>
        row.real_time * { ns: 1e-3, us: 1, ms: 1e3 }[row.time_unit]));
    // The callback renders 1,024 frames of 48 kHz audio.
    return {
        makeFrameUs: time("BM_WholeFrame"),
        frameUs: time("BM_WholeFrame") + time("BM_ConvertToTrueColour"),
        audioSpeed: (1024 / 48000) * 1e6 / time("BM_MusicCallback"),
    };
}

async function siteSizes() {
    const files = [];
    const walk = async (dir) => {
        for (const entry of await readdir(dir, { withFileTypes: true })) {
            const path = join(dir, entry.name);
            if (entry.isDirectory()) {
                await walk(path);
            } else {
                files.push(path);
            }
        }
    };
    await walk(site);
    let raw = 0;
    let compressed = 0;
    for (const file of files) {
        const bytes = await readFile(file);
        raw += bytes.length;
        compressed += gzipSync(bytes, { level: 9 }).length;
    }
    const wasm = await readFile(join(site, "tav0lin.wasm"));
    return { wasm: (await stat(join(site, "tav0lin.wasm"))).size,
        wasmCompressed: gzipSync(wasm, { level: 9 }).length, raw, compressed, files: files.length };
}

async function pageFigures(browser, url) {
    const page = await browser.newPage();
    const loads = [];
    for (let run = 0; run < 5; ++run) {
        await page.goto(`${url}?seed=${run}&run=${run}`);
        await page.waitForFunction(() => performance.getEntriesByName("tav0lin-first-picture").length);
        loads.push(await page.evaluate(() => {
            const [navigation] = performance.getEntriesByType("navigation");
            const [first] = performance.getEntriesByName("tav0lin-first-picture");
            return first.startTime - navigation.loadEventStart;
        }));
    }
    await page.evaluate(async () => {
        const { instantiateCore } = await import("./tav0lin-core.js");
        const module = await WebAssembly.compile(await (await fetch("tav0lin.wasm")).arrayBuffer());
        const core = instantiateCore(module);
        const board = core.builtinBoard();
        const picture = board.createPicture(0);
        const music = core.createMusic(core.outputRateHz);
        music.start(board.tune());
        window.figures = {
            // The fastest of five batches, as for the native figures.
            frameUs(withPixels) {
                const batches = [];
                for (let batch = 0; batch < 5; ++batch) {
                    const start = performance.now();
                    for (let i = 0; i < 400; ++i) {
                        picture.frame();
                        if (withPixels) {
                            picture.pixels();
                        }
                    }
                    batches.push(((performance.now() - start) * 1000) / 400);
                }
                return Math.min(...batches);
            },
            audioSpeed() {
                const batches = [];
                for (let batch = 0; batch < 5; ++batch) {
                    const start = performance.now();
                    for (let frames = 0; frames < core.outputRateHz * 2; frames += 128) {
                        music.render(128);
                    }
                    batches.push(2000 / (performance.now() - start));
                }
                return Math.max(...batches);
            },
        };
    });
    // Native and page in turn, so both see the same load on a shared machine.
    const rounds = [];
    for (let round = 0; round < 9; ++round) {
        const native = await nativeRound();
        const makeFrameUs = await page.evaluate(() => window.figures.frameUs(false));
        const frameUs = await page.evaluate(() => window.figures.frameUs(true));
        const audioSpeed = await page.evaluate(() => window.figures.audioSpeed());
        rounds.push({ native, makeFrameUs, frameUs, audioSpeed });
    }
    // Music for five seconds, as the worklet plays it, with the browser's count of underruns
    // (which the page publishes for ?test-hook).
    await page.goto(`${url}?seed=1&test-hook`);
    await page.mouse.click(10, 10);
    await page.waitForTimeout(5000);
    const played = await page.evaluate(() => window.tav0lin.status());
    await page.close();
    return { loads, rounds, played };
}

const sizes = await siteSizes();
const server = await serveFolder(site);
const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--no-first-run"],
});
try {
    const page = await pageFigures(browser, server.url);
    const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
    const medianOf = (f) => median(page.rounds.map(f));
    const compare = (what, pageUs, nativeUs) => {
        const ratios = page.rounds.map((r) => pageUs(r) / nativeUs(r));
        console.log(`${what}, best of each round, medians of ${page.rounds.length} alternating ` +
            `rounds: page ${medianOf(pageUs).toFixed(1)} µs, native ${medianOf(nativeUs).toFixed(1)} ` +
            `µs; page ÷ native ${median(ratios).toFixed(2)} ` +
            `(rounds ${Math.min(...ratios).toFixed(2)} to ${Math.max(...ratios).toFixed(2)})`);
    };
    compare("makeFrame", (r) => r.makeFrameUs, (r) => r.native.makeFrameUs);
    compare("makeFrame and the palette conversion", (r) => r.frameUs, (r) => r.native.frameUs);
    const audioRatios = page.rounds.map((r) => r.audioSpeed / r.native.audioSpeed);
    console.log(`audio rendering: page ${medianOf((r) => r.audioSpeed).toFixed(0)}× real time, ` +
        `native ${medianOf((r) => r.native.audioSpeed).toFixed(0)}×; page ÷ native ` +
        `${median(audioRatios).toFixed(2)}`);
    console.log(`first picture after the load event: median ${median(page.loads).toFixed(1)} ms ` +
        `(runs: ${page.loads.map((ms) => ms.toFixed(1)).join(", ")})`);
    console.log(`5 s of music in the worklet: ${page.played.audioFrames} frames played, ` +
        `RMS ${page.played.audioRms.toFixed(3)}, underruns ${page.played.audioUnderruns}`);
    console.log(`tav0lin.wasm ${kb(sizes.wasm)} (${kb(sizes.wasmCompressed)} gzip); site ` +
        `${sizes.files} files, ${kb(sizes.raw)} (${kb(sizes.compressed)} gzip, file by file)`);
} finally {
    await browser.close();
    await server.close();
}
