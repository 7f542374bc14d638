// Helpers shared by the lib_common tests: console capture, temp files, hex
// text and the openssl command-line tool as the outside reference.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "lib_base/console.h"
#include "lib_base/tstring.h"

namespace cipher_test {

// Collects what the code under test prints on the console.
class ConsoleCapture {
 public:
  ConsoleCapture() { SetConsoleSink(&ConsoleCapture::sink, this, &prev_, &prevCtx_); }
  ~ConsoleCapture() { SetConsoleSink(prev_, prevCtx_); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string text;

 private:
  static void sink(void* ctx, const char* t, size_t len) {
    static_cast<ConsoleCapture*>(ctx)->text.append(t, len);
  }
  tConsoleSink prev_ = nullptr;
  void* prevCtx_ = nullptr;
};

// A tString holding exactly these bytes, and back.
inline velmorix::tString bytes(const std::string& s) {
  velmorix::tString t;
  t.Concat(s.data(), int(s.size()));
  return t;
}
inline std::string str(const velmorix::tString& t) { return std::string(t.Str(), size_t(t.Len())); }

// A new private directory under /tmp, removed with removeTree.
inline std::string makeTempDir(const char* tag) {
  std::string tmpl = std::string("/tmp/vmx_") + tag + "_XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}
inline void removeTree(const std::string& dir) {
  if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
}

inline std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string tempPath(const char* tag) {
  char buf[] = "/tmp/vmx_cipher_XXXXXX";
  int fd = mkstemp(buf);
  if (fd >= 0) {
    close(fd);
    unlink(buf);
  }
  return std::string(buf) + tag;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `openssl enc` over input; returns false when the tool fails.
inline bool opensslEnc(bool decrypt, const std::string& keyHex, const std::string& ivHex,
                       const std::string& input, std::string& output) {
  std::string in = tempPath(".in"), out = tempPath(".out");
  writeFile(in, input);
  std::ostringstream cmd;
  cmd << "openssl enc -aes-192-cbc " << (decrypt ? "-d " : "") << "-K " << keyHex << " -iv "
      << ivHex << " -in " << in << " -out " << out << " 2>/dev/null";
  int rc = std::system(cmd.str().c_str());
  output = readFile(out);
  std::remove(in.c_str());
  std::remove(out.c_str());
  return rc == 0;
}

}  // namespace cipher_test
