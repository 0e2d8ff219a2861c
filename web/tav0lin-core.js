// Loads the tav0lin WebAssembly module and wraps its C exports. Shared by the page, its audio
// worklet and the tests, so all of them reach the core the same way; the core's constants come
// from the module too.

// The module's imports: ways it can stop or grow, and an environment, which is empty here (the C
// library behind the board's parser asks for one).
function imports(memory) {
    return {
        wasi_snapshot_preview1: {
            proc_exit(code) {
                throw new Error(`tav0lin: the core stopped with status ${code}`);
            },
            environ_sizes_get(countPointer, sizePointer) {
                const view = new DataView(memory().buffer);
                view.setUint32(countPointer, 0, true);
                view.setUint32(sizePointer, 0, true);
                return 0;
            },
            environ_get: () => 0,
        },
        // Views are made afresh on every call, so growth needs no notice.
        env: { emscripten_notify_memory_growth() {} },
    };
}

// A board file the core refused: the message is the one line the native programs print.
export class BoardError extends Error {}

// Instantiates a compiled WebAssembly.Module (synchronously: it is small).
export function instantiateCore(module) {
    const instance = new WebAssembly.Instance(module, imports(() => instance.exports.memory));
    const core = instance.exports;
    core._initialize();
    const bytes = (pointer, length) => new Uint8Array(core.memory.buffer, pointer, length);
    // Views are made afresh after any call, since memory may have grown.
    const copyIn = (pointer, source) => bytes(pointer, source.length).set(source);
    const text = (pointer, length) => String.fromCharCode(...bytes(pointer, length));
    // A board file may hold any UTF-8, and its messages quote what they refuse.
    const utf8 = (pointer, length) => new TextDecoder().decode(bytes(pointer, length));

    const screenWidth = core.tav0lin_screen_width();
    const screenHeight = core.tav0lin_screen_height();
    const frameBytes = screenWidth * screenHeight;
    const maxSeed = core.tav0lin_max_seed();
    const outputChannels = core.tav0lin_output_channels();
    const maxVolume = core.tav0lin_music_max_volume();
    const canvasPixels = (pointer) =>
        new Uint8ClampedArray(core.memory.buffer, pointer, frameBytes * 4);
    const checkSeed = (seed) => {
        if (!Number.isInteger(seed) || seed < 0 || seed > maxSeed) {
            throw new RangeError(`seed must be a whole number 0..${maxSeed}, not ${seed}`);
        }
    };

    // A read board: its farewell and web address, its tune for the music, and the intro and
    // pictures that show it. Each intro keeps what it shows of the board, so destroy() may come
    // first.
    const boardOf = (board) => ({
        // The farewell text, exactly the bytes the intro prints (CR LF line ends).
        farewell: () =>
            text(core.tav0lin_board_farewell(board), core.tav0lin_board_farewell_size(board)),
        // The board's web address, as the farewell prints it.
        webAddress: () =>
            text(core.tav0lin_board_web_address(board),
                core.tav0lin_board_web_address_size(board)),
        // The module the board plays, checked, for a music machine's start().
        tune: () => bytes(core.tav0lin_board_tune(board), core.tav0lin_board_tune_size(board))
            .slice(),
        // The intro with the noise seed on the page's platform, run by the core's own driver:
        // start(), then advance(nowMs) at every chance until it returns false, then finish().
        // After each call the page reads what its platform was asked to do.
        createIntro(seed) {
            checkSeed(seed);
            const intro = core.tav0lin_intro_create(board, seed);
            if (intro === 0) {
                throw new Error("tav0lin: out of memory for the intro");
            }
            const flag = (get) => () => get(intro) === 1;
            return {
                start: () => core.tav0lin_intro_start(intro),
                // Makes the frames due at nowMs (performance.now()); false once it has ended.
                advance: (nowMs) => core.tav0lin_intro_advance(intro, nowMs) === 1,
                // A key event: the set-1 key of pc-keys.js, and the modifier states of the event.
                key(setOneKey, pressed, { shift, ctrl, alt, capsLock, numLock }) {
                    core.tav0lin_intro_key(intro, setOneKey.code, setOneKey.extended, pressed,
                        shift, ctrl, alt, capsLock, numLock);
                },
                finish: () => core.tav0lin_intro_finish(intro),
                framesMade: () => core.tav0lin_intro_frames_made(intro),
                // True once for each frame presented; pixels() then holds it.
                newPicture: flag(core.tav0lin_intro_new_picture),
                // The presented frame as canvas RGBA bytes (a view, valid until the next call).
                pixels: () => canvasPixels(core.tav0lin_intro_pixels(intro)),
                musicOn: flag(core.tav0lin_intro_music_on),
                musicStopped: flag(core.tav0lin_intro_music_stopped),
                textMode: flag(core.tav0lin_intro_text_mode),
                // What the intro printed: the farewell once finished.
                printed: () =>
                    text(core.tav0lin_intro_printed(intro), core.tav0lin_intro_printed_size(intro)),
                destroy: () => core.tav0lin_intro_destroy(intro),
            };
        },
        // A picture started with the noise seed, outside the intro's pacing: frame() makes the
        // next frame.
        createPicture(seed) {
            checkSeed(seed);
            const picture = core.tav0lin_picture_create(board, seed);
            if (picture === 0) {
                throw new Error("tav0lin: out of memory for a picture");
            }
            return {
                // The next frame's palette indices (a view, valid until the next call).
                frame: () => bytes(core.tav0lin_picture_frame(picture), frameBytes),
                // The last frame through the palette as canvas RGBA bytes (a view likewise).
                pixels: () => canvasPixels(core.tav0lin_picture_pixels(picture)),
                destroy: () => core.tav0lin_picture_destroy(picture),
            };
        },
        destroy: () => core.tav0lin_board_destroy(board),
    });
    return {
        screenWidth,
        screenHeight,
        // Palette indices in a frame.
        frameBytes,
        // Noise seeds are 0..maxSeed.
        maxSeed,
        // The seed of a run that names none, from the clock's reading in milliseconds since the
        // epoch (performance.timeOrigin + performance.now()), as the native programs take it.
        clockSeed: (epochMs) => core.tav0lin_clock_seed(epochMs),
        // The music machine's rate, which the capture tool writes too.
        outputRateHz: core.tav0lin_output_rate_hz(),
        outputChannels,
        // The music's volumes are percentages of the default level, 0..maxVolume; 100 is that of
        // tav0lin-capture --wav.
        maxVolume,
        // The 768 stored palette bytes: 6-bit R, G, B in index order.
        palette() {
            return bytes(core.tav0lin_palette(), core.tav0lin_palette_size()).slice();
        },
        // The board built in: data/board.toml with its tune, as the native programs show it
        // when they find no board file.
        builtinBoard() {
            const board = core.tav0lin_board_builtin();
            if (board === 0) {
                throw new Error("tav0lin: out of memory for the board");
            }
            return boardOf(board);
        },
        // A board file's bytes as the page fetched them, read by the core's own parser: the
        // tune's file name the board gives, and then the board with its tune, or the one line
        // that says what is wrong, as the native programs print it.
        openBoard(file) {
            const board = core.tav0lin_board_open(file.length);
            if (board === 0) {
                throw new Error("tav0lin: out of memory for the board");
            }
            const room = core.tav0lin_board_text(board);
            if (room !== 0) {
                copyIn(room, file);
            }
            return {
                // The file the tune key names, relative to the board file; null when there is
                // none to fetch.
                tuneName() {
                    const size = core.tav0lin_board_tune_name_size(board);
                    return size < 0 ? null : utf8(core.tav0lin_board_tune_name(board), size);
                },
                // The tune file's bytes, or the HTTP status that came instead (0: no answer).
                tuneFetched(tune) {
                    const room = core.tav0lin_board_tune_file(board, tune.length);
                    if (room !== 0) {
                        copyIn(room, tune);
                    }
                },
                tuneUnfetched: (httpStatus) => core.tav0lin_board_tune_unfetched(board, httpStatus),
                // The board, or an Error with the message; the board file is let go either way.
                read() {
                    if (core.tav0lin_board_read(board) === 1) {
                        return boardOf(board);
                    }
                    const message = utf8(core.tav0lin_board_error(board),
                        core.tav0lin_board_error_size(board));
                    core.tav0lin_board_destroy(board);
                    throw new BoardError(message);
                },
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
                // Plays the tune (a board's tune()) from its start; false when the player
                // refuses it.
                start(tune) {
                    const room = core.tav0lin_music_tune(music, tune.length);
                    if (room === 0) {
                        return false;
                    }
                    copyIn(room, tune);
                    return core.tav0lin_music_start(music) === 1;
                },
                stop: () => core.tav0lin_music_stop(music),
                // From the next frame rendered on, as tav0lin-capture --wav --volume renders it.
                setVolume(percent) {
                    if (!Number.isInteger(percent) || percent < 0 || percent > maxVolume) {
                        throw new RangeError(
                            `the volume takes a whole number 0..${maxVolume}, not ${percent}`);
                    }
                    core.tav0lin_music_set_volume(music, percent);
                },
                render(frames) {
                    if (!Number.isInteger(frames) || frames < 0 || frames > maxFrames) {
                        throw new RangeError(`render takes 0..${maxFrames} frames, not ${frames}`);
                    }
                    const pointer = core.tav0lin_music_render(music, frames);
                    return new Int16Array(core.memory.buffer, pointer, frames * outputChannels);
                },
                destroy: () => core.tav0lin_music_destroy(music),
            };
        },
    };
}
