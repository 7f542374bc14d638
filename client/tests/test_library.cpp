// Library-level functions: the host's memory hooks and the texts of the library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "client/skorv.h"

namespace {

// Checks the host memory hooks, the build and flag functions, and the start of the cache time-out
// job. The Host functions wrap the C allocator and are installed as one set; the hook test
// compares these two counters before and after library calls.
std::atomic<int> allocs{0}, frees{0};

void* HostMalloc(size_t n) {
  ++allocs;
  void* p = malloc(n);
  if (p) memset(p, 0xAB, n);  // the library must zero what it is given
  return p;
}
void* HostRealloc(void* p, size_t n) { return realloc(p, n); }
void HostFree(void* p) {
  ++frees;
  free(p);
}
size_t HostSize(void* p) { return malloc_usable_size(p); }

TEST(SkorvLibrary, HostMemoryHooksServeTheLibrary) {
  // Installed before the first allocation, so that each block is freed by the allocator it came
  // from.
  v40ZQ_SetMemoryMgmtFn2(HostMalloc, HostRealloc, HostFree, HostSize);
  char* p = static_cast<char*>(ZQ_Malloc(64));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0) << i;
  const int before = allocs.load();
  H_Zix h = v40ZQ_GetZixConn(0, 0);
  EXPECT_GT(allocs.load(), before) << "client objects come from the host's allocator";
  v40ZQ_Release(h);
  // Taken after the release, whose own frees would otherwise spoil the exact count of one.
  const int freed = frees.load();
  v40ZQ_FreeMem(p);
  EXPECT_EQ(frees.load(), freed + 1);
  // A null pointer must not reach the host's free function, so the count stays the same.
  v40ZQ_FreeMem(nullptr);
  EXPECT_EQ(frees.load(), freed + 1);
  v40ZQ_SetMemoryMgmtFn2(nullptr, nullptr, nullptr, nullptr);
}

TEST(SkorvLibrary, BuildVersionAndDebug) {
  char build[SKORV_SHORT_TEXT];
  EXPECT_EQ(v40ZQ_GetApiBuild(nullptr, build), 0);
  EXPECT_EQ(strncmp(build, "20240224-", 9), 0) << build;
  EXPECT_EQ(strlen(build), 17u);
  EXPECT_EQ(v40ZQ_GetApiDebug(), 1);
  bool flag = false;
  v40ZQ_SetExitFlag(&flag);
  // The library keeps the address and not a copy of the value.
  EXPECT_EQ(pZixAPIExitFlag, &flag);
  EXPECT_FALSE(ZQApiTraceEnable()) << "no skorv.ini here";
}

// The memory-profiler switch, found on, starts the cache time-out job. The
// switches are read once per process: ctest runs this test in its own.
TEST(SkorvLibrary, MemoryProfilerSwitchStartsTheCacheTimeOutJob) {
  char tmpl[] = "/tmp/skorvprof-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // The switch file and the log are opened by relative names, so the directory must change before
  // the first switch is queried.
  ASSERT_EQ(chdir(tmpl), 0);
  std::ofstream("skorv.ini") << "[GENERAL]\nZQMemProfiler=1\nCacheTrace=1\nClientLog=1\n";
  EXPECT_TRUE(ZQApiMemProfilerEnable());
  EXPECT_TRUE(ZQApiMemProfilerEnable());
  std::string log;
  // The job writes its line from another thread, so the log is read afresh every 50 ms, for at
  // most 5 s.
  for (int i = 0; i < 100 && log.find("Start Client Cache Control Thread.") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream f("skorv.log");
    std::stringstream ss;
    ss << f.rdbuf();
    log = ss.str();
  }
  EXPECT_NE(log.find("[tCacheTimeOutJob] Start Client Cache Control Thread."), std::string::npos) << log;
  (void)!system((std::string("rm -rf '") + tmpl + "'").c_str());
}

}  // namespace
