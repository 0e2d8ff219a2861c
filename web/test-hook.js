// What the page's tests read of a running page, as window.tav0lin; loaded only when the page's
// address carries ?test-hook, which the tests give.

// Frames made between pauses, so the page keeps drawing.
const kFramesPerSlice = 256;

export function publishTestHook({ core, board, intro, sound, volumeControl, page }) {
    window.tav0lin = {
        // Exactly what tav0lin-capture --raw --board writes for frames first..last with the seed,
        // for the page's board.
        async frames(frameSeed, first, last) {
            if (!Number.isInteger(first) || !Number.isInteger(last) || first < 1 || last < first) {
                throw new RangeError(`frames need 1 <= first <= last, not ${first}..${last}`);
            }
            const run = board.createPicture(frameSeed);
            try {
                const frames = [];
                for (let frame = 1; frame <= last; ++frame) {
                    const indices = run.frame();
                    if (frame >= first) {
                        frames.push(indices.slice());
                    }
                    if (frame % kFramesPerSlice === 0) {
                        await new Promise((resolve) => setTimeout(resolve));
                    }
                }
                return frames;
            } finally {
                run.destroy();
            }
        },
        palette: () => core.palette(),
        status: () => ({
            frame: intro.framesMade(),
            audioState: sound.state,
            audioFrames: sound.frames,
            audioRms: sound.rms,
            audioUnderruns: sound.underruns,
            volumeShown: !volumeControl.hidden,
            ended: page.ended,
        }),
    };
}
