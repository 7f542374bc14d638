// Shared helpers of the lib_gzip tests: a scratch directory, file I/O, a
// shell runner with separate output and error streams, a small corpus, and
// a restore in this process that collects what the engine said.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gz_decode.h"
#include "lib_base/console.h"

namespace gztest {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline std::string Quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'')
      r += "'\\''";
    else
      r += c;
  }
  return r + "'";
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vgzXXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::string cmd = "rm -rf " + Quote(path_);
    if (system(cmd.c_str()) != 0) {
    }
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct RunResult {
  int rc;
  std::string out;
  std::string err;
};

// Runs `cmd` with sh in `dir`; standard input is /dev/null unless the
// command redirects it.
inline RunResult Sh(const TempDir& dir, const std::string& cmd) {
  std::string o = dir / ".run.out", e = dir / ".run.err";
  std::string full = "cd " + Quote(dir.path()) + " && ( " + cmd + " ) </dev/null >" + Quote(o) + " 2>" + Quote(e);
  int st = system(full.c_str());
  RunResult r;
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = ReadFile(o);
  r.err = ReadFile(e);
  return r;
}

inline std::string Vzip() { return Quote(VZIP_PATH); }

// A small corpus: empty, one byte, text with repeats, random bytes, runs,
// and a file a little over two windows long.
struct Sample {
  std::string name;
  std::string data;
};

inline std::vector<Sample> Corpus() {
  std::mt19937 rng(12345);
  std::vector<Sample> c;
  c.push_back({"empty", ""});
  c.push_back({"one", "x"});
  std::string text;
  for (int i = 0; i < 4000; i++)
    text += "record " + std::to_string(i) + " customer " + std::to_string(i % 97) + " amount " +
            std::to_string((i * 7919) % 10007) + "\n";
  c.push_back({"text", text});
  std::string rnd(70000, '\0');
  for (auto& ch : rnd) ch = static_cast<char>(rng());
  c.push_back({"random", rnd});
  c.push_back({"runs", std::string(100000, 'a') + std::string(50000, 'b')});
  std::string mixed;
  while (mixed.size() < 140000) {
    mixed += text.substr(rng() % 5000, 200);
    for (int k = 0; k < 50; k++) mixed += static_cast<char>(rng() % 16 + 'A');
  }
  c.push_back({"mixed", mixed});
  return c;
}

// What restoring in this process gave: the exit code, the texts of the
// console and of standard error, and the output.
struct Outcome {
  int code;
  std::string text;
  std::string out;
};

inline void CollectText(void* ctx, const char* t, size_t n) { static_cast<std::string*>(ctx)->append(t, n); }

// Restores `bytes` the way "-dc" does, in this process.
inline Outcome Decode(const TempDir& dir, const std::string& bytes) {
  WriteFile(dir / "in", bytes);
  int in = open((dir / "in").c_str(), O_RDONLY);
  int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Outcome o{0, "", ""};
  tConsoleSink prev;
  void* prevCtx;
  SetConsoleSink(CollectText, &o.text, &prev, &prevCtx);
  testing::internal::CaptureStderr();
  o.code = DecodeInProcess(in, out);
  o.text += testing::internal::GetCapturedStderr();
  SetConsoleSink(prev, prevCtx);
  close(in);
  close(out);
  o.out = ReadFile(dir / "out");
  return o;
}

}  // namespace gztest
