// vzip: the gzip-format engine as a stand-alone command.
#include <signal.h>
#include <unistd.h>

#include "lib_base/console.h"
#include "lib_gzip/gzcommand.h"
#include "lib_gzip/gzengine.h"

namespace {

// Removes the half-written output when the user interrupts; ignored signals
// stay ignored.
void catch_unless_ignored(int sig) {
  struct sigaction old;
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  struct sigaction sa = {};
  sa.sa_handler = velmorix::gz::gz_signal_cleanup;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// Standard output may carry the data (-c): messages go to standard error.
void to_stderr(void*, const char* text, size_t len) {
  while (len > 0) {
    ssize_t n = write(2, text, len);
    if (n <= 0) return;
    text += n;
    len -= static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  SetConsoleSink(to_stderr, nullptr);
  catch_unless_ignored(SIGINT);
  catch_unless_ignored(SIGTERM);
  catch_unless_ignored(SIGHUP);
  // Past a file-size limit the write fails (EFBIG): the engine says so and
  // removes its half-written output, where the signal would end it silently.
  signal(SIGXFSZ, SIG_IGN);
  return gzipCommandLine(argc, argv);
}
