// The C library's maths functions that the tables call, for the DOS program, which links none.
#include "dos/x87_maths.h"

extern "C" {

double sin(double angle) {
    return tav0lin::dos::x87Sine(angle);
}
double sqrt(double value) {
    return tav0lin::dos::x87SquareRoot(value);
}
double atan2(double y, double x) {
    return tav0lin::dos::x87ArcTangent2(y, x);
}
double nearbyint(double value) {
    return tav0lin::dos::x87RoundToNearest(value);
}
}
