// monitorDialog: the main window's logic. It connects to one server through
// the administration interface, logs the operator in (the server checks the
// credentials), sets the screens up from the server's build, mode and
// platform, and refreshes the Information and Users pages on a timer.
#pragma once

#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib_base/inifile.h"
#include "monitor/configpages.h"
#include "monitor/dbpage.h"
#include "monitor/connection.h"
#include "monitor/dbtools.h"
#include "monitor/logic.h"
#include "monitor/mainform.h"
#include "monitor/assistantspage.h"
#include "monitor/infopage.h"
#include "monitor/messagespage.h"
#include "monitor/userspage.h"
#include "monitor/settings.h"

class monitorDialog : public monitorDialogBase, public monitor::tDatabaseHost {
  Q_OBJECT
 public:
  monitorDialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags, const char* server, int port);
  ~monitorDialog() override;

  // -88 shows "Falha de comunicação" and ends the program; any other code
  // goes back to the caller.
  short Ensure(short code) { return EnsureCode(code); }
  static short EnsureCode(short code);

  // What the screens follow, read from the server once per connection: the
  // build number, the text shown for it, the mode (asked only of builds
  // after 20160405; none leaves fServerMode as it was) and the platform.
  struct tServerFacts {
    int build = 0;
    std::string text;
    std::optional<short> mode;
    std::string type;
  };
  tServerFacts readFacts();
  void SetupScreen() { SetupScreen(readFacts()); }
  void SetupScreen(const tServerFacts& facts);
  void SetupAdmin();
  // The logos and the platform image of fServerType.
  void SetUpLogo();
  void loadIcon();
  void LoadErrorLog() { fMessages->load(); }

  // What the pages and tests read.
  void* fHandle = nullptr;
  std::string fServerName;
  int fServerPort = 0;
  int fBuild = 0;
  short fServerMode = 0;
  char fServerType[36] = {};
  bool bAdmin = false;
  bool bGuestCanKill = false;
  bool bUnixServer = false;
  bool bAS400Server = false;
  bool bConnEnabled = true;
  bool bBlockedNotice = false;
  int fSpeed = 1;
  QTimer* fTimer = nullptr;
  QWidget* fOpenChild = nullptr;
  bool bResized = false;
  bool bBusy = false;
  bool bFirstSelection = true;
  bool bMonitorAll = true;
  // The window's server (on fHandle), whose signals fill the pages.
  monitor::tServerLink* fLink = nullptr;
  // The pages with logic of their own, over their forms.
  std::unique_ptr<monitor::tInformationPage> fInfo;
  std::unique_ptr<monitor::tUsersPage> fUsers;
  std::unique_ptr<monitor::tMessagesPage> fMessages;
  std::unique_ptr<monitor::tAssistantsPage> fAssistants;
  // The Configuration sub-pages of their own, owned by the registry of pages.
  monitor::tGeneralPage* fGeneral = nullptr;
  monitor::tAdvancedPage* fAdvanced = nullptr;
  monitor::tAuditPage* fAudit = nullptr;
  // Changed flags of the Configuration sub-pages (monitor::eConfigPage).
  bool fChanged[monitor::eConfigPages] = {};
  monitor::ini fServerIni;

 public slots:
  void CallHelp() {}
  void About();
  void ConnectServer();
  void ExitBtn_clicked() { close(); }
  void tick();
  void setView(const QString& speed);

  void MainTabs_selected(const QString& label) override;
  void ResetGraph_clicked() override;
  void UserList_selectionChanged(q3::ListViewItem* item) override { fUsers->selected(item); }
  void KillBtn_clicked() override;
  void MonitorAllBtn_clicked() override;
  void TraceBtn_clicked() override;
  void LocksBtn_clicked() override;
  void btnSnapShot_clicked() override;
  void btnConnect_clicked() override;
  void RefreshLog_clicked() override { LoadErrorLog(); }
  void ClearLog_clicked() override { fMessages->clear(); }
  void SaveLog_clicked() override { fMessages->save(); }
  void SaveDiag_clicked() override;

  // Configuration page
  void Config_selected(const QString& label) override;
  void SaveCfg_clicked() override;
  void UserPsw_changed() override { fGeneral->changed(); }
  void Check_GuestCanKill_changed() override { fGeneral->changed(); }
  void Check_Orlit_changed() override { fGeneral->changed(); }
  void Key_changed() override {}
  void Advanced_changed() override { fAdvanced->changed(); }
  void Disable_clicked() override { fAdvanced->disableClicked(); }
  void DelCfgBtn_clicked() override;
  // Audit Trail sub-page
  void AuditTrail_clicked() override { fAudit->trailClicked(); }
  void AuditTrail_changed() override { fAudit->trailChanged(); }
  void AuditComplement_cliqued() override { fAudit->changed(); }
  void AuditAll_clicked() override { fAudit->allClicked(); }
  void AuditSome_clicked() override { fAudit->someClicked(); }
  void AuditServer_changed() override { fAudit->serverChanged(); }
  void AuditConfig_clicked() override { fAudit->configClicked(); }
  // Assistants page
  void TstConnectBtn_clicked() override { fAssistants->testConnection(); }
  void MonitorIndexBtn_clicked() override { fAssistants->indexMonitoring(); }
  void VirtualIndexBtn_clicked() override { fAssistants->virtualIndexes(); }

 public:
  // Loads the environment of the database page whose environment box that is.
  void loadEnvironment(QComboBox* env, const QString& name) { envPageOf(env).loadEnvironment(name); }
  // One per kind the one list of kinds gives a page, in the rows' order;
  // owned by the registry of pages.
  std::vector<monitor::tDatabasePage*> fEnvPages;
  monitor::tDatabasePage& envPageOf(const QComboBox* env);
  // What the page of the kind of that form is made of (envpages.cpp).
  template <class tForm>
  void describe(monitor::tDatabasePage& p);
  // The page of the kind of that form: the common one over describe<>, or
  // the kind's own page class.
  template <class tForm>
  std::unique_ptr<monitor::tDatabasePage> kindPage(const char* kind, int flag, const char* tab);
  // The window's pages (monitor::tPage).
  using tPage = monitor::tPage;
  class tMainPage;
  // Every page, registered once (pages.cpp): the main tabs in their order,
  // the Configuration sub-pages in the order Save writes them.
  std::vector<std::unique_ptr<tPage>> fPages;
  void registerPages();
  void showLive();
  void showConfiguration();
  void stopRefresh();
  void fillInformation(const std::vector<monitor::tRecord>& records, long long& io, long long& tables);
  void fillUsers(const std::vector<monitor::tRecord>& records, long long& io, long long& tables);
  // What a refresh reports (tServerLink's signals).
  void showConnectionState(bool answered, bool accepted);
  void showSessions(const std::vector<monitor::tRecord>& records, bool listed, int count);
  void showLoad(double memory, double figure, int processors);
  void linkServer();
  // Each kind's page registered, in the rows' order.
  void setupEnvPages();
  void LoadEnvironments();
  // What the sub-pages ask of the window (monitor::tConfigHost).
  QString readString(const char* section, const char* key, const char* def) override;
  int readInteger(const char* section, const char* key, int def) override;
  void writeString(const char* section, const char* key, const QString& value) override;
  void writeInteger(const char* section, const char* key, int value) override;
  // monitor::ini's failures end the program after "Erro fatal".
  bool isDisabled(const char* section) override;
  void disable(const char* section, bool on) override;
  bool DisableDatabase(const char* section) override;
  bool changed(int flag) const override { return fChanged[flag]; }
  void setChanged(int flag, bool on = true) override;
  QWidget* window() override { return this; }
  QStringList environmentsOf(const char* kind) override;
  void deleteKey(const char* section, const char* key) override;
  void enableDelete(bool on) override;

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent*) override { bResized = true; }
  void showEvent(QShowEvent* e) override;

 private:
  // Reads [General] guestcankill after a login; the old value comes back on a refused reconnection.
  void readGuestCanKill(void* handle);
  // The server's answer to the login dialog; false when cancelled.
  bool ValidUser(void* handle);
  void connectionError(const QString& prefix, const QString& server, const QString& port, int rc);
  void setConnButton();
  // The text a build is known by: its version after 20191118, its second
  // build text after 20150724, else the build text.
  void buildText(int build, char* text);
  void buildMenus();
  void openFromRow(const std::function<void(const std::string&, const std::string&, q3::ListViewItem*)>& run);
  void restartTimer() { fTimer->start(monitor::intervalOf(fSpeed)); }

  // tarnwicke.ini of the working directory, read when the window is built.
  tIniFile fIni{"tarnwicke.ini"};
  tIniFile* fIniFile = &fIni;
  QWidget* fMenuBar = nullptr;
  bool fShownOnce = false;
};
