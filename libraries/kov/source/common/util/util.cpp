/*
 * Starts and kills child processes, prepares IPv4 sockets and converts text. The functions are
 * largely independent; the state that outlasts a call is the process's SIGPIPE setting and
 * strtok's position, kept per thread. logExecuteCommand fills the process record that
 * logKillCommand later reads and marks as finished. The trimming and padding functions change the
 * caller's string in place and return it, so calls can be nested.
 */
#include "libraries/kov/source/common/util/util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace kov_util {

// Relies on getline, which gives no last item after a trailing delimiter: "a,,b," at ',' yields
// "a", "", "b", and with compact just "a", "b". An empty s yields no items, so callers test for
// that before using back() or [0].
std::vector<std::string>& split(const std::string& s, char delim, std::vector<std::string>& elems,
                                bool compact) {
  elems.clear();
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, delim))
    if (!compact || !item.empty()) elems.push_back(item);
  return elems;
}

std::vector<std::string> split(const std::string& s, char delim, bool compact) {
  std::vector<std::string> elems;
  split(s, delim, elems, compact);
  return elems;
}

// The last path component is split off first, so a dot in a directory name is not taken for an
// extension. "/tmp/a.b.txt" with "log" gives the parts a, b, txt and the result "/tmp/a.b.log".
char* makepath(const char* filename, const char* newExt) {
  std::vector<std::string> dirs;
  split(filename ? filename : "", '/', dirs, false);
  if (dirs.empty()) return nullptr;
  std::string name = dirs.back();
  dirs.pop_back();
  std::vector<std::string> parts;
  split(name, '.', parts, false);
  std::string newName;
  if (parts.size() <= 1) {
    newName = parts.empty() ? std::string() : parts[0];
    if (newExt) newName += std::string(".") + newExt;
  } else {
    for (size_t i = 0; i + 1 < parts.size(); ++i) newName += parts[i] + ".";
    newName += newExt ? newExt : parts.back();
  }
  std::string result;
  for (auto& d : dirs) result += d + "/";
  result += newName;
  if (result.empty()) return nullptr;
  char* out = new char[result.size() + 1];
  memcpy(out, result.c_str(), result.size() + 1);
  return out;
}

bool logExecuteCommand(const char* cmdLine, bool noWait, const char* workDir, uint64_t* exitCode,
                       PPROCESS_INFORMATION pi) {
  if (!exitCode) return false;
  if (!pi || !cmdLine || !workDir) {
    *exitCode = ~0ULL;
    return false;
  }
  *exitCode = 0;
  memset(pi, 0, sizeof *pi);
  // The argument array is made before the fork: the child of a threaded
  // process may not allocate.
  std::vector<std::string> words = split(cmdLine, ' ', false);
  // Fifty words leave argv[50] null, the end mark execv needs. Two blanks in a row give an empty
  // argument, since split keeps empty items here.
  if (words.size() > 50) words.resize(50);
  char* argv[51] = {nullptr};
  for (size_t i = 0; i < words.size(); ++i) argv[i] = const_cast<char*>(words[i].c_str());
  const char* path = words.empty() ? "" : words[0].c_str();
  // A true result tells that the fork worked, not that the program started: a failing execv shows
  // up in the child's exit status, while *exitCode here stays 0.
  pid_t pid = fork();
  if (pid < 0) {
    pi->dwProcessId = 0;
    pi->hProcess = -1;
    *exitCode = static_cast<uint64_t>(errno);
    return false;
  }
  if (pid == 0) {
    const int ret = execv(path, argv);
    int e = errno;
    char msg[600];
    int n = ::snprintf(msg, sizeof msg, "(Exexcutou \"%.500s\" ret: %d errno: %d\nProcesso filho erro: %d\n", cmdLine, ret,
                       e, e);
    if (n > 0 && write(2, msg, static_cast<size_t>(n)) < 0) {
    }
    // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would run
    // and flush a second time.
    _exit(e);
  }
  pi->hProcess = pid;
  pi->dwProcessId = static_cast<uint64_t>(pid);
  return true;
}

// Signals at most once per record: after an attempt hProcess is -1, so a second call answers that
// the process has already finished and returns true, even if the first kill failed. A successful
// kill leaves *resp untouched.
bool logKillCommand(PPROCESS_INFORMATION pi, std::string* resp) {
  auto answer = [resp](const std::string& text) {
    if (resp)
      *resp = text;
    else
      fprintf(stderr, "%s\n", text.c_str());
  };
  if (!pi) {
    answer("Erro ao desativar PID NULO: ");
    return false;
  }
  unsigned long pid = static_cast<unsigned long>(pi->dwProcessId);
  // Process id 0 must not reach kill, which would take it as the caller's whole process group.
  if (pi->hProcess != -1 && pi->dwProcessId != 0) {
    if (!resp) fprintf(stderr, "Finalizando: \"PID %lu\"\n", pid);
    bool sent = kill(static_cast<pid_t>(pi->dwProcessId), SIGKILL) == 0;
    if (!sent) {
      int e = errno;
      fprintf(stderr, "erro kill PID %lu errno>: %d\n", pid, e);
      answer("Erro ao desativar PID: " + std::to_string(pid) + " errno: " + std::to_string(e));
    }
    pi->hProcess = -1;
    return sent;
  }
  answer("Ja finalizado PID: " + std::to_string(pid));
  return true;
}

// Writing to a connection the peer has closed then fails with EPIPE instead of ending the process.
// An ignored signal stays ignored across execv, so children started later inherit this.
void initSocketAPI() { signal(SIGPIPE, SIG_IGN); }

static SOCKET sockOf(void* s) { return *static_cast<SOCKET*>(s); }

SOCKET createSocket(int type, bool nonBlocking, int* errCode, std::string* errMsg) {
  if (errCode) *errCode = 0;
  SOCKET s = socket(AF_INET, type, 0);
  if (s < 0) {
    if (errCode) *errCode = errno;
    if (errMsg) *errMsg = "error creating socket";
    return -1;
  }
  if (nonBlocking && !makeSocketNonBlocking(&s)) {
    if (errCode) *errCode = errno;
    if (errMsg) *errMsg = "error making socket non-blocking";
    close(s);
    return -1;
  }
  return s;
}

// The port travels as the service string, so getaddrinfo returns it already in network order. The
// first IPv4 answer is taken; on failure *sin stays zeroed.
bool createSocketAddress(const char* name, int port, sockaddr_in* sin, bool isTCP) {
  memset(sin, 0, sizeof *sin);
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = isTCP ? SOCK_STREAM : SOCK_DGRAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(name, service.c_str(), &hints, &res) != 0 || !res) return false;
  auto* found = reinterpret_cast<sockaddr_in*>(res->ai_addr);
  sin->sin_family = found->sin_family;
  sin->sin_port = found->sin_port;
  sin->sin_addr = found->sin_addr;
  freeaddrinfo(res);
  return true;
}

int makeSocketNonBlocking(void* s) {
  int flags = fcntl(sockOf(s), F_GETFL, 0);
  if (flags < 0) return 0;
  if (fcntl(sockOf(s), F_SETFL, flags | O_NONBLOCK) < 0) return 0;
  return 1;
}

// Linger on with time 0 makes close drop unsent data and reset a TCP connection instead of ending
// it with the normal FIN exchange.
void setSocketForAbortiveClose(void* s) {
  linger l;
  l.l_onoff = 1;
  l.l_linger = 0;
  setsockopt(sockOf(s), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void shutdownSocketForSend(void* s) { shutdown(sockOf(s), SHUT_WR); }

void getLocalEndpoint(void* s, sockaddr_in* sin) {
  memset(sin, 0, sizeof *sin);
  socklen_t len = sizeof *sin;
  getsockname(sockOf(s), reinterpret_cast<sockaddr*>(sin), &len);
}

// The cast selects the typed overload; without it this function would call itself.
void getLocalEndpoint(void* s, void* sin) { getLocalEndpoint(s, static_cast<sockaddr_in*>(sin)); }

void getRemoteEndpoint(void* s, sockaddr_in* sin) {
  memset(sin, 0, sizeof *sin);
  socklen_t len = sizeof *sin;
  getpeername(sockOf(s), reinterpret_cast<sockaddr*>(sin), &len);
}

void getRemoteEndpoint(void* s, void* sin) { getRemoteEndpoint(s, static_cast<sockaddr_in*>(sin)); }

char* formatTCPEndpoint(char* buf, const sockaddr_in* sin) {
  char ip[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &sin->sin_addr, ip, sizeof ip);
  ::sprintf(buf, "%s:%u", ip, static_cast<unsigned>(ntohs(sin->sin_port)));
  return buf;
}

std::string formatTCPEndpoint(const sockaddr_in* sin) {
  char buf[50] = {0};
  return formatTCPEndpoint(buf, sin);
}

void formatLocalEndpoint(std::string& text, void* s) {
  sockaddr_in sin;
  getLocalEndpoint(s, &sin);
  text = formatTCPEndpoint(&sin);
}

void formatRemoteEndpoint(std::string& text, void* s) {
  sockaddr_in sin;
  getRemoteEndpoint(s, &sin);
  text = formatTCPEndpoint(&sin);
}

static const char kWhite[] = " \t\n\v\f\r";

std::string& ltrim(std::string& s) {
  s.erase(0, s.find_first_not_of(kWhite));
  return s;
}

std::string& rtrim(std::string& s) {
  size_t last = s.find_last_not_of(kWhite);
  s.erase(last == std::string::npos ? 0 : last + 1);
  return s;
}

std::string& trim(std::string& s) { return ltrim(rtrim(s)); }

// Only the blank character counts: "a   b" becomes "a b", tabs stay, and a leading run shrinks to
// one blank.
std::string& compress_spaces(std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  s.swap(out);
  return s;
}

// Pads up to n but does not cut: "7" to 3 with '0' gives "007", while "1234" stays whole.
std::string& expandLeft(std::string& s, size_t n, char pad) {
  if (s.size() < n) s.insert(0, n - s.size(), pad);
  return s;
}

std::string& expandRight(std::string& s, size_t n, char pad) {
  if (s.size() < n) s.append(n - s.size(), pad);
  return s;
}

std::string toString(int n, size_t size, char pad) {
  std::string s = std::to_string(static_cast<long long>(n));
  if (size) expandLeft(s, size, pad);
  return s;
}

// target must hold at least max(size, 11) + 1 bytes.
char* toString(int n, char* target, size_t size, char pad) {
  std::string s = toString(n, size, pad);
  memcpy(target, s.c_str(), s.size() + 1);
  return target;
}

std::string toString(size_t n, size_t size, char pad) {
  std::string s = std::to_string(n);
  if (size) expandLeft(s, size, pad);
  return s;
}

std::string convToString(size_t n) { return std::to_string(n); }

std::string toHexString(unsigned n, bool lower, size_t size, char pad) {
  char buf[16];
  ::snprintf(buf, sizeof buf, lower ? "%x" : "%X", n);
  std::string s = buf;
  if (size) expandLeft(s, size, pad);
  return s;
}

// target must hold max(size, 8) + 1 bytes, since a 32-bit value has up to eight hex digits.
char* toHexString(unsigned n, char* target, bool lower, size_t size, char pad) {
  std::string s = toHexString(n, lower, size, pad);
  memcpy(target, s.c_str(), s.size() + 1);
  return target;
}

std::string formatBinToHexString(const void* bytes, size_t count) {
  static const char digits[] = "0123456789ABCDEF";
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

void c4_to_hex(std::string& dst, const void* bytes) { dst += formatBinToHexString(bytes, 4); }

void uuidCreate(unsigned char* buf) { uuid_generate(buf); }

std::string uuidCreateAscii() {
  unsigned char id[UUID_SIZE];
  uuidCreate(id);
  return formatBinToHexString(id, UUID_SIZE);
}

std::string uuidFormatted(const unsigned char* bytes) {
  return "[" + formatBinToHexString(bytes, 4) + "-" + formatBinToHexString(bytes + 4, 4) + "-" +
         formatBinToHexString(bytes + 8, 4) + "-" + formatBinToHexString(bytes + 12, 4) + "]";
}

// Takes the raw bytes of text and does not parse hex digits: "AB" gives
// "[41420000-00000000-00000000-00000000]". Text beyond UUID_SIZE bytes is ignored, and the bool
// has no effect.
std::string uuidFormatted(const std::string& text, bool) {
  unsigned char bytes[UUID_SIZE] = {0};
  memcpy(bytes, text.data(), text.size() < UUID_SIZE ? text.size() : UUID_SIZE);
  return uuidFormatted(bytes);
}

std::string printMessageToRead(const void* data, size_t len) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = p[i];
    if (c == '\\') {
      out += "\\\\";
    } else if ((c >= 0x20 && c <= 0x7E) || c == '\n' || c == '\r' || c == '\t') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      ::snprintf(buf, sizeof buf, "\\%03d", c);
      out += buf;
    }
  }
  return out;
}

int strCmpNoCase(const char* a, const char* b) { return strcasecmp(a, b); }
int strCmpNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b); }
int strCmpNoCase(const char* a, const std::string& b) { return strcasecmp(a, b.c_str()); }
int strCmpNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()); }
int strnCmpNoCase(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }

// Inside this namespace an unqualified snprintf means this one, hence the :: on calls to the C
// version. A result of size or more tells that the text was cut.
int snprintf(char* buf, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf, size, format, args);
  va_end(args);
  return n;
}

char* strtok(char* s, const char* delims) {
  // One position per thread: starting on a second string gives up the place in the first.
  thread_local char* save = nullptr;
  return strtok_r(s, delims, &save);
}

}  // namespace kov_util
