// Console output of the server: msprintf formats one message (no newline is
// added) and hands it to the current sink. The default sink writes to
// standard output; the server core installs its own sink (console log file,
// log server) at start-up. Format texts are expected to be translated already.
#pragma once

#include <cstdarg>
#include <cstddef>

// Receives one complete message; `text` is NUL-terminated, `len` its length.
typedef void (*tConsoleSink)(void* ctx, const char* text, size_t len);

// Formats and emits one message; returns the number of characters formatted.
int msprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int vmsprintf(const char* format, va_list args);
// "[module] text" through msprintf; the text is cut to 10,239 characters.
int msvelmorixlog(const char* module, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Installs a sink (null restores standard output). The previous sink and its
// context are stored through the optional out-parameters. Messages are
// delivered one at a time: the sink is never entered by two threads at once.
void SetConsoleSink(tConsoleSink sink, void* ctx, tConsoleSink* prevSink = nullptr,
                    void** prevCtx = nullptr);
