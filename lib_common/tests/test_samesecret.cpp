#include <gtest/gtest.h>

#include <string>

#include "lib_common/samesecret.h"

// Logins compare the typed user and password with the configured ones: only
// the same bytes, all of them, are the same secret.
TEST(SameSecret, OnlyTheSameBytesAreTheSame) {
  using namespace std::string_literals;
  struct Case {
    std::string a, b;
    bool same;
  } const cases[] = {
      {"", "", true},
      {"secret", "secret", true},
      {"secret", "Secret", false},
      {"secret", "secre", false},     // a prefix
      {"secret", "secret ", false},   // one byte more
      {"", "x", false},
      {"a\0b"s, "a\0c"s, false},      // past an embedded zero
      {"a\0b"s, "a"s, false},
      {std::string(5000, 'k'), std::string(5000, 'k'), true},
      {std::string(5000, 'k'), std::string(4999, 'k') + "l", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameSecret(c.a, c.b), c.same) << c.a.size() << "/" << c.b.size();
    EXPECT_EQ(SameSecret(c.b, c.a), c.same) << "either way round";
  }
}
