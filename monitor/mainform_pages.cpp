// monitorDialogBase: the connections of the Oracle, IBM DB2, Informix,
// Sybase, generic ODBC, OpenEdge and c-tree SQL sub-pages and of the Audit
// Trail sub-page to the form's slots.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "monitor/formkit.h"
#include "monitor/mainform.h"

using namespace monitor::form;

void monitorDialogBase::connectOtherPages() {
  auto activated = qOverload<int>(&QComboBox::activated);
  connect(OracleEnv, activated, this, [this] { OracleEnv_changed(); });
  connect(OracleNew, &QPushButton::clicked, this, [this] { OracleNew_clicked(); });
  for (QLineEdit* e : {OracleUser, OraclePsw, OracleData, OracleIndex})
    connect(e, &QLineEdit::textChanged, this, [this] { Oracle_changed(); });
  connect(OracleDisable, &QCheckBox::clicked, this, [this] { Oracle_disable(); });
  connect(LogAction, &QCheckBox::clicked, this, [this] { LogAction_clicked(); });
  connect(DB2Env, activated, this, [this] { DB2Env_changed(); });
  connect(DB2New, &QPushButton::clicked, this, [this] { DB2New_clicked(); });
  for (QLineEdit* e : {DB2User, DB2Psw, DB2Data, DB2Index})
    connect(e, &QLineEdit::textChanged, this, [this] { DB2_changed(); });
  connect(DB2Disable, &QCheckBox::clicked, this, [this] { DB2_disable(); });
  connect(InformixEnv, activated, this, [this] { InformixEnv_changed(); });
  connect(InformixNew, &QPushButton::clicked, this, [this] { InformixNew_clicked(); });
  for (QLineEdit* e : {InformixUser, InformixPsw, InformixData, InformixIndex, InformixSize, InformixNext})
    connect(e, &QLineEdit::textChanged, this, [this] { Informix_changed(); });
  connect(InformixDisable, &QCheckBox::clicked, this, [this] { Informix_disable(); });
  connect(InformixTable, activated, this, [this] { InformixTable_changed(); });
  connect(InformixAdd, &QPushButton::clicked, this, [this] { InformixAdd_clicked(); });
  connect(InformixDel, &QPushButton::clicked, this, [this] { InformixDel_clicked(); });
  connect(SybaseEnv, activated, this, [this] { SybaseEnv_changed(); });
  connect(SybaseNew, &QPushButton::clicked, this, [this] { SybaseNew_clicked(); });
  for (QLineEdit* e : {SybaseUser, SybasePsw}) connect(e, &QLineEdit::textChanged, this, [this] { Sybase_changed(); });
  connect(SybaseDisable, &QCheckBox::clicked, this, [this] { Sybase_disable(); });
  connect(GenODBCEnv, activated, this, [this] { GenODBCEnv_changed(); });
  connect(GenODBCNew, &QPushButton::clicked, this, [this] { GenODBCNew_clicked(); });
  for (QLineEdit* e : {GenODBCUser, GenODBCPsw})
    connect(e, &QLineEdit::textChanged, this, [this] { GenODBC_changed(); });
  connect(GenODBCDisable, &QCheckBox::clicked, this, [this] { GenODBC_disable(); });
  connect(OpenEdgeEnv, activated, this, [this] { OpenEdgeEnv_changed(); });
  connect(OpenEdgeNew, &QPushButton::clicked, this, [this] { OpenEdgeNew_clicked(); });
  for (QLineEdit* e : {OpenEdgeUser, OpenEdgePsw, OpenEdgeData, OpenEdgeIndex})
    connect(e, &QLineEdit::textChanged, this, [this] { OpenEdge_changed(); });
  connect(OpenEdgeDisable, &QCheckBox::clicked, this, [this] { OpenEdge_disable(); });
  connect(CtreeSQLEnv, activated, this, [this] { CtreeSQLEnv_changed(); });
  connect(CtreeSQLNew, &QPushButton::clicked, this, [this] { CtreeSQLNew_clicked(); });
  for (QLineEdit* e : {CtreeSQLUser, CtreeSQLPsw, ctreeSQLCTDatabase, ctreeSQLCTPass, ctreeSQLCTServer, ctreeSQLCTUser,
                       ctreeSQLLockTimeOut})
    connect(e, &QLineEdit::textChanged, this, [this] { CtreeSQL_changed(); });
  connect(ctImpersonate, &QCheckBox::clicked, this, [this] { ctImpersonate_clicked(); });
  connect(ctreeSQLCTDisable, &QCheckBox::clicked, this, [this] { CtreeSQL_disable(); });
  connect(AuditTrail, &QCheckBox::clicked, this, [this] { AuditTrail_clicked(); });
  for (QCheckBox* c : {AuditSQLExec, AuditSPExec, AuditThreadOBS, AuditERPUser, AuditSingleThread})
    connect(c, &QCheckBox::clicked, this, [this] { AuditComplement_cliqued(); });
  connect(AuditAll, &QRadioButton::clicked, this, [this] { AuditAll_clicked(); });
  connect(AuditSome, &QRadioButton::clicked, this, [this] { AuditSome_clicked(); });
  connect(AuditConfig, &QPushButton::clicked, this, [this] { AuditConfig_clicked(); });
  connect(AuditLevel, activated, this, [this] { AuditTrail_changed(); });
  connect(AuditPort, &QLineEdit::textChanged, this, [this] { AuditTrail_changed(); });
  connect(AuditServer, &QLineEdit::textChanged, this, [this] {
    AuditServer_changed();
    AuditTrail_changed();
  });
}
