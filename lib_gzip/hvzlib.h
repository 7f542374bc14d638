// Whole-buffer zlib streams (two-byte header, deflate data, Adler-32) with
// 32-bit lengths. Each call builds and frees its own zlib stream, so any
// number of threads may call at once.
//
// On entry *destLen is the capacity of dest. Whatever the outcome, *destLen
// receives the number of bytes zlib wrote. The result is zlib's code
// unchanged: 0 success, -5 destination too small or input incomplete,
// -3 damaged input, -4 no memory, -2 invalid level.
#pragma once

int hv_compress(char* dest, unsigned int* destLen, const char* source, unsigned int sourceLen);
int hv_compress2(char* dest, unsigned int* destLen, const char* source, unsigned int sourceLen, int level);
int hv_uncompress(char* dest, unsigned int* destLen, const char* source, unsigned int sourceLen);
