// scripts/web.sh --board FILE: puts a board file and its tune into the built site, read first by the
// site's own module, so that a board the page would refuse never gets there. The page fetches
// only beside itself, so the tune must be named inside the board's folder, which is the folder of
// FILE as given (a board reached through a link finds its tune beside the link, as the native
// programs do).
//   node scripts/web_board.mjs SITE FILE
// What it copied is listed in SITE/../site-board-files, so that the next run takes it away again
// and a tune left over from another board never stays. Everything is read and checked before the
// site changes; the new files are then written beside their places under temporary names, and
// only once all are whole do they take the earlier board's place, in one step that a stop signal
// does not cut: a failed or stopped run leaves the site as it was, or with the new board whole.
import {
    closeSync, constants, fstatSync, lstatSync, mkdirSync, openSync, readFileSync, readSync,
    renameSync, rmSync, rmdirSync, writeFileSync,
} from "node:fs";
import { readFile } from "node:fs/promises";
import { constants as osConstants } from "node:os";
import { basename, dirname, isAbsolute, join, normalize } from "node:path";
import { pathToFileURL } from "node:url";
import { getSystemErrorMap } from "node:util";

const kProgram = "scripts/web.sh";
// More than a board file or a tune may hold (board/board.h: 16 KiB and 1 MiB): the module says
// which bound a file is over, and nothing is read past this.
const kReadBound = 1024 * 1024 + 1;

// A stop signal ends the run where it stands while nothing is written yet; once the site is
// being changed the handler waits until that is done (the writing below runs without a pause
// in which a handler could run), then ends the run with the signal's status.
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
    process.on(signal, () => process.exit(128 + osConstants.signals[signal]));
}

if (process.argv.length !== 4) {
    refuse(2, "usage: node scripts/web_board.mjs SITE FILE");
}
const [site, boardPath] = process.argv.slice(2);
const listFile = join(dirname(site), "site-board-files");

// The message as the programs' printable() shows it on a terminal: C0 and DEL as \xNN, C1 and
// the bidirectional controls (which would reorder the rest of the line) as \uNNNN; JavaScript
// strings hold no invalid UTF-8, and a lone surrogate (a file name's bad bytes) is shown as
// U+FFFD's \uFFFD.
function printable(text) {
    const hex = (value, digits) => value.toString(16).toUpperCase().padStart(digits, "0");
    let shown = "";
    for (const character of text) {
        const code = character.codePointAt(0);
        if (code < 0x20 || code === 0x7f) {
            shown += `\\x${hex(code, 2)}`;
        } else if ((code >= 0x80 && code <= 0x9f) || code === 0x61c || code === 0x200e ||
            code === 0x200f || (code >= 0x202a && code <= 0x202e) ||
            (code >= 0x2066 && code <= 0x2069)) {
            shown += `\\u${hex(code, 4)}`;
        } else if (code >= 0xd800 && code <= 0xdfff) {
            shown += "\\uFFFD";
        } else {
            shown += character;
        }
    }
    return shown;
}

// One line and the status: 1 for a board the page would refuse or a site that cannot be
// written, 2 for a board it cannot be given.
function refuse(status, message) {
    process.stderr.write(`${kProgram}: ${printable(message)}\n`);
    process.exit(status);
}

// A system error's reason as the C library words it ("No such file or directory").
function reasonOf(error) {
    const known = typeof error.errno === "number" ? getSystemErrorMap().get(error.errno) : undefined;
    const reason = known ? known[1] : error.message;
    return reason.charAt(0).toUpperCase() + reason.slice(1);
}

// A regular file's bytes, at most kReadBound of them. Opened without blocking (a FIFO does not
// wait for a writer) and refused unless regular before anything is read.
function regularFileBytes(path, what) {
    let descriptor;
    try {
        descriptor = openSync(path, constants.O_RDONLY | constants.O_NONBLOCK | constants.O_NOCTTY);
    } catch (error) {
        refuse(1, `cannot read ${path}: ${reasonOf(error)}`);
    }
    try {
        if (!fstatSync(descriptor).isFile()) {
            refuse(1, `${path} is not a regular file; name a ${what}`);
        }
        const bytes = new Uint8Array(kReadBound);
        let length = 0;
        for (let got = -1; got !== 0 && length < bytes.length; length += got) {
            got = readSync(descriptor, bytes, length, bytes.length - length, null);
        }
        return bytes.subarray(0, length);
    } catch (error) {
        refuse(1, `cannot read ${path}: ${reasonOf(error)}`);
    } finally {
        closeSync(descriptor);
    }
}

// A name inside a folder: relative, and not climbing out of it.
function staysInside(name) {
    return !isAbsolute(name) && !normalize(name).split("/").includes("..");
}

// The files an earlier run put into the site, by their names there (a JSON list; an older run
// wrote one name a line). Names that would reach outside the site are not taken.
function earlierBoardFiles() {
    let text;
    try {
        text = readFileSync(listFile, "utf8");
    } catch {
        return [];
    }
    let names;
    try {
        names = JSON.parse(text);
    } catch {
        names = text.split("\n").filter((line) => line !== "");
    }
    return Array.isArray(names) ?
        names.filter((name) => typeof name === "string" && name !== "" && staysInside(name)) : [];
}

function entryAt(path) {
    try {
        return lstatSync(path);
    } catch {
        return null;
    }
}

const earlier = earlierBoardFiles();
const { instantiateCore } = await import(pathToFileURL(join(site, "tav0lin-core.js")).href);
const core = instantiateCore(await WebAssembly.compile(await readFile(join(site, "tav0lin.wasm"))));
// From here to the end nothing waits, so no stop signal's handler runs before the end.
const boardBytes = regularFileBytes(boardPath, "board file");
const opened = core.openBoard(boardBytes);
const tuneName = opened.tuneName();
let tuneBytes = null;
if (tuneName !== null) {
    if (!staysInside(tuneName)) {
        refuse(2, `${boardPath}: tune = "${tuneName}" is outside the board's folder; the page ` +
            "fetches its tune beside board.toml, so name it inside that folder");
    }
    // The tune goes where no file of the site's own is, nor on the way to it.
    const inSite = normalize(tuneName);
    const steps = inSite.split("/").filter((step) => step !== "" && step !== ".");
    // The page reads its board as board.toml and the tune by the name the board gives: a tune of
    // that name would be written over by the board (or the board by it).
    if (steps.join("/") === "board.toml") {
        refuse(2, `${boardPath}: tune = "${tuneName}" is the site's board.toml, where the page ` +
            "reads the board; give the tune another name");
    }
    for (let depth = 1; depth <= steps.length; ++depth) {
        const path = steps.slice(0, depth).join("/");
        const entry = entryAt(join(site, path));
        const last = depth === steps.length;
        const taken = last ? entry !== null && !earlier.includes(path) && path !== "board.toml" :
            entry !== null && !entry.isDirectory();
        if (taken) {
            refuse(2, `${boardPath}: tune = "${tuneName}" would replace the site's own ${path}; ` +
                "give the tune another name");
        }
    }
    tuneBytes = regularFileBytes(join(dirname(boardPath), tuneName), "RAD 1.0 module or tune score");
    opened.tuneFetched(tuneBytes);
}
try {
    opened.read();
} catch (error) {
    // The module names the file board.toml, as the page has it; here it is the file given.
    refuse(1, error.message.replace(/^board\.toml/, boardPath));
}

const files = tuneName === null ? [] : [[normalize(tuneName), tuneBytes]];
files.push(["board.toml", boardBytes]);
const names = files.map(([name]) => name);
// Written beside their places; a file or folder this run made is taken away again if any fails.
const staged = [];
const madeFolders = [];
const undoStaging = () => {
    for (const { temporary } of staged) {
        rmSync(temporary, { force: true });
    }
    for (const folder of madeFolders.reverse()) {
        rmSync(folder, { recursive: true, force: true });
    }
};
try {
    for (const [name, bytes] of files) {
        const to = join(site, name);
        const made = mkdirSync(dirname(to), { recursive: true });
        if (made !== undefined) {
            madeFolders.push(made);
        }
        const temporary = join(dirname(to), `.${basename(to)}.${process.pid}.partial`);
        staged.push({ temporary, to });
        // "wx": a file or link already at the temporary name is not written through.
        writeFileSync(temporary, bytes, { flag: "wx" });
    }
    // The list goes in first, naming the earlier files as well as the new, so that whatever a
    // failure leaves is taken away by the next run; it names only the new once the earlier are
    // gone.
    const list = `${listFile}.${process.pid}.partial`;
    staged.unshift({ temporary: list, to: listFile });
    writeFileSync(list, `${JSON.stringify([...names, ...earlier])}\n`, { flag: "wx" });
} catch (error) {
    undoStaging();
    refuse(1, `cannot write ${error.path ?? site}: ${reasonOf(error)}`);
}
try {
    for (const { temporary, to } of staged) {
        renameSync(temporary, to);
    }
} catch (error) {
    undoStaging();
    refuse(1, `cannot put ${error.dest ?? error.path ?? site} in place: ${reasonOf(error)}`);
}
// The earlier board's files that the new ones do not replace, and the folders they leave empty.
for (const name of earlier.filter((name) => !names.includes(name))) {
    rmSync(join(site, name), { force: true });
    for (let folder = dirname(name); folder !== "."; folder = dirname(folder)) {
        try {
            rmdirSync(join(site, folder));
        } catch {
            break;
        }
    }
}
try {
    const list = `${listFile}.${process.pid}.partial`;
    writeFileSync(list, `${JSON.stringify(names)}\n`, { flag: "wx" });
    renameSync(list, listFile);
} catch {
    // The list still names the earlier files too, which the next run removes again.
}
