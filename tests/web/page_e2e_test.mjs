// The page end to end in Debian's Chromium, headless, driven by playwright-core: the picture
// starts at once and keeps 35 frames a second, its frames are the capture tool's, a click starts
// the music and shows a volume control that sets its level, a tap of Esc within a frame does not
// end it and a held Esc does, with the farewell; on a phone-sized touch screen a short tap starts
// the music and a long press ends it, and the farewell wraps to the screen with the board's web
// address as a link. With a board file served beside it, the page shows that board: its
// frames, farewell and music; a bad one, or a tune not there, gets the native programs' line.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { cp, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import { promisify } from "node:util";

import { serveFolder } from "./static_server.mjs";

const run = promisify(execFile);
const webDir = process.env.TAV0LIN_WEB_DIR;
const capture = process.env.TAV0LIN_CAPTURE;
const output = process.env.TAV0LIN_WEB_OUTPUT;
assert.ok(webDir && capture && output, "TAV0LIN_WEB_DIR, TAV0LIN_CAPTURE, TAV0LIN_WEB_OUTPUT");
const { chromium } = createRequire(join(webDir, "npm", "package.json"))("playwright-core");

const boardsDir = join(dirname(fileURLToPath(import.meta.url)), "..", "data", "boards");
const secondBoardFile = join(boardsDir, "second", "board.toml");

const kSeed = 4660;
const kFramesPerSecond = 35;

let server;
let browser;

before(async () => {
    await mkdir(output, { recursive: true });
    server = await serveFolder(join(webDir, "site"));
    // playwright gives each launch a fresh profile; the network here is closed.
    browser = await chromium.launch({
        executablePath: "/usr/bin/chromium",
        headless: true,
        args: [
            "--disable-gpu",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--no-first-run",
        ],
    });
});

after(async () => {
    await browser?.close();
    await server?.close();
});

// A page with every page error and console error collected, from the test server or any URL;
// options as for a browser context.
async function openPage(query, options = { viewport: { width: 800, height: 500 } }) {
    return openUrl(server.url + query, options);
}

// Every page opened here carries ?test-hook, for which the page publishes window.tav0lin.
async function openUrl(url, options = { viewport: { width: 800, height: 500 } }) {
    const hooked = new URL(url);
    hooked.searchParams.set("test-hook", "");
    return openUrlAsIs(hooked.href, options);
}

async function openUrlAsIs(url, options = { viewport: { width: 800, height: 500 } }) {
    const page = await browser.newPage(options);
    const errors = [];
    page.on("pageerror", (error) => errors.push(`page error: ${error.message}`));
    page.on("console", (message) => {
        if (message.type() === "error") {
            errors.push(`console error: ${message.text()}`);
        }
    });
    await page.goto(url);
    return { page, errors };
}

const status = (page) => page.evaluate(() => window.tav0lin.status());

async function waitFor(page, predicate, what, timeoutMs = 5000) {
    const start = Date.now();
    for (;;) {
        const now = await status(page);
        if (predicate(now)) {
            return now;
        }
        if (Date.now() - start > timeoutMs) {
            assert.fail(`${what}: still ${JSON.stringify(now)} after ${timeoutMs} ms`);
        }
        await new Promise((done) => setTimeout(done, 50));
    }
}

async function nativeFrames(seed, first, last, board = []) {
    const dir = join(output, `native-${seed}-${first}-${last}${board.length ? "-board" : ""}`);
    await rm(dir, { recursive: true, force: true });
    await run(capture, ["--seed", `${seed}`, "--first", `${first}`, "--last", `${last}`, "--out",
        dir, "--raw", ...board]);
    const names = [];
    for (let frame = first; frame <= last; ++frame) {
        names.push(join(dir, `frame-${String(frame).padStart(6, "0")}.raw`));
    }
    return Promise.all(names.map((name) => readFile(name)));
}

test("the picture, its pace and its frames", async () => {
    const { page, errors } = await openPage(`?seed=${kSeed}`);
    // Many colours, not black, within a second of loading.
    await page.waitForFunction(() => window.tav0lin?.status().frame > 0, null, { timeout: 1000 });
    const colours = await page.evaluate(() => {
        const canvas = document.getElementById("screen");
        const { data } = canvas.getContext("2d").getImageData(0, 0, 320, 200);
        const seen = new Set();
        for (let i = 0; i < data.length; i += 4) {
            seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
        }
        return seen.size;
    });
    assert.ok(colours >= 32, `only ${colours} colours on the canvas`);
    assert.equal(await page.isVisible("#touch-hint"), false, "the touch hint with a mouse");

    // Shown 4:3 at the largest size that fits, with crisp pixels.
    const box = await page.evaluate(() => {
        const canvas = document.getElementById("screen");
        const rect = canvas.getBoundingClientRect();
        return { ...rect.toJSON(), rendering: getComputedStyle(canvas).imageRendering };
    });
    assert.equal(box.rendering, "pixelated");
    assert.ok(Math.abs(box.height - 500) < 1 && Math.abs(box.width - 500 * 4 / 3) < 1,
        `canvas shown at ${box.width}x${box.height} in 800x500`);
    assert.ok(Math.abs(box.x + box.width / 2 - 400) < 1, "centred");

    // About 35 frames a second.
    const t0 = await page.evaluate(() => [performance.now(), window.tav0lin.status().frame]);
    await page.waitForTimeout(2000);
    const t1 = await page.evaluate(() => [performance.now(), window.tav0lin.status().frame]);
    const rate = ((t1[1] - t0[1]) * 1000) / (t1[0] - t0[0]);
    assert.ok(Math.abs(rate - kFramesPerSecond) < 3, `${rate.toFixed(1)} frames a second`);

    // The canvas shows the frame the status names, through the stored palette.
    const shown = await page.evaluate(() => {
        const { frame } = window.tav0lin.status();
        const canvas = document.getElementById("screen");
        const { data } = canvas.getContext("2d").getImageData(0, 0, 320, 200);
        return { frame, pixels: Array.from(data) };
    });
    const [frame] = await nativeFrames(kSeed, shown.frame, shown.frame);
    const palette = await page.evaluate(() => Array.from(window.tav0lin.palette()));
    const to8Bit = (component) => Math.floor((component * 255 + 31) / 63);
    for (let i = 0; i < frame.length; ++i) {
        const entry = frame[i] * 3;
        const expected = [0, 1, 2].map((c) => to8Bit(palette[entry + c]));
        const actual = shown.pixels.slice(i * 4, i * 4 + 3);
        assert.deepEqual(actual, expected, `frame ${shown.frame}, pixel ${i}`);
    }

    // The scripting interface: frames and palette as the capture tool writes them.
    const [first, last] = [96, 98];
    const pageFrames = await page.evaluate(
        async ([seed, a, b]) => (await window.tav0lin.frames(seed, a, b)).map((f) => Array.from(f)),
        [kSeed, first, last]);
    const expected = await nativeFrames(kSeed, first, last);
    assert.equal(pageFrames.length, expected.length);
    pageFrames.forEach((f, i) =>
        assert.ok(Buffer.from(f).equals(expected[i]), `frames() differs at frame ${first + i}`));
    const paletteFile = join(output, "palette.bin");
    await run(capture, ["--palette", paletteFile]);
    assert.deepEqual(Buffer.from(palette), await readFile(paletteFile));
    await assert.rejects(page.evaluate(() => window.tav0lin.frames(0, 5, 4)), /first <= last/);
    await assert.rejects(page.evaluate(() => window.tav0lin.frames(70000, 1, 1)), /seed/);

    await page.screenshot({ path: join(output, "page.png") });
    assert.deepEqual(errors, []);
    await page.close();
});

test("sound after a click, its volume, Esc taps and a held Esc, and the farewell", async () => {
    const { page, errors } = await openPage(`?seed=${kSeed}`);
    await page.waitForFunction(() => window.tav0lin?.status().frame > 0);
    assert.equal(await page.isVisible("#sound-note"), true);
    assert.equal(await page.isVisible("#volume"), false, "a volume control before any sound");
    assert.notEqual((await status(page)).audioState, "running");

    await page.mouse.click(400, 250);
    const playing = await waitFor(page,
        (s) => s.audioState === "running" && s.audioFrames >= 48000 && s.audioRms > 0.01,
        "music after a click");
    assert.equal(await page.isVisible("#sound-note"), false);
    assert.ok(!playing.ended);

    // The control reaches the worklet: at 0 the music falls silent, at 100 it is back.
    await waitFor(page, (s) => s.volumeShown, "a volume control once the sound is on");
    await page.fill("#volume", "0");
    await waitFor(page, (s) => s.audioRms < 1e-4, "silence at volume 0");
    await page.fill("#volume", "100");
    const restored = await waitFor(page, (s) => s.audioRms > 0.01, "music again at volume 100");
    assert.ok(!restored.ended);

    // Taps of Esc within one frame: a press and its release in one task, so no frame can end
    // between them. Then other keys, pressed and held: none of them ends the intro.
    for (let tap = 0; tap < 5; ++tap) {
        await page.evaluate(() => {
            dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", code: "Escape" }));
            dispatchEvent(new KeyboardEvent("keyup", { key: "Escape", code: "Escape" }));
        });
        await page.waitForTimeout(40);
    }
    await page.keyboard.down("a");
    await page.waitForTimeout(150);
    await page.keyboard.up("a");
    const afterTaps = await status(page);
    assert.equal(afterTaps.ended, false);
    assert.ok(afterTaps.frame > playing.frame, "the picture goes on after the taps");

    // A held Esc ends it: the music stops and the farewell shows in place of the picture.
    await page.keyboard.down("Escape");
    const ended = await waitFor(page, (s) => s.ended, "end on a held Esc", 1000);
    await page.keyboard.up("Escape");
    assert.equal(await page.isVisible("#screen"), false);
    assert.equal(await page.isVisible("#volume"), false, "a volume control after the music");
    const { stdout } = await run(capture, ["--farewell"], { encoding: "latin1" });
    assert.equal(await page.textContent("#farewell"), stdout.replaceAll("\r", ""));
    await page.waitForTimeout(300);
    assert.equal((await status(page)).frame, ended.frame, "no frames after the end");
    const silent = await waitFor(page, (s) => s.audioRms < 1e-4, "silence after Esc", 3000);
    assert.ok(silent.audioFrames > playing.audioFrames);
    if (silent.audioUnderruns !== null) {
        assert.equal(silent.audioUnderruns, 0, "audio underruns");
    }

    await page.screenshot({ path: join(output, "farewell.png") });
    assert.deepEqual(errors, []);
    await page.close();
});

test("a double-click, F11 and Alt+Enter toggle full screen", async () => {
    const { page, errors } = await openPage(`?seed=${kSeed}`);
    await page.waitForFunction(() => window.tav0lin?.status().frame > 0);
    const fullScreen = () => page.evaluate(() => document.fullscreenElement !== null);
    await page.mouse.dblclick(400, 250);
    await page.waitForFunction(() => document.fullscreenElement !== null);
    await page.keyboard.press("F11");
    await page.waitForFunction(() => document.fullscreenElement === null);
    await page.keyboard.press("Alt+Enter");
    await page.waitForFunction(() => document.fullscreenElement !== null);
    assert.equal(await fullScreen(), true);
    assert.equal((await status(page)).ended, false);
    // Esc held in full screen still ends the intro.
    await page.keyboard.down("Escape");
    await waitFor(page, (s) => s.ended, "end on a held Esc in full screen", 1000);
    await page.keyboard.up("Escape");
    assert.deepEqual(errors, []);
    await page.close();
});

test("a bad ?seed= gets one line and no intro", async () => {
    const { page, errors } = await openPage("?seed=65536");
    await page.waitForSelector("#error:not([hidden])");
    assert.match(await page.textContent("#error"), /^tav0lin: \?seed= takes a whole number/);
    assert.equal(await page.isVisible("#screen"), false);
    assert.deepEqual(errors, []);
    await page.close();
});

test("without ?test-hook the page runs the intro and publishes nothing for tests", async () => {
    const { page, errors } = await openUrlAsIs(server.url);
    await page.waitForFunction(() => performance.getEntriesByName("tav0lin-first-picture").length);
    assert.equal(await page.evaluate(() => window.tav0lin), undefined);
    assert.equal(await page.evaluate(() => performance.getEntriesByName(
        new URL("test-hook.js", location.href).href).length), 0, "test-hook.js was fetched");
    assert.deepEqual(errors, []);
    await page.close();
});

test("opened from disk, the page says in one line how to serve it", async () => {
    const { page, errors } = await openUrl(pathToFileURL(join(webDir, "site", "index.html")).href);
    await page.waitForSelector("#error:not([hidden])");
    const line = await page.textContent("#error");
    assert.match(line, /^tav0lin: this page must be served over HTTP/);
    assert.match(line, /python3 -m http\.server/);
    assert.ok(!line.includes("\n"), "one line");
    assert.equal(await page.isVisible("#screen"), false);
    assert.equal(await page.isVisible("#sound-note"), false);
    // Nothing was tried that the browser refuses from disk.
    await page.waitForTimeout(300);
    assert.deepEqual(errors, []);
    await page.close();
});

// A phone held upright, as Chromium's device emulation makes it: a coarse pointer that cannot
// hover, touch events and a mobile viewport.
const kPhone = {
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 3,
    isMobile: true,
    hasTouch: true,
};

// A finger resting on (x, y) for holdMs, through the DevTools protocol: playwright's touchscreen
// can only tap.
async function touchHold(page, x, y, holdMs, whileHeld = async () => {}) {
    const devTools = await page.context().newCDPSession(page);
    await devTools.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x, y }] });
    await page.waitForTimeout(holdMs);
    const result = await whileHeld();
    await devTools.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    await devTools.detach();
    return result;
}

test("on a touch screen: a tap for sound, a long press to end, a farewell that fits", async () => {
    const { page, errors } = await openPage(`?seed=${kSeed}`, kPhone);
    await page.waitForFunction(() => window.tav0lin?.status().frame > 0);
    assert.equal(await page.isVisible("#touch-hint"), true, "the touch hint on a phone");
    const box = await page.locator("#screen").boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];

    // Short touches, a tap and a touch of less than the long press: the music starts, the
    // picture goes on.
    await page.touchscreen.tap(x, y);
    await touchHold(page, x, y, 250);
    const playing = await waitFor(page, (s) => s.audioState === "running" && s.audioFrames > 0,
        "music after a tap");
    await page.waitForTimeout(300);
    const afterTaps = await status(page);
    assert.equal(afterTaps.ended, false, "short touches end the intro");
    assert.ok(afterTaps.frame > playing.frame);

    // A long press ends it while the finger still rests on the glass.
    const ended = await touchHold(page, x, y, 400,
        () => waitFor(page, (s) => s.ended, "end on a long press", 1500));
    assert.equal(ended.ended, true);
    assert.equal(await page.isVisible("#screen"), false);
    assert.equal(await page.isVisible("#touch-hint"), false, "the hint stays on the farewell");
    const { stdout } = await run(capture, ["--farewell"], { encoding: "latin1" });
    assert.equal(await page.textContent("#farewell"), stdout.replaceAll("\r", ""));

    // Wrapped to the screen: nothing sticks out on either side, the spaces and the monospace
    // look are kept.
    const layout = await page.evaluate(() => {
        const farewell = document.getElementById("farewell");
        const style = getComputedStyle(farewell);
        return {
            pageWidth: document.documentElement.scrollWidth,
            viewportWidth: innerWidth,
            right: farewell.getBoundingClientRect().right,
            scrollWidth: farewell.scrollWidth,
            clientWidth: farewell.clientWidth,
            whiteSpace: style.whiteSpace,
            fontFamily: style.fontFamily,
        };
    });
    assert.ok(layout.pageWidth <= layout.viewportWidth && layout.right <= layout.viewportWidth &&
        layout.scrollWidth <= layout.clientWidth, `the farewell overflows: ${JSON.stringify(layout)}`);
    assert.equal(layout.whiteSpace, "pre-wrap");
    assert.equal(layout.fontFamily, "monospace");

    // The shipped web address is a plain host name: a link, opened apart from the page.
    const link = await page.evaluate(() => {
        const anchors = document.querySelectorAll("#farewell a");
        return Array.from(anchors, (a) => ({ href: a.href, rel: a.rel, text: a.textContent }));
    });
    assert.deepEqual(link,
        [{ href: "https://www.tav0lin.example/", rel: "noopener", text: "www.tav0lin.example" }]);

    await page.screenshot({ path: join(output, "farewell-phone.png") });
    assert.deepEqual(errors, []);
    await page.close();
});

// The farewell's link for a table of web addresses: only a plain host name standing as a word of
// its own becomes one, and the text is the text whatever it holds.
test("the farewell links only a plain host name and keeps every text as text", async () => {
    const { page, errors } = await openPage("?seed=1");
    const cases = [
        { address: "www.tav0lin.example", link: "https://www.tav0lin.example/" },
        { address: "bbs-1.example.org", link: "https://bbs-1.example.org/" },
        { address: "telnet://bbs.example.org:2323 \"the \\ board\"", link: null },
        { address: "<img src=x onerror=alert(1)>.example", link: null },
        { address: "WWW.TAV0LIN.EXAMPLE", link: null },
        { address: "localhost", link: null },
        { address: "a..example", link: null },
        { address: ".example", link: null },
        { address: "example.", link: null },
        { address: "x.example/path", link: null },
        { address: "", link: null },
    ];
    const results = await page.evaluate(async (table) => {
        const { fillFarewell } = await import("./farewell.js");
        return table.map(({ address }) => {
            const text = `-tav0lin-\n\n${address} -- Visit us!\n`;
            const element = document.createElement("pre");
            fillFarewell(element, text, address);
            const links = element.querySelectorAll("a");
            return {
                address,
                sameText: element.textContent === text,
                elements: element.querySelectorAll("*").length,
                link: links.length === 1 ? links[0].href : null,
            };
        });
    }, cases);
    for (const [i, { address, link }] of cases.entries()) {
        assert.deepEqual(results[i], { address, sameText: true, elements: link ? 1 : 0, link });
    }

    // The address is linked where it stands alone, not inside a longer word, and not at all
    // when the text lacks it.
    const placed = await page.evaluate(async () => {
        const { fillFarewell } = await import("./farewell.js");
        const linked = (text) => {
            const element = document.createElement("pre");
            fillFarewell(element, text, "bbs.example");
            const link = element.querySelector("a");
            // The text before the link is the element's first node.
            return link ? element.firstChild.length : -1;
        };
        return [linked("mybbs.example\nbbs.example -- Visit us!"), linked("bbs.examples"),
            linked("no address here")];
    });
    assert.deepEqual(placed, [14, -1, -1]);
    assert.deepEqual(errors, []);
    await page.close();
});

// The built site with the given files beside index.html (name to source file, text, or null to
// take the file away), served apart from the plain site.
async function serveSiteWith(name, files) {
    const dir = join(output, name);
    await rm(dir, { recursive: true, force: true });
    await cp(join(webDir, "site"), dir, { recursive: true });
    for (const [file, source] of Object.entries(files)) {
        if (source === null) {
            await rm(join(dir, file));
        } else if (source.text === undefined) {
            await cp(source, join(dir, file));
        } else {
            await writeFile(join(dir, file), source.text);
        }
    }
    return serveFolder(dir);
}

test("a second board served beside the page: its frames, music and farewell", async () => {
    const secondSite = await serveSiteWith("second-site", {
        "board.toml": secondBoardFile,
        "second.score": join(boardsDir, "second", "second.score"),
    });
    try {
        const { page, errors } = await openUrl(`${secondSite.url}?seed=${kSeed}`);
        await page.waitForFunction(() => window.tav0lin?.status().frame > 0);
        const board = ["--board", secondBoardFile];
        // The first caption's frame and the last one's, where the board's texts show.
        for (const frame of [97, 695]) {
            const pageFrame = await page.evaluate(
                async ([seed, n]) => Array.from((await window.tav0lin.frames(seed, n, n))[0]),
                [kSeed, frame]);
            const [expected] = await nativeFrames(kSeed, frame, frame, board);
            assert.ok(Buffer.from(pageFrame).equals(expected),
                `frames() differs from tav0lin-capture --board at frame ${frame}`);
        }

        // The worklet takes the board's tune and plays it.
        await page.mouse.click(400, 250);
        await waitFor(page, (s) => s.audioState === "running" && s.audioFrames >= 48000 &&
            s.audioRms > 0.01, "the board's music after a click");

        await page.keyboard.down("Escape");
        await waitFor(page, (s) => s.ended, "end on a held Esc", 1000);
        await page.keyboard.up("Escape");
        const { stdout } = await run(capture, [...board, "--farewell"], { encoding: "latin1" });
        assert.equal(await page.textContent("#farewell"), stdout.replaceAll("\r", ""));
        // Its web address is no plain host name: no link.
        assert.equal(await page.locator("#farewell a").count(), 0);
        await page.screenshot({ path: join(output, "second-board-farewell.png") });
        assert.deepEqual(errors, []);
        await page.close();
    } finally {
        await secondSite.close();
    }
});

// A board the page cannot show: the native programs' line on the page, no picture, no sound.
test("a bad board.toml, or its tune missing, gets one line and no intro", async () => {
    const badFile = join(boardsDir, "bad", "board.toml");
    const { stderr } = await run(capture, ["--board", badFile, "--farewell"])
        .catch((failure) => failure);
    const badLine = stderr.replace(`tav0lin-capture: ${dirname(badFile)}/`, "").trimEnd();
    assert.match(badLine, /^board\.toml:5: sysop: /);
    const second = await readFile(secondBoardFile, "utf8");
    const cases = [
        { name: "bad-board-site", files: { "board.toml": badFile }, line: `tav0lin: ${badLine}` },
        { name: "no-tune-site", files: { "board.toml": { text: second } },
            line: "tav0lin: board.toml:15: tune: second.score: cannot fetch second.score " +
                "(HTTP 404)" },
    ];
    for (const { name, files, line } of cases) {
        const site = await serveSiteWith(name, files);
        try {
            const { page, errors } = await openUrl(`${site.url}?seed=${kSeed}`);
            await page.waitForSelector("#error:not([hidden])");
            assert.equal(await page.textContent("#error"), line, name);
            await page.mouse.click(400, 250);
            await page.waitForTimeout(300);
            assert.equal(await page.isVisible("#screen"), false, name);
            assert.equal(await page.isVisible("#sound-note"), false, name);
            assert.equal(await page.evaluate(() => window.tav0lin), undefined, `${name}: an intro`);
            // The tune's 404 is the board's fault, told on the page; the browser logs it too.
            assert.deepEqual(errors.filter((error) => !error.includes("404")), [], name);
            await page.close();
        } finally {
            await site.close();
        }
    }
});

// A site whose board.toml was taken away: the server's 404 means the built-in board.
test("without board.toml the page shows the built-in board", async () => {
    const site = await serveSiteWith("builtin-site", { "board.toml": null });
    try {
        const { page, errors } = await openUrl(`${site.url}?seed=${kSeed}`);
        await page.waitForFunction(() => window.tav0lin?.status().frame > 0);
        const pageFrame = await page.evaluate(
            async (seed) => Array.from((await window.tav0lin.frames(seed, 97, 97))[0]), kSeed);
        const [expected] = await nativeFrames(kSeed, 97, 97);
        assert.ok(Buffer.from(pageFrame).equals(expected), "frame 97 of the built-in board");
        assert.deepEqual(errors.filter((error) => !error.includes("404")), []);
        await page.close();
    } finally {
        await site.close();
    }
});
