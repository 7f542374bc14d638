// Number and text formatting: picture masks, rounding, number texts, byte
// counts and durations, the decimal-text splitter, hexadecimal decoding, the
// wildcard matcher and accented lower-casing.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

// Picture-mask formatting. In the mask "9" is a digit place that shows "0"
// when the number does not reach it, "Z" a digit place that shows a blank
// left of the mask's first "9"; the first decimal separator (not at the very
// start) begins the decimal places; every other character is a literal. The
// result has the mask's length; a number that does not fit gives all "*".
// At most 8 decimal digits are produced unless allowLargeDec is set.
void edtCharDec(const char* Masc, const double& Num, char CharDec, velmorix::tString& result,
                msboolean allowLargeDec = false);
void edt(const char* Masc, const double& Num, velmorix::tString& result);
// Integer and digit-text forms: "," is the only decimal separator, the
// decimal places are filled with "0" and a "-" takes a digit place.
void edt(const char* Masc, const int& Num, velmorix::tString& result);
void edt(const char* Masc, const char* Num, velmorix::tString& result);

// Fixed-point conversion to `count` decimals: digits without leading zeros
// into ret (retSize >= 31; at most 30 digits kept), *dec the decimal point
// position, *sign non-zero for a negative value. Zero is always +0.
void FCVT(double value, int count, int* dec, int* sign, char* ret, int retSize);

// Rounds half away from zero at the scale prec (100 rounds to cents).
double xbround(double nro, double prec);
// Decimal remainder with the sign of the dividend.
double msmod(double Dividend, double Divisor);
// Leading floating-point number of the text in the "C" locale; 0 when none.
double msatof(const char* pField);

// Splits a decimal text into integer digits without sign and leading zeros,
// and decimal digits without trailing zeros (sContentDec untouched when the
// text has no ".").
void StrSplitIntDec(velmorix::tString& sContent, velmorix::tString& sContentInt,
                    velmorix::tString& sContentDec);

// Appends the bytes of a hexadecimal text (either case) to sBinary; a final
// odd digit is ignored. Returns the new length of sBinary.
msint hex2bin(velmorix::tString& sHex, velmorix::tString& sBinary);

// Number texts in a per-thread buffer that the next call of the thread
// overwrites.
char* _msxtoa(msint number);
char* _msxtoa(msdouble number);
char* _msxtoa(msint64 number);
char* _msxtoa(msuint64 number);
char* _msxtoa(mshandleT number);
char* _msxtoa(msint16 number);

// "921 bytes.", "0.90 Kb.", "1.50 Mb.", "2.00 Gb." (units of 1,024 switching
// at 0.9 of the next unit). buffer needs 32 bytes; it is returned.
char* Bytes2Str(msuint64 iValue, char* buffer);
// Always megabytes: "1.50 Mb.". buffer needs 32 bytes.
char* convertMb(msuint64 iValue, char* buffer);
// "1h02min05s", "1min05s" or "5s". buffer needs 32 bytes.
char* Seconds2HMS(double secs, char* buffer);

// Case-insensitive wildcard match: "?" one character, "*" any run. An empty
// pattern matches everything.
Bool Match(const char* Source, const char* Pattern);
// Matches s from i against p from j; *pos (optional) receives the source
// index where a match ended.
Bool Rmatch(const char* s, int i, const char* p, int j, int* pos = nullptr);

// Lower-cases the ISO 8859-1 accented capitals in place; returns str.
char* toloweresp(char* str);
