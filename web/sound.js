// The page's music: the board's tune played by the core's music machine in an audio worklet, at
// the core's output rate, with a volume control.
//
// Sound starts on the first gesture the browser accepts: a click, or a key other than Esc. The
// context is made in the gesture once the intro has started its music; a gesture made while the
// module is still on its way is remembered, and the context is made as soon as the music starts
// (where a browser wants a fresh gesture for that, the next click or key resumes it).
export class Sound {
    // The page's note that asks for a click, and its volume control.
    constructor({ soundNote, volumeControl }) {
        this.soundNote = soundNote;
        this.volumeControl = volumeControl;
        this.context = null;
        this.node = null;
        this.frames = 0;
        this.rms = 0;
        this.allowed = false;
        this.stopped = false;
        this.music = null;
        // Audio worklets exist only in secure contexts: HTTPS, or a page on this machine.
        if (!window.isSecureContext) {
            soundNote.textContent = "no sound: the page needs HTTPS";
        }
    }

    get state() {
        return this.context ? this.context.state : "none";
    }

    // Underruns the browser counted, where it counts them.
    get underruns() {
        return this.context?.playbackStats?.underrunEvents ?? null;
    }

    // A click anywhere is a gesture, until the intro has ended.
    listenForClicks(page) {
        addEventListener("click", () => {
            if (!page.ended) {
                this.allow();
            }
        });
    }

    // A gesture: from now on the browser lets the page make sound.
    allow() {
        if (this.stopped || !window.isSecureContext) {
            return;
        }
        this.allowed = true;
        this.soundNote.hidden = true;
        if (this.context?.state === "suspended") {
            this.context.resume().catch(() => {});
        }
        this.connect();
    }

    // The intro started its music: the worklet plays the board's tune from its start, in its
    // own instance of the module, at the core's output rate.
    play(module, tune, { outputRateHz, outputChannels, maxVolume }) {
        this.music = { module, tune, outputRateHz, outputChannels, maxVolume };
        this.connect();
    }

    connect() {
        if (!this.allowed || this.music === null || this.context || this.stopped) {
            return;
        }
        try {
            this.context = new AudioContext({
                sampleRate: this.music.outputRateHz,
                latencyHint: "playback",
            });
        } catch (error) {
            console.warn(`tav0lin: no sound: ${error.message}`);
            return;
        }
        this.attach(this.context).catch((error) =>
            console.warn(`tav0lin: no sound: ${error.message}`));
    }

    async attach(context) {
        await context.audioWorklet.addModule(new URL("tav0lin-worklet.js", import.meta.url));
        if (this.stopped) {
            await context.close();
            return;
        }
        const node = new AudioWorkletNode(context, "tav0lin-music", {
            numberOfInputs: 0,
            numberOfOutputs: 1,
            outputChannelCount: [this.music.outputChannels],
            processorOptions: { module: this.music.module, tune: this.music.tune },
        });
        node.port.onmessage = (event) => {
            if (event.data.accepted === false) {
                console.warn("tav0lin: the player rejected the board's tune; no music");
            }
            this.frames = event.data.frames;
            this.rms = event.data.rms;
        };
        node.connect(context.destination);
        this.node = node;
        await context.resume();
        this.showVolume();
    }

    // The worklet's machine applies the volume, so at 100 the page plays --wav's samples and at
    // any other it plays those of tav0lin-capture --wav --volume.
    showVolume() {
        if (this.stopped) {
            return;
        }
        const volumeControl = this.volumeControl;
        volumeControl.max = `${this.music.maxVolume}`;
        const send = () => this.node.port.postMessage({ volume: volumeControl.valueAsNumber });
        volumeControl.addEventListener("input", send);
        // A double click on the control is not one for full screen.
        volumeControl.addEventListener("dblclick", (event) => event.stopPropagation());
        send();
        volumeControl.hidden = false;
    }

    // The intro stopped its music.
    stop() {
        this.stopped = true;
        this.soundNote.hidden = true;
        this.volumeControl.hidden = true;
        if (this.node) {
            this.node.port.postMessage("stop");
        }
    }
}
