// Test certificates made with the openssl tool, loopback sockets and real
// openssl s_server / s_client peers for the TLS tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "libraries/kov/tests/kov_test_support.h"

namespace tlstest {

// A CA, a server certificate for "localhost" (alone and with its CA in chain.pem) and a client certificate
// signed by it, and a self-signed server certificate nobody trusts.
struct Certs {
  Certs() {
    char tmpl[] = "/tmp/kov-tls-XXXXXX";
    dir = mkdtemp(tmpl);
    std::string d = dir;
    std::string script =
        "cd " + d + " && exec >log.txt 2>&1 && set -e && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=kov-test-ca && "
        "printf 'subjectAltName=DNS:localhost\\n' > san.ext && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile san.ext && cat server.pem ca.pem > chain.pem && "
        "openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr -subj /CN=kov-client && "
        "openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out client.pem -days 2 && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost";
    ok = std::system(script.c_str()) == 0;
  }
  ~Certs() { std::filesystem::remove_all(dir); }
  std::string operator/(const std::string& f) const { return dir + "/" + f; }
  std::string dir;
  bool ok = false;
};

inline int listenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

inline int freePort() {
  int port = 0;
  int fd = listenLoopback(&port);
  close(fd);
  return port;
}

// Connects to the loopback port, trying for about five seconds while the peer starts.
inline int connectLoopback(int port) {
  for (int i = 0; i < 100; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    usleep(50000);
  }
  return -1;
}

inline void receiveTimeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A program started without a shell, ended (SIGTERM) with the object.
struct Child {
  explicit Child(std::vector<std::string> args, const std::string& outFile = "/dev/null",
                 const std::string& inFile = "/dev/null") {
    pid = kovtest::spawnProgram(args, inFile, outFile, kovtest::ErrTo::Out);
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid = -1;
};

inline std::string readAll(const std::string& file) {
  FILE* f = fopen(file.c_str(), "r");
  if (!f) return "";
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

}  // namespace tlstest
