// The tests' main: re-executes the binary once with a loader path of its own
// (the loader reads LD_LIBRARY_PATH only at start), then runs GoogleTest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  if (!getenv("VELMORIX_OCI_LIBDIR")) {
    char tmpl[] = "/tmp/ocilib.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) return 2;
    setenv("VELMORIX_OCI_LIBDIR", dir, 1);
    setenv("LD_LIBRARY_PATH", dir, 1);
    execv("/proc/self/exe", argv);
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::GTEST_FLAG(death_test_style) = "fast";
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(getenv("VELMORIX_OCI_LIBDIR"), ec);
  return rc;
}
