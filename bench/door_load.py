#!/usr/bin/env python3
"""The door's figures on a loopback link: callers at once, each a terminal that answers at once.

    bench/door_load.py DOOR --graphics TIER [--size COLSxROWS] [--pixels WxH] [--callers N]
                       [--warmup S] [--seconds S] [--seed N]

Each caller is a TCP connection on 127.0.0.1 whose other end is the door's standard input and
output (`--telnet`), as inetd or socat would give it. The caller agrees to binary telnet, answers
the probe as little as a terminal can: every cursor-position request (`CSI 6 n`) with the screen
size, the device attributes (`CSI c`) as a VT100, or as a VT340 with sixel when --pixels gives its
sixel geometry, and nothing else. The door asks for one cursor report a frame, so those requests
count its frames. After --warmup seconds the tool counts for --seconds seconds each door's bytes
and frames, its processor time (utime + stime in /proc/PID/stat) and its peak memory (VmHWM),
then hangs up and checks that every door ended within two seconds. Prints one line per caller
and the spread over the callers; exits 1 when a door ended early, sent no frame or was left behind.
"""

import argparse
import os
import re
import selectors
import socket
import statistics
import subprocess
import sys
import time

IAC, DONT, DO, WONT, WILL = 255, 254, 253, 252, 251
# The options the door's greeting offers and asks for: binary, echo, suppress go-ahead.
AGREED_OPTIONS = {0, 1, 3}
QUERY = re.compile(rb"\x1b\[(6n|c|>c|\?2;1;0S|\?1;1;0S)")
# The longest query, less one byte: kept back when a read ends inside one.
CARRY_BYTES = 9
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
EXIT_WAIT_SECONDS = 2.0


class Caller:
    def __init__(self, sock, process, columns, rows, pixels):
        self.sock = sock
        self.process = process
        self.columns = columns
        self.rows = rows
        self.pixels = pixels
        self.carry = b""
        self.telnet = b""
        self.bytes = 0
        self.frames = 0
        self.out = bytearray()

    def answer(self, query):
        if query == b"6n":
            return b"\x1b[%d;%dR" % (self.rows, self.columns)
        if query == b"c":
            return b"\x1b[?63;1;2;4;6;9;15;16;22;28c" if self.pixels else b"\x1b[?1;2c"
        if query == b"?2;1;0S" and self.pixels:
            return b"\x1b[?2;0;%d;%dS" % self.pixels
        if query == b"?1;1;0S" and self.pixels:
            return b"\x1b[?1;0;256S"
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
        last = 0
        for match in QUERY.finditer(text):
            query = match.group(1)
            if query == b"6n" and counting:
                self.frames += 1
            self.out += self.answer(query)
            last = match.end()
        self.carry = text[max(last, len(text) - CARRY_BYTES):]


def processor_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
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
    parser.add_argument("--callers", type=int, default=1)
    parser.add_argument("--warmup", type=float, default=3.0)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--seed", type=int, default=0)
    options = parser.parse_args()
    columns, rows = options.size

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(options.callers)
    # The doors end by themselves should this tool die.
    door_seconds = int(options.warmup + options.seconds + 30)
    selector = selectors.DefaultSelector()
    callers = []
    for _ in range(options.callers):
        ours = socket.create_connection(listener.getsockname())
        theirs, _ = listener.accept()
        process = subprocess.Popen(
            [options.door, "--telnet", "--graphics", options.graphics, "--seed",
             str(options.seed), "--seconds", str(door_seconds)],
            stdin=theirs, stdout=theirs)
        theirs.close()
        ours.setblocking(False)
        caller = Caller(ours, process, columns, rows, options.pixels)
        callers.append(caller)
        selector.register(ours, selectors.EVENT_READ, caller)
    listener.close()

    started = time.monotonic()
    counting_from = started + options.warmup
    counting_until = counting_from + options.seconds
    counting = False
    cpu_before = {}
    while True:
        now = time.monotonic()
        if not counting and now >= counting_from:
            counting = True
            cpu_before = {c.process.pid: processor_seconds(c.process.pid) for c in callers}
        if now >= counting_until:
            break
        for key, _ in selector.select(timeout=0.05):
            caller = key.data
            try:
                data = caller.sock.recv(1 << 18)
            except BlockingIOError:
                continue
            if not data:
                selector.unregister(caller.sock)
                continue
            caller.received(data, counting)
            if caller.out:
                caller.sock.sendall(caller.out)
                caller.out.clear()
    elapsed = time.monotonic() - counting_from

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
        result = (caller.bytes / elapsed / 1000, caller.frames / elapsed, cpu,
                  peak_memory_kib(pid) / 1024)
        results.append(result)
        print(f"caller {number}: {result[0]:.1f} kB/s, {result[1]:.1f} frames/s, "
              f"{result[2]:.1f}% CPU, peak RSS {result[3]:.1f} MiB")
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
                                     if options.pixels else "") + f", over {elapsed:.1f} s:")
        for index, unit in enumerate(["kB/s", "frames/s", "% CPU", "MiB peak RSS"]):
            print("  " + spread([r[index] for r in results], unit))
    if len(results) < options.callers:
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
