// The translator is found among the built-in resources by language. The
// test program carries two languages of its own (tests/translations): "tt"
// and a Russian one, each with one translated text.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTextCodec>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "lib_base/translate.h"
#include "server/translator.h"

namespace {

const char* const kText = "Operation failed or undefined error";
const char* const kTt = "tt: the operation failed";
const char* const kRu1251 = "\xce\xf8\xe8\xe1\xea\xe0";  // the Russian text in Windows-1251

std::string CodecName() {
  QTextCodec* c = QTextCodec::codecForLocale();
  return c ? c->name().toStdString() : "";
}

// In a process of its own (Qt reads the system locale once), with the given
// system locale: what a server started with `language` (null: none) shows.
std::string WithSystemLocale(const char* locale, const char* language) {
  char self[4096] = "";
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "";
  char out[] = "/tmp/translatorXXXXXX";
  const int fd = mkstemp(out);
  if (fd < 0) return "";
  close(fd);
  const std::string cmd = std::string("LC_ALL=") + locale + " VMX_TR_LANGUAGE='" + (language ? language : "-") +
                          "' VMX_TR_OUT=" + out + " '" + self +
                          "' --gtest_filter=Translator.SystemLocaleChild >/dev/null 2>&1";
  std::string text;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(out);
    std::getline(in, text);
  }
  unlink(out);
  return text;
}

}  // namespace

TEST(Translator, BuiltInResourcesAreChosenByLanguage) {
  int argc = 1;
  char name[] = "velmorix";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  EXPECT_FALSE(InstallTranslator(app, "xx_YY"));
  EXPECT_TRUE(InstallTranslator(app, "en"));
  // A text without a translation comes back as it is.
  const char* text = "[tZIXSockServer::Start] Listening port %d %s\n";
  EXPECT_STREQ(msTr(text), text);
  RemoveTranslator();
}

// A translated text is handed out as one C string for the life of the
// process, the application translates with the same translator, and its
// removal gives the texts back as they are.
TEST(Translator, TranslatedTextsStayAndRemovalRestoresTheOriginals) {
  int argc = 1;
  char name[] = "velmorix";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const std::string codecBefore = CodecName();
  ASSERT_TRUE(InstallTranslator(app, "tt"));
  const char* first = msTr(kText);
  EXPECT_STREQ(first, kTt);
  const std::string copy = kText;
  EXPECT_EQ(msTr(copy.c_str()), first) << "the same text gives the same string";
  EXPECT_EQ(QCoreApplication::translate("velmorix", kText).toStdString(), kTt);
  const char* other = "[INFO] not in the tt resource";
  EXPECT_EQ(msTr(other), other);
  EXPECT_EQ(CodecName(), codecBefore) << "only Russian changes the local code page";

  RemoveTranslator();
  EXPECT_EQ(msTr(kText), kText);
  EXPECT_STREQ(first, kTt) << "a handed-out text outlives the translator";
}

// Russian, named or as the system's language, reads and writes the local
// 8-bit texts in Windows-1251.
TEST(Translator, RussianTextsComeInWindows1251) {
  int argc = 1;
  char name[] = "velmorix";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QTextCodec* before = QTextCodec::codecForLocale();
  ASSERT_TRUE(InstallTranslator(app, "ru_RU"));
  EXPECT_EQ(CodecName(), "windows-1251");
  EXPECT_STREQ(msTr(kText), kRu1251);
  RemoveTranslator();
  QTextCodec::setCodecForLocale(before);
  // Another language put in its place translates with its own texts.
  ASSERT_TRUE(InstallTranslator(app, "tt"));
  EXPECT_STREQ(msTr(kText), kTt);
  RemoveTranslator();

  EXPECT_EQ(WithSystemLocale("ru_RU.UTF-8", "tt"), std::string("loaded ") + kTt + " codec windows-1251");
}

// Without a language of its own (none or empty), the system locale's name
// chooses the resource, down to its language alone.
TEST(Translator, WithoutALanguageTheSystemLocaleChooses) {
  for (const char* language : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(language ? "empty" : "none");
    const std::string tt = WithSystemLocale("tt_RU.UTF-8", language);
    EXPECT_EQ(tt.substr(0, tt.find(" codec")), std::string("loaded ") + kTt);
    const std::string xx = WithSystemLocale("xx_YY.UTF-8", language);
    EXPECT_EQ(xx.substr(0, xx.find(" codec")), std::string("none ") + kText);
  }
}

// Runs in a child process started by WithSystemLocale.
TEST(Translator, SystemLocaleChild) {
  const char* language = getenv("VMX_TR_LANGUAGE");
  const char* out = getenv("VMX_TR_OUT");
  if (!language || !out) GTEST_SKIP() << "runs only as a child";
  int argc = 1;
  char name[] = "velmorix";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const bool loaded = InstallTranslator(app, strcmp(language, "-") == 0 ? nullptr : language);
  std::ofstream(out) << (loaded ? "loaded " : "none ") << msTr(kText) << " codec " << CodecName() << "\n";
  RemoveTranslator();
}
