// Assertions, the console hook and the translation hook.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"

namespace {
void CollectSink(void* ctx, const char* text, size_t len) {
  static_cast<std::string*>(ctx)->append(text, len);
}
}  // namespace

// Shared by the other test files of this binary: runs fn, which must raise an
// assertion, and returns the assertion's extra text ("" when it has none,
// "<no assertion>" when nothing was raised). Console output is swallowed.
std::string AssertText(const std::function<void()>& fn) {
  std::string out;
  tConsoleSink prev = nullptr;
  void* prevCtx = nullptr;
  SetConsoleSink(CollectSink, &out, &prev, &prevCtx);
  std::string extra = "<no assertion>";
  try {
    fn();
  } catch (tAssertException* e) {
    extra = e->extra ? e->extra : "";
    delete e;
  }
  SetConsoleSink(prev, prevCtx);
  return extra;
}

TEST(Assert, ThrowsOwnedCopiesAndPrintsFatalLine) {
  std::string out;
  SetConsoleSink(CollectSink, &out);
  std::string file = "some/file.cpp";
  std::string extra = "the extra text";
  tAssertException* caught = nullptr;
  try {
    DoAssert(file.c_str(), 42, extra.c_str(), true);
  } catch (tAssertException* e) {
    caught = e;
  }
  SetConsoleSink(nullptr, nullptr);
  ASSERT_NE(caught, nullptr);
  file.assign("overwritten");
  extra.assign("overwritten");
  EXPECT_STREQ(caught->file, "some/file.cpp");
  EXPECT_STREQ(caught->extra, "the extra text");
  EXPECT_EQ(caught->line, 42u);
  EXPECT_TRUE(caught->createFullLog);
  delete caught;
  EXPECT_EQ(out,
            "[FATAL] [THROW] DoAssert() Called from [some/file.cpp] line [42] extra [the extra "
            "text] log [1]\n");
}

TEST(Assert, NullExtraGivesNullField) {
  std::string out;
  SetConsoleSink(CollectSink, &out);
  tAssertException* caught = nullptr;
  try {
    DoAssert("f.cpp", 7, nullptr);
  } catch (tAssertException* e) {
    caught = e;
  }
  SetConsoleSink(nullptr, nullptr);
  ASSERT_NE(caught, nullptr);
  EXPECT_EQ(caught->extra, nullptr);
  EXPECT_FALSE(caught->createFullLog);
  delete caught;
  EXPECT_NE(out.find("extra [(null)] log [0]"), std::string::npos) << out;
}

TEST(Assert, MacroChecksConditionAndTranslatesText) {
  EXPECT_EQ(AssertText([] { ZIXASSERT(1 + 1 == 2, "never"); }), "<no assertion>");
  EXPECT_EQ(AssertText([] { ZIXASSERT(false, "broken"); }), "broken");
  EXPECT_EQ(AssertText([] { ZIXFAIL(nullptr); }), "");

  tTranslateFn prev = SetTranslateFn([](const char* t) -> const char* {
    return std::string(t) == "broken" ? "kaputt" : nullptr;  // null: keep the text
  });
  EXPECT_EQ(AssertText([] { ZIXASSERT(false, "broken"); }), "kaputt");
  EXPECT_STREQ(msTr("other"), "other");
  EXPECT_EQ(msTr(nullptr), nullptr);
  SetTranslateFn(prev);
  EXPECT_STREQ(msTr("broken"), "broken");
}

// Exported for the hosts of the libraries: it ends the caller with SIGSEGV.
TEST(Assert, ThrowExceptionRaisesSegmentationFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The default action, also where a sanitizer runtime catches the signal.
  EXPECT_EXIT(
      {
        signal(SIGSEGV, SIG_DFL);
        msThrowException();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

TEST(Console, SinkGetsEachMessageWholeAndCanBeRestored) {
  std::string out;
  tConsoleSink prev = reinterpret_cast<tConsoleSink>(1);
  void* prevCtx = &out;
  SetConsoleSink(CollectSink, &out, &prev, &prevCtx);
  EXPECT_EQ(prev, nullptr);  // standard output was in place
  EXPECT_EQ(prevCtx, nullptr);
  std::string big(5000, 'x');
  int n = msprintf("[INFO] %s|%d", big.c_str(), 12);
  EXPECT_EQ(n, 5000 + 10);
  EXPECT_EQ(out, "[INFO] " + big + "|12");
  SetConsoleSink(nullptr, nullptr, &prev, &prevCtx);
  EXPECT_EQ(prev, CollectSink);
  EXPECT_EQ(prevCtx, &out);
}
