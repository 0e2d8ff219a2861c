#!/usr/bin/env python3
"""The DOS program end to end in DOSBox under Xvfb, in one DOS session each:

  dos_e2e.py fixture OUTPUT_DIR
  dos_e2e.py fixture-changed OUTPUT_DIR
  dos_e2e.py intro OUTPUT_DIR --program COM --capture TOOL --opl-writes TOOL --seed N
  dos_e2e.py dollar-board OUTPUT_DIR --program COM --capture TOOL --board FILE
  dos_e2e.py low-memory OUTPUT_DIR --program COM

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
dollar-board:    a board whose texts hold "$" prints its whole farewell;
low-memory:      with most conventional memory taken first, the program refuses to start with
                 one line and a non-zero exit status, and leaves the machine as it was.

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
            "if errorlevel 1 echo failed> STATUS.TXT",
            "if not errorlevel 1 echo succeeded> STATUS.TXT", "MCHECK > AFTER.TXT", "WAITKEY"]


def run_program(session: DosSession, watch, music_s: float = 0, escape: bool = True,
                deadline_s: float = 60) -> Run:
    """Runs the session's program: the raw OPL capture armed before it starts, screenshots
    every third of a second handed to watch(path, run) until it says it has seen enough, then
    Esc held (the raw OPL capture, when music_s is given, stopped first, at least that many
    seconds after the program started); the check's lines, the farewell and a screenshot of the screen left behind."""
    run = Run()
    started = time.monotonic()
    session.start()
    run.before = read_machine_check(session.wait_for_file("BEFORE.TXT", 30))
    if music_s:
        session.start_opl_capture()
    session.key("space")
    program_started = time.monotonic()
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
    if escape:
        session.hold("Escape", ESCAPE_HOLD_SECONDS)
    run.after = read_machine_check(session.wait_for_file("AFTER.TXT", 30))
    if session.running():  # a program that leaves the machine broken may end the session
        run.text_screen = session.screenshot()
        session.key("space")
    session.wait_exit(20)
    run.farewell = (session.drive() / "OUT.TXT").read_bytes()
    run.status = (session.drive() / "STATUS.TXT").read_text().strip()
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
    bios_s, real_s = clock_drift(before, after)
    if abs(bios_s - real_s) > 1.2 + 0.1 * real_s:  # the RTC counts whole seconds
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
            machine = check_machine(run)
            return f"picture and palette exact, {opl}, farewell exact, {machine}"


# --- main --------------------------------------------------------------------------------------

def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["fixture", "fixture-changed", "intro", "dollar-board",
                                         "low-memory"])
    parser.add_argument("output", type=Path)
    parser.add_argument("--program", type=Path)
    parser.add_argument("--capture", type=Path)
    parser.add_argument("--opl-writes", type=Path)
    parser.add_argument("--board", type=Path)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--cycles", default="max")
    args = parser.parse_args()
    try:
        if args.mode in ("fixture", "fixture-changed"):
            report = fixture(args.output, args.mode == "fixture-changed")
        else:
            raise SkipTest(f"{args.mode} is not written yet")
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
