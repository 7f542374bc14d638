// monitorDialogBase: the main window's form. It builds the frame, takes
// the main tabs' own pages from their forms (pageforms.h), builds the
// Configuration page, sets the captions and connects the widgets; every
// slot only warns until the logic class overrides it.
#pragma once

#include <QDialog>

#include "monitor/compat.h"
#include "monitor/pageforms.h"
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
                          public monitor::form::tAuditForm {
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
  // Microsoft SQL sub-page
  QLabel *MSSQLEnvLbl, *MSSQLImg, *MSSQLUsrLbl, *MSSQLPswLbl, *MSSQLDataLbl, *MSSQLIndexLbl;
  QPushButton* MSSQLNew;
  QComboBox* MSSQLEnv;
  QGroupBox *groupBox4, *MSSQLTsGrp, *groupBox35;
  QLineEdit *MSSQLPsw, *MSSQLUser, *MSSQLIndex, *MSSQLData;
  QCheckBox* MSSQLDisable;
  // PostgreSQL and MySQL sub-pages
  QPushButton *PostgresNew, *MySQLNew;
  QComboBox *PostgresEnv, *MySQLEnv;
  QLabel *PostgresEnvLbl, *PostgresEnvLbl_2, *OracleDataLbl_2, *OracleIndexLbl_2, *PostgresImg, *PostgresUserLbl,
      *PostgresPswLbl, *MySQLImg, *PostgresUserLbl_2, *PostgresPswLbl_2;
  QGroupBox *groupBox5_2_2, *PostgresUserGrp, *groupBox39, *PostgresUserGrp_2, *groupBox40;
  QLineEdit *PostgresIndex, *PostgresData, *PostgresUser, *PostgresPsw, *MySQLUser, *MySQLPsw;
  QCheckBox *PostgresDisable, *MySQLDisable;
  // Oracle sub-page
  QGroupBox *groupBox25, *groupBox5_2, *OracleUserGrp;
  QCheckBox *LogAction, *OracleDisable;
  QComboBox* OracleEnv;
  QLabel *OracleEnvLbl, *OracleIndexLbl, *OracleDataLbl, *OracleImg, *OracleUsrLbl, *MSSQLPswLbl_2;
  QPushButton* OracleNew;
  QLineEdit *OracleIndex, *OracleData, *OracleUser, *OraclePsw;
  // IBM DB2 sub-page
  QGroupBox *Db2UserGrp, *Db2SpaceGrp, *groupBox37;
  QLabel *DB2Img, *DB2UserLbl, *DB2PswLbl, *DB2EnvLbl, *DB2DataLbl, *DB2IndexLbl;
  QLineEdit *DB2User, *DB2Psw, *DB2Data, *DB2Index;
  QPushButton* DB2New;
  QComboBox* DB2Env;
  QCheckBox* DB2Disable;
  // Informix sub-page
  QGroupBox *InformixuserGrp, *InformixDataGrp, *InformixTableGrp, *groupBox38;
  QLabel *InformixImg, *InformixUserLbl, *InformixPswLbl, *InformixDataLbl, *InformixIndexLbl, *InformixNextLbl,
      *InformixSizeLbl, *InformixExtentLbl, *InformixTableLbl, *InformixEnvLbl;
  QLineEdit *InformixUser, *InformixPsw, *InformixData, *InformixIndex, *InformixSize, *InformixNext;
  QPushButton *InformixNew, *InformixDel, *InformixAdd;
  QComboBox *InformixEnv, *InformixTable;
  QCheckBox* InformixDisable;
  // Sybase and generic ODBC sub-pages
  QGroupBox *SybaseUserGrp, *groupBox42, *SybaseUserGrp_2, *groupBox41;
  QLabel *SybaseImg, *SybasePswLbl, *SybaseUserLbl, *SybaseEnvLbl, *SybaseImg_2, *SybaseUserLbl_2, *SybasePswLbl_2,
      *SybaseEnvLbl_2;
  QLineEdit *SybaseUser, *SybasePsw, *GenODBCUser, *GenODBCPsw;
  QPushButton *SybaseNew, *GenODBCNew;
  QComboBox *SybaseEnv, *GenODBCEnv;
  QCheckBox *SybaseDisable, *GenODBCDisable;
  // OpenEdge sub-page
  QGroupBox *SybaseUserGrp_2_2, *Db2SpaceGrp_2, *groupBox41_2;
  QLabel *OpenEdgeImg, *SybaseUserLbl_2_2, *SybasePswLbl_2_2, *DB2DataLbl_2, *DB2IndexLbl_2, *SybaseEnvLbl_2_2;
  QLineEdit *OpenEdgeUser, *OpenEdgePsw, *OpenEdgeData, *OpenEdgeIndex;
  QCheckBox *OpenEdgeUseDecimal, *OpenEdgeDisable;
  QPushButton* OpenEdgeNew;
  QComboBox* OpenEdgeEnv;
  // c-tree SQL sub-page
  QGroupBox *CtreeSQLUserGrp, *groupBox25_2, *groupBox40_2;
  QLabel *CtreeSQLImg, *CtreeSQLUserLbl, *CtreeSQLPswLbl, *textLabel3_2, *textLabel5, *textLabel4, *textLabel1_4,
      *textLabel2_4, *CtreeSQLEnvLbl;
  QLineEdit *CtreeSQLUser, *CtreeSQLPsw, *ctreeSQLCTDatabase, *ctreeSQLCTServer, *ctreeSQLLockTimeOut,
      *ctreeSQLCTUser, *ctreeSQLCTPass;
  QCheckBox *ctImpersonate, *ctreeSQLCTDisable;
  QPushButton* CtreeSQLNew;
  QComboBox* CtreeSQLEnv;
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
  struct tEnvNames {
    const char *newBtn, *env, *envLbl, *userGrp, *img, *picture, *user, *psw, *userLbl, *pswLbl;
  };
  struct tEnvWidgets {
    QPushButton** newBtn;
    QComboBox** env;
    QLabel** envLbl;
    QGroupBox** userGrp;
    QLabel** img;
    QLineEdit **user, **psw;
    QLabel **userLbl, **pswLbl;
  };
  void buildEnvTop(QWidget* page, const tEnvNames& n, tEnvWidgets& w);
  void buildMSSQLPage();
  void buildPostgresPage();
  void buildMySQLPage();
  // The other kinds' sub-pages and the Audit Trail sub-page (mainform_pages.cpp).
  void buildOtherPages();
  void connectOtherPages();
  void languageChangeOtherPages();
};
