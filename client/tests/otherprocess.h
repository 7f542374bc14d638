// What the end-to-end tests that kill a client share.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmorix::testing {

// Another application in a process of its own: `body` runs in the child and
// trades one-letter words with the test; SIGKILL ends it. Make it before the
// test's own handles: a fork while another thread of the library holds one of
// its locks (the notification thread's build probe, the log) leaves the
// child waiting on that lock for good.
class tOtherProcess {
 public:
  template <class F>
  explicit tOtherProcess(F body) {
    if (pipe(toChild) != 0 || pipe(toParent) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(toChild[1]);
      close(toParent[0]);
      body(*this);
      _exit(0);
    }
    close(toChild[0]);
    close(toParent[1]);
  }
  ~tOtherProcess() {
    Kill();
    close(toChild[1]);
    close(toParent[0]);
  }
  // In the child.
  bool Say(char word) { return write(toParent[1], &word, 1) == 1; }
  char Hear() {
    char c = 0;
    return read(toChild[0], &c, 1) == 1 ? c : char(0);
  }
  // In the test.
  bool Tell(char word) { return write(toChild[1], &word, 1) == 1; }
  char Listen() {
    char c = 0;
    return read(toParent[0], &c, 1) == 1 ? c : char(0);
  }
  void Kill() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  pid_t pid = -1;

 private:
  int toChild[2] = {-1, -1}, toParent[2] = {-1, -1};
};

}  // namespace velmorix::testing
