// Runs the current test again in a fresh copy of this program and checks
// that it passed there: for what a process does once (its log, its pool, its
// numbering, a thread it starts for good), which an earlier test of the same
// process may have done already.
//
//   TEST(Suite, Name) {
//     IN_A_FRESH_PROCESS();
//     ... the test as it was ...
//   }
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmorix::testing {

// True in the calling process, once the copy has run; false in the copy,
// which goes on with the test.
inline bool RanInAFreshProcess() {
  if (std::getenv("VELMORIX_TEST_FRESH_PROCESS")) return false;
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
    ADD_FAILURE() << "this program's path cannot be read";
    return true;
  }
  const std::string command = std::string("VELMORIX_TEST_FRESH_PROCESS=1 '") + self + "' '--gtest_filter=" +
                              t->test_suite_name() + "." + t->name() + "' 2>&1";
  std::string out;
  int status = -1;
  if (FILE* f = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    status = pclose(f);
  }
  const bool passed = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  EXPECT_TRUE(passed && out.find("[  PASSED  ] 1 test.") != std::string::npos) << "in a fresh process:\n" << out;
  return true;
}

}  // namespace velmorix::testing

#define IN_A_FRESH_PROCESS()                                   \
  do {                                                         \
    if (::velmorix::testing::RanInAFreshProcess()) return;     \
  } while (0)
