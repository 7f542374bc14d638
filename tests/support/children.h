// Runs one function in several processes forked at once and gives back the
// text each wrote: for what two processes started together must not share
// (random names drawn from a clock-seeded generator would).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

inline std::vector<std::string> TextsOfChildren(int count, const std::function<std::string()>& body) {
  std::vector<int> reads;
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    int fds[2];
    if (pipe(fds) != 0) break;
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string text = body();
      ssize_t ignored = write(fds[1], text.data(), text.size());
      (void)ignored;
      _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      break;
    }
    reads.push_back(fds[0]);
    pids.push_back(pid);
  }
  std::vector<std::string> texts;
  for (size_t i = 0; i < pids.size(); ++i) {
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(reads[i], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(reads[i]);
    int status = 0;
    waitpid(pids[i], &status, 0);
    texts.push_back(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string());
  }
  return texts;
}
