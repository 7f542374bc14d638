// The forms of the database kinds' Configuration sub-pages, one class per
// kind: its widgets, how it is built on its page and how it is captioned.
// Every page opens with the environment row and the user group; the main
// form (mainform.h) derives from the form of each kind the one list of
// kinds gives a page (kindpages.def), so the widgets keep their names on
// the window. A form's k... constants say where it differs from the rest.
#pragma once

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace monitor::form {

// Closes the list of bases of tKindForms.
struct tKindFormsEnd {};

struct tMSSQLForm {
  QLabel *MSSQLEnvLbl, *MSSQLImg, *MSSQLUsrLbl, *MSSQLPswLbl, *MSSQLDataLbl, *MSSQLIndexLbl;
  QPushButton* MSSQLNew;
  QComboBox* MSSQLEnv;
  QGroupBox *groupBox4, *MSSQLTsGrp, *groupBox35;
  QLineEdit *MSSQLPsw, *MSSQLUser, *MSSQLIndex, *MSSQLData;
  QCheckBox* MSSQLDisable;
  // Its sub-page, named as the form always named it, and where its tab
  // stands among the Configuration tabs.
  QWidget* tab;
  static constexpr const char* kTabName = "tab";
  static constexpr int kTab = 3;
  QWidget*& tabPage() { return tab; }
  void setupMSSQL(QWidget* page);
  void retranslateMSSQL();
};

struct tOracleForm {
  QGroupBox *groupBox25, *groupBox5_2, *OracleUserGrp;
  QCheckBox *LogAction, *OracleDisable;
  QComboBox* OracleEnv;
  QLabel *OracleEnvLbl, *OracleIndexLbl, *OracleDataLbl, *OracleImg, *OracleUsrLbl, *MSSQLPswLbl_2;
  QPushButton* OracleNew;
  QLineEdit *OracleIndex, *OracleData, *OracleUser, *OraclePsw;
  // Its sub-page, named as the form always named it, and where its tab
  // stands among the Configuration tabs.
  QWidget* tab_2;
  static constexpr const char* kTabName = "tab_2";
  static constexpr int kTab = 4;
  QWidget*& tabPage() { return tab_2; }
  // The wizards go on without an environment name for it.
  static constexpr bool kEnvironmentOptional = true;
  void setupOracle(QWidget* page);
  void retranslateOracle();
};

struct tDB2Form {
  QGroupBox *Db2UserGrp, *Db2SpaceGrp, *groupBox37;
  QLabel *DB2Img, *DB2UserLbl, *DB2PswLbl, *DB2EnvLbl, *DB2DataLbl, *DB2IndexLbl;
  QLineEdit *DB2User, *DB2Psw, *DB2Data, *DB2Index;
  QPushButton* DB2New;
  QComboBox* DB2Env;
  QCheckBox* DB2Disable;
  // Its sub-page, named as the form always named it, and where its tab
  // stands among the Configuration tabs.
  QWidget* tab_3;
  static constexpr const char* kTabName = "tab_3";
  static constexpr int kTab = 5;
  QWidget*& tabPage() { return tab_3; }
  void setupDB2(QWidget* page);
  void retranslateDB2();
};

// With the group of the table creation parameters.
struct tInformixForm {
  QGroupBox *InformixuserGrp, *InformixDataGrp, *InformixTableGrp, *groupBox38;
  QLabel *InformixImg, *InformixUserLbl, *InformixPswLbl, *InformixDataLbl, *InformixIndexLbl, *InformixNextLbl,
      *InformixSizeLbl, *InformixExtentLbl, *InformixTableLbl, *InformixEnvLbl;
  QLineEdit *InformixUser, *InformixPsw, *InformixData, *InformixIndex, *InformixSize, *InformixNext;
  QPushButton *InformixNew, *InformixDel, *InformixAdd;
  QComboBox *InformixEnv, *InformixTable;
  QCheckBox* InformixDisable;
  // Its sub-page, named as the form always named it, and where its tab
  // stands among the Configuration tabs.
  QWidget* tab_4;
  static constexpr const char* kTabName = "tab_4";
  static constexpr int kTab = 6;
  QWidget*& tabPage() { return tab_4; }
  void setupInformix(QWidget* page);
  void retranslateInformix();
};

struct tSybaseForm {
  QGroupBox *SybaseUserGrp, *groupBox42;
  QLabel *SybaseImg, *SybasePswLbl, *SybaseUserLbl, *SybaseEnvLbl;
  QLineEdit *SybaseUser, *SybasePsw;
  QPushButton* SybaseNew;
  QComboBox* SybaseEnv;
  QCheckBox* SybaseDisable;
  // Its sub-page, named as the form always named it, and where its tab
  // stands among the Configuration tabs.
  QWidget* tab_5;
  static constexpr const char* kTabName = "tab_5";
  static constexpr int kTab = 7;
  QWidget*& tabPage() { return tab_5; }
  // Its tab leaves once the screens are set up.
  static constexpr bool kHiddenTab = true;
  void setupSybase(QWidget* page);
  void retranslateSybase();
};

struct tGenODBCForm {
  QGroupBox *SybaseUserGrp_2, *groupBox41;
  QLabel *SybaseImg_2, *SybaseUserLbl_2, *SybasePswLbl_2, *SybaseEnvLbl_2;
  QLineEdit *GenODBCUser, *GenODBCPsw;
  QPushButton* GenODBCNew;
  QComboBox* GenODBCEnv;
  QCheckBox* GenODBCDisable;
  // Its sub-page, named as the form always named it, and where its tab
  // stands among the Configuration tabs.
  QWidget* TabPage_5;
  static constexpr const char* kTabName = "TabPage_5";
  static constexpr int kTab = 11;
  QWidget*& tabPage() { return TabPage_5; }
  // The virtual index wizard does not offer it.
  static constexpr bool kVirtualIndexWizard = false;
  void setupGenODBC(QWidget* page);
  void retranslateGenODBC();
};

struct tOpenEdgeForm {
  QGroupBox *SybaseUserGrp_2_2, *Db2SpaceGrp_2, *groupBox41_2;
  QLabel *OpenEdgeImg, *SybaseUserLbl_2_2, *SybasePswLbl_2_2, *DB2DataLbl_2, *DB2IndexLbl_2, *SybaseEnvLbl_2_2;
  QLineEdit *OpenEdgeUser, *OpenEdgePsw, *OpenEdgeData, *OpenEdgeIndex;
  QCheckBox *OpenEdgeUseDecimal, *OpenEdgeDisable;
  QPushButton* OpenEdgeNew;
  QComboBox* OpenEdgeEnv;
  // Its sub-page, named as the form always named it, and where its tab
  // stands among the Configuration tabs.
  QWidget* TabPage_6;
  static constexpr const char* kTabName = "TabPage_6";
  static constexpr int kTab = 12;
  QWidget*& tabPage() { return TabPage_6; }
  void setupOpenEdge(QWidget* page);
  void retranslateOpenEdge();
};

struct tPostgresForm {
  QPushButton* PostgresNew;
  QComboBox* PostgresEnv;
  QLabel *PostgresEnvLbl, *OracleDataLbl_2, *OracleIndexLbl_2, *PostgresImg, *PostgresUserLbl, *PostgresPswLbl;
  QGroupBox *groupBox5_2_2, *PostgresUserGrp, *groupBox39;
  QLineEdit *PostgresIndex, *PostgresData, *PostgresUser, *PostgresPsw;
  QCheckBox* PostgresDisable;
  // Its sub-page, named as the form always named it, and where its tab
  // stands among the Configuration tabs.
  QWidget* tab_6;
  static constexpr const char* kTabName = "tab_6";
  static constexpr int kTab = 8;
  QWidget*& tabPage() { return tab_6; }
  void setupPostgres(QWidget* page);
  void retranslatePostgres();
};

struct tMySQLForm {
  QPushButton* MySQLNew;
  QComboBox* MySQLEnv;
  QLabel *PostgresEnvLbl_2, *MySQLImg, *PostgresUserLbl_2, *PostgresPswLbl_2;
  QGroupBox *PostgresUserGrp_2, *groupBox40;
  QLineEdit *MySQLUser, *MySQLPsw;
  QCheckBox* MySQLDisable;
  // Its sub-page, named as the form always named it, and where its tab
  // stands among the Configuration tabs.
  QWidget* TabPage_3;
  static constexpr const char* kTabName = "TabPage_3";
  static constexpr int kTab = 9;
  QWidget*& tabPage() { return TabPage_3; }
  void setupMySQL(QWidget* page);
  void retranslateMySQL();
};

// With the group of the direct access.
struct tCtreeSQLForm {
  QGroupBox *CtreeSQLUserGrp, *groupBox25_2, *groupBox40_2;
  QLabel *CtreeSQLImg, *CtreeSQLUserLbl, *CtreeSQLPswLbl, *textLabel3_2, *textLabel5, *textLabel4, *textLabel1_4,
      *textLabel2_4, *CtreeSQLEnvLbl;
  QLineEdit *CtreeSQLUser, *CtreeSQLPsw, *ctreeSQLCTDatabase, *ctreeSQLCTServer, *ctreeSQLLockTimeOut,
      *ctreeSQLCTUser, *ctreeSQLCTPass;
  QCheckBox *ctImpersonate, *ctreeSQLCTDisable;
  QPushButton* CtreeSQLNew;
  QComboBox* CtreeSQLEnv;
  // Its sub-page, named as the form always named it, and where its tab
  // stands among the Configuration tabs.
  QWidget* TabPage_4;
  static constexpr const char* kTabName = "TabPage_4";
  static constexpr int kTab = 10;
  QWidget*& tabPage() { return TabPage_4; }
  // Its tab leaves once the screens are set up.
  static constexpr bool kHiddenTab = true;
  void setupCtreeSQL(QWidget* page);
  void retranslateCtreeSQL();
};

// The form of each kind the one list of kinds gives a page.
struct tKindForms
#ifndef Q_MOC_RUN  // moc need not follow the list
#define MONITOR_KIND_PAGE(name, label, page) t##page##Form,
    :
#include "monitor/kindpages.def"
#undef MONITOR_KIND_PAGE
      tKindFormsEnd
#endif
{
};

}  // namespace monitor::form
