// Loads the tav0lin WebAssembly module and wraps its C exports. Shared by the page, its audio
// worklet and the tests, so all of them reach the core the same way.

export const kScreenWidth = 320;
export const kScreenHeight = 200;
export const kFrameBytes = kScreenWidth * kScreenHeight;
export const kMaxSeed = 65535;
export const kOutputChannels = 2;

// The module needs two imports, both only for ways it can stop or grow.
function imports() {
    return {
        wasi_snapshot_preview1: {
            proc_exit(code) {
                throw new Error(`tav0lin: the core stopped with status ${code}`);
            },
        },
        // Views are made afresh on every call, so growth needs no notice.
        env: { emscripten_notify_memory_growth() {} },
    };
}

// Instantiates a compiled WebAssembly.Module (synchronously: it is small).
export function instantiateCore(module) {
    const instance = new WebAssembly.Instance(module, imports());
    const core = instance.exports;
    core._initialize();
    const bytes = (pointer, length) => new Uint8Array(core.memory.buffer, pointer, length);

    return {
        // The 768 stored palette bytes: 6-bit R, G, B in index order.
        palette() {
            return bytes(core.tav0lin_palette(), core.tav0lin_palette_size()).slice();
        },
        // The farewell text, exactly the bytes the intro prints (CR LF line ends).
        farewell() {
            const text = bytes(core.tav0lin_farewell(), core.tav0lin_farewell_size());
            return String.fromCharCode(...text);
        },
        // A picture started with the noise seed; frame() makes the next frame.
        createPicture(seed) {
            if (!Number.isInteger(seed) || seed < 0 || seed > kMaxSeed) {
                throw new RangeError(`seed must be a whole number 0..${kMaxSeed}, not ${seed}`);
            }
            const picture = core.tav0lin_picture_create(seed);
            if (picture === 0) {
                throw new Error("tav0lin: out of memory for a picture");
            }
            return {
                // The next frame's 64,000 palette indices (a view, valid until the next call).
                frame: () => bytes(core.tav0lin_picture_frame(picture), kFrameBytes),
                // The last frame through the palette as canvas RGBA bytes (a view likewise).
                pixels: () =>
                    new Uint8ClampedArray(
                        core.memory.buffer,
                        core.tav0lin_picture_pixels(picture),
                        kFrameBytes * 4,
                    ),
                destroy: () => core.tav0lin_picture_destroy(picture),
            };
        },
        // The music machine at the output rate; render(frames) gives interleaved 16-bit stereo.
        createMusic(sampleRateHz) {
            const music = core.tav0lin_music_create(sampleRateHz);
            if (music === 0) {
                throw new Error("tav0lin: out of memory for the music");
            }
            const maxFrames = core.tav0lin_music_max_frames();
            return {
                maxFrames,
                start: () => core.tav0lin_music_start(music) === 1,
                stop: () => core.tav0lin_music_stop(music),
                render(frames) {
                    if (!Number.isInteger(frames) || frames < 0 || frames > maxFrames) {
                        throw new RangeError(`render takes 0..${maxFrames} frames, not ${frames}`);
                    }
                    const pointer = core.tav0lin_music_render(music, frames);
                    return new Int16Array(core.memory.buffer, pointer, frames * kOutputChannels);
                },
                destroy: () => core.tav0lin_music_destroy(music),
            };
        },
    };
}
