// Who logged in decides what the window offers and what the server does:
// the administrator and the monitoring user against the real server, and
// the same refusals for a client other than the window.
#include <gtest/gtest.h>

#include "monitor/logic.h"
#include "monitor/tests/gui_fixture.h"

using namespace monitor::testing;

namespace {

// An administration client of libskorv.so of its own, logged in; `answer` is
// what the login answered.
struct tAdminClient {
  H_Zix h = nullptr;
  // Stays -1 when the connection itself fails, so a test can tell that from a login's answer: 0
  // for adm, 1 for the monitoring user, -33 for a refused pair.
  short answer = -1;
  // The port goes in as a short, so one above 32767 turns negative but keeps its 16 bits: 40000
  // becomes -25536.
  tAdminClient(int port, const char* user, const char* password) : h(ZQ_GetManager(short(port))) {
    if (ZQ_ConnectManager(h, const_cast<char*>("127.0.0.1")) == 0) answer = ZQ_SetAuthentication(h, user, password);
  }
  // Runs after a refused login too. The disconnect comes first because it still needs the handle
  // that the release gives up.
  ~tAdminClient() {
    ZQ_DisconnectManager(h);
    ZQ_ReleaseManager(h);
  }
  short Write(const char* key, const char* value) {
    return ZQ_WriteIniString(h, const_cast<char*>("General"), const_cast<char*>(key), const_cast<char*>(value));
  }
  short WriteNumber(const char* key, int value) {
    return ZQ_WriteIniInteger(h, const_cast<char*>("General"), const_cast<char*>(key), value);
  }
};

class MonitorRoles : public MonitorGui {
 protected:
  // A skip or a fatal failure in the base set-up only returns from that function, so both are
  // checked here before the server is used. Every test then starts with the pair watch/look and
  // killing switched off.
  void SetUp() override {
    MonitorGui::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    tAdminClient admin(server->port, "adm", "pw");
    ASSERT_EQ(admin.answer, 0);
    ASSERT_EQ(admin.Write("guestuser", "watch"), 0);
    ASSERT_EQ(admin.Write("guestpassword", "look"), 0);
    ASSERT_EQ(admin.WriteNumber("guestcankill", 0), 0);
  }
  std::unique_ptr<monitorDialog> OpenAs(const char* user, const char* password) {
    tDialogHands hands("127.0.0.1", server->port, user, password);
    auto w = std::make_unique<monitorDialog>(nullptr, nullptr, false, Qt::WindowFlags{}, "otherhost", 7890);
    w->show();
    return w;
  }
};

TEST_F(MonitorRoles, EachUserGetsTheScreensOfItsRole) {
  tOperator op;
  tSession a(server->port, "alpha");
  ASSERT_EQ(a.rc, 0);
  ASSERT_TRUE(a.Work(table, 2));
  // The kill button shows for the administrator or when guestcankill is above 0: adm has it at 0,
  // watch only at 1. That setting alone never makes watch an administrator.
  struct Case {
    const char *user, *password;
    int guestCanKill;
    bool admin, killShown;
  } cases[] = {
      {"adm", "pw", 0, true, true},
      {"watch", "look", 0, false, false},
      {"watch", "look", 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " guestcankill=" + std::to_string(c.guestCanKill));
    {
      // The inner block ends this connection, with the setting written, before the window logs in
      // and takes it over.
      tAdminClient admin(server->port, "adm", "pw");
      ASSERT_EQ(admin.WriteNumber("guestcankill", c.guestCanKill), 0);
    }
    auto w = OpenAs(c.user, c.password);
    EXPECT_EQ(w->bAdmin, c.admin);
    EXPECT_EQ(w->bGuestCanKill, c.guestCanKill > 0);
    EXPECT_EQ(w->chkCanKillUser->isChecked(), c.guestCanKill > 0);
    EXPECT_EQ(w->btnConnection->isEnabled(), c.admin);
    EXPECT_EQ(w->SaveCfgBtn->isHidden(), !c.admin);
    EXPECT_EQ(w->ClearMsgBtn->isHidden(), !c.admin);
    EXPECT_EQ(w->KillUsrBtn->isHidden(), !c.killShown);
    EXPECT_EQ(w->MainTabs->isTabEnabled(w->MainTabs->indexOf(w->ConfigPage)), c.admin);
    EXPECT_EQ(w->MonitorIndexBtn->isEnabled(), c.admin);
    EXPECT_TRUE(w->TstConnectBtn->isEnabled());
    // Both see the server's sessions.
    w->setView(QStringLiteral("Rápida"));
    w->MainTabs->setCurrentIndex(1);
    EXPECT_TRUE(WaitUntil([&] { return w->UserList->childCount() == 1; })) << w->UserList->childCount();
    // EXPECT does not stop the test, so an empty list must not be dereferenced here.
    EXPECT_EQ(w->UserList->firstChild() ? w->UserList->firstChild()->text(1) : QString(), QStringLiteral("alpha"));
  }
  EXPECT_NE(SlurpFile("tarnwicke.ini").find("Server=127.0.0.1"), std::string::npos);
}

// The server, not the window, keeps the monitoring user from changing
// anything: a client of its own that logs in as that user is refused.
TEST_F(MonitorRoles, TheServerRefusesTheMonitoringUsersChangesFromAnyClient) {
  tSession victim(server->port, "victim");
  ASSERT_EQ(victim.rc, 0);
  // Taken after the set-up's own writes. Comparing it after the refused calls shows that they left
  // the file alone, beyond merely answering -33.
  const std::string before = SlurpFile(server->dir + "velmorix.ini");
  tAdminClient guest(server->port, "watch", "look");
  ASSERT_EQ(guest.answer, 1);
  EXPECT_EQ(guest.Write("Note", "x"), -33);
  EXPECT_EQ(guest.WriteNumber("Disable", 1), -33);
  EXPECT_EQ(ZQ_DelSection(guest.h, const_cast<char*>("POSTGRES/VMX"), const_cast<char*>("")), -33);
  EXPECT_EQ(ZQ_ClearLog(guest.h), -33);
  EXPECT_EQ(ZQ_SetConnectionEnable(guest.h, 0), -33);
  EXPECT_EQ(SlurpFile(server->dir + "velmorix.ini"), before);
  // Starts at 0, so the 1 expected below can only come from the server, and shows that the refused
  // switch-off had no effect.
  unsigned char enabled = 0;
  EXPECT_EQ(ZQ_IsConnectionEnabled(guest.h, &enabled), 0);
  EXPECT_EQ(enabled, 1);
  char value[64] = {};
  EXPECT_EQ(ZQ_ReadIniString(guest.h, const_cast<char*>("General"), const_cast<char*>("guestuser"),
                             const_cast<char*>(""), value, 54),
            0);
  EXPECT_STREQ(value, "watch");

  // A kill waits for GuestCanKill.
  std::string id;
  // Asks again until the session is listed. Each round frees its own list; the id is a string copy
  // and outlives it.
  ASSERT_TRUE(WaitUntil([&] {
    char* list = nullptr;
    int count = 0;
    if (ZQ_InfoManager2(guest.h, &list, &count) == 0 && list) {
      for (const monitor::tRecord& r : monitor::splitUserList(list))
        if (r.size() > 1 && r[1] == "victim") id = r[0];
    }
    v40ZQ_FreeMem(list);
    return !id.empty();
  }));
  EXPECT_EQ(ZQ_KillUser(guest.h, const_cast<char*>(id.c_str())), -33);
  {
    // The guest stays logged in meanwhile, so the same connection and id going from -33 to 0 shows
    // that the server goes by the present setting, not the one at login.
    tAdminClient admin(server->port, "adm", "pw");
    ASSERT_EQ(admin.WriteNumber("guestcankill", 1), 0);
  }
  EXPECT_EQ(ZQ_KillUser(guest.h, const_cast<char*>(id.c_str())), 0);
  EXPECT_EQ(guest.Write("Note", "x"), -33) << "killing is all GuestCanKill allows";
  EXPECT_TRUE(server->WaitFor("refused to the monitoring user", 5000));
}

// With GuestCanKill above 0 the monitoring user ends a session from the window.
TEST_F(MonitorRoles, MonitoringUserEndsASessionWhenAllowed) {
  tOperator op;
  {
    tAdminClient admin(server->port, "adm", "pw");
    ASSERT_EQ(admin.WriteNumber("guestcankill", 1), 0);
  }
  // The second session shows that the kill ends the selected one and no other.
  tSession keep(server->port, "keep"), victim(server->port, "victim");
  ASSERT_TRUE(keep.Work(table, 1));
  ASSERT_TRUE(victim.Work(table, 1));
  auto w = OpenAs("watch", "look");
  ASSERT_FALSE(w->bAdmin);
  w->setView(QStringLiteral("Rápida"));
  w->MainTabs->setCurrentIndex(1);
  ASSERT_TRUE(WaitUntil([&] { return w->UserList->childCount() == 2; }));
  // Picked by name, as the order of the list is not assumed.
  for (q3::ListViewItem* i : w->UserList->items())
    if (i->text(1) == QStringLiteral("victim")) w->UserList->setSelected(i);
  // Has to be in place before the click, which brings up the question.
  op.answers[QString::fromUtf8("Atenção\tEncerrar conexão")] = QStringLiteral("Sim");
  QTest::mouseClick(w->KillUsrBtn, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return w->UserList->childCount() == 1; }));
  EXPECT_EQ(w->UserList->firstChild()->text(1), QStringLiteral("keep"));
}

// A wrong pair is refused for both users, and the answer reveals no role.
TEST_F(MonitorRoles, MixedPairsAreRefused) {
  // Each name with the other's password, then the right pair in capitals, since case counts.
  for (auto [user, password] : {std::pair{"watch", "pw"}, {"adm", "look"}, {"WATCH", "LOOK"}}) {
    tAdminClient c(server->port, user, password);
    EXPECT_EQ(c.answer, -33) << user << "/" << password;
  }
}

}  // namespace
