// Paces frames from requestAnimationFrame's timestamps: a frame is due every 1/35 s on the
// clock, whatever the display's refresh rate. After a stall (a hidden tab, a busy machine) at
// most a few frames are made at once, and the pace starts afresh from there.

export const kFramesPerSecond = 35;
export const kMaxCatchUpFrames = 3;

export class FramePacer {
    constructor(framesPerSecond = kFramesPerSecond, maxCatchUpFrames = kMaxCatchUpFrames) {
        this.periodMs = 1000 / framesPerSecond;
        this.maxCatchUpFrames = maxCatchUpFrames;
        this.start = null;
        this.made = 0;
    }

    // How many frames to make now (milliseconds on a steady clock); the first call makes one.
    framesDue(nowMs) {
        if (this.start === null) {
            this.start = nowMs;
        }
        const due = Math.floor((nowMs - this.start) / this.periodMs) + 1;
        const frames = Math.min(Math.max(due - this.made, 0), this.maxCatchUpFrames);
        this.made += frames;
        if (this.made < due) {
            // Behind by more than the catch-up allows: the frame just made counts as on time.
            this.start = nowMs - (this.made - 1) * this.periodMs;
        }
        return frames;
    }
}
