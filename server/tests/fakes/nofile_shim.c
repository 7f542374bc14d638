/* Preloaded into the server by the end-to-end tests (and by run.sh) on hosts
 * where the open-files hard limit cannot be raised to what the server
 * requires (no CAP_SYS_RESOURCE): a soft limit above the hard one is
 * granted as the hard one and reported as asked. Every other limit passes
 * through unchanged. */
#define _GNU_SOURCE
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The kernel call itself, not libc's through dlsym: other preloaded runtimes
 * (sanitizers) call these before the dynamic linker can resolve RTLD_NEXT. */
static int real_get(int res, struct rlimit* r) {
  return (int)syscall(SYS_prlimit64, 0, res, (const struct rlimit*)0, r);
}
static int real_set(int res, const struct rlimit* r) {
  return (int)syscall(SYS_prlimit64, 0, res, r, (struct rlimit*)0);
}

static rlim_t granted = 0;

int getrlimit(__rlimit_resource_t res, struct rlimit* r) {
  int rc = real_get(res, r);
  if (rc == 0 && res == RLIMIT_NOFILE && granted > r->rlim_cur) {
    r->rlim_cur = granted;
    if (r->rlim_max < granted) r->rlim_max = granted;
  }
  return rc;
}

int setrlimit(__rlimit_resource_t res, const struct rlimit* r) {
  if (res != RLIMIT_NOFILE) return real_set(res, r);
  struct rlimit now;
  if (real_set(res, r) == 0) return 0;
  if (real_get(res, &now) != 0) return -1;
  struct rlimit capped = *r;
  if (capped.rlim_max > now.rlim_max) capped.rlim_max = now.rlim_max;
  if (capped.rlim_cur > capped.rlim_max) capped.rlim_cur = capped.rlim_max;
  if (real_set(res, &capped) != 0) return -1;
  granted = r->rlim_cur;
  return 0;
}
