#!/usr/bin/env python3
"""The door's figures on a loopback link: callers at once, each a terminal that answers at once.

    bench/door_load.py DOOR --graphics TIER [--size COLSxROWS] [--pixels WxH] [--syncterm]
                       [--rate KB/S] [--callers N] [--warmup S] [--seconds S] [--seed N]
                       [--first-answer-late MS] [--rate-from S:KB/S] [--escape-at S] [--log FILE]
                       [--sound]
                       [--expect-smaller-frames] [--expect-frames-per-second N]

Each caller is a TCP connection on 127.0.0.1 whose other end is the door's standard input and
output (`--telnet`), as inetd or socat would give it. The caller agrees to binary telnet, answers
the probe as little as a terminal can: every cursor-position request (`CSI 6 n`) with the screen
size, the device attributes (`CSI c`) as a VT100, or as a VT340 with sixel when --pixels gives its
sixel geometry, and nothing else. With --syncterm it answers as SyncTERM 1.10a (CTerm 1.332) with
JPEG XL and the --pixels geometry (640x400 unless given) would. The door asks for one cursor
report a frame, so those requests count its frames, and the bytes between two are a frame's.
--rate reads each caller's stream at no more than that many kilobytes a second, as a slow link
would carry it; the cursor reports go back once their request has been read. --first-answer-late
holds every answer back until that many milliseconds after the call began, as a terminal busy
with its own start answers the probe's first round late. --rate-from reads at full speed until
S seconds into the call, then at KB/S (a link that falls). --escape-at presses Esc at S seconds
and prints how long the farewell took to arrive (the door then ends the call; the counting
stops there). --log is the doors' log (their exit lines give the link as measured). --sound
answers as a SyncTERM that plays Ogg Opus and holds none of the tune's files (without it the
doors run --mute); each caller's first frame is timed from the call's start. After --warmup seconds the tool counts for --seconds seconds each door's bytes
and frames, its processor time (utime + stime in /proc/PID/stat) and its peak memory (VmHWM),
then hangs up and checks that every door ended within two seconds. Prints one line per caller
and the spread over the callers, and the median size of the first and the last 10 frames; exits 1
when a door ended early, sent no frame or was left behind, or with --expect-smaller-frames when
the last frames are not at most three quarters of the first (the door followed the slow link),
and with --expect-frames-per-second when a door sent fewer frames a second.
"""

import argparse
import os
import re
import select
import socket
import statistics
import subprocess
import sys
import time

IAC, DONT, DO, WONT, WILL = 255, 254, 253, 252, 251
# The options the door's greeting offers and asks for: binary, echo, suppress go-ahead.
AGREED_OPTIONS = {0, 1, 3}
QUERY = re.compile(rb"\x1b\[(6n|c|>c|<c|\?2;1;0S|\?1;1;0S|\?80\$p)|"
                   rb"\x1b_SyncTERM:(VER|Q;JXL|Q;libsndfile|Q;libsndfileFormat;32;100|C;L;[^\x1b]*)\x1b\\")
# The longest query, less one byte: kept back when a read ends inside one.
CARRY_BYTES = 47
CTERM_ATTRIBUTES = b"\x1b[=67;84;101;114;109;1;332c"
# What the door sends after Esc, before the farewell's text.
RESTORE_SCREEN = b"\x1b[0m\x1b[2J\x1b[H\x1b[?25h"
EDGE_FRAMES = 10
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
EXIT_WAIT_SECONDS = 2.0


class Caller:
    def __init__(self, sock, process, columns, rows, pixels, syncterm, rate):
        self.sock = sock
        self.process = process
        self.columns = columns
        self.rows = rows
        self.pixels = pixels
        self.syncterm = syncterm
        # Bytes a second, and what may be read now.
        self.rate = rate
        self.tokens = 0.0
        self.frame_bytes = []
        self.total = 0
        self.last_report = None
        self.carry = b""
        self.telnet = b""
        self.bytes = 0
        self.frames = 0
        self.out = bytearray()
        self.first_frame_at = None
        self.sound = False
        self.farewell_at = None

    def answer(self, query):
        if self.syncterm:
            return self.answer_as_syncterm(query)
        if query == b"6n":
            return b"\x1b[%d;%dR" % (self.rows, self.columns)
        if query == b"c":
            return b"\x1b[?63;1;2;4;6;9;15;16;22;28c" if self.pixels else b"\x1b[?1;2c"
        if query == b"?2;1;0S" and self.pixels:
            return b"\x1b[?2;0;%d;%dS" % self.pixels
        if query == b"?1;1;0S" and self.pixels:
            return b"\x1b[?1;0;256S"
        return b""

    def answer_as_syncterm(self, query):
        if query == b"6n":
            return b"\x1b[%d;%dR" % (self.rows, self.columns)
        if query == b"c":
            return CTERM_ATTRIBUTES
        if query == b"<c":
            return b"\x1b[<0;1;2;3;4;5;6;7;8c"
        if query == b"VER":
            return b"\x1b_SyncTERM:VER;SyncTERM 1.10a\x1b\\"
        if query == b"?2;1;0S":
            return b"\x1b[?2;0;%d;%dS" % self.pixels
        if query == b"?80$p":
            return b"\x1b[?80;2$y"
        if query == b"Q;JXL":
            return b"\x1b[=1;1-n"
        # With --sound: plays Ogg Opus, and its cache holds none of the files yet.
        if query == b"Q;libsndfile" and self.sound:
            return b"\x1b[=7;100;1n"
        if query == b"Q;libsndfileFormat;32;100" and self.sound:
            return b"\x1b[=7;101;32;100;1n"
        if query.startswith(b"C;L;") and self.sound:
            return b"\x1b_SyncTERM:C;L\n\x1b\\"
        return b""

    def negotiate(self, data):
        # The greeting's WILL and DO, answered once; nothing else of telnet is looked at.
        self.telnet += data
        while True:
            at = self.telnet.find(bytes([IAC]))
            if at < 0 or len(self.telnet) < at + 3:
                self.telnet = self.telnet[at:] if at >= 0 else b""
                return
            verb, option = self.telnet[at + 1], self.telnet[at + 2]
            if verb in (WILL, DO) and option in AGREED_OPTIONS:
                self.out += bytes([IAC, DO if verb == WILL else WILL, option])
            self.telnet = self.telnet[at + (3 if verb >= WILL else 2):]

    def received(self, data, counting):
        if counting:
            self.bytes += len(data)
        if IAC in data and self.bytes < 4096:
            self.negotiate(data)
        text = self.carry + data
        # Where text starts in everything received.
        base = self.total - len(self.carry)
        self.total += len(data)
        last = 0
        for match in QUERY.finditer(text):
            query = match.group(1) or match.group(2)
            if query == b"6n":
                if self.first_frame_at is None and self.last_report is not None:
                    self.first_frame_at = time.monotonic()
                if counting:
                    self.frames += 1
                if self.last_report is not None:
                    self.frame_bytes.append(base + match.end() - self.last_report)
                self.last_report = base + match.end()
            self.out += self.answer(query)
            last = match.end()
        self.carry = text[max(last, len(text) - CARRY_BYTES):]
        if self.farewell_at is None and RESTORE_SCREEN in text:
            self.farewell_at = time.monotonic()


def processor_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def memory_kib(pid, field="VmHWM"):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def size(text):
    width, _, height = text.partition("x")
    return int(width), int(height)


def spread(values, unit):
    return (f"median {statistics.median(values):.1f} {unit} "
            f"(min {min(values):.1f}, max {max(values):.1f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("door")
    parser.add_argument("--graphics", required=True)
    parser.add_argument("--size", type=size, default=(80, 25))
    parser.add_argument("--pixels", type=size)
    parser.add_argument("--syncterm", action="store_true")
    parser.add_argument("--rate", type=float, help="kilobytes a second per caller")
    parser.add_argument("--expect-smaller-frames", action="store_true")
    parser.add_argument("--expect-frames-per-second", type=float)
    parser.add_argument("--callers", type=int, default=1)
    parser.add_argument("--warmup", type=float, default=3.0)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--first-answer-late", type=float, default=0.0, help="milliseconds")
    parser.add_argument("--rate-from", help="S:KB/S, the link falling to KB/S at S seconds")
    parser.add_argument("--escape-at", type=float, help="seconds")
    parser.add_argument("--log", help="the doors' log file")
    parser.add_argument("--sound", action="store_true",
                        help="as SyncTERM with libsndfile and Ogg Opus, its cache empty")
    options = parser.parse_args()
    columns, rows = options.size
    if options.syncterm and options.pixels is None:
        options.pixels = (640, 400)
    rate = options.rate * 1000 if options.rate else None
    fall_at, fall_rate = None, None
    if options.rate_from:
        at, _, kilobytes = options.rate_from.partition(":")
        fall_at, fall_rate = float(at), float(kilobytes) * 1000

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(options.callers)
    # The doors end by themselves should this tool die.
    door_seconds = int(options.warmup + options.seconds + 30)
    callers = []
    for _ in range(options.callers):
        ours = socket.create_connection(listener.getsockname())
        # Each answer goes at once, as a terminal's does: Nagle's algorithm would hold it until
        # the door's next frame brings the acknowledgement of the one before.
        ours.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        theirs, _ = listener.accept()
        process = subprocess.Popen(
            [options.door, "--telnet"] + ([] if options.sound else ["--mute"])
            + ["--graphics", options.graphics, "--seed",
             str(options.seed), "--seconds", str(door_seconds)]
            + (["--log", options.log] if options.log else []),
            stdin=theirs, stdout=theirs)
        theirs.close()
        ours.setblocking(False)
        caller = Caller(ours, process, columns, rows, options.pixels, options.syncterm, rate)
        caller.sound = options.sound
        callers.append(caller)
    listener.close()
    # What a throttled caller may read at once: 2 ms of its rate, as a serial line or a modem
    # carries it, not a buffer's worth at once.
    burst = max(1024.0, rate * 0.002) if rate else 0.0
    answers_from = time.monotonic() + options.first_answer_late / 1000
    escaped = False

    started = time.monotonic()
    counting_from = started + options.warmup
    counting_until = counting_from + options.seconds
    counting = False
    cpu_before = {}
    open_callers = {caller.sock: caller for caller in callers}
    last = started
    while True:
        now = time.monotonic()
        if not counting and now >= counting_from:
            counting = True
            cpu_before = {c.process.pid: processor_seconds(c.process.pid) for c in callers}
        if now >= counting_until or (escaped and not open_callers):
            break
        if fall_at is not None and now >= started + fall_at and rate != fall_rate:
            rate = fall_rate
            burst = max(1024.0, rate * 0.002)
        if options.escape_at is not None and not escaped and now >= started + options.escape_at:
            escaped = True
            escape_sent = now
            for caller in open_callers.values():
                caller.sock.sendall(b"\x1b")
        if escaped and all(c.farewell_at for c in callers):
            break
        if rate:
            # A loop slower than a burst (a loaded machine) still reads the rate's bytes.
            for caller in open_callers.values():
                caller.tokens = min(max(burst, rate * (now - last)),
                                    caller.tokens + rate * (now - last))
        last = now
        readable = [sock for sock, caller in open_callers.items()
                    if not rate or caller.tokens >= 1]
        ready, _, _ = select.select(readable, [], [], 0.002 if rate else 0.05)
        for sock in ready:
            caller = open_callers[sock]
            try:
                data = sock.recv(int(min(caller.tokens, 1 << 18)) if rate else 1 << 18)
            except BlockingIOError:
                continue
            if not data:
                del open_callers[sock]
                continue
            if rate:
                caller.tokens -= len(data)
            caller.received(data, counting)
        for caller in open_callers.values():
            if caller.out and now >= answers_from:
                caller.sock.sendall(caller.out)
                caller.out.clear()
    elapsed = time.monotonic() - counting_from
    for number, caller in enumerate(callers, 1):
        if caller.first_frame_at is not None:
            print(f"caller {number}: first frame at {caller.first_frame_at - started:.2f} s")
        if escaped:
            came = (f"{caller.farewell_at - escape_sent:.2f} s after Esc" if caller.farewell_at
                    else "not at all")
            print(f"caller {number}: Esc at {escape_sent - started:.2f} s, the farewell {came}")
    if escaped:
        for caller in callers:
            caller.sock.close()
            caller.process.wait()
        return 0 if all(c.farewell_at for c in callers) else 1

    failed = False
    results = []
    for number, caller in enumerate(callers, 1):
        pid = caller.process.pid
        if caller.process.poll() is not None:
            print(f"caller {number}: the door ended early, status {caller.process.returncode}")
            failed = True
            continue
        if caller.frames == 0:
            print(f"caller {number}: no frame came in {elapsed:.1f} s")
            failed = True
        cpu = (processor_seconds(pid) - cpu_before[pid]) / elapsed * 100
        sizes = caller.frame_bytes
        first = statistics.median(sizes[:EDGE_FRAMES]) if sizes else 0
        latest = statistics.median(sizes[-EDGE_FRAMES:]) if sizes else 0
        result = (caller.bytes / elapsed / 1000, caller.frames / elapsed, cpu,
                  memory_kib(pid) / 1024, first / 1000, latest / 1000, memory_kib(pid, "VmRSS") / 1024)
        results.append(result)
        print(f"caller {number}: {result[0]:.1f} kB/s, {result[1]:.1f} frames/s, "
              f"{result[2]:.1f}% CPU, peak RSS {result[3]:.1f} MiB, RSS {result[6]:.1f} MiB at the end, frames of "
              f"{result[4]:.1f} kB at first, {result[5]:.1f} kB last")
        if options.expect_smaller_frames and not latest <= 0.75 * first:
            print(f"caller {number}: the last frames are not smaller than the first")
            failed = True
        if options.expect_frames_per_second and result[1] < options.expect_frames_per_second:
            print(f"caller {number}: fewer than {options.expect_frames_per_second:g} frames/s")
            failed = True
    for caller in callers:
        caller.sock.close()
    deadline = time.monotonic() + EXIT_WAIT_SECONDS
    for number, caller in enumerate(callers, 1):
        try:
            caller.process.wait(timeout=max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            print(f"caller {number}: the door was still running {EXIT_WAIT_SECONDS} s after "
                  "the hang-up")
            caller.process.kill()
            caller.process.wait()
            failed = True
    if results:
        print(f"{len(results)} of {options.callers} doors, --graphics {options.graphics}, "
              f"{columns}x{rows}" + (f", {options.pixels[0]}x{options.pixels[1]} pixels"
                                     if options.pixels else "")
              + (" as SyncTERM" if options.syncterm else "")
              + (f", read at {options.rate:g} kB/s" if rate else "") + f", over {elapsed:.1f} s:")
        for index, unit in enumerate(["kB/s", "frames/s", "% CPU", "MiB peak RSS",
                                      "kB first frames", "kB last frames", "MiB RSS at the end"]):
            print("  " + spread([r[index] for r in results], unit))
    if len(results) < options.callers:
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
