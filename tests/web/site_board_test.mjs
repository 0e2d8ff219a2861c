// scripts/web.sh --board, through the script it runs on a copy of the built site: a good board and
// its tune go in whole and take the previous board's tune away; a board the page would refuse, or
// one whose tune the page could not fetch beside itself, leaves the site as it was.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { spawn, spawnSync } from "node:child_process";
import {
    chmod, copyFile, mkdir, mkdtemp, readFile, readdir, rm, symlink, truncate, writeFile,
} from "node:fs/promises";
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
// The shipped board names no tune (the built-in one plays); its commented example line names one.
const kExampleTuneLine = '# tune = "mytune.rad"';

// The shipped board's text with a tune line naming `tuneName`, in place of the example's.
async function shippedTextWithTune(tuneName) {
    const shipped = await readFile(shippedBoardFile, "utf8");
    assert.ok(shipped.includes(kExampleTuneLine), "the shipped board's example tune line");
    return shipped.replace(kExampleTuneLine, `tune = ${JSON.stringify(tuneName)}`);
}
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

// The script's status and standard error; `cwd` for a board named relative to it.
function putBoard(site, board, cwd = undefined) {
    return new Promise((resolve) => {
        execFile(process.execPath, [script, site, board], { cwd }, (error, _stdout, stderr) => {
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
        const text = await shippedTextWithTune("tunes/mine.rad");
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
            what: "a tune climbing out through a folder of its own",
            edit: (text) => text.replace('"tune.rad"', '"tunes/../../tune.rad"'),
            status: 2,
            message: /: tune = "tunes\/\.\.\/\.\.\/tune\.rad" is outside the board's folder/,
        },
        {
            what: "a tune in a folder named as one of the page's own files",
            edit: (text) => text.replace('"tune.rad"', '"index.html/tune.rad"'),
            status: 2,
            message: /: tune = "index\.html\/tune\.rad" would replace the site's own index\.html;/,
        },
        {
            what: "a tune named as the site's board file",
            edit: (text) => text.replace('"tune.rad"', '"./board.toml"'),
            status: 2,
            message: /: tune = "\.\/board\.toml" is the site's board\.toml, where the page reads the board; give the tune another name$/m,
        },
        {
            what: "a tune outside the board's folder, its name turning the line right to left",
            edit: (text) => text.replace('"tune.rad"', '"../\\u202Edar.enog"'),
            status: 2,
            message: /: tune = "\.\.\/\\u202Edar\.enog" is outside the board's folder/,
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
                edit(await shippedTextWithTune("tune.rad")));
            const result = await putBoard(site, join(boardDir, "board.toml"));
            assert.equal(result.status, status, what);
            assert.match(result.stderr, message, what);
            assert.equal(result.stderr.split("\n").length, 2, `${what}: one line`);
            assert.doesNotMatch(result.stderr, /[\x00-\x09\x0b-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]/,
                `${what}: printable`);
            assert.deepEqual(await listing(site), before, what);
            assert.deepEqual(await readFile(join(site, "board.toml")),
                await readFile(join(secondBoardDir, "board.toml")), what);
            assert.deepEqual(await readFile(join(site, "index.html")),
                await readFile(join(builtSite, "index.html")), what);
        });
    }
});

// The shipped board and its tune in a new folder `name` under dir, the tune under `tuneName`.
async function shippedBoardIn(dir, name, tuneName = "tune.rad") {
    const boardDir = join(dir, name);
    await mkdir(join(boardDir, dirname(tuneName)), { recursive: true });
    await copyFile(join(sourceDir, "data", "tune.rad"), join(boardDir, tuneName));
    const text = await shippedTextWithTune(tuneName);
    await writeFile(join(boardDir, "board.toml"), text);
    return { boardDir, board: join(boardDir, "board.toml"), text };
}

test("boards at odd paths, named as the shell passes them, go in whole", async () => {
    await withSite(async (dir, site) => {
        for (const folder of ["with spaces", "-leading dash", "glob *?[ab]", "new\nline"]) {
            const tuneName = `tunes/${folder}/my [1] *tune?.rad`;
            const { boardDir, text } = await shippedBoardIn(dir, folder, tuneName);
            // Named relative to the folder above, as a sysop types it: a leading dash stays a name.
            const result = await putBoard(site, join(folder, "board.toml"), dir);
            assert.deepEqual(result, { status: 0, stderr: "" }, folder);
            assert.equal(await readFile(join(site, "board.toml"), "utf8"), text, folder);
            assert.deepEqual(await readFile(join(site, tuneName)),
                await readFile(join(boardDir, tuneName)), folder);
            assert.deepEqual(await listing(site),
                [...kSiteFiles, "board.toml", "tunes", `tunes/${folder}`, tuneName].sort(), folder);
        }
    });
});

// Files that are no board file, links, and a site that cannot take the board: one line each, and
// the site as it was, with nothing half-written beside it.
test("what cannot be read or written leaves the site as it was, with one line", async () => {
    const cases = [
        {
            what: "a FIFO as the board, which must not block",
            plant: async (dir) => {
                const fifo = join(dir, "fifo.toml");
                assert.equal(spawnSync("mkfifo", [fifo]).status, 0);
                return fifo;
            },
            message: /^scripts\/web\.sh: .*fifo\.toml is not a regular file; name a board file\n$/,
        },
        {
            what: "a device as the board",
            plant: async () => "/dev/zero",
            message: /^scripts\/web\.sh: \/dev\/zero is not a regular file; name a board file\n$/,
        },
        {
            what: "a folder as the board",
            plant: async (dir) => dir,
            message: /is not a regular file; name a board file\n$/,
        },
        {
            what: "a board far over the bound, read no further than it",
            plant: async (dir) => {
                const { board } = await shippedBoardIn(dir, "huge");
                await truncate(board, 4 * 1024 * 1024 * 1024);
                return board;
            },
            message: /^scripts\/web\.sh: .*huge\/board\.toml is larger than 16 KiB, too large for a /,
        },
        {
            what: "a tune far over the bound",
            plant: async (dir) => {
                const { boardDir, board } = await shippedBoardIn(dir, "huge-tune");
                await truncate(join(boardDir, "tune.rad"), 4 * 1024 * 1024 * 1024);
                return board;
            },
            message: /tune\.rad is larger than 1 MiB, too large for a /,
        },
        {
            what: "a link to a board whose tune lies beside the board, not the link",
            plant: async (dir) => {
                const { board } = await shippedBoardIn(dir, "real");
                await mkdir(join(dir, "links"));
                await symlink(board, join(dir, "links", "board.toml"));
                return join(dir, "links", "board.toml");
            },
            message: /^scripts\/web\.sh: cannot read .*links\/tune\.rad: No such file or directory\n$/,
        },
        {
            what: "a folder where the site's list of board files goes",
            plant: async (dir, site) => {
                await rm(join(dirname(site), "site-board-files"));
                await mkdir(join(dirname(site), "site-board-files"));
                return (await shippedBoardIn(dir, "good")).board;
            },
            message: /^scripts\/web\.sh: cannot put .*site-board-files in place: /,
            // The folder stays where it was put.
            beside: ["site-board-files"],
        },
        {
            what: "a site that cannot be written",
            skip: process.getuid() === 0 && "root writes in any folder",
            plant: async (dir, site) => {
                await chmod(site, 0o555);
                return (await shippedBoardIn(dir, "good", "tunes/mine.rad")).board;
            },
            message: /^scripts\/web\.sh: cannot write .*: Permission denied\n$/,
        },
    ];
    for (const { what, skip, plant, message, beside = [] } of cases) {
        if (skip) {
            continue;
        }
        await withSite(async (dir, site) => {
            assert.equal((await putBoard(site, join(secondBoardDir, "board.toml"))).status, 0);
            const board = await plant(dir, site);
            const before = await listing(site);
            const result = await putBoard(site, board);
            await chmod(site, 0o755);
            assert.equal(result.status, 1, `${what}: ${result.stderr}`);
            assert.match(result.stderr, message, what);
            assert.equal(result.stderr.split("\n").length, 2, `${what}: one line`);
            assert.deepEqual(await listing(site), before, what);
            assert.deepEqual(await readFile(join(site, "board.toml")),
                await readFile(join(secondBoardDir, "board.toml")), what);
            const besideSite = (await readdir(dirname(site))).filter((name) => name !== "site" &&
                !name.startsWith("site-board-") && !beside.includes(name));
            const ownFiles = ["fifo.toml", "huge", "huge-tune", "real", "links", "good"];
            assert.deepEqual(besideSite.filter((name) => !ownFiles.includes(name)),
                [], `${what}: nothing half-written beside the site`);
        });
    }
});

test("a board given through a link is read through it, its tune beside the link", async () => {
    await withSite(async (dir, site) => {
        const { text } = await shippedBoardIn(dir, "real");
        await mkdir(join(dir, "linked"));
        await symlink(join(dir, "real", "board.toml"), join(dir, "linked", "board.toml"));
        await copyFile(join(sourceDir, "data", "tune.rad"), join(dir, "linked", "tune.rad"));
        assert.deepEqual(await putBoard(site, join(dir, "linked", "board.toml")),
            { status: 0, stderr: "" });
        assert.equal(await readFile(join(site, "board.toml"), "utf8"), text);
        assert.deepEqual(await listing(site), [...kSiteFiles, "board.toml", "tune.rad"].sort());
    });
});

// Stopped at any moment, as Ctrl+C or a closed terminal stops it: the site keeps the board it
// had, or has the new one whole; no temporary file is left in it or beside it.
test("a run stopped at any moment leaves the old board or the new one, whole", async () => {
    await withSite(async (dir, site) => {
        const second = join(secondBoardDir, "board.toml");
        assert.equal((await putBoard(site, second)).status, 0);
        const { board, text } = await shippedBoardIn(dir, "next", "tunes/next.rad");
        const oldListing = await listing(site);
        const newListing = [...kSiteFiles, "board.toml", "tunes", "tunes/next.rad"].sort();
        const outcomes = new Set();
        for (const [signal, delayMs] of [["SIGINT", 0], ["SIGTERM", 30], ["SIGHUP", 60],
            ["SIGINT", 90], ["SIGTERM", 150], ["SIGINT", 400]]) {
            // Back to the earlier board for every try.
            assert.equal((await putBoard(site, second)).status, 0);
            const child = spawn(process.execPath, [script, site, board], { stdio: "ignore" });
            const ended = new Promise((resolve) => child.on("exit", (code, by) => resolve({ code, by })));
            await new Promise((resolve) => setTimeout(resolve, delayMs));
            child.kill(signal);
            const { code, by } = await ended;
            const now = await listing(site);
            const shown = await readFile(join(site, "board.toml"), "utf8");
            const context = `${signal} after ${delayMs} ms: status ${code}, signal ${by}`;
            if (code === 0) {
                outcomes.add("finished");
            } else if (JSON.stringify(now) === JSON.stringify(oldListing)) {
                outcomes.add("stopped before");
                assert.equal(shown, await readFile(second, "utf8"), context);
            } else {
                outcomes.add("stopped after");
                assert.deepEqual(now, newListing, context);
                assert.equal(shown, text, context);
            }
            assert.ok(code !== 0 || by === null, context);
            assert.deepEqual((await readdir(dirname(site))).filter((name) => name.includes("partial")),
                [], context);
            assert.ok(!now.some((name) => name.includes("partial")), context);
        }
        assert.ok(outcomes.size > 0);
    });
});
