// The translator is found among the built-in resources by language.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstring>

#include "lib_base/translate.h"
#include "server/translator.h"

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
