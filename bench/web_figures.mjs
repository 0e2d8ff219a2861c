// The web page's figures beside the native ones, in one run on one machine: the whole frame in
// Chromium against the native makeFrame and palette conversion, audio rendering against real
// time, the first picture after the load event, underruns while music plays, the sizes (the
// whole site and what a browser fetches to show the page and play its music), and what the
// running page costs in processor time beside the running native program.
//
//   node bench/web_figures.mjs BUILD_WEB_DIR NATIVE_BENCH
// (BUILD_WEB_DIR is build/web after scripts/web.sh; NATIVE_BENCH is build/release/bin/tav0lin_bench)
// Under an X server (DISPLAY set, as `xvfb-run -s "-screen 0 1920x1200x24"` gives) it also runs
// the page in a headed Chromium and the native intro, tav0lin beside NATIVE_BENCH, with SDL's disk
// audio driver paced as a sound card, and gives the X server's own share.
import { execFile, spawn } from "node:child_process";
import { readdir, readFile, stat } from "node:fs/promises";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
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

// Processor time of a process and all its descendants so far, in seconds (utime + stime).
const clockTicksPerSecond = 100;
async function treeSeconds(root) {
    const parents = new Map();
    const seconds = new Map();
    for (const entry of await readdir("/proc")) {
        if (!/^\d+$/.test(entry)) {
            continue;
        }
        try {
            const text = await readFile(`/proc/${entry}/stat`, "utf8");
            // The command name, in parentheses, may hold spaces: the fields follow its last ")".
            const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
            parents.set(Number(entry), Number(fields[1]));
            seconds.set(Number(entry), (Number(fields[11]) + Number(fields[12])) / clockTicksPerSecond);
        } catch {
            // Gone since the listing.
        }
    }
    let total = 0;
    for (const [pid, time] of seconds) {
        for (let at = pid; at > 1; at = parents.get(at) ?? 0) {
            if (at === root) {
                total += time;
                break;
            }
        }
    }
    return total;
}

// The share of one core `pids` (each with its descendants) take over `seconds`, after `settle`.
async function shareOfACore(pids, settle = 2, seconds = 10) {
    await new Promise((done) => setTimeout(done, settle * 1000));
    const before = await Promise.all(pids.map(treeSeconds));
    const started = performance.now();
    await new Promise((done) => setTimeout(done, seconds * 1000));
    const after = await Promise.all(pids.map(treeSeconds));
    const wall = (performance.now() - started) / 1000;
    return pids.map((_, i) => (100 * (after[i] - before[i])) / wall);
}

// The browsers this script started: its own children that are Chromium.
async function chromiumChildren() {
    const found = [];
    for (const entry of await readdir("/proc")) {
        if (!/^\d+$/.test(entry)) {
            continue;
        }
        try {
            const text = await readFile(`/proc/${entry}/stat`, "utf8");
            const name = text.slice(text.indexOf("(") + 1, text.lastIndexOf(")"));
            const parent = Number(text.slice(text.lastIndexOf(")") + 2).split(" ")[1]);
            if (parent === process.pid && name.startsWith("chrom")) {
                found.push(Number(entry));
            }
        } catch {
            // Gone since the listing.
        }
    }
    return found;
}

// Launches Chromium and tells which process is its browser.
async function launch(headless) {
    const before = new Set(await chromiumChildren());
    const browser = await chromium.launch({ ...launchOptions, headless });
    const [pid] = (await chromiumChildren()).filter((child) => !before.has(child));
    return { browser, pid };
}

// The X server's process for DISPLAY, if it is one this script can see.
async function xServerPid() {
    const display = (process.env.DISPLAY ?? "").replace(/^[^:]*/, "").replace(/\.\d+$/, "");
    for (const entry of await readdir("/proc")) {
        if (!/^\d+$/.test(entry)) {
            continue;
        }
        try {
            const words = (await readFile(`/proc/${entry}/cmdline`, "utf8")).split("\0");
            if (/(^|\/)X(vfb|org)?$/.test(words[0]) && words.includes(display)) {
                return Number(entry);
            }
        } catch {
            // Gone since the listing.
        }
    }
    return undefined;
}

// The page as a visitor runs it: loaded, clicked (the music starts), then 10 s counted; the
// browser's processes (and the X server's) over that time. Also what the browser fetched.
async function pageRunningCost({ browser, pid }, url, xServer) {
    const page = await browser.newPage();
    const fetched = new Map();
    page.on("response", async (response) => {
        try {
            fetched.set(response.url(), await response.body());
        } catch {
            // A redirect or an aborted fetch has no body.
        }
    });
    await page.goto(`${url}?seed=0`);
    await page.mouse.click(10, 10);
    const pids = [pid, ...(xServer ? [xServer] : [])];
    const [share, xShare] = await shareOfACore(pids);
    await page.close();
    let raw = 0;
    let compressed = 0;
    for (const bytes of fetched.values()) {
        raw += bytes.length;
        compressed += gzipSync(bytes, { level: 9 }).length;
    }
    return { share, xShare, fetched: { files: fetched.size, raw, compressed } };
}

// The native intro in its window with music, as long and as counted as the page.
async function nativeRunningCost(xServer) {
    const intro = spawn(join(dirname(nativeBench), "tav0lin"), ["--seed", "0"], {
        env: { ...process.env, SDL_AUDIODRIVER: "disk", SDL_DISKAUDIOFILE: "/dev/null" },
        stdio: "ignore",
    });
    try {
        const [share, xShare] = await shareOfACore([intro.pid, ...(xServer ? [xServer] : [])]);
        return { share, xShare };
    } finally {
        intro.kill("SIGTERM");
        await new Promise((done) => intro.once("exit", done));
    }
}

const launchOptions = {
    executablePath: "/usr/bin/chromium",
    args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--no-first-run", "--autoplay-policy=no-user-gesture-required"],
};

const sizes = await siteSizes();
const server = await serveFolder(site);
const launched = await launch(true);
const { browser } = launched;
try {
    const page = await pageFigures(browser, server.url);
    const xServer = process.env.DISPLAY ? await xServerPid() : undefined;
    const headless = await pageRunningCost(launched, server.url, undefined);
    let headed;
    let native;
    if (process.env.DISPLAY) {
        const visible = await launch(false);
        try {
            headed = await pageRunningCost(visible, server.url, xServer);
        } finally {
            await visible.browser.close();
        }
        native = await nativeRunningCost(xServer);
    }
    // KB of 1,000 bytes, as the aims are given.
    const kb = (bytes) => `${(bytes / 1000).toFixed(1)} KB`;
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
    const { fetched } = headless;
    console.log(`fetched by the browser to show the page and play its music: ${fetched.files} ` +
        `files, ${kb(fetched.raw)} (${kb(fetched.compressed)} gzip, file by file)`);
    const share = (cost) => `${cost.share.toFixed(1)} % of a core` +
        (cost.xShare === undefined ? "" : ` + the X server ${cost.xShare.toFixed(1)} %`);
    console.log(`running page, headless Chromium, 10 s after 2 s: ${share(headless)}`);
    if (headed) {
        console.log(`running page, headed Chromium: ${share(headed)}`);
        console.log(`running native intro, its window and music: ${share(native)}; page ÷ native ` +
            `${(headless.share / native.share).toFixed(1)} headless, ` +
            `${(headed.share / native.share).toFixed(1)} headed`);
    }
} finally {
    await browser.close();
    await server.close();
}
