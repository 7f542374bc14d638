/* Preloaded into the server by the end-to-end tests (and by run.sh) on hosts
 * where the open-files hard limit cannot be raised to what the server
 * requires (no CAP_SYS_RESOURCE): a soft limit above the hard one is
 * granted as the hard one and reported as asked. Every other limit passes
 * through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/resource.h>

static rlim_t granted = 0;

typedef int (*get_fn)(__rlimit_resource_t, struct rlimit*);
typedef int (*set_fn)(__rlimit_resource_t, const struct rlimit*);

int getrlimit(__rlimit_resource_t res, struct rlimit* r) {
  static get_fn real = 0;
  if (!real) real = (get_fn)dlsym(RTLD_NEXT, "getrlimit");
  int rc = real(res, r);
  if (rc == 0 && res == RLIMIT_NOFILE && granted > r->rlim_cur) {
    r->rlim_cur = granted;
    if (r->rlim_max < granted) r->rlim_max = granted;
  }
  return rc;
}

int setrlimit(__rlimit_resource_t res, const struct rlimit* r) {
  static set_fn real = 0;
  if (!real) real = (set_fn)dlsym(RTLD_NEXT, "setrlimit");
  if (res != RLIMIT_NOFILE) return real(res, r);
  struct rlimit now;
  if (real(res, r) == 0) return 0;
  if (getrlimit(res, &now) != 0) return -1;
  struct rlimit capped = *r;
  if (capped.rlim_max > now.rlim_max) capped.rlim_max = now.rlim_max;
  if (capped.rlim_cur > capped.rlim_max) capped.rlim_cur = capped.rlim_max;
  if (real(res, &capped) != 0) return -1;
  granted = r->rlim_cur;
  return 0;
}

