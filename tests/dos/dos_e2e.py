#!/usr/bin/env python3
"""The DOS program end to end in DOSBox under Xvfb, in one DOS session each:

  dos_e2e.py fixture OUTPUT_DIR
  dos_e2e.py fixture-changed OUTPUT_DIR
  dos_e2e.py intro OUTPUT_DIR --program COM --capture TOOL --opl-writes TOOL --seed N
  dos_e2e.py no-adlib OUTPUT_DIR --program COM --capture TOOL --seed N
  dos_e2e.py escape-at-start OUTPUT_DIR --program COM --capture TOOL
  dos_e2e.py low-memory OUTPUT_DIR --program COM
  dos_e2e.py dollar-board OUTPUT_DIR --dos-script scripts/dos.sh --board FILE

Each session runs the machine check (MCHECK.COM, from machine_check.asm) before and after the
program, so that the vector of interrupt 8, the timer's rate, the video mode and the clock left
for the next program are seen from DOS itself.

fixture:         a small stand-in (fixture.asm) with a known picture, palette, OPL writes and
                 farewell proves the harness: screenshot, raw OPL capture, Esc, farewell, checks;
fixture-changed: the stand-in built to leave the timer fast and vector 8 elsewhere: the
                 machine checks must name both, and the clock that stopped;
intro:           screenshots of the running intro are frames of tav0lin-capture for the same
                 seed (palette included; one with the logo alone, one each side of a caption
                 change), DOSBox's raw OPL capture holds the native player's writes tick by tick,
                 Esc gives the capture tool's farewell, text mode, and the machine as it was;
no-adlib:        the same with no sound card at all: the intro runs silent, its frames and the
                 rest as with one;
escape-at-start: Esc held down while the start-up runs: it ends after its first frame with
                 its farewell, and leaves the machine as it was;
low-memory:      with most conventional memory taken first, the program refuses to start with
                 one line and a non-zero exit status, and leaves the machine as it was;
dollar-board:    a board whose farewell holds "$" (where DOS's print service stops) is refused
                 by scripts/dos.sh with the board parser's one line, the program built before
                 left as it was (no DOSBox needed).

A failed run keeps its scratch folder (dosbox.conf, the log, the C: drive, the captures) in
OUTPUT_DIR/MODE.
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from dosbox import (SKIP_STATUS, DosSession, Failure, MachineState, SkipTest,  # noqa: E402
                    assemble, clock_drift, dosbox_palette_to_6bit, png_size, read_dro,
                    read_indexed_png, read_machine_check)

POWER_ON_TIMER_MAX = 0xFFF0  # the largest count seen at divisor 65,536 (by twos in mode 3)
TEXT_MODE = 3
TEXT_SCREEN = (640, 400)  # DOSBox's picture of text mode 3 on its S3 card
GRAPHICS_SCREEN = (320, 200)
ESCAPE_HOLD_SECONDS = 0.3  # longer than a frame, shorter than the typematic delay


# --- a program's run in one DOS session --------------------------------------------------------

@dataclass
class Run:
    before: MachineState | None = None
    after: MachineState | None = None
    screens: list[Path] = field(default_factory=list)
    opl: Path | None = None
    farewell: bytes = b""
    text_screen: Path | None = None
    status: str = ""


def session_lines(program: str, prepare: list[str] | None = None) -> list[str]:
    """The check, a pause for the harness to arm its captures, the program with its standard
    output in OUT.TXT and whether it failed in STATUS.TXT, the check again, and a pause for a
    screenshot of the screen the program left."""
    return [*(prepare or []), "MCHECK > BEFORE.TXT", "WAITKEY", f"{program} > OUT.TXT",
            # DOSBox opens a redirection before it tests the condition: STATUS.TXT is empty when
            # the program ended with status 0.
            "if errorlevel 1 echo failed> STATUS.TXT", "MCHECK > AFTER.TXT", "WAITKEY"]


def run_program(session: DosSession, watch, music_s: float = 0, escape: str = "after",
                deadline_s: float = 60) -> Run:
    """Runs the session's program: the raw OPL capture armed before it starts, screenshots
    every third of a second handed to watch(path, run) until it says it has seen enough, then
    Esc held (the raw OPL capture, when music_s is given, stopped first, at least that many
    seconds after the program started); the check's lines, the farewell and a screenshot of
    the screen left behind. With escape "start", Esc is held from half a second after the
    program's start until it has ended; with "none", never pressed."""
    run = Run()
    started = time.monotonic()
    session.start()
    run.before = read_machine_check(session.wait_for_file("BEFORE.TXT", 30))
    if music_s:
        session.start_opl_capture()
    session.key("space")
    program_started = time.monotonic()
    if escape == "start":
        # After the program has set its mode: DOSBox lets go of every key held when its
        # window changes size (a probe reading port 0x60 sees Esc released there).
        time.sleep(0.5)
        session.press("Escape")
    if watch is not None:
        while True:
            if time.monotonic() - started > deadline_s:
                raise Failure(f"the program's screens were not all seen within {deadline_s} s "
                              f"({len(run.screens)} screenshots)")
            shot = session.screenshot()
            run.screens.append(shot)
            if watch(shot, run):
                break
            time.sleep(0.3)
    if music_s:
        time.sleep(max(0.0, program_started + music_s - time.monotonic()))
        run.opl = session.stop_opl_capture()
    if escape == "after":
        session.hold("Escape", ESCAPE_HOLD_SECONDS)
    run.after = read_machine_check(session.wait_for_file("AFTER.TXT", 30))
    if escape == "start":
        session.release("Escape")
    if session.running():  # a program that leaves the machine broken may end the session
        run.text_screen = session.screenshot()
        session.key("space")
    session.wait_exit(20)
    run.farewell = (session.drive() / "OUT.TXT").read_bytes()
    run.status = (session.drive() / "STATUS.TXT").read_text().strip() or "succeeded"
    return run


def machine_faults(run: Run) -> list[str]:
    """What the program left changed for the next one: vector 8, the timer's rate, the video
    mode, and the BIOS clock against the real-time clock (which DOSBox takes from the host)."""
    before, after = run.before, run.after
    faults = []
    if after.vector8 != before.vector8:
        faults.append(f"vector 8 is {after.vector8}, was {before.vector8} before the program")
    for name, state in (("before", before), ("after", after)):
        if state.timer_max < POWER_ON_TIMER_MAX:
            faults.append(f"the timer's largest count {name} the program is "
                          f"{state.timer_max:#06x}, not the power-on rate's")
    if after.video_mode != TEXT_MODE:
        faults.append(f"the BIOS video mode after the program is {after.video_mode:#04x}")
    # Within the real-time clock's whole seconds and a quarter: a clock never passed on, or
    # passed on at every 50 Hz tick (2.7 times too fast), is far outside, while DOSBox falling
    # somewhat behind real time on a busy machine is not taken for the program's fault.
    bios_s, real_s = clock_drift(before, after)
    if abs(bios_s - real_s) > 1.2 + 0.25 * real_s:
        faults.append(f"the BIOS clock advanced {bios_s:.1f} s while {real_s} s passed")
    return faults


def check_machine(run: Run) -> str:
    faults = machine_faults(run)
    if faults:
        raise Failure("; ".join(faults))
    if run.text_screen is None:
        raise Failure("DOSBox ended before the screen left behind could be seen")
    if png_size(run.text_screen) != TEXT_SCREEN:
        raise Failure(f"the screen after the program is {png_size(run.text_screen)}, not text "
                      f"mode's {TEXT_SCREEN}")
    bios_s, real_s = clock_drift(run.before, run.after)
    return (f"vector 8 {run.after.vector8} kept, timer back at the power-on rate "
            f"(largest count {run.after.timer_max:#06x}), text mode, clock {bios_s:.1f} s "
            f"over {real_s} s")


def drive_files(session: DosSession, scratch: Path, files: dict[str, Path]) -> None:
    """The harness's own programs and the files given onto C:."""
    files = {"MCHECK.COM": assemble("machine_check.asm", scratch / "mcheck.com"),
             "WAITKEY.COM": assemble("wait_key.asm", scratch / "waitkey.com"), **files}
    for name, source in files.items():
        (session.drive() / name).write_bytes(source.read_bytes())


def graphics_shown(shot: Path) -> bool:
    return png_size(shot) == GRAPHICS_SCREEN


# --- the stand-in ------------------------------------------------------------------------------

def fixture_picture() -> tuple[bytes, bytes]:
    """What fixture.asm draws: its pixels and its 6-bit palette."""
    pixels = bytes(((x + 3 * y) ^ (y // 4)) & 0xFF for y in range(200) for x in range(320))
    palette = b"".join(bytes((i & 63, i >> 2, 63 - (i & 63))) for i in range(256))
    return pixels, palette


FIXTURE_FAREWELL = b"fixture farewell\r\nsecond line\r\n"
FIXTURE_VOICE = [(0x001, 0x20), (0x020, 0x01), (0x023, 0x01), (0x040, 0x10), (0x043, 0x00),
                 (0x060, 0xF0), (0x063, 0xF0), (0x080, 0x77), (0x083, 0x77), (0x0A0, 0x98),
                 (0x0C0, 0x01)]


def check_fixture_opl(path: Path) -> str:
    # The header's hardware type is not looked at: DOSBox 0.74 sets it from its register
    # cache, whose second bank it never clears, so an OPL2 program may be called an OPL3.
    capture = read_dro(path)
    first_bank = {(w.register, w.value) for w in capture.writes if w.milliseconds == 0}
    missing = [f"{r:03X}={v:02X}" for r, v in FIXTURE_VOICE if v and (r, v) not in first_bank]
    if missing:
        raise Failure(f"the capture's first state lacks the voice's registers {missing}")
    keys = [w for w in capture.writes if w.register == 0x0B0]
    if len(keys) < 6 or [w.value for w in keys[:4]] != [0x31, 0x11, 0x31, 0x11]:
        raise Failure(f"register B0 was not keyed on and off: {[hex(w.value) for w in keys]}")
    # Two BIOS ticks (65,536 / 1,193,180 s each) apart, on DOSBox's millisecond clock, after
    # the first, which starts partway through a tick.
    gaps = [b.milliseconds - a.milliseconds for a, b in zip(keys[1:], keys[2:])]
    if any(not 108 <= gap <= 112 for gap in gaps):
        raise Failure(f"key changes {gaps} ms apart, not two clock ticks (110 ms)")
    return f"{len(keys)} key changes {min(gaps)}..{max(gaps)} ms apart"


def fixture(output: Path, changed: bool) -> str:
    with tempfile.TemporaryDirectory() as scratch:
        programs = {"FIXTURE.COM": assemble("fixture.asm", Path(scratch) / "fixture.com",
                                            *(["LEAVE_MACHINE_CHANGED"] if changed else []))}
        with DosSession(session_lines("FIXTURE"), cycles="fixed 20000",
                        keep_dir=output / ("fixture-changed" if changed else "fixture")) as dos:
            drive_files(dos, Path(scratch), programs)
            run = run_program(dos, lambda shot, run: graphics_shown(shot),
                              music_s=4 if changed else 1.5)
            if changed:
                faults = " | ".join(machine_faults(run))
                for expected in ("vector 8 is", "timer's largest count after", "BIOS clock"):
                    if expected not in faults:
                        raise Failure(f"the checks missed a changed machine ({expected!r}): "
                                      f"{faults}")
                return f"the checks caught it: {faults}"
            image = read_indexed_png(run.screens[-1])
            pixels, palette = fixture_picture()
            if image.pixels != pixels:
                wrong = sum(a != b for a, b in zip(image.pixels, pixels))
                raise Failure(f"the screenshot differs from the known pattern in {wrong} pixels")
            if dosbox_palette_to_6bit(image.palette) != palette:
                raise Failure("the screenshot's palette is not the one set")
            opl = check_fixture_opl(run.opl)
            if run.farewell != FIXTURE_FAREWELL:
                raise Failure(f"the farewell is {run.farewell!r}")
            if run.status != "succeeded":
                raise Failure(f"the exit status says it {run.status}")
            machine = check_machine(run)
            return f"picture and palette exact, {opl}, farewell exact, {machine}"


# --- the intro --------------------------------------------------------------------------------

CAPTURED_FRAMES = 420  # 12 s at 35 frames a second: past the second caption with room to spare
FIRST_CAPTION_FRAME = 97
SECOND_CAPTION_FRAME = 200
THIRD_CAPTION_FRAME = 300
MUSIC_SECONDS = 6
NATIVE_TICKS = 3000  # a minute of the tune: past any first note and any capture
TICK_MS = 1000 * 23863 / 1193180  # the 50 Hz clock's period in DOSBox's milliseconds
UNKNOWN_STATE = {0x004, 0x005}  # OPL3-only registers an OPL2 program never writes


def tool(command: list, what: str, binary: bool = False):
    result = subprocess.run([str(part) for part in command], capture_output=True,
                            text=not binary)
    if result.returncode != 0:
        error = result.stderr if not binary else result.stderr.decode(errors="replace")
        raise Failure(f"{what} failed: {error.strip()}")
    return result.stdout


class Frames:
    """The capture tool's frames 1..CAPTURED_FRAMES of a seed, to find screenshots among."""

    def __init__(self, capture: Path, seed: int, scratch: Path):
        folder = scratch / "frames"
        tool([capture, "--seed", seed, "--first", 1, "--last", CAPTURED_FRAMES, "--out", folder,
              "--raw"], "tav0lin-capture --raw")
        self.pixels = [(folder / f"frame-{n:06d}.raw").read_bytes()
                       for n in range(1, CAPTURED_FRAMES + 1)]
        self.by_pixels = {pixels: n for n, pixels in enumerate(self.pixels, 1)}
        tool([capture, "--seed", seed, "--first", 1, "--last", 1, "--out", scratch / "png"],
             "tav0lin-capture")
        png = read_indexed_png(scratch / "png" / "frame-000001.png")
        # The capture tool widens 6-bit components by rounding c * 255 / 63; undone here.
        self.palette6 = bytes((c * 63 + 127) // 255 for c in png.palette)
        if len(self.palette6) != 768:
            raise Failure(f"the capture tool's PNG has {len(self.palette6) // 3} colours")

    def find(self, pixels: bytes) -> int | None:
        return self.by_pixels.get(pixels)

    def tear(self, pixels: bytes) -> tuple[int, int] | None:
        """(frame, row) when the screenshot is frame - 1 from that row down and frame above
        it: DOSBox drew the screen while the program was copying a frame into it."""
        rows = [pixels[y * 320:(y + 1) * 320] for y in range(200)]
        for n in range(2, len(self.pixels) + 1):
            newer, older = self.pixels[n - 1], self.pixels[n - 2]
            split = 0
            while split < 200 and rows[split] == newer[split * 320:(split + 1) * 320]:
                split += 1
            if 0 < split < 200 and all(rows[y] == older[y * 320:(y + 1) * 320]
                                       for y in range(split, 200)):
                return n, split
        return None


class Screens:
    """Screenshots of the running intro matched to frames, until there are one with the logo
    alone and one on each side of a caption change."""

    def __init__(self, frames: Frames, output: Path):
        self.frames, self.output = frames, output
        self.matched: dict[int, Path] = {}
        self.torn: list[str] = []

    def watch(self, shot: Path, run: Run) -> bool:
        if png_size(shot) != GRAPHICS_SCREEN:
            return False  # still in text mode
        image = read_indexed_png(shot)
        if not any(image.pixels):
            return False  # the start-up's black screen
        if dosbox_palette_to_6bit(image.palette) != self.frames.palette6:
            raise Failure(f"{shot.name}'s palette is not the capture tool's")
        frame = self.frames.find(image.pixels)
        if frame is None:
            torn = self.frames.tear(image.pixels)
            if torn is None:
                self.output.mkdir(parents=True, exist_ok=True)
                kept = self.output / f"unmatched-{shot.name}"
                kept.write_bytes(shot.read_bytes())
                nearest = min(range(len(self.frames.pixels)), key=lambda n: sum(
                    a != b for a, b in zip(self.frames.pixels[n][::97], image.pixels[::97])))
                wrong = sum(a != b for a, b in zip(self.frames.pixels[nearest], image.pixels))
                raise Failure(f"screenshot {kept} is none of frames 1..{CAPTURED_FRAMES}; the "
                              f"nearest, frame {nearest + 1}, differs in {wrong} pixels")
            self.torn.append(f"{torn[0] - 1}/{torn[0]} at row {torn[1]}")
            return False
        self.matched[frame] = shot
        return self.enough()

    def enough(self) -> bool:
        return (any(n < FIRST_CAPTION_FRAME for n in self.matched)
                and any(FIRST_CAPTION_FRAME <= n < SECOND_CAPTION_FRAME for n in self.matched)
                and any(SECOND_CAPTION_FRAME <= n < THIRD_CAPTION_FRAME for n in self.matched))


def native_writes(opl_writes: Path, board: Path | None) -> list[tuple[int, int, int]]:
    """(tick, register, value) of the native player: tick 0 its init, then one a tick."""
    command = [opl_writes, *(["--board", board] if board else []), NATIVE_TICKS]
    writes = []
    for line in tool(command, "tav0lin_opl_writes").splitlines():
        tick, register, value = line.split()
        writes.append((int(tick), int(register, 16), int(value, 16)))
    return writes


def is_key_on(register: int, value: int) -> bool:
    """What starts DOSBox's raw OPL capture: a key-on, or a rhythm instrument struck."""
    return (0xB0 <= register <= 0xB8 and value & 0x20) or (register == 0xBD and value & 0x3F > 0x20)


def as_captured(writes: list[tuple[int, int, int]], table: set[int]):
    """The native writes as DOSBox 0.74 captures them from an OPL2: second-bank writes gone
    (an OPL2 has none; the DOS program drops them), nothing until the first key-on, then the
    registers that state holds apart from the key-on ones, then only writes that change a
    register in its table. Returns the first state and the writes after it by tick, counted
    from the key-on's."""
    cache, start, state, after = {}, None, {}, {}
    for tick, register, value in writes:
        if register >= 0x100:
            continue
        if start is None:
            if is_key_on(register, value):
                start = tick
                state = {r: v for r, v in cache.items()
                         if v and r in table and not 0xB0 <= r <= 0xB8}
                after.setdefault(0, []).append((register, value))
        elif register in table and cache.get(register, 0) != value:
            after.setdefault(tick - start, []).append((register, value))
        cache[register] = value
    if start is None:
        raise Failure("the native player never keyed a note on")
    return state, after


def compare_music(dro: Path, native: list[tuple[int, int, int]]) -> str:
    capture = read_dro(dro)
    data = dro.read_bytes()
    table = set(data[26:26 + data[25]])
    expected_state, expected = as_captured(native, table)
    # DOSBox writes its register state first, in register order, then the key-on that began
    # the capture. The state of registers the program never wrote (the second bank, and
    # 0x04/0x05) is whatever DOSBox's cache held, so only the first bank's rest is compared.
    writes = capture.writes
    state_end = 0
    while (state_end < len(writes) and writes[state_end].milliseconds == 0
           and not (writes[state_end].register < 0x100
                    and is_key_on(writes[state_end].register, writes[state_end].value))
           and (state_end == 0 or (writes[state_end].register & 0xFF, writes[state_end].register)
                > (writes[state_end - 1].register & 0xFF, writes[state_end - 1].register))):
        state_end += 1
    state = {w.register: w.value for w in writes[:state_end]
             if w.register < 0x100 and w.register not in UNKNOWN_STATE}
    expected_state = {r: v for r, v in expected_state.items() if r not in UNKNOWN_STATE}
    if state != expected_state:
        differ = sorted(set(state.items()) ^ set(expected_state.items()))[:8]
        raise Failure(f"the chip's state at the first key-on differs from the native player's: "
                      f"{[(hex(r), hex(v)) for r, v in differ]}")
    captured: dict[int, list[tuple[int, int]]] = {}
    for write in writes[state_end:]:
        tick = round(write.milliseconds / TICK_MS)
        if abs(write.milliseconds - tick * TICK_MS) > TICK_MS / 4:
            raise Failure(f"a write at {write.milliseconds} ms falls between 50 Hz ticks")
        captured.setdefault(tick, []).append((write.register & 0x1FF, write.value))
    last = max(captured)  # the capture may have stopped partway through this tick
    if last * TICK_MS < 1000 * (MUSIC_SECONDS - 3):
        raise Failure(f"the raw OPL capture holds only {last} ticks")
    for tick in range(last):
        if captured.get(tick, []) != expected.get(tick, []):
            raise Failure(f"tick {tick} after the first key-on: DOSBox captured "
                          f"{[(hex(r), hex(v)) for r, v in captured.get(tick, [])][:12]}, the "
                          f"native player wrote "
                          f"{[(hex(r), hex(v)) for r, v in expected.get(tick, [])][:12]}")
    count = sum(len(captured.get(tick, [])) for tick in range(last))
    return (f"{count} writes over {last} ticks ({last * TICK_MS / 1000:.1f} s) and "
            f"{len(state)} registers' state as the native player's")


def intro(args, adlib: bool = True) -> str:
    for name in ("program", "capture", *(["opl_writes"] if adlib else [])):
        if getattr(args, name) is None:
            raise Failure(f"{args.mode} needs --{name.replace('_', '-')}")
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = Path(scratch_name)
        frames = Frames(args.capture, args.seed, scratch)
        farewell = tool([args.capture, "--farewell"], "tav0lin-capture --farewell", binary=True)
        native = native_writes(args.opl_writes, args.board) if adlib else []
        screens = Screens(frames, args.output / args.mode)
        with DosSession(session_lines("TAV0LIN"), cycles=args.cycles, adlib=adlib,
                        keep_dir=args.output / args.mode / "session") as dos:
            drive_files(dos, scratch, {"TAV0LIN.COM": args.program})
            run = run_program(dos, screens.watch, music_s=MUSIC_SECONDS if adlib else 0)
            music = compare_music(run.opl, native) if adlib else "none, no AdLib"
            if run.farewell != farewell:
                raise Failure(f"the farewell is {len(run.farewell)} bytes, not the capture "
                              f"tool's {len(farewell)}: {run.farewell[:120]!r}")
            if run.status != "succeeded":
                raise Failure(f"the program's exit status says it {run.status}")
            machine = check_machine(run)
        torn = f"; torn between frames {', '.join(screens.torn)}" if screens.torn else ""
        return (f"screenshots are frames {sorted(screens.matched)} exactly, palette included"
                f"{torn}; music: {music}; farewell exact; {machine}")


def escape_at_start(args) -> str:
    """Esc held down while the start-up runs (slowly, at 3,000 cycles): the intro ends after
    its first frame, gives its farewell and leaves the machine as it was, though its clock ran
    only for the start-up."""
    for name in ("program", "capture"):
        if getattr(args, name) is None:
            raise Failure(f"{args.mode} needs --{name}")
    farewell = tool([args.capture, "--farewell"], "tav0lin-capture --farewell", binary=True)
    with tempfile.TemporaryDirectory() as scratch:
        with DosSession(session_lines("TAV0LIN"), cycles="fixed 3000",
                        keep_dir=args.output / args.mode) as dos:
            drive_files(dos, Path(scratch), {"TAV0LIN.COM": args.program})
            run = run_program(dos, None, escape="start")
            if run.farewell != farewell:
                raise Failure(f"the farewell is {run.farewell[:120]!r}")
            if run.status != "succeeded":
                raise Failure(f"the program's exit status says it {run.status}")
            return f"farewell exact; {check_machine(run)}"


def low_memory(args) -> str:
    """LOADFIX (DOSBox's own) keeps that many KB of conventional memory taken."""
    if args.program is None:
        raise Failure("low-memory needs --program")
    with tempfile.TemporaryDirectory() as scratch:
        with DosSession(session_lines("TAV0LIN", ["LOADFIX -300 > NUL"]), cycles=args.cycles,
                        keep_dir=args.output / "low-memory") as dos:
            drive_files(dos, Path(scratch), {"TAV0LIN.COM": args.program})
            run = run_program(dos, None, escape="none")
            lines = run.farewell.decode("ascii", errors="replace").splitlines()
            if len(lines) != 1 or "conventional memory" not in lines[0]:
                raise Failure(f"the program printed {run.farewell!r}, not one line about "
                              f"memory")
            if run.status != "failed":
                raise Failure(f"the program's exit status says it {run.status!r}")
            return f"{lines[0]!r}, exit status non-zero; {check_machine(run)}"


def dollar_board(args) -> str:
    """DOS's print service stops at "$": scripts/dos.sh refuses a board whose farewell holds
    one, with the board parser's one line, and leaves the program already there as it was."""
    if args.dos_script is None or args.board is None:
        raise Failure("dollar-board needs --dos-script and --board")
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = Path(scratch_name)
        lines = args.board.read_text().splitlines()
        web = next(n for n, line in enumerate(lines) if line.startswith("web = "))
        lines[web] = 'web = "www.pay$.example"'
        (scratch / "board.toml").write_text("\n".join(lines) + "\n")
        for line in lines:
            if line.startswith("tune = "):
                tune = line.split('"')[1]
                (scratch / tune).write_bytes((args.board.parent / tune).read_bytes())
        out = scratch / "out"
        out.mkdir()
        earlier = b"the program built before"
        (out / "TAV0LIN.COM").write_bytes(earlier)
        result = subprocess.run([args.dos_script, "--board", scratch / "board.toml", "--out", out],
                                capture_output=True, text=True)
        errors = result.stderr.splitlines()
        if result.returncode != 1:
            raise Failure(f"scripts/dos.sh ended with status {result.returncode}, not 1")
        if len(errors) != 1 or f"board.toml:{web + 1}: web:" not in errors[0] or '"$"' not in \
                errors[0]:
            raise Failure(f"scripts/dos.sh did not say in one line that line {web + 1}'s \"$\" "
                          f"cannot be printed: {result.stderr!r}")
        if (out / "TAV0LIN.COM").read_bytes() != earlier:
            raise Failure("scripts/dos.sh changed the program already built")
        return f"refused: {errors[0]}"


# --- main --------------------------------------------------------------------------------------

def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["fixture", "fixture-changed", "intro", "no-adlib",
                                         "escape-at-start", "low-memory", "dollar-board"])
    parser.add_argument("output", type=Path)
    parser.add_argument("--program", type=Path)
    parser.add_argument("--capture", type=Path)
    parser.add_argument("--opl-writes", type=Path)
    parser.add_argument("--board", type=Path)
    parser.add_argument("--dos-script", type=Path)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--cycles", default="max")
    args = parser.parse_args()
    try:
        if args.mode in ("fixture", "fixture-changed"):
            report = fixture(args.output, args.mode == "fixture-changed")
        elif args.mode == "dollar-board":
            report = dollar_board(args)
        elif args.mode == "escape-at-start":
            report = escape_at_start(args)
        elif args.mode in ("intro", "no-adlib"):
            report = intro(args, adlib=args.mode == "intro")
        else:
            report = low_memory(args)
    except SkipTest as skip:
        print(f"skipped ({args.mode}): {skip}")
        return SKIP_STATUS
    except (Failure, subprocess.SubprocessError, OSError) as failure:
        print(f"FAIL ({args.mode}): {failure}", file=sys.stderr)
        return 1
    print(f"ok ({args.mode}): {report}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
