"""DOS programs run in Debian's DOSBox (0.74) under Xvfb, for the DOS tests and the DOS
benchmark, and the files DOSBox writes: PNG screenshots, raw OPL captures (.dro), and the
machine check's line.

A DosSession writes a dosbox.conf of its own (a VGA, an OPL2 at 0x388, the cycles asked for), a
C: drive and a captures folder in a scratch folder of its own, starts Xvfb on a free display and
DOSBox on it, and sends DOSBox's own keys with xdotool: Ctrl+F5 a screenshot, Ctrl+Alt+F7 the
raw OPL capture on and off, Ctrl+F6 the WAV recording. Every wait has a deadline, and a missing
tool is a skip (SkipTest), never a pass.
"""

from __future__ import annotations

import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib
from dataclasses import dataclass
from pathlib import Path

SKIP_STATUS = 77  # CTest's SKIP_RETURN_CODE for these tests


class SkipTest(Exception):
    pass


class Failure(Exception):
    pass


def need(*tools: str) -> None:
    for tool in tools:
        if shutil.which(tool) is None:
            raise SkipTest(f"{tool} is missing (TAV0LIN_WITH_TEST_TOOLS=1 scripts/setup.sh "
                           f"installs it)")


def poll(what: str, seconds: float, check, interval: float = 0.05):
    """check() until it returns something true, or Failure naming what never came."""
    deadline = time.monotonic() + seconds
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"{what} (waited {seconds:g} s)")
        time.sleep(interval)


# --- PNG ---------------------------------------------------------------------------------------

@dataclass
class IndexedImage:
    width: int
    height: int
    pixels: bytes  # one palette index a pixel, row-major
    palette: bytes  # 8-bit R, G, B a colour


def _paeth(a: int, b: int, c: int) -> int:
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_indexed_png(path: Path) -> IndexedImage:
    """An 8-bit palette PNG (what DOSBox writes in a 256-colour mode and the capture tool
    writes), its chunks checked and its rows unfiltered as the PNG format defines."""
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure(f"{path.name} is not a PNG file")
    at, header, palette, compressed = 8, None, b"", bytearray()
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise Failure(f"{path.name}: bad CRC in its {kind.decode(errors='replace')} chunk")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
        at += 12 + length
    if header is None:
        raise Failure(f"{path.name} has no IHDR chunk")
    width, height, depth, colour_type, _, _, interlace = header
    if (depth, colour_type, interlace) != (8, 3, 0):
        raise Failure(f"{path.name} is not an 8-bit indexed PNG (depth {depth}, colour type "
                      f"{colour_type}, interlace {interlace})")
    raw = zlib.decompress(bytes(compressed))
    if len(raw) != height * (width + 1):
        raise Failure(f"{path.name}: {len(raw)} bytes of rows for {width}x{height}")
    pixels = bytearray(width * height)
    previous = bytearray(width)
    for y in range(height):
        start = y * (width + 1)
        kind, row = raw[start], bytearray(raw[start + 1:start + 1 + width])
        if kind == 1:
            for x in range(1, width):
                row[x] = (row[x] + row[x - 1]) & 0xFF
        elif kind == 2:
            for x in range(width):
                row[x] = (row[x] + previous[x]) & 0xFF
        elif kind == 3:
            for x in range(width):
                left = row[x - 1] if x else 0
                row[x] = (row[x] + (left + previous[x]) // 2) & 0xFF
        elif kind == 4:
            for x in range(width):
                left = row[x - 1] if x else 0
                up_left = previous[x - 1] if x else 0
                row[x] = (row[x] + _paeth(left, previous[x], up_left)) & 0xFF
        elif kind != 0:
            raise Failure(f"{path.name}: row {y} has filter {kind}")
        pixels[y * width:(y + 1) * width] = row
        previous = row
    return IndexedImage(width, height, bytes(pixels), palette)


def png_size(path: Path) -> tuple[int, int]:
    data = path.read_bytes()[:24]
    return struct.unpack(">II", data[16:24])


def dosbox_palette_to_6bit(palette: bytes) -> bytes:
    """DOSBox widens the VGA's 6-bit components as (c << 2) | (c >> 4): the top six bits are the
    component the program set."""
    return bytes(c >> 2 for c in palette)


def png_complete(path: Path) -> bool:
    try:
        data = path.read_bytes()
    except OSError:
        return False
    return len(data) > 20 and data[-8:-4] == b"IEND"


# --- DOSBox Raw OPL (.dro) version 2 -----------------------------------------------------------

@dataclass
class DroWrite:
    milliseconds: int  # since the capture's first write
    register: int  # 0x000..0x0FF the first chip, 0x100..0x1FF the second
    value: int


@dataclass
class DroCapture:
    hardware: int  # 0 OPL2, 1 dual OPL2, 2 OPL3
    milliseconds: int
    writes: list[DroWrite]


DRO_HEADER = struct.Struct("<8sHHIIBBBBBB")


def dro_complete(path: Path) -> bool:
    """DOSBox writes the header's counts when the capture stops."""
    try:
        data = path.read_bytes()
    except OSError:
        return False
    if len(data) < DRO_HEADER.size:
        return False
    fields = DRO_HEADER.unpack_from(data)
    pairs, table = fields[3], fields[10]
    return pairs > 0 and len(data) == DRO_HEADER.size + table + 2 * pairs


def read_dro(path: Path) -> DroCapture:
    """DOSBox Raw OPL version 2.0: "DBRAWOPL", version 2.0, the pair count, the length in
    milliseconds, the hardware type, format 0 (interleaved), compression 0, the two delay codes
    and the register table; then pairs of (code, value): the short delay code waits value + 1
    ms, the long one (value + 1) * 256 ms, any other code is an index into the register table,
    bit 7 choosing the second chip."""
    data = path.read_bytes()
    if len(data) < DRO_HEADER.size:
        raise Failure(f"{path.name} is too short for a DRO header")
    (magic, major, minor, pairs, milliseconds, hardware, layout, compression, short_delay,
     long_delay, table_size) = DRO_HEADER.unpack_from(data)
    if magic != b"DBRAWOPL" or (major, minor) != (2, 0):
        raise Failure(f"{path.name} is not DOSBox Raw OPL 2.0 ({magic!r} {major}.{minor})")
    if layout != 0 or compression != 0:
        raise Failure(f"{path.name}: format {layout}, compression {compression}")
    table = data[DRO_HEADER.size:DRO_HEADER.size + table_size]
    body = data[DRO_HEADER.size + table_size:]
    if len(body) != 2 * pairs:
        raise Failure(f"{path.name}: {len(body)} bytes for {pairs} pairs")
    writes, now = [], 0
    for at in range(0, len(body), 2):
        code, value = body[at], body[at + 1]
        if code == short_delay:
            now += value + 1
        elif code == long_delay:
            now += (value + 1) * 256
        else:
            index = code & 0x7F
            if index >= table_size:
                raise Failure(f"{path.name}: register code {code:#x} past its table")
            writes.append(DroWrite(now, table[index] | (0x100 if code & 0x80 else 0), value))
    return DroCapture(hardware, milliseconds, writes)


# --- the machine check (MCHECK.COM) ------------------------------------------------------------

@dataclass
class MachineState:
    vector8: str
    timer_max: int
    video_mode: int
    ticks: int
    rtc_seconds: int  # since midnight


def read_machine_check(path: Path) -> MachineState:
    try:
        text = path.read_text(encoding="ascii").strip()
    except OSError:
        raise Failure(f"the machine check wrote no {path.name}") from None
    fields = dict(item.split("=", 1) for item in text.split())
    try:
        hours, minutes, seconds = (int(part, 16) for part in fields["rtc"].split(":"))

        def bcd(value: int) -> int:
            return (value >> 4) * 10 + (value & 15)
        return MachineState(fields["vector8"], int(fields["timer-max"], 16),
                            int(fields["video-mode"], 16), int(fields["ticks"], 16),
                            (bcd(hours) * 60 + bcd(minutes)) * 60 + bcd(seconds))
    except (KeyError, ValueError):
        raise Failure(f"{path.name} is not the machine check's line: {text!r}") from None


BIOS_TICKS_PER_DAY = 0x1800B0
BIOS_TICKS_PER_SECOND = 1193180 / 65536


def clock_drift(before: MachineState, after: MachineState) -> tuple[float, float]:
    """Seconds the BIOS tick count and the real-time clock say passed between two checks."""
    ticks = (after.ticks - before.ticks) % BIOS_TICKS_PER_DAY
    return ticks / BIOS_TICKS_PER_SECOND, (after.rtc_seconds - before.rtc_seconds) % 86400


# --- the session -------------------------------------------------------------------------------

HERE = Path(__file__).resolve().parent


def assemble(source: str, target: Path, *defines: str) -> Path:
    """A .COM file from one of this folder's nasm sources."""
    need("nasm")
    command = ["nasm", "-f", "bin", *(f"-D{name}" for name in defines), "-o", str(target),
               str(HERE / source)]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(f"nasm could not assemble {source}: {result.stderr.strip()}")
    return target


class DosSession:
    """One DOSBox run: the autoexec lines given run on C:, which is drive(), and then DOSBox
    exits. Use as a context manager; everything started is stopped and the scratch folder
    removed on the way out (kept in keep_dir, when given, if the run failed)."""

    def __init__(self, autoexec: list[str], cycles: str = "max", adlib: bool = True,
                 keep_dir: Path | None = None):
        need("dosbox", "Xvfb", "xdotool", "xmodmap", "xset")
        self.work = Path(tempfile.mkdtemp(prefix="tav0lin-dos-"))
        self.c = self.work / "c"
        self.captures = self.work / "captures"
        self.c.mkdir()
        self.captures.mkdir()
        (self.work / "home").mkdir()
        self.autoexec = autoexec
        self.cycles, self.adlib = cycles, adlib
        self.keep_dir = keep_dir
        self.xvfb: subprocess.Popen | None = None
        self.dosbox: subprocess.Popen | None = None
        self.env = dict(os.environ)
        self.window = ""
        self.taken: set[Path] = set()

    def drive(self) -> Path:
        return self.c

    def __enter__(self) -> DosSession:
        return self

    def __exit__(self, kind, value, traceback) -> None:
        self.stop()
        if kind is not None and self.keep_dir is not None:
            shutil.rmtree(self.keep_dir, ignore_errors=True)
            self.keep_dir.parent.mkdir(parents=True, exist_ok=True)
            shutil.copytree(self.work, self.keep_dir, symlinks=True)
        shutil.rmtree(self.work, ignore_errors=True)

    def config(self) -> str:
        lines = ["@echo off", f"mount c {self.c}", "c:", *self.autoexec, "exit"]
        return "\n".join([
            "[sdl]", "fullscreen=false", "output=surface", "usescancodes=true",
            "[dosbox]", "machine=svga_s3", f"captures={self.captures}",
            "memsize=16",
            "[render]", "frameskip=0", "aspect=false", "scaler=none",
            "[cpu]", "core=normal", "cputype=386", f"cycles={self.cycles}",
            "[mixer]", "nosound=false", "rate=44100",
            # An AdLib: a Sound Blaster 1.0's OPL2, also at 0x388; or no sound card at all.
            "[sblaster]", f"sbtype={'sb1' if self.adlib else 'none'}",
            f"oplmode={'opl2' if self.adlib else 'none'}", "oplemu=default",
            "[gus]", "gus=false", "[speaker]", "pcspeaker=false", "tandy=off",
            "[dos]", "xms=true", "ems=true", "umb=true",
            "[autoexec]", *lines, ""])

    def start(self) -> None:
        (self.work / "dosbox.conf").write_text(self.config())
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp", "-screen",
             "0", "800x600x24"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=open(self.work / "xvfb.log", "wb"), start_new_session=True)
        os.close(write_end)
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        if not number.isdigit():
            raise Failure(f"Xvfb did not start: {(self.work / 'xvfb.log').read_text()}")
        self.env.update(DISPLAY=f":{number}", HOME=str(self.work / "home"),
                        SDL_AUDIODRIVER="dummy")
        self.env.pop("WAYLAND_DISPLAY", None)
        # Xvfb's keymap makes Ctrl+Alt+F7 a console switch that SDL never sees; DOSBox's raw
        # OPL key needs the plain F7.
        for keycode, name in self.keycodes("F7"):
            self.run_x(["xmodmap", "-e", f"keycode {keycode} = {name}"])
        # The X server's own key repeat sends a held key as releases and presses, which SDL
        # hands on as such: a held Esc would then read as released half the time. A real
        # keyboard repeats the press alone.
        self.run_x(["xset", "r", "off"])
        self.dosbox = subprocess.Popen(
            ["stdbuf", "-oL", "dosbox", "-conf", str(self.work / "dosbox.conf")], cwd=self.work, env=self.env,
            stdin=subprocess.DEVNULL, stdout=open(self.work / "dosbox.log", "wb"),
            stderr=subprocess.STDOUT, start_new_session=True)

        def window() -> str:
            if self.dosbox.poll() is not None:
                raise Failure(f"DOSBox ended at once: {self.log_tail()}")
            found = self.run_x(["xdotool", "search", "--name", "^DOSBox"], check=False)
            return found.split()[0] if found.split() else ""
        self.window = poll("no DOSBox window appeared", 20, window, 0.1)
        self.run_x(["xdotool", "windowfocus", "--sync", self.window])

    def keycodes(self, *names: str) -> list[tuple[int, str]]:
        codes = []
        for line in self.run_x(["xmodmap", "-pke"]).splitlines():
            parts = line.split()  # keycode N = NAME ...
            if len(parts) > 3 and parts[3] in names:
                codes.append((int(parts[1]), parts[3]))
        return codes

    def run_x(self, command: list[str], check: bool = True) -> str:
        result = subprocess.run(command, env=self.env, capture_output=True, text=True,
                                timeout=10)
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(command)} failed: {result.stderr.strip()}")
        return result.stdout

    def log_tail(self) -> str:
        try:
            lines = (self.work / "dosbox.log").read_text(errors="replace").splitlines()
        except OSError:
            return "(no log)"
        return " | ".join(line for line in lines[-6:] if "ALSA" not in line)

    def running(self) -> bool:
        return self.dosbox is not None and self.dosbox.poll() is None

    def key(self, *keys: str) -> None:
        if not self.running():
            raise Failure(f"DOSBox has ended, so {'+'.join(keys)} cannot be sent: "
                          f"{self.log_tail()}")
        self.run_x(["xdotool", "key", "--delay", "30", *keys])

    def press(self, key: str) -> None:
        self.run_x(["xdotool", "keydown", key])

    def release(self, key: str) -> None:
        self.run_x(["xdotool", "keyup", key])

    def hold(self, key: str, seconds: float) -> None:
        """The key held down, as a person presses it, so that a program watching the
        keyboard's latest scan code sees the press for that long."""
        self.press(key)
        time.sleep(seconds)
        self.release(key)

    def new_file(self, suffix: str, complete, what: str, seconds: float = 10) -> Path | None:
        """The newest complete capture file not yet handed out (older ones are passed over),
        or None after the given seconds."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            fresh = [path for path in sorted(self.captures.glob(f"*{suffix}"))
                     if path not in self.taken and complete(path)]
            if fresh:
                self.taken.update(fresh)
                return fresh[-1]
            if not self.running():
                raise Failure(f"DOSBox ended before {what}: {self.log_tail()}")
            time.sleep(0.05)
        return None

    def screenshot(self) -> Path:
        # DOSBox now and then misses a key sent straight after another: ask again.
        for _ in range(3):
            self.key("ctrl+F5")
            shot = self.new_file(".png", png_complete, "a screenshot", 3)
            if shot is not None:
                return shot
        raise Failure(f"DOSBox wrote no screenshot for three Ctrl+F5: {self.log_tail()}")

    def start_opl_capture(self) -> None:
        """Armed: DOSBox starts writing at the first key-on after this."""
        self.key("ctrl+alt+F7")

    def stop_opl_capture(self) -> Path:
        self.key("ctrl+alt+F7")
        capture = self.new_file(".dro", dro_complete, "a raw OPL capture")
        if capture is None:
            raise Failure(f"DOSBox wrote no raw OPL capture: {self.log_tail()}")
        return capture

    def wait_for_file(self, name: str, seconds: float) -> Path:
        """A file the DOS side writes on C:, once the program writing it has closed it (the
        next line of the autoexec has started, or DOSBox has ended)."""
        path = self.c / name

        def ready():
            if path.exists():
                size = path.stat().st_size
                time.sleep(0.2)
                return path if path.stat().st_size == size else None
            if not self.running():
                raise Failure(f"DOSBox ended without {name}: {self.log_tail()}")
            return None
        return poll(f"no {name} on C:", seconds, ready, 0.1)

    def wait_exit(self, seconds: float) -> None:
        try:
            self.dosbox.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise Failure(f"DOSBox did not finish within {seconds:g} s: {self.log_tail()}")

    def stop(self) -> None:
        for process in (self.dosbox, self.xvfb):
            if process is not None and process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()

