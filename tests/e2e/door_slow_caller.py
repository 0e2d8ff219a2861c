#!/usr/bin/env python3
"""The door to a caller on a slow link: a loopback TCP caller that reads at a fixed rate.

    door_slow_caller.py DOOR truecolor [--rate B/S] [--size COLSxROWS] [--seconds S] [--graphics G]
    door_slow_caller.py DOOR syncterm [--rate B/S] [--frames N] [--cache DIR]

The caller's end of the connection is read at --rate bytes a second, as a slow line delivers
them, and every cursor-position request is answered once it has been read, as a terminal does.

truecolor: an xterm-like caller of --size (132x50) with `--graphics truecolor` (or G), for
  --seconds (15); then Esc. The door must still be there and end with its farewell.
syncterm: SyncTERM 1.10a at 80x25 with libsndfile and Ogg Opus, its cache empty and the board's
  tune cache empty too (a first call). Once the music's commands have come and --frames (10)
  frames after them, Esc. Both files must have arrived whole, the picture must have started
  before the music was queued (the stores take this line longer than the picture waits), the
  music must have been queued, frames must have gone out, and the farewell must end it. With --cache the board's tune cache
  is DIR (kept), so that a second run reads the tune instead of rendering it.

Prints what the caller saw and the door's peak memory (VmHWM); exits 1 when the door hung up on it or anything above is missing.
"""

import argparse
import base64
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

CURSOR_REQUEST = b"\x1b[6n"
STRING_END = b"\x1b\\"
FAREWELL_START = b"\x1b[0m\x1b[2J\x1b[H\x1b[?25h"
CTERM_ATTRIBUTES = b"\x1b[=67;84;101;114;109;1;332c"
READ_TICK_SECONDS = 0.01
BURST_SECONDS = 0.05


class Terminal:
    """What a terminal answers, from the bytes it has read: cursor reports, device attributes,
    and with `syncterm` SyncTERM's APC strings."""

    def __init__(self, columns, rows, syncterm):
        self.columns = columns
        self.rows = rows
        self.syncterm = syncterm
        self.seen = bytearray()
        self.scanned = 0
        self.reports = 0
        self.cache = {}
        self.commands = []
        self.frames_after_queue = 0
        self.started = time.monotonic()
        # When the first frame's report request and the music's queueing were read.
        self.first_frame_at = None
        self.queued_at = None

    def answer(self):
        answers = bytearray()
        while True:
            at = self.seen.find(b"\x1b", self.scanned)
            if at < 0 or at + 1 >= len(self.seen):
                return bytes(answers)
            kind = self.seen[at + 1:at + 2]
            if kind == b"[":
                match = re.compile(rb"[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]").match(
                    self.seen, at + 2)
                if not match:
                    return bytes(answers)
                end = match.end()
            elif kind in (b"_", b"P", b"]"):
                end = self.seen.find(STRING_END, at + 2)
                if end < 0:
                    return bytes(answers)
                end += len(STRING_END)
            else:
                end = at + 2
            answers += self.answer_to(bytes(self.seen[at:end]))
            self.scanned = end

    def answer_to(self, sequence):
        if sequence == CURSOR_REQUEST:
            self.reports += 1
            if self.reports == 2:
                self.first_frame_at = time.monotonic() - self.started
            if any(c.startswith("SyncTERM:A;Queue") for c in self.commands):
                self.frames_after_queue += 1
            return b"\x1b[%d;%dR" % (self.rows, self.columns)
        if sequence == b"\x1b[c":
            return CTERM_ATTRIBUTES if self.syncterm else b"\x1b[?1;2c"
        if not self.syncterm:
            return b""
        if sequence == b"\x1b[<c":
            return b"\x1b[<0;1;2;3;5;6;7c"
        if not sequence.startswith(b"\x1b_"):
            return b""
        body = sequence[2:-2].decode("latin-1")
        command = body if not body.startswith("SyncTERM:C;S;") else body[:body.find(";", 13)]
        self.commands.append(command)
        if command.startswith("SyncTERM:A;Queue") and self.queued_at is None:
            self.queued_at = time.monotonic() - self.started
        if body == "SyncTERM:VER":
            return b"\x1b_SyncTERM:VER;SyncTERM 1.10a\x1b\\"
        if body == "SyncTERM:Q;libsndfile":
            return b"\x1b[=7;100;1n"
        if body == "SyncTERM:Q;libsndfileFormat;32;100":
            return b"\x1b[=7;101;32;100;1n"
        if body.startswith("SyncTERM:C;L;"):
            return b"\x1b_SyncTERM:C;L\n\x1b\\"
        if body.startswith("SyncTERM:C;S;"):
            name, _, contents = body[13:].partition(";")
            self.cache[name] = base64.b64decode(contents, validate=True)
        return b""


def peak_memory_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def size(text):
    width, _, height = text.partition("x")
    return int(width), int(height)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("door")
    parser.add_argument("mode", choices=["truecolor", "syncterm"])
    parser.add_argument("--rate", type=int)
    parser.add_argument("--size", type=size)
    parser.add_argument("--seconds", type=float, default=15.0)
    parser.add_argument("--frames", type=int, default=10)
    parser.add_argument("--cache")
    parser.add_argument("--graphics", default="truecolor")
    options = parser.parse_args()
    syncterm = options.mode == "syncterm"
    rate = options.rate or (20_000 if syncterm else 11_000)
    columns, rows = options.size or ((80, 25) if syncterm else (132, 50))

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    ours = socket.create_connection(listener.getsockname())
    theirs, _ = listener.accept()
    listener.close()
    arguments = [options.door, "--seed", "4660", "--seconds", "120"]
    arguments += ["--graphics", "16" if syncterm else options.graphics]
    cache = None if options.cache else tempfile.TemporaryDirectory(prefix="tav0lin-slow-caller-")
    environment = dict(os.environ, XDG_CACHE_HOME=options.cache or cache.name)
    door = subprocess.Popen(arguments, stdin=theirs, stdout=theirs, stderr=subprocess.PIPE,
                            env=environment)
    theirs.close()

    terminal = Terminal(columns, rows, syncterm)
    started = time.monotonic()
    # What the line may carry now: it fills at the rate while the caller waits, but a line holds
    # no more than a few ticks' worth, so time spent waiting is no credit for a burst later.
    credit = 0.0
    credited_at = started
    escaped_at = None
    peak_kib = 0
    while door.poll() is None and time.monotonic() - started < 110:
        peak_kib = max(peak_kib, peak_memory_kib(door.pid))
        now = time.monotonic()
        credit = min(credit + rate * (now - credited_at), rate * BURST_SECONDS)
        credited_at = now
        allowed = int(credit)
        if allowed > 0:
            ours.settimeout(READ_TICK_SECONDS)
            try:
                data = ours.recv(allowed)
            except socket.timeout:
                data = None
            if data == b"":
                break
            if data:
                credit -= len(data)
                terminal.seen += data
                answers = terminal.answer()
                if answers:
                    ours.sendall(answers)
        else:
            time.sleep(READ_TICK_SECONDS)
        done = (terminal.frames_after_queue >= options.frames if syncterm
                else now - started >= options.seconds)
        if done and escaped_at is None:
            ours.sendall(b"\x1b")
            escaped_at = now
    # What is left, at the same rate, until the door has gone.
    while True:
        ours.settimeout(1.0)
        try:
            data = ours.recv(int(rate * READ_TICK_SECONDS) or 1)
        except socket.timeout:
            if door.poll() is not None:
                break
            continue
        if not data:
            break
        terminal.seen += data
        peak_kib = max(peak_kib, peak_memory_kib(door.pid))
        time.sleep(READ_TICK_SECONDS)
    ours.close()
    status = door.wait(timeout=30)
    errors = door.stderr.read().decode(errors="replace")
    if cache:
        cache.cleanup()

    seen = bytes(terminal.seen)
    # The terminal restored and the farewell after the last frame; one report request may follow,
    # for the answers still owed.
    restored = seen.rfind(FAREWELL_START)
    ended_well = seen.find(CURSOR_REQUEST) >= 0 and restored >= 0 and \
        seen.count(CURSOR_REQUEST, restored) <= 1
    print(f"{options.mode} at {rate} B/s, {columns}x{rows}: {len(seen)} bytes in "
          f"{time.monotonic() - started:.1f} s, {terminal.reports} reports answered, "
          f"status {status}, farewell {'last' if ended_well else 'missing'}; first frame read "
          f"at {terminal.first_frame_at or 0:.1f} s; peak RSS {peak_kib / 1024:.1f} MiB")
    failures = []
    if status != 0 or errors:
        failures.append(f"the door ended with status {status}: {errors.strip()}")
    if escaped_at is None:
        failures.append("the door hung up before the caller pressed Esc")
    if not ended_well:
        failures.append("the farewell did not end it")
    if terminal.reports < 3:
        failures.append(f"only {terminal.reports} reports were asked for")
    if syncterm:
        stored = {name: len(contents) for name, contents in terminal.cache.items()}
        print(f"  stored {stored}; music queued at {terminal.queued_at or 0:.1f} s, "
              f"{terminal.frames_after_queue} frames after")
        queue = "SyncTERM:A;Queue;C=2;S=1;L"
        if sorted(stored) != ["tav0lin-intro.opus", "tav0lin-loop.opus"]:
            failures.append("the tune's files did not both arrive")
        if any(not contents.startswith(b"OggS") for contents in terminal.cache.values()):
            failures.append("a stored file is no Ogg file")
        if queue not in terminal.commands:
            failures.append("the music was never queued")
        if terminal.frames_after_queue < options.frames:
            failures.append("too few frames after the music started")
        # On a line this slow the stores take longer than the picture waits for them.
        if terminal.first_frame_at is None or terminal.first_frame_at > (terminal.queued_at or 0):
            failures.append("the picture waited for the whole store")
    for failure in failures:
        print(f"door_slow_caller.py: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
