#pragma once

// The page's way into the core: plain C functions exported from the WebAssembly module, which
// web/tav0lin-core.js wraps. The intro runs on the page's platform, driven by the same Intro as
// the native programs; the page's script schedules it, draws what it presents and plays the
// music in an audio worklet, which runs a music machine of its own.

#define TAV0LIN_EXPORT(name) extern "C" __attribute__((export_name(#name), used))
