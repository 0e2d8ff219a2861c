#pragma once

// The floating-point functions the tables use, as the processor's FPU computes them: the DOS
// program has no maths library, and these give the same tables as the native programs' (the
// host's test compares every input the tables use).

namespace tav0lin::dos {

inline double x87Sine(double angle) {
    double result;
    asm("fsin" : "=t"(result) : "0"(angle));
    return result;
}

inline double x87SquareRoot(double value) {
    double result;
    asm("fsqrt" : "=t"(result) : "0"(value));
    return result;
}

// The angle of (x, y) in (-pi, pi], with atan2's signs: fpatan takes y below x on the stack.
inline double x87ArcTangent2(double y, double x) {
    double result;
    asm("fpatan" : "=t"(result) : "0"(x), "u"(y) : "st(1)");
    return result;
}

// To nearest, ties to even: the FPU's rounding mode from its reset on.
inline double x87RoundToNearest(double value) {
    double result;
    asm("frndint" : "=t"(result) : "0"(value));
    return result;
}

}  // namespace tav0lin::dos
