// kov's HTTP/1.1 server answering one small fixed page, for bench/bench_http.sh:
//   kov_http_page PAGE_FILE SECONDS
// serves PAGE_FILE as /page.html on a free loopback port, prints the port on
// one line and serves until its standard input closes or SECONDS pass.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/tests/http_support.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s PAGE_FILE SECONDS\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream page;
  page << in.rdbuf();
  kov::log::stop_log();  // no library-log lines in the measured loop
  kovhttp::Config config;
  config.file("page.html", page.str());
  kovhttp::Server server(config);
  if (server.start() != 0) {
    fprintf(stderr, "the server did not start\n");
    return 1;
  }
  printf("%d\n", server.port);
  fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(atoi(argv[2]));
  char b[64];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 200) > 0 && read(0, b, sizeof b) <= 0) break;
  }
  server.manager.stop();
  return 0;
}
