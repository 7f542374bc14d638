// The engine out of descriptors: a service in a child process with a low
// open-files limit keeps accepting once clients leave.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

#include "libraries/kov/tests/engine_support.h"
#include "tests/support/fresh_process.h"

using namespace kov_test;

namespace {

// Runs an echo service with at most `limit` descriptors; writes its port to fd.
[[noreturn]] void serveWithLimit(int limit, int portPipe) {
  rlimit rl{rlim_t(limit), rlim_t(limit)};
  setrlimit(RLIMIT_NOFILE, &rl);
  auto* svc = new EchoService();
  int port = svc->start() == 0 ? svc->manager.getPort() : -1;
  if (write(portPipe, &port, sizeof port) != sizeof port) _exit(3);
  for (;;) pause();
}

// The child forks before this process starts any engine: its service needs a
// pool of its own, not a copy of one without its workers.
TEST(EngineLimits, MoreClientsThanDescriptorsAreServedWhenOthersLeave) {
  IN_A_FRESH_PROCESS();
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(p[0]);
    serveWithLimit(48, p[1]);
  }
  close(p[1]);
  int port = -1;
  ASSERT_EQ(read(p[0], &port, sizeof port), (ssize_t)sizeof port);
  close(p[0]);
  ASSERT_GT(port, 0);

  constexpr int kClients = 70;  // well above what the child can hold open
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    int fd = connectTo(port);  // completes in the listen backlog
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "abcd", 4));
    fds.push_back(fd);
  }
  // First round: some are served, the rest wait for descriptors.
  std::vector<bool> served(kClients, false);
  int first = 0;
  for (int i = 0; i < kClients; ++i) {
    char b[4];
    if (recvAll(fds[i], b, 4, i < 10 ? 3000 : 300) && std::string(b, 4) == "abcd") {
      served[i] = true;
      ++first;
    }
  }
  EXPECT_GT(first, 0);
  EXPECT_LT(first, kClients) << "the limit did not bite";
  // The served ones leave; every waiting client is served in turn.
  for (int i = 0; i < kClients; ++i)
    if (served[i]) {
      close(fds[i]);
      fds[i] = -1;
    }
  int later = 0;
  for (int round = 0; round < 10 && first + later < kClients; ++round)
    for (int i = 0; i < kClients; ++i) {
      if (fds[i] < 0) continue;
      char b[4];
      if (recvAll(fds[i], b, 4, 500) && std::string(b, 4) == "abcd") {
        ++later;
        close(fds[i]);
        fds[i] = -1;
      }
    }
  EXPECT_EQ(first + later, kClients);
  for (int fd : fds)
    if (fd >= 0) close(fd);
  kill(child, SIGKILL);
  int st;
  waitpid(child, &st, 0);
}

}  // namespace
