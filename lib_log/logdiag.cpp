/*
 * Prints diagnostic lines tagged with the kernel's thread id, fetched by a direct system call each
 * time.
 */
#include "lib_log/logdiag.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

unsigned logThreadId() { return unsigned(syscall(SYS_gettid)); }

void logDiagnostic(const char* file, int line, long long value, const char* text) {
  fprintf(stderr, "[%s:%d][thr:%u][val: %lld] (%s)\n", file, line, logThreadId(), value, text);
}
