// Test support for the OCI layer: every test runs against the scripted
// stand-in library (standin/README.md). The binary puts a folder of its own
// on the loader's path (re-executing itself once with LD_LIBRARY_PATH set),
// and each test links the variant it needs into that folder under the two
// client file names. Process-wide library state never resets, so a test
// that loads the library runs in a forked child (RunIsolated).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib_base/console.h"
#include "lib_common/errorlog.h"

namespace ocitest {

inline std::string LibDir() {
  const char* d = getenv("VELMORIX_OCI_LIBDIR");
  return d ? d : "";
}

// Links the stand-in variant ("full", "noenv", "noversion", "nocallback")
// as both client libraries; "none" leaves no library to find.
inline void UseVariant(const std::string& variant) {
  namespace fs = std::filesystem;
  for (const char* n : {"libclntsh.so", "libtboci.so"}) {
    fs::path link = fs::path(LibDir()) / n;
    std::error_code ec;
    fs::remove(link, ec);
    if (variant != "none")
      fs::create_symlink(fs::path(VELMORIX_OCISTANDIN_DIR) / variant / n, link);
  }
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// How often what occurs in text.
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A script, a journal and an error log of the test's own.
struct tOCIFiles {
  std::string dir;
  tOCIFiles() {
    char tmpl[] = "/tmp/ocitest.XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("OCISTANDIN_SCRIPT", (dir + "/script").c_str(), 1);
    setenv("OCISTANDIN_JOURNAL", (dir + "/journal").c_str(), 1);
    SetLogFileName((dir + "/velmorix.log").c_str());
    std::ofstream(dir + "/script");
  }
  // The script, and the stand-in variant the loader is to find.
  tOCIFiles(const std::string& script, const std::string& variant) : tOCIFiles() {
    Script(script);
    UseVariant(variant);
  }
  ~tOCIFiles() { std::filesystem::remove_all(dir); }
  void Script(const std::string& text) { std::ofstream(dir + "/script") << text; }
  std::string Journal() { return ReadFile(dir + "/journal"); }
  std::string Log() { return ReadFile(dir + "/velmorix.log"); }
};

// Console output while it lives.
struct tConsoleCapture {
  std::string text;
  tConsoleSink prev = nullptr;
  void* prevCtx = nullptr;
  static void Sink(void* ctx, const char* t, size_t len) {
    static_cast<tConsoleCapture*>(ctx)->text.append(t, len);
  }
  tConsoleCapture() { SetConsoleSink(&Sink, this, &prev, &prevCtx); }
  ~tConsoleCapture() { SetConsoleSink(prev, prevCtx); }
};

// Runs body in a forked child, so that it starts with the library unloaded;
// body's gtest failures make the child exit non-zero.
// OCITEST_NOFORK=<n> runs only the n-th call (from 1) of a test, in the
// test's own process, so that its failures can be read.
template <class F>
void RunIsolated(F body) {
  if (const char* only = getenv("OCITEST_NOFORK")) {
    static int call = 0;
    if (++call == atoi(only)) body();
    return;
  }
  EXPECT_EXIT(
      {
        dup2(2, 1);  // the parent shows only the child's stderr
        body();
        fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace ocitest
