#!/usr/bin/env python3
"""The DOS program's frames per second in DOSBox at several cycles settings, and what each stage
of a frame costs there. A measurement, not a test: it prints a table.

  bench/dos_speed.py [--capture TOOL] [--cycles "fixed 3000" ...] [--seconds S]

It builds TAV0LIN.COM with seed 4660 (scripts/dos.sh --seed 4660 --out build/dos/bench) and
TAVSTAGE.COM (bench/dos/stage_bench.cpp) beside it, then for each setting runs the program in a
DOSBox of its own under Xvfb: screenshots are matched to tav0lin-capture's frames of that seed,
and the frames per second are the frames shown between the first and the last matched
screenshot over the wall time between them (S seconds, 8 by default). The BIOS clock against
the real-time clock over the run says whether DOSBox kept up with real time at that setting
(1.00: it did). TAVSTAGE.COM then times the plasma, the tunnel, the overlay and the copy to frame
memory one by one, in milliseconds a pass, by the BIOS clock.
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "dos"))
from dosbox import DosSession, Failure, SkipTest, clock_drift, png_size, read_indexed_png  # noqa: E402
from dos_e2e import GRAPHICS_SCREEN, drive_files, read_machine_check, session_lines  # noqa: E402

SEED = 4660
CAPTURED_FRAMES = 1400  # 40 s at 35 frames a second
DEFAULT_CYCLES = ["fixed 3000", "fixed 8000", "fixed 25000", "fixed 45000", "max"]


def build(out: Path) -> tuple[Path, Path]:
    subprocess.run([ROOT / "scripts" / "dos.sh", "--seed", str(SEED), "--out", out], check=True,
                   stdout=subprocess.DEVNULL)
    tree = out / "cmake"
    subprocess.run(["cmake", "-S", ROOT / "dos" / "program", "-B", tree,
                    "-DTAV0LIN_DOS_STAGE_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", tree, "--target", "tav0lin_dos_stages"], check=True,
                   stdout=subprocess.DEVNULL)
    return out / "TAV0LIN.COM", tree / "TAVSTAGE.COM"


def frame_rate(program: Path, frames: dict[bytes, list[int]], cycles: str, seconds: float,
               scratch: Path) -> tuple[float, float]:
    """(frames a second, DOSBox's speed against real time)."""
    with DosSession(session_lines("TAV0LIN"), cycles=cycles) as dos:
        drive_files(dos, scratch, {"TAV0LIN.COM": program})
        dos.start()
        before = read_machine_check(dos.wait_for_file("BEFORE.TXT", 30))
        dos.key("space")
        started = time.monotonic()
        first = last = None
        while True:
            if time.monotonic() - started > 240:
                raise Failure(f"no frames seen at cycles={cycles} within 240 s")
            shot = dos.screenshot()
            now = time.monotonic()
            if png_size(shot) == GRAPHICS_SCREEN:
                # The plasma comes round again every 768 frames, and with it whole frames: the
                # first of the frames it may be that is not before the last one seen.
                after = last[1] if last else 0
                frame = next((n for n in frames.get(read_indexed_png(shot).pixels, [])
                              if n >= after), None)
                if frame is not None:
                    if first is None:
                        first = (now, frame)
                    last = (now, frame)
                    if now - first[0] >= seconds:
                        break
            shot.unlink()
            time.sleep(0.25)
        dos.hold("Escape", 1.0)  # longer than a frame even at a few frames a second
        after = read_machine_check(dos.wait_for_file("AFTER.TXT", 60))
        dos.key("space")
        dos.wait_exit(20)
    bios_s, real_s = clock_drift(before, after)
    return (last[1] - first[1]) / (last[0] - first[0]), bios_s / real_s if real_s else 0.0


def stage_costs(stages: Path, cycles: str, scratch: Path) -> dict[str, float]:
    with DosSession(["TAVSTAGE > STAGES.TXT"], cycles=cycles) as dos:
        drive_files(dos, scratch, {"TAVSTAGE.COM": stages})
        dos.start()
        dos.wait_exit(300)
        line = (dos.drive() / "STAGES.TXT").read_text().split()
    return {name: int(value) / 1000 for name, value in (item.split("=") for item in line)}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--capture", type=Path,
                        default=ROOT / "build" / "release" / "bin" / "tav0lin-capture")
    parser.add_argument("--cycles", nargs="+", default=DEFAULT_CYCLES)
    parser.add_argument("--seconds", type=float, default=8)
    args = parser.parse_args()
    try:
        program, stages = build(ROOT / "build" / "dos" / "bench")
        with tempfile.TemporaryDirectory() as scratch_name:
            scratch = Path(scratch_name)
            subprocess.run([args.capture, "--seed", str(SEED), "--first", "1", "--last",
                            str(CAPTURED_FRAMES), "--out", scratch / "frames", "--raw"],
                           check=True)
            frames: dict[bytes, list[int]] = {}
            for n in range(1, CAPTURED_FRAMES + 1):
                pixels = (scratch / "frames" / f"frame-{n:06d}.raw").read_bytes()
                frames.setdefault(pixels, []).append(n)
            print(f"{program}: {program.stat().st_size} bytes; DOSBox 0.74, S3 VGA, "
                  f"core=normal, cputype=386")
            print(f"{'cycles':>12} {'fps':>6} {'speed':>6} {'plasma ms':>10} "
                  f"{'tunnel ms':>10} {'overlay ms':>11} {'copy ms':>8} {'sum ms':>7}")
            for cycles in args.cycles:
                fps, speed = frame_rate(program, frames, cycles, args.seconds, scratch)
                cost = stage_costs(stages, cycles, scratch)
                print(f"{cycles:>12} {fps:6.1f} {speed:6.2f} "
                      f"{cost['plasma']:10.2f} {cost['tunnel']:10.2f} {cost['overlay']:11.2f} "
                      f"{cost['copy']:8.2f} {sum(cost.values()):7.2f}", flush=True)
    except SkipTest as skip:
        print(f"cannot measure: {skip}", file=sys.stderr)
        return 1
    except (Failure, subprocess.SubprocessError, OSError) as failure:
        print(f"bench/dos_speed.py: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
