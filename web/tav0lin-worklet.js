// The music in the audio thread: a music machine of its own in its own instance of the module,
// playing the board's tune the page hands over, rendering exactly what tav0lin-capture --wav
// writes for that board at the same volume, and reporting what it played.
import { instantiateCore } from "./tav0lin-core.js";

const kReportsPerSecond = 10;

class Tav0linMusic extends AudioWorkletProcessor {
    constructor(options) {
        super();
        const { module, tune } = options.processorOptions;
        const core = instantiateCore(module);
        this.music = core.createMusic(sampleRate);
        this.accepted = this.music.start(tune);
        this.framesPlayed = 0;
        // Sums of squares and frame counts of the last second, one slot per report interval.
        this.slotFrames = Math.round(sampleRate / kReportsPerSecond);
        this.slotSquares = new Float64Array(kReportsPerSecond);
        this.slotLengths = new Float64Array(kReportsPerSecond);
        this.slotIndex = 0;
        this.slotSum = 0;
        this.slotCount = 0;
        // After stopMusic, the silenced chip until the last report covers only time after the
        // stop, and then no more processing.
        this.framesLeftAfterStop = null;
        this.port.onmessage = (event) => {
            if (typeof event.data?.volume === "number") {
                this.music.setVolume(event.data.volume);
            } else if (event.data === "stop" && this.framesLeftAfterStop === null) {
                this.music.stop();
                this.framesLeftAfterStop = sampleRate + 2 * this.slotFrames;
            }
        };
        this.port.postMessage({ accepted: this.accepted, frames: 0, rms: 0 });
    }

    process(_inputs, outputs) {
        const channels = outputs[0];
        const left = channels[0];
        const right = channels[1] ?? channels[0];
        const frames = left.length;
        const samples = this.music.render(frames);
        let sum = 0;
        for (let i = 0; i < frames; ++i) {
            const l = samples[2 * i] / 32768;
            const r = samples[2 * i + 1] / 32768;
            left[i] = l;
            right[i] = r;
            sum += l * l + r * r;
        }
        this.framesPlayed += frames;
        this.slotSum += sum;
        this.slotCount += frames;
        if (this.slotCount >= this.slotFrames) {
            this.closeSlot();
        }
        if (this.framesLeftAfterStop !== null) {
            this.framesLeftAfterStop -= frames;
            if (this.framesLeftAfterStop <= 0) {
                return false;
            }
        }
        return true;
    }

    // Ends one report interval and reports the frames played and the RMS of the last second.
    closeSlot() {
        this.slotSquares[this.slotIndex] = this.slotSum;
        this.slotLengths[this.slotIndex] = this.slotCount;
        this.slotIndex = (this.slotIndex + 1) % kReportsPerSecond;
        this.slotSum = 0;
        this.slotCount = 0;
        const squares = this.slotSquares.reduce((a, b) => a + b, 0);
        const heard = this.slotLengths.reduce((a, b) => a + b, 0);
        this.port.postMessage({
            frames: this.framesPlayed,
            rms: heard > 0 ? Math.sqrt(squares / (heard * 2)) : 0,
        });
    }
}

registerProcessor("tav0lin-music", Tav0linMusic);
