// The page's frame pacing: 35 frames a second from requestAnimationFrame at any refresh rate,
// and after a stall a few frames at most, then the same pace again.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";

const { FramePacer, kFramesPerSecond, kMaxCatchUpFrames } = await import(
    join(process.env.TAV0LIN_WEB_DIR, "site", "frame-pacer.js"));

// Calls the pacer at the given times and returns the frames made at each.
function pace(times) {
    const pacer = new FramePacer();
    return times.map((ms) => pacer.framesDue(ms));
}

const ticks = (hz, seconds, from = 0) =>
    Array.from({ length: Math.round(hz * seconds) }, (_, i) => from + (i * 1000) / hz);
const sum = (values) => values.reduce((a, b) => a + b, 0);

test("35 frames a second at every refresh rate", () => {
    for (const hz of [24, 30, 50, 60, 75, 120, 144, 240]) {
        const made = pace(ticks(hz, 10));
        assert.ok(Math.abs(sum(made) - 10 * kFramesPerSecond) <= 1, `${hz} Hz: ${sum(made)} in 10 s`);
        const mostAtOnce = Math.ceil(kFramesPerSecond / hz);
        assert.ok(Math.max(...made) <= mostAtOnce, `${hz} Hz: ${Math.max(...made)} frames at once`);
    }
});

test("the first call makes the first frame at once, at any clock reading", () => {
    for (const start of [0, 12.5, 1e9]) {
        assert.deepEqual(pace([start, start + 1]), [1, 0]);
    }
});

test("a stall makes a few frames at most, then the pace goes on from there", () => {
    for (const stallMs of [100, 1000, 60_000]) {
        const before = ticks(60, 1);
        const resumed = ticks(60, 2, 1000 + stallMs);
        const made = pace([...before, ...resumed]);
        const afterStall = made.slice(before.length);
        assert.ok(afterStall[0] <= kMaxCatchUpFrames, `${stallMs} ms: ${afterStall[0]} at once`);
        assert.ok(Math.max(...afterStall.slice(1)) <= 1, `${stallMs} ms: a burst after the stall`);
        assert.ok(Math.abs(sum(afterStall.slice(1)) - 2 * kFramesPerSecond) <= 2,
            `${stallMs} ms: ${sum(afterStall.slice(1))} frames in the 2 s after`);
    }
});

