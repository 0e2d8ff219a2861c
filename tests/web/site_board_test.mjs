// scripts/web.sh --board, through the script it runs on a copy of the built site: a good board and
// its tune go in whole and take the previous board's tune away; a board the page would refuse, or
// one whose tune the page could not fetch beside itself, leaves the site as it was.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { copyFile, mkdir, mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const webDir = process.env.TAV0LIN_WEB_DIR;
const scratchRoot = process.env.TAV0LIN_WEB_OUTPUT;
assert.ok(webDir && scratchRoot, "TAV0LIN_WEB_DIR, TAV0LIN_WEB_OUTPUT");
const builtSite = join(webDir, "site");
const sourceDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const script = join(sourceDir, "scripts", "web_board.mjs");
const shippedBoardFile = join(sourceDir, "data", "board.toml");
const secondBoardDir = join(sourceDir, "tests", "data", "boards", "second");

// The page's own files that the script reads or must not replace.
const kSiteFiles = ["index.html", "tav0lin-core.js", "tav0lin.wasm"];

async function withSite(body) {
    await mkdir(scratchRoot, { recursive: true });
    const dir = await mkdtemp(join(scratchRoot, "site-board-"));
    const site = join(dir, "site");
    await mkdir(site);
    for (const name of kSiteFiles) {
        await copyFile(join(builtSite, name), join(site, name));
    }
    try {
        return await body(dir, site);
    } finally {
        await rm(dir, { recursive: true, force: true });
    }
}

// The script's status and standard error.
function putBoard(site, board) {
    return new Promise((resolve) => {
        execFile(process.execPath, [script, site, board], (error, _stdout, stderr) => {
            resolve({ status: error ? error.code : 0, stderr });
        });
    });
}

// Every file and folder under dir, by its path there.
async function listing(dir, prefix = "") {
    const names = [];
    for (const entry of await readdir(join(dir, prefix), { withFileTypes: true })) {
        const name = prefix === "" ? entry.name : `${prefix}/${entry.name}`;
        names.push(name);
        if (entry.isDirectory()) {
            names.push(...await listing(dir, name));
        }
    }
    return names.sort();
}

test("a good board and its tune go into the site; the next board's replace them", async () => {
    await withSite(async (dir, site) => {
        const second = join(secondBoardDir, "board.toml");
        assert.deepEqual(await putBoard(site, second), { status: 0, stderr: "" });
        assert.deepEqual(await readFile(join(site, "board.toml")), await readFile(second));
        assert.deepEqual(await readFile(join(site, "second.score")),
            await readFile(join(secondBoardDir, "second.score")));

        // A board whose tune lies in a subfolder, written beside a copy of the shipped tune.
        const own = join(dir, "own");
        await mkdir(join(own, "tunes"), { recursive: true });
        await copyFile(join(sourceDir, "data", "tune.rad"), join(own, "tunes", "mine.rad"));
        const text = (await readFile(shippedBoardFile, "utf8"))
            .replace('tune = "tune.rad"', 'tune = "tunes/mine.rad"');
        await writeFile(join(own, "board.toml"), text);
        assert.deepEqual(await putBoard(site, join(own, "board.toml")), { status: 0, stderr: "" });
        assert.deepEqual(await listing(site),
            [...kSiteFiles, "board.toml", "tunes", "tunes/mine.rad"].sort());
        assert.equal(await readFile(join(site, "board.toml"), "utf8"), text);
    });
});

test("a board the page cannot show leaves the site as it was, with one line", async () => {
    const cases = [
        {
            what: "a key the page does not know",
            edit: (text) => text.replace("musician =", "musican ="),
            status: 1,
            message: /^scripts\/web\.sh: .*board\.toml:\d+: "musican" is not a board key, probably a typo/,
        },
        {
            what: "a tune outside the board's folder",
            edit: (text) => text.replace('"tune.rad"', '"../tune.rad"'),
            status: 2,
            message: /^scripts\/web\.sh: .*: tune = "\.\.\/tune\.rad" is outside the board's folder/,
        },
        {
            what: "a tune named as one of the page's own files",
            edit: (text) => text.replace('"tune.rad"', '"index.html"'),
            status: 2,
            message: /^scripts\/web\.sh: .*: tune = "index\.html" would replace the site's own/,
        },
        {
            what: "a tune that is not there",
            edit: (text) => text.replace('"tune.rad"', '"gone.rad"'),
            status: 1,
            message: /^scripts\/web\.sh: cannot read .*gone\.rad: No such file or directory/,
        },
        {
            what: "a key that clears the screen and retitles the window",
            edit: (text) => `${text}"\\u001b[2J\\u001b]0;pwnd\\u0007" = 1\n`,
            status: 1,
            message: /: "\\x1B\[2J\\x1B\]0;pwnd\\x07" is not a board key, probably a typo/,
        },
        {
            what: "a tune outside the board's folder, its name with ESC and C1's CSI",
            edit: (text) => text.replace('"tune.rad"', '"../\\u001b[2J\\u009b.rad"'),
            status: 2,
            message: /: tune = "\.\.\/\\x1B\[2J\\u009B\.rad" is outside the board's folder/,
        },
    ];
    for (const { what, edit, status, message } of cases) {
        await withSite(async (dir, site) => {
            assert.equal((await putBoard(site, join(secondBoardDir, "board.toml"))).status, 0);
            const before = await listing(site);
            const boardDir = join(dir, "bad");
            await mkdir(boardDir);
            await copyFile(join(sourceDir, "data", "tune.rad"), join(boardDir, "tune.rad"));
            await writeFile(join(boardDir, "board.toml"),
                edit(await readFile(shippedBoardFile, "utf8")));
            const result = await putBoard(site, join(boardDir, "board.toml"));
            assert.equal(result.status, status, what);
            assert.match(result.stderr, message, what);
            assert.equal(result.stderr.split("\n").length, 2, `${what}: one line`);
            assert.doesNotMatch(result.stderr, /[\x00-\x09\x0b-\x1f\x7f-\x9f]/, `${what}: printable`);
            assert.deepEqual(await listing(site), before, what);
            assert.deepEqual(await readFile(join(site, "board.toml")),
                await readFile(join(secondBoardDir, "board.toml")), what);
            assert.deepEqual(await readFile(join(site, "index.html")),
                await readFile(join(builtSite, "index.html")), what);
        });
    }
});
