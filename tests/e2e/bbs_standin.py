#!/usr/bin/env python3
"""A BBS starting the door from its menu, as Synchronet or Mystic does, for both DOOR32.SYS forms.

    tests/e2e/bbs_standin.py DOOR SOURCE_DIR

stdio:  comm type 0. The door's standard input and output are the BBS's end of the caller's
        connection, and its standard error is joined to it, as a stdio door's is: anything the
        door said there would reach the caller.
socket: comm type 2. The BBS's end of a connected TCP call is handed to the door on line 2, not
        closed on exec; the door speaks telnet on it.

The caller is a terminal that answers each query late (0.3 s), as a slow link does. It waits for
frames, presses Esc, sees the farewell on the drop file's node, presses a key to end the pause,
and the door must end with status 0. Then the BBS reads its end again, as its menu would: nothing
the terminal sent may be left there. The caller must have seen only the intro and the farewell
(no line of the door's), and the log beside the drop file must have the start-up and exit lines.

Then each form again with a board the door refuses: the caller must read the one line that says
so and nothing of the fault, the door must wait for a key and end with status 1, and the log must
have one line naming the node, the user and the fault.
Exits 1 with one line on the first thing that went wrong.
"""

import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import time

ANSWER_DELAY_SECONDS = 0.3
IAC, DONT, DO, WONT, WILL = 255, 254, 253, 252, 251
QUERY = re.compile(rb"\x1b\[(6n|c)")
NODE = 7
RESTORE = b"\x1b[0m\x1b[2J\x1b[H\x1b[?25h"
USER = "ada"
REFUSED = b"\r\nthe intro cannot start; the sysop has been told\r\n"
# The shipped board with a name the logo's font cannot draw.
BAD_NAME = '"Sysop Lab BBS!"'


def fail(mode, message):
    print(f"bbs_standin.py: {mode}: {message}", file=sys.stderr)
    sys.exit(1)


class Caller:
    """The terminal: answers cursor reports and device attributes late, agrees to telnet."""

    def __init__(self, sock, telnet):
        self.sock = sock
        self.telnet = telnet
        self.seen = bytearray()
        self.scanned = 0
        self.held = []

    def converse(self, seconds, until=None):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            now = time.monotonic()
            while self.held and self.held[0][0] <= now:
                self.sock.sendall(self.held.pop(0)[1])
            if until is not None and until(self):
                return True
            ready, _, _ = select.select([self.sock], [], [], 0.01)
            if not ready:
                continue
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                return False
            if not chunk:
                return False
            self.read(chunk)
        return until is None

    def read(self, chunk):
        at = len(self.seen)
        self.seen += chunk
        if self.telnet:
            replies = bytearray()
            for i in range(max(at - 2, 0), len(self.seen) - 2):
                if self.seen[i] == IAC and self.seen[i + 1] in (DO, WILL):
                    verb = WILL if self.seen[i + 1] == DO else DO
                    replies += bytes([IAC, verb, self.seen[i + 2]])
            if replies:
                self.sock.sendall(bytes(replies))
        for query in QUERY.finditer(self.seen, self.scanned):
            answer = b"\x1b[25;80R" if query.group(1) == b"6n" else b"\x1b[?1;0c"
            self.held.append((time.monotonic() + ANSWER_DELAY_SECONDS, answer))
            self.scanned = query.end()

    def reports_asked(self):
        return self.seen.count(b"\x1b[6n")


def drop_file(folder, comm_type, handle):
    path = os.path.join(folder, "DOOR32.SYS")
    with open(path, "w", newline="") as drop:
        drop.write(f"{comm_type}\r\n{handle}\r\n38400\r\nStand-in BBS\r\n1\r\nAda\r\n{USER}\r\n"
                   f"90\r\n30\r\n1\r\n{NODE}\r\n")
    return path


def call(door, mode, folder, arguments):
    """The door started for a caller in the given form: the process, the caller and the BBS's end."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    caller_sock = socket.create_connection(listener.getsockname())
    bbs_sock, _ = listener.accept()
    listener.close()
    if mode == "stdio":
        drop = drop_file(folder, 0, 0)
        process = subprocess.Popen([door, "--dropfile", drop] + arguments,
                                   stdin=bbs_sock, stdout=bbs_sock, stderr=bbs_sock)
    else:
        drop = drop_file(folder, 2, bbs_sock.fileno())
        process = subprocess.Popen([door, "--dropfile", drop] + arguments,
                                   pass_fds=[bbs_sock.fileno()], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return process, Caller(caller_sock, telnet=mode == "socket"), bbs_sock


def left_for_bbs(bbs_sock):
    bbs_sock.setblocking(False)
    try:
        return bbs_sock.recv(65536)
    except BlockingIOError:
        return b""


def end_on_key(mode, process, caller):
    """The door must still wait, then end within 3 s of a key."""
    caller.converse(1.0)
    if process.poll() is not None:
        fail(mode, "the door did not wait for a key")
    caller.sock.sendall(b" ")
    end = time.monotonic() + 3
    while process.poll() is None and time.monotonic() < end:
        caller.converse(0.05)
    if process.poll() is None:
        process.kill()
        fail(mode, "the door did not end on a key")


def log_lines(folder):
    with open(os.path.join(folder, "tav0lin-door.log")) as log:
        return log.read().splitlines()


def run(door, mode, folder):
    process, caller, bbs_sock = call(door, mode, folder, ["--seed", "4660"])
    caller_sock = caller.sock
    try:
        if not caller.converse(30, lambda c: c.reports_asked() >= 6):
            fail(mode, "no frames came")
        caller.sock.sendall(b"\x1b")
        farewell = f"node #{NODE}: ".encode()
        if not caller.converse(10, lambda c: farewell in c.seen):
            fail(mode, f"no farewell on node {NODE}")
        end_on_key(mode, process, caller)
        if process.returncode != 0:
            fail(mode, f"exit status {process.returncode}")
        # Late answers still on their way reach the BBS's end now.
        caller.converse(1.0)
        left = left_for_bbs(bbs_sock)
        if left:
            fail(mode, f"the BBS would read {left!r} as the caller's keys")
        seen = bytes(caller.seen)
        tail = seen[seen.rfind(RESTORE):]
        if b"tav0lin-door:" in seen:
            fail(mode, "the caller saw a line of the door's")
        if not tail.startswith(RESTORE) or farewell not in tail:
            fail(mode, "the caller's last bytes are not the restoring and the farewell")
        lines = log_lines(folder)
        if len(lines) != 2 or "start:" not in lines[0] or "end: Esc;" not in lines[1]:
            fail(mode, f"the log is not its two lines: {lines!r}")
        if not all(f" node {NODE} [" in line for line in lines):
            fail(mode, f"the log's lines do not name node {NODE}")
        print(f"{mode}: {caller.reports_asked()} reports asked; {lines[1].split('] ', 1)[1]}")
    finally:
        if process.poll() is None:
            process.kill()
        caller_sock.close()
        bbs_sock.close()


def refuse(door, source_dir, mode, folder):
    board = os.path.join(folder, "board.toml")
    with open(os.path.join(source_dir, "data", "board.toml")) as shipped:
        text = shipped.read()
    with open(board, "w") as bad:
        bad.write(text.replace('name = "tav0lin"', f"name = {BAD_NAME}", 1))
    process, caller, bbs_sock = call(door, mode, folder, ["--board", board])
    try:
        if not caller.converse(10, lambda c: REFUSED in c.seen):
            fail(mode, "the refused caller was not told")
        end_on_key(mode, process, caller)
        if process.returncode != 1:
            fail(mode, f"a refused call ended with status {process.returncode}, not 1")
        caller.converse(0.5)
        seen = bytes(caller.seen)
        # In the socket form the door's telnet options may come before the line; nothing else.
        shown = re.sub(rb"\xff[\xfb-\xfe].", b"", seen)
        if shown != REFUSED:
            fail(mode, f"the refused caller saw {seen!r}")
        left = left_for_bbs(bbs_sock)
        if left:
            fail(mode, f"the BBS would read {left!r} as the caller's keys")
        lines = log_lines(folder)
        if (len(lines) != 1 or f" node {NODE} [" not in lines[0] or f"user '{USER}'" not in lines[0]
                or "board.toml:" not in lines[0] or "name:" not in lines[0]):
            fail(mode, f"the log is not one line naming node {NODE}, user {USER} and the fault: "
                 f"{lines!r}")
        print(f"{mode}, refused: {lines[0].split('] ', 1)[1]}")
    finally:
        if process.poll() is None:
            process.kill()
        caller.sock.close()
        bbs_sock.close()


def main():
    door = sys.argv[1]
    source_dir = sys.argv[2]
    for mode in ("stdio", "socket"):
        with tempfile.TemporaryDirectory(prefix=f"tav0lin-bbs-{mode}-") as folder:
            run(door, mode, folder)
        with tempfile.TemporaryDirectory(prefix=f"tav0lin-bbs-{mode}-refused-") as folder:
            refuse(door, source_dir, mode, folder)


if __name__ == "__main__":
    main()
