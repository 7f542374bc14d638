// Diagnostic lines of the log pieces, on standard error:
// "[<file>:<line>][thr:<kernel thread id>][val: <value>] (<text>)".
#pragma once

void logDiagnostic(const char* file, int line, long long value, const char* text);
// The kernel id of the calling thread.
unsigned logThreadId();
