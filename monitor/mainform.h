// monitorDialogBase: the main window's form. It builds the frame, takes
// the main tabs' own pages from their forms (pageforms.h), builds the
// Configuration page, sets the captions and connects the widgets; every
// slot only warns until the logic class overrides it.
#pragma once

#include <QDialog>

#include "monitor/compat.h"
#include "monitor/pageforms.h"
#include "monitor/dbforms.h"
#include "monitor/settingsforms.h"

class GraphicDisplay;
class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QLCDNumber;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QVBoxLayout;

class monitorDialogBase : public QDialog,
                          public monitor::form::tInformationForm,
                          public monitor::form::tUsersForm,
                          public monitor::form::tMessagesForm,
                          public monitor::form::tAssistantsForm,
                          public monitor::form::tGeneralForm,
                          public monitor::form::tAdvancedForm,
                          public monitor::form::tAuditForm,
                          public monitor::form::tMSSQLForm,
                          public monitor::form::tOracleForm,
                          public monitor::form::tDB2Form,
                          public monitor::form::tInformixForm,
                          public monitor::form::tSybaseForm,
                          public monitor::form::tPostgresForm,
                          public monitor::form::tMySQLForm,
                          public monitor::form::tCtreeSQLForm,
                          public monitor::form::tGenODBCForm,
                          public monitor::form::tOpenEdgeForm {
  Q_OBJECT
 public:
  explicit monitorDialogBase(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                             Qt::WindowFlags fl = {});
  ~monitorDialogBase() override;

  QGridLayout* monitorDialogBaseLayout;
  QFrame* frame9;
  QTabWidget* MainTabs;
  // Configuration page: the frame of its pages
  QWidget* ConfigPage;
  QTabWidget* ConfigTab;
  QWidget *GeneralPage, *TabPage, *TabPage_2, *tab, *tab_2, *tab_3, *tab_4, *tab_5, *tab_6, *TabPage_3, *TabPage_4,
      *TabPage_5, *TabPage_6;
  QLabel* pixmapQuvar4;
  QPushButton *SaveCfgBtn, *DelCfgBtn;
 public slots:
  virtual void KillBtn_clicked();
  virtual void MonitorAllBtn_clicked();
  virtual void RefreshGraph_clicked();
  virtual void ResetGraph_clicked();
  virtual void MainTabs_selected(const QString&);
  virtual void UserList_selectionChanged();
  virtual void UserList_selectionChanged(q3::ListViewItem*);
  virtual void TraceBtn_clicked();
  virtual void ClearLog_clicked();
  virtual void RefreshLog_clicked();
  virtual void SaveLog_clicked();
  virtual void UserPsw_changed();
  virtual void Key_changed();
  virtual void Config_selected(const QString&);
  virtual void SaveCfg_clicked();
  virtual void MSSQL_changed();
  virtual void MSSQLNew_clicked();
  virtual void MSSQLEnv_changed();
  virtual void DelCfgBtn_clicked();
  virtual void OracleEnv_changed();
  virtual void Oracle_changed();
  virtual void OracleNew_clicked();
  virtual void OracleTable_changed();
  virtual void DB2Env_changed();
  virtual void DB2New_clicked();
  virtual void DB2_changed();
  virtual void InformixEnv_changed();
  virtual void InformixNew_clicked();
  virtual void Informix_changed();
  virtual void InformixTable_changed();
  virtual void InformixAdd_clicked();
  virtual void InformixDel_clicked();
  virtual void SybaseEnv_changed();
  virtual void SybaseNew_clicked();
  virtual void Sybase_changed();
  virtual void PostgresEnv_changed();
  virtual void PostgresNew_clicked();
  virtual void Postgres_changed();
  virtual void MySQL_changed();
  virtual void MySQLNew_clicked();
  virtual void MySQLEnv_changed();
  virtual void AuditTrail_clicked();
  virtual void AuditTrail_changed();
  virtual void AuditAll_clicked();
  virtual void AuditSome_clicked();
  virtual void AuditConfig_clicked();
  virtual void AuditServer_changed();
  virtual void TstConnectBtn_clicked();
  virtual void MonitorIndexBtn_clicked();
  virtual void VirtualIndexBtn_clicked();
  virtual void LogAction_clicked();
  virtual void CtreeSQLNew_clicked();
  virtual void CtreeSQLEnv_changed();
  virtual void CtreeSQL_changed();
  virtual void Cloudscape_changed();
  virtual void CloudscapeEnv_changed();
  virtual void CloudscapeNew_clicked();
  virtual void LocksBtn_clicked();
  virtual void btnSnapShot_clicked();
  virtual void btnConnect_clicked();
  virtual void btnOpLog_clicked();
  virtual void OracleTableParms_clicked();
  virtual void SaveDiag_clicked();
  virtual void AuditComplement_cliqued();
  virtual void Advanced_changed();
  virtual void GenODBC_changed();
  virtual void GenODBCNew_clicked();
  virtual void GenODBCEnv_changed();
  virtual void Check_Orlit_changed();
  virtual void ctImpersonate_clicked();
  virtual void OpenEdgeEnv_changed();
  virtual void OpenEdgeNew_clicked();
  virtual void OpenEdge_changed();
  virtual void Oracle_disable();
  virtual void MySQL_disable();
  virtual void DB2_disable();
  virtual void Postgres_disable();
  virtual void Informix_disable();
  virtual void MSSQL_disable();
  virtual void Sybase_disable();
  virtual void OpenEdge_disable();
  virtual void GenODBC_disable();
  virtual void CtreeSQL_disable();
  virtual void Disable_clicked();
  virtual void Check_GuestCanKill_changed();

 protected slots:
  virtual void languageChange();

 private:
  void buildConfigPage();
  void connectOtherPages();
};
