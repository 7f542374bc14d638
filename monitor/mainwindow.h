// monitorDialog: the main window's logic. It connects to one server through
// the administration interface, logs the operator in (the server checks the
// credentials), sets the screens up from the server's build, mode and
// platform, and refreshes the Information and Users pages on a timer.
#pragma once

#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "lib_base/inifile.h"
#include "monitor/logic.h"
#include "monitor/mainform.h"
#include "monitor/settings.h"

// A row of the Users page: "IDLE (s)" and "Memória (Kb)" sort by number,
// the larger first; the other columns by their (padded) texts.
class tListViewItem : public q3::ListViewItem {
 public:
  using q3::ListViewItem::ListViewItem;
  int compare(q3::ListViewItem* other, int column, bool ascending) const override;
};

class monitorDialog : public monitorDialogBase {
  Q_OBJECT
 public:
  monitorDialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags, const char* server, int port);
  ~monitorDialog() override;

  // -88 shows "Falha de comunicação" and ends the program; any other code
  // goes back to the caller.
  short Ensure(short code) { return EnsureCode(code); }
  static short EnsureCode(short code);

  void SetupScreen();
  void SetupAdmin();
  void SetUpLogo();
  void loadIcon();
  void LoadErrorLog();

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
  monitor::tIoRate fIo;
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
  void UserList_selectionChanged(q3::ListViewItem* item) override;
  void KillBtn_clicked() override;
  void MonitorAllBtn_clicked() override;
  void TraceBtn_clicked() override;
  void LocksBtn_clicked() override;
  void btnSnapShot_clicked() override;
  void btnConnect_clicked() override;
  void RefreshLog_clicked() override { LoadErrorLog(); }
  void ClearLog_clicked() override;
  void SaveLog_clicked() override;
  void SaveDiag_clicked() override;

  // Configuration page
  void Config_selected(const QString& label) override;
  void SaveCfg_clicked() override;
  void UserPsw_changed() override { setChanged(monitor::eGeneral); }
  void Check_GuestCanKill_changed() override { setChanged(monitor::eGeneral); }
  void Check_Orlit_changed() override { setChanged(monitor::eGeneral); }
  void Key_changed() override {}
  void Advanced_changed() override { setChanged(monitor::eAdvanced); }
  void Disable_clicked() override;
  void DelCfgBtn_clicked() override;
  void MSSQLEnv_changed() override { envPicked(fMSSQL); }
  void MSSQLNew_clicked() override { envNew(fMSSQL); }
  void MSSQL_changed() override { envEdited(fMSSQL); }
  void MSSQL_disable() override { Gen_disable(fMSSQL); }
  void PostgresEnv_changed() override { envPicked(fPostgres); }
  void PostgresNew_clicked() override { envNew(fPostgres); }
  void Postgres_changed() override { envEdited(fPostgres); }
  void Postgres_disable() override { Gen_disable(fPostgres); }
  void MySQLEnv_changed() override { envPicked(fMySQL); }
  void MySQLNew_clicked() override { envNew(fMySQL); }
  void MySQL_changed() override { envEdited(fMySQL); }
  void MySQL_disable() override { Gen_disable(fMySQL); }
 public:
  // A database page: its section literal, flag, environment box, the keys
  // with their boxes in reading order, its Disable box.
  struct tEnvPage {
    const char* kind;
    int flag;
    QComboBox* env;
    std::vector<std::pair<const char*, QLineEdit*>> keys;
    QCheckBox* disable;
    const char* tab;
  };
  tEnvPage fMSSQL, fPostgres, fMySQL;
  void LoadMSSQLEnv(const char* name) { loadEnv(fMSSQL, QString::fromUtf8(name)); }
  void SaveMSSQLEnv() { saveEnv(fMSSQL); }
  void LoadPostgresEnv(const char* name) { loadEnv(fPostgres, QString::fromUtf8(name)); }
  void LoadMySQLEnv(const char* name) { loadEnv(fMySQL, QString::fromUtf8(name)); }
  void SavePostgresEnv() { saveEnv(fPostgres); }
  void SaveMySQLEnv() { saveEnv(fMySQL); }
  void loadEnv(tEnvPage& p, const QString& name);
  void saveEnv(tEnvPage& p);
  void envPicked(tEnvPage& p);
  void envNew(tEnvPage& p);
  void envEdited(tEnvPage& p);
  void Gen_disable(tEnvPage& p);
  QString sectionOf(const tEnvPage& p) const;
  QStringList environmentsOf(const char* kind);
  void LoadEnvironments();
  void LoadAdvConfig();
  void SaveAdvConfig();
  // Asks whether the section's Disable state is to change; true for "Sim".
  bool DisableDatabase(const char* section);
  // Sets (or clears) a sub-page's flag and the Save button's state.
  void setChanged(int page, bool on = true);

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
  void rebuildUsers(const std::vector<monitor::tRecord>& records);
  void buildMenus();
  void prepareUserList();
  void openFromRow(const std::function<void(const std::string&, const std::string&, q3::ListViewItem*)>& run);
  void restartTimer() { fTimer->start(monitor::intervalOf(fSpeed)); }
  void loadGeneral();
  void saveGeneral();
  QString readString(const char* section, const char* key, const char* def);
  int readInteger(const char* section, const char* key, int def);
  void writeString(const char* section, const char* key, const QString& value);
  void writeInteger(const char* section, const char* key, int value);
  // monitor::ini's failures end the program after "Erro fatal".
  bool isDisabled(const char* section);

  // tarnwicke.ini of the working directory, read when the window is built.
  tIniFile fIni{"tarnwicke.ini"};
  tIniFile* fIniFile = &fIni;
  QWidget* fMenuBar = nullptr;
  bool fShownOnce = false;
};
