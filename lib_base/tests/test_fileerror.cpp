/*
 * Checks how Linux errno values become FE_ codes and how those codes become message texts.
 * tDiskManLocalAbs_hostToFE does the first step and FileErrorText the second, and the sweep over 1
 * to 131 chains the two so that each mapped errno is followed to its text. An errno without a
 * mapping also writes a console line, so some tests redirect the console sink to count or compare
 * those lines. Console sink and translation function are process-wide hooks here, and the small
 * guard structs put the earlier ones back when a test ends.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib_base/console.h"
#include "lib_base/fileerror.h"
#include "lib_base/translate.h"

namespace {

struct CapturedConsole {
  // The default member values are set before this body runs, so the previous sink and context
  // stored here are not overwritten afterwards.
  CapturedConsole() { SetConsoleSink(&CapturedConsole::Sink, this, &prev, &prevCtx); }
  // The sink's context is a pointer to this stack object, so it has to be unhooked before the
  // object goes.
  ~CapturedConsole() { SetConsoleSink(prev, prevCtx); }
  // Static, so that it fits a plain function pointer; the object comes back through ctx. The text
  // is taken by its length and need not end in a zero byte.
  static void Sink(void* ctx, const char* text, size_t len) {
    static_cast<CapturedConsole*>(ctx)->lines.emplace_back(text, len);
  }
  std::vector<std::string> lines;
  tConsoleSink prev = nullptr;
  void* prevCtx = nullptr;
};

TEST(FileError, LinuxErrorNumbersMapToTheirCodes) {
  struct Case {
    int err;
    int code;
  } cases[] = {
      {0, FE_SUCESS},
      {-1, FE_FAILED},
      {ENOENT, FE_ERROR_FILE_NOT_FOUND},
      {EACCES, FE_ERROR_ACCESS_DENIED},
      {EEXIST, FE_ERROR_FILE_EXISTS},
      {ENOTDIR, FE_ERROR_DIRECTORY},
      {EISDIR, FE_ERROR_BAD_PATHNAME},
      {EINVAL, FE_ERROR_FILE_INVALID},
      {EROFS, FE_ERROR_CANTWRITE},
      {ENAMETOOLONG, FE_ERROR_FILENAME_EXCED_RANGE},
      {ENOTEMPTY, FE_ERROR_DIR_NOT_EMPTY},
      {EBADF, FE_EBADF},
      {ELOOP, FE_ELOOP},
      {EFAULT, FE_EFAULT},
      {ENOMEM, FE_ENOMEM},
      {ENXIO, FE_ENXIO},
      {EPERM, 691},
      {ESRCH, 693},
      {EAGAIN, 699},
      {EWOULDBLOCK, 699},
      {EDEADLK, 721},
      {ENOLCK, 723},
      {EOPNOTSUPP, 778},
      {EDQUOT, 805},
      {EOWNERDEAD, 813},
      {ENOTRECOVERABLE, 814},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.code, tDiskManLocalAbs_hostToFE(c.err, __FILE__, __LINE__)) << "errno " << c.err;
}

TEST(FileError, EveryProducedCodeHasItsOwnText) {
  const char* unexpected = "Unexpected error code";
  CapturedConsole console;
  for (int err = 1; err <= 131; ++err) {
    int code = tDiskManLocalAbs_hostToFE(err, __FILE__, __LINE__);
    // Seven numbers in the range have no code: 41, 58 and the five from 125 to 129. The final
    // count of console lines relies on exactly these, so mapping one of them means changing both
    // places.
    bool unmapped = err == 41 || err == 58 || (err >= 125 && err <= 129);
    if (unmapped) {
      EXPECT_EQ(FE_FAILED, code) << "errno " << err;
      continue;
    }
    EXPECT_NE(FE_FAILED, code) << "errno " << err;
    EXPECT_STRNE(unexpected, FileErrorText(code).Str()) << "errno " << err << " code " << code;
    EXPECT_STRNE("", FileErrorText(code).Str()) << "errno " << err;
  }
  EXPECT_EQ(7u, console.lines.size());
}

TEST(FileError, UnmappedNumbersWriteOneLineAndMinusOneNone) {
  CapturedConsole console;
  EXPECT_EQ(FE_FAILED, tDiskManLocalAbs_hostToFE(-1, "a.cpp", 1));
  EXPECT_TRUE(console.lines.empty());
  // 125 and 41 are gaps inside the range, 132 is the first number past it, and -7 shows that among
  // negative numbers the silence is special to -1.
  for (int err : {125, 41, 132, -7}) {
    console.lines.clear();
    EXPECT_EQ(FE_FAILED, tDiskManLocalAbs_hostToFE(err, "src/x.cpp", 77));
    // Fatal on a mismatch, because the next check reads lines[0].
    ASSERT_EQ(1u, console.lines.size()) << err;
    EXPECT_EQ("*** hostToFE() cod [" + std::to_string(err) + "] em [src/x.cpp:77] inesperado\n",
              console.lines[0]);
  }
}

TEST(FileError, Texts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {-1, "Operation failed or undefined error"},
      {0, "Operation sucess"},
      {FE_ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {FE_ERROR_BAD_PATHNAME,
       "Win: The specified path name is invalid.\nLinux: Pathname refers to a directory and the access "
       "requested involved writing."},
      {FE_EAGAIN, "Unix : Resource temporarily unavailable."},
      {814, "Unix : robust mutexes: State not recoverable."},
      {FE_ERROR_ALREADY_EXISTS, "Win : Attempt to create file that already exists."},
      {FE_NO_ERROR, "Win : No error."},
      {FE_RPC_S_ADDRESS_ERROR, "Win : An addressing error occurred in the server."},
      {FE_EKEYREJECTED, "Unix : Key was rejected by service"},
      {FE_ERROR_INVALID_MSGBOX_STYLE, ""},
      {FE_ERROR_NO_WILDCARD_CHARACTERS, ""},
      {815, "Unexpected error code"},
      {-2, "Unexpected error code"},
      {FE_ENOENT, "Unexpected error code"},
      {FE_EISDIR, "Unexpected error code"},
      {FE_NOMEM, "Unexpected error code"},
      {FE_NOTFOUND, "Unexpected error code"},
  };
  // 815 and -2 lie just outside the enumeration and get the fallback text. Four named codes get it
  // too, while two others have a deliberately empty text, which is a different result.
  for (const Case& c : cases) EXPECT_STREQ(c.text, FileErrorText(c.code).Str()) << "code " << c.code;
}

// Texts pass through the translation, the fallback as well; the two empty
// texts are not looked up at all.
TEST(FileError, TextsAreTranslatedExceptTheEmptyOnes) {
  struct Translated {
    Translated() { prev = SetTranslateFn(&Translated::Tag); }
    ~Translated() { SetTranslateFn(prev); }
    static const char* Tag(const char* text) {
      // Keeps the returned pointer valid after Tag returns, until the next call on the same
      // thread.
      static thread_local std::string out;
      out = "tr:" + std::string(text);
      return out.c_str();
    }
    tTranslateFn prev = nullptr;
  } tr;
  EXPECT_STREQ("tr:Operation sucess", FileErrorText(0).Str());
  EXPECT_STREQ("tr:Unexpected error code", FileErrorText(815).Str());
  EXPECT_STREQ("", FileErrorText(FE_ERROR_INVALID_MSGBOX_STYLE).Str());
  EXPECT_STREQ("", FileErrorText(FE_ERROR_NO_WILDCARD_CHARACTERS).Str());
}

// The fixed values are anchors along the enumeration: adding or removing an enumerator in the
// middle shifts the later ones and breaks the next anchor.
TEST(FileError, EnumerationIsConsecutiveFromMinusOneTo814) {
  EXPECT_EQ(-1, FE_FAILED);
  EXPECT_EQ(13, FE_ERROR_ACCESS_DENIED);
  EXPECT_EQ(581, FE_ERROR_WRONG_PASSWORD);
  EXPECT_EQ(594, FE_RPC_S_ADDRESS_ERROR);
  EXPECT_EQ(691, FE_EPERM);
  EXPECT_EQ(814, FE_ENOTRECOVERABLE);
  int withText = 0;
  for (int code = FE_FIRST_CODE; code <= FE_LAST_CODE; ++code)
    if (FileErrorRawText(code)) ++withText;
  // From -1 to 814 there are 814 + 1 + 1 = 816 codes, and four of them give a null pointer. An
  // empty string would still count as a text.
  EXPECT_EQ(816 - 4, withText);
}

}  // namespace
