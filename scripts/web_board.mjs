// scripts/web.sh --board FILE: puts a board file and its tune into the built site, read first by the
// site's own module, so that a board the page would refuse never gets there. The page fetches
// only beside itself, so the tune must be named inside the board's folder.
//   node scripts/web_board.mjs SITE FILE
// What it copied is listed in SITE/../site-board-files, so that the next run takes it away again
// and a tune left over from another board never stays.
import { mkdir, readFile, rename, rm, stat, writeFile } from "node:fs/promises";
import { dirname, isAbsolute, join, normalize } from "node:path";
import { pathToFileURL } from "node:url";

const kProgram = "scripts/web.sh";
const [site, boardPath] = process.argv.slice(2);
const listFile = join(dirname(site), "site-board-files");

// The message as the programs' printable() shows it on a terminal: C0 and DEL as \xNN, C1 as
// \uNNNN; JavaScript strings hold no invalid UTF-8, and a lone surrogate (a file name's bad
// bytes) is shown as U+FFFD's \uFFFD.
function printable(text) {
    const hex = (value, digits) => value.toString(16).toUpperCase().padStart(digits, "0");
    let shown = "";
    for (const character of text) {
        const code = character.codePointAt(0);
        if (code < 0x20 || code === 0x7f) {
            shown += `\\x${hex(code, 2)}`;
        } else if (code >= 0x80 && code <= 0x9f) {
            shown += `\\u${hex(code, 4)}`;
        } else if (code >= 0xd800 && code <= 0xdfff) {
            shown += "\\uFFFD";
        } else {
            shown += character;
        }
    }
    return shown;
}

// One line and the status: 1 for a board the page would refuse, 2 for one it cannot be given.
function refuse(status, message) {
    process.stderr.write(`${kProgram}: ${printable(message)}\n`);
    process.exit(status);
}

async function regularFileBytes(path, what) {
    let info;
    try {
        info = await stat(path);
    } catch (error) {
        const why = error.code === "ENOENT" ? "No such file or directory" : error.message;
        refuse(1, `cannot read ${path}: ${why}`);
    }
    if (!info.isFile()) {
        refuse(1, `${path} is not a regular file; name a ${what}`);
    }
    return new Uint8Array(await readFile(path));
}

// The files an earlier run put into the site, by their names there.
async function earlierBoardFiles() {
    try {
        return (await readFile(listFile, "utf8")).split("\n").filter((line) => line !== "");
    } catch {
        return [];
    }
}

async function exists(path) {
    return stat(path).then(() => true, () => false);
}

// The bytes that were checked, written under a temporary name and renamed, so no half-written
// file is ever in the site.
async function writeInto(name, bytes) {
    const to = join(site, name);
    await mkdir(dirname(to), { recursive: true });
    await writeFile(`${to}.partial`, bytes);
    await rename(`${to}.partial`, to);
}

const earlier = await earlierBoardFiles();
const removeEarlier = async () => {
    for (const name of earlier) {
        await rm(join(site, name), { force: true });
    }
    await rm(listFile, { force: true });
};

const { instantiateCore } = await import(pathToFileURL(join(site, "tav0lin-core.js")).href);
const core = instantiateCore(await WebAssembly.compile(await readFile(join(site, "tav0lin.wasm"))));
const boardBytes = await regularFileBytes(boardPath, "board file");
const opened = core.openBoard(boardBytes);
const tuneName = opened.tuneName();
let tuneBytes = null;
if (tuneName !== null) {
    if (isAbsolute(tuneName) || normalize(tuneName).split("/").includes("..")) {
        refuse(2, `${boardPath}: tune = "${tuneName}" is outside the board's folder; the page ` +
            "fetches its tune beside board.toml, so name it inside that folder");
    }
    const inSite = normalize(tuneName);
    if (!earlier.includes(inSite) && inSite !== "board.toml" && await exists(join(site, inSite))) {
        refuse(2, `${boardPath}: tune = "${tuneName}" would replace the site's own ${inSite}; ` +
            "give the tune another name");
    }
    tuneBytes = await regularFileBytes(join(dirname(boardPath), tuneName),
        "RAD 1.0 module or tune score");
    opened.tuneFetched(tuneBytes);
}
try {
    opened.read();
} catch (error) {
    // The module names the file board.toml, as the page has it; here it is the file given.
    refuse(1, error.message.replace(/^board\.toml/, boardPath));
}

const copied = tuneName === null ? [] : [normalize(tuneName)];
await removeEarlier();
await writeFile(listFile, [...copied, "board.toml"].join("\n") + "\n");
for (const name of copied) {
    await writeInto(name, tuneBytes);
}
await writeInto("board.toml", boardBytes);
