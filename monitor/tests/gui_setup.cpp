// The window's set-up by what the server reports, for the servers no test
// can start (other builds, platforms, an AS/400): the facts of each fed to
// a window logged in to the real server; the About box's build text asked
// by build; the window minimised again while its child window is.
#include <gtest/gtest.h>
#include <string>

#include <QBitmap>

#include "monitor/tests/gui_fixture.h"

using namespace monitor::testing;

namespace {

struct tScreenCase {
  monitorDialog::tServerFacts facts;
  const char* label;
  const char* image;       // the one platform image shown, or ""
  int unixFlag, as400;     // bUnixServer, bAS400Server
  int firstDisabledTab;    // -1 every Configuration page usable
  bool diagnosis;          // the diagnosis group shown
  const char* loadLabel;   // the load figures' caption, or "" when hidden
  bool monitorAll;         // the all-connections switch shown
};

TEST_F(MonitorGui, ScreensFollowTheServersBuildModeAndPlatform) {
  tOperator op;
  const tScreenCase cases[] = {
      {{20191118, "B2", 0, "Linux"}, "Build B2 (StandAlone)", "ImgLINUX", 1, 0, -1, true, "LoadAvg", false},
      {{20191119, "V9", 0, "WinNT 6.1"}, "Version V9 (StandAlone)", "ImgWIN", 0, 0, -1, true, "Cpu (%)", false},
      // Not asked for its mode: a fresh window's standalone.
      {{20160405, "20160405", std::nullopt, "AS/400 V7"}, "Build 20160405 (StandAlone)", "ImgAS400", 0, 1, 1, true,
       "", false},
      {{20190100, "M", 1, "HPUXIA64"}, "Build M (Master)", "ImgItanium", 1, 0, 2, true, "", false},
      {{20190101, "M", 1, "HPUX"}, "Build M (Master)", "ImgHP", 1, 0, 2, true, "", true},
      {{20080814, "20080814", std::nullopt, "Linux"}, "Build 20080814 (StandAlone)", "ImgLINUX", 1, 0, -1, true, "",
       false},
      {{20071017, "20071017", std::nullopt, "AIX"}, "Build 20071017 (StandAlone)", "ImgIBM", 1, 0, -1, false, "",
       false},
      {{20080815, "S", 2, "SUN"}, "Build S (Slave)", "ImgSUN", 1, 0, -1, true, "", false},
      {{20200101, "X", 3, "Plan9"}, "Version X", "", 0, 0, -1, true, "", false},
  };
  for (const tScreenCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto w = Open();
    w->fTimer->stop();
    w->SetupScreen(c.facts);
    EXPECT_EQ(w->BuildLbl->text(), QString::fromUtf8(c.label));
    for (QLabel* img : {w->ImgIBM, w->ImgSUN, w->ImgHP, w->ImgLINUX, w->ImgWIN, w->ImgItanium, w->ImgAS400})
      EXPECT_EQ(img->isHidden(), img->objectName() != QLatin1String(c.image)) << img->objectName().toStdString();
    EXPECT_EQ(w->bUnixServer, c.unixFlag == 1);
    EXPECT_EQ(w->bAS400Server, c.as400 == 1);
    EXPECT_EQ(w->ConfigTab->count(), 11) << "no Sybase, no c-treeSQL";
    for (int i = 0; i < w->ConfigTab->count(); ++i)
      EXPECT_EQ(w->ConfigTab->widget(i)->isEnabled(), c.firstDisabledTab < 0 || i < c.firstDisabledTab) << i;
    const bool master = c.facts.mode == 1;
    for (QPushButton* b : {w->TstConnectBtn, w->MonitorIndexBtn, w->VirtualIndexBtn_2})
      EXPECT_EQ(b->isEnabled(), !master) << b->objectName().toStdString();
    EXPECT_EQ(w->VirtualIndexGroup_2->isHidden(), !c.diagnosis);
    const bool load = c.loadLabel[0] != 0;
    EXPECT_EQ(w->AppCPU->isHidden(), !load);
    EXPECT_EQ(w->AppMEMLCD->isEnabled(), load);
    EXPECT_EQ(w->MaxIOLbl_4_2_2->isHidden(), !load);
    if (load) {
      EXPECT_EQ(w->MaxIOLbl_4_2_2->text(), QString::fromUtf8(c.loadLabel));
    }
    EXPECT_EQ(w->btnMonitorAll->isHidden(), !c.monitorAll);
  }
}

// The platform images and the wizard buttons' icons are drawn through a
// mask guessed from the picture: clear at its corners, the drawing kept.
TEST_F(MonitorGui, PicturesAreMaskedFromTheirCorners) {
  tOperator op;
  auto w = Open();
  std::vector<std::pair<std::string, QPixmap>> pictures;
  for (QLabel* l : {w->ImgIBM, w->ImgHP, w->ImgLINUX, w->ImgItanium})
    pictures.emplace_back(l->objectName().toStdString(), l->pixmap(Qt::ReturnByValue));
  for (QPushButton* b : {w->TstConnectBtn, w->MonitorIndexBtn, w->VirtualIndexBtn})
    pictures.emplace_back(b->objectName().toStdString(), b->icon().pixmap(48, 48));
  for (const auto& [name, p] : pictures) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(p.isNull());
    const QImage mask = p.mask().toImage();
    ASSERT_FALSE(mask.isNull());
    EXPECT_EQ(mask.pixelIndex(0, 0), 0) << "the corner is left out";
    EXPECT_NE(mask.pixelIndex(p.width() / 2, p.height() / 2), 0) << "the drawing stays";
  }
}

// The About box asks the text of the build it knows: the version after
// 20191118, the second build text after 20150724, else the build text.
TEST_F(MonitorGui, AboutBoxAsksTheTextOfItsBuild) {
  tOperator op;
  auto w = Open();
  char build[64] = {}, build2[64] = {}, version[64] = {};
  ASSERT_EQ(v40ZQ_GetBuild(w->fHandle, build), 0);
  ASSERT_EQ(v40ZQ_GetBuild2(w->fHandle, build2), 0);
  ASSERT_EQ(v40ZQ_Version(w->fHandle, version), 0);
  const struct {
    int build;
    QString shown;
  } cases[] = {
      {20150724, QStringLiteral("Velmorix - Build  %1 on ").arg(QString::fromLatin1(build))},
      {20150725, QStringLiteral("Velmorix - Build  %1 on ").arg(QString::fromLatin1(build2))},
      {20191118, QStringLiteral("Velmorix - Build  %1 on ").arg(QString::fromLatin1(build2))},
      {20191119, QStringLiteral("Velmorix - Version %1 on ").arg(QString::fromLatin1(version))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build);
    w->fBuild = c.build;
    op.seen.clear();
    w->About();
    ASSERT_EQ(op.seen.size(), 1);
    EXPECT_TRUE(op.seen[0].contains(c.shown)) << op.seen[0].toStdString();
  }
}

// While the trace window is minimised, the main window cannot be shown
// normal alone: it minimises itself again.
TEST_F(MonitorGui, MainWindowStaysMinimisedWithItsChild) {
  tOperator op;
  tSession a(server->port, "alpha");
  ASSERT_TRUE(a.Work(table, 1));
  auto w = Open();
  SelectFirstUser(w.get(), 1);
  ASSERT_FALSE(HasFatalFailure());
  bool followed = false, refused = false, restored = false;
  QTimer::singleShot(100, [&] {
    auto* d = qobject_cast<TraceDlg*>(w->fOpenChild);
    if (!d) {
      ADD_FAILURE() << "no trace window";
      return;
    }
    d->showMinimized();
    followed = WaitUntil([&] { return (w->windowState() & Qt::WindowMinimized) != 0; }, 3000);
    w->showNormal();
    QApplication::processEvents();
    refused = (w->windowState() & Qt::WindowMinimized) != 0;
    d->showNormal();
    restored = WaitUntil([&] { return (w->windowState() & Qt::WindowMinimized) == 0; }, 3000);
    d->CloseBtn_clicked();
  });
  QTest::mouseClick(w->TraceBtn, Qt::LeftButton);
  EXPECT_TRUE(followed) << "the main window follows its child down";
  EXPECT_TRUE(refused) << "and stays down while the child is";
  EXPECT_TRUE(restored) << "and comes back with it";
}

}  // namespace
