#pragma once
// Numbers as the text a driver that sends parameters as text prints itself.
#include <cstddef>

// The text printf's "%.17g" gives for v (psqlODBC's form of a double
// parameter), written to out (at least 32 bytes, NUL-terminated) with its
// length in len, when v is a decimal of at most 17 digits that "%.17g"
// writes without an exponent: 1.25, -3, 0. False for every other value
// (0.1 is no such decimal in binary), which the driver then prints itself.
bool ShortDecimalText(double v, char* out, size_t& len);
