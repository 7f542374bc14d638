// monitorDialogBase: the Configuration sub-pages of the Oracle, IBM DB2,
// Informix, Sybase, generic ODBC, OpenEdge and c-tree SQL kinds, with their
// captions, and the connections of those and of the Audit Trail sub-page.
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

namespace {

// The table-space group: data box above the index box.
void spaceGroup(QWidget* page, QGroupBox*& g, const char* gname, QLabel*& dataLbl, const char* dl, QLabel*& indexLbl,
                const char* il, QLineEdit*& data, const char* dn, QLineEdit*& index, const char* in, int w = 320) {
  g = group(page, gname, 10, 140, w, 90);
  dataLbl = label(g, dl, 10, 25);
  indexLbl = label(g, il, 10, 55);
  data = edit(g, dn, 135, 25, false);
  index = edit(g, in, 135, 55, false);
}

QCheckBox* disableGroup(QWidget* page, QGroupBox*& g, const char* gname, const char* cname, int x, int y) {
  g = group(page, gname, x, y, 300, 60);
  return check(g, cname, 10, 25);
}

}  // namespace

void monitorDialogBase::buildOtherPages() {
  {  // Oracle
    groupBox25 = group(tab_2, "groupBox25", 340, 140, 300, 90);
    LogAction = check(groupBox25, "LogAction", 10, 25);
    OracleDisable = check(groupBox25, "OracleDisable", 10, 55);
    tEnvWidgets w{&OracleNew, &OracleEnv, &OracleEnvLbl, &OracleUserGrp, &OracleImg,
                  &OracleUser, &OraclePsw, &OracleUsrLbl, &MSSQLPswLbl_2};
    buildEnvTop(tab_2,
                {"OracleNew", "OracleEnv", "OracleEnvLbl", "OracleUserGrp", "OracleImg", "oracle", "OracleUser",
                 "OraclePsw", "OracleUsrLbl", "MSSQLPswLbl_2"},
                w);
    spaceGroup(tab_2, groupBox5_2, "groupBox5_2", OracleDataLbl, "OracleDataLbl", OracleIndexLbl, "OracleIndexLbl",
               OracleData, "OracleData", OracleIndex, "OracleIndex");
  }
  {  // IBM DB2
    tEnvWidgets w{&DB2New, &DB2Env, &DB2EnvLbl, &Db2UserGrp, &DB2Img, &DB2User, &DB2Psw, &DB2UserLbl, &DB2PswLbl};
    buildEnvTop(tab_3,
                {"DB2New", "DB2Env", "DB2EnvLbl", "Db2UserGrp", "DB2Img", "db2", "DB2User", "DB2Psw", "DB2UserLbl",
                 "DB2PswLbl"},
                w);
    spaceGroup(tab_3, Db2SpaceGrp, "Db2SpaceGrp", DB2DataLbl, "DB2DataLbl", DB2IndexLbl, "DB2IndexLbl", DB2Data,
               "DB2Data", DB2Index, "DB2Index");
    DB2Disable = disableGroup(tab_3, groupBox37, "groupBox37", "DB2Disable", 340, 140);
  }
  {  // Informix
    tEnvWidgets w{&InformixNew,  &InformixEnv, &InformixEnvLbl,  &InformixuserGrp, &InformixImg,
                  &InformixUser, &InformixPsw, &InformixUserLbl, &InformixPswLbl};
    buildEnvTop(tab_4,
                {"InformixNew", "InformixEnv", "InformixEnvLbl", "InformixuserGrp", "InformixImg", "informix",
                 "InformixUser", "InformixPsw", "InformixUserLbl", "InformixPswLbl"},
                w);
    spaceGroup(tab_4, InformixDataGrp, "InformixDataGrp", InformixDataLbl, "InformixDataLbl", InformixIndexLbl,
               "InformixIndexLbl", InformixData, "InformixData", InformixIndex, "InformixIndex");
    InformixTableGrp = group(tab_4, "InformixTableGrp", 340, 140, 330, 90);
    InformixTableLbl = label(InformixTableGrp, "InformixTableLbl", 10, 25);
    InformixTableLbl->setFixedWidth(50);
    InformixTable = make<QComboBox>(InformixTableGrp, "InformixTable");
    InformixTable->setGeometry(65, 25, 180, 22);
    InformixAdd = make<QPushButton>(InformixTableGrp, "InformixAdd");
    InformixAdd->setGeometry(255, 25, 30, 22);
    InformixDel = make<QPushButton>(InformixTableGrp, "InformixDel");
    InformixDel->setGeometry(290, 25, 30, 22);
    InformixExtentLbl = label(InformixTableGrp, "InformixExtentLbl", 10, 55);
    InformixExtentLbl->setFixedWidth(50);
    InformixExtentLbl->setTextFormat(Qt::RichText);
    InformixSizeLbl = label(InformixTableGrp, "InformixSizeLbl", 65, 55);
    InformixSizeLbl->setFixedWidth(35);
    InformixSize = edit(InformixTableGrp, "InformixSize", 100, 55, false);
    InformixSize->setFixedWidth(70);
    InformixNextLbl = label(InformixTableGrp, "InformixNextLbl", 180, 55);
    InformixNextLbl->setFixedWidth(35);
    InformixNext = edit(InformixTableGrp, "InformixNext", 215, 55, false);
    InformixNext->setFixedWidth(70);
    InformixDisable = disableGroup(tab_4, groupBox38, "groupBox38", "InformixDisable", 10, 240);
  }
  {  // Sybase
    tEnvWidgets w{&SybaseNew,  &SybaseEnv, &SybaseEnvLbl,  &SybaseUserGrp, &SybaseImg,
                  &SybaseUser, &SybasePsw, &SybaseUserLbl, &SybasePswLbl};
    buildEnvTop(tab_5,
                {"SybaseNew", "SybaseEnv", "SybaseEnvLbl", "SybaseUserGrp", "SybaseImg", "sybase", "SybaseUser",
                 "SybasePsw", "SybaseUserLbl", "SybasePswLbl"},
                w);
    SybaseDisable = disableGroup(tab_5, groupBox42, "groupBox42", "SybaseDisable", 10, 140);
  }
  {  // generic ODBC
    tEnvWidgets w{&GenODBCNew,  &GenODBCEnv, &SybaseEnvLbl_2,  &SybaseUserGrp_2, &SybaseImg_2,
                  &GenODBCUser, &GenODBCPsw, &SybaseUserLbl_2, &SybasePswLbl_2};
    buildEnvTop(TabPage_5,
                {"GenODBCNew", "GenODBCEnv", "SybaseEnvLbl_2", "SybaseUserGrp_2", "SybaseImg_2", "odbc", "GenODBCUser",
                 "GenODBCPsw", "SybaseUserLbl_2", "SybasePswLbl_2"},
                w);
    GenODBCDisable = disableGroup(TabPage_5, groupBox41, "groupBox41", "GenODBCDisable", 10, 140);
  }
  {  // OpenEdge
    tEnvWidgets w{&OpenEdgeNew,  &OpenEdgeEnv, &SybaseEnvLbl_2_2,  &SybaseUserGrp_2_2, &OpenEdgeImg,
                  &OpenEdgeUser, &OpenEdgePsw, &SybaseUserLbl_2_2, &SybasePswLbl_2_2};
    buildEnvTop(TabPage_6,
                {"OpenEdgeNew", "OpenEdgeEnv", "SybaseEnvLbl_2_2", "SybaseUserGrp_2_2", "OpenEdgeImg", "openedge",
                 "OpenEdgeUser", "OpenEdgePsw", "SybaseUserLbl_2_2", "SybasePswLbl_2_2"},
                w);
    spaceGroup(TabPage_6, Db2SpaceGrp_2, "Db2SpaceGrp_2", DB2DataLbl_2, "DB2DataLbl_2", DB2IndexLbl_2,
               "DB2IndexLbl_2", OpenEdgeData, "OpenEdgeData", OpenEdgeIndex, "OpenEdgeIndex", 560);
    OpenEdgeUseDecimal = check(Db2SpaceGrp_2, "OpenEdgeUseDecimal", 330, 25, 220);
    OpenEdgeDisable = disableGroup(TabPage_6, groupBox41_2, "groupBox41_2", "OpenEdgeDisable", 10, 240);
  }
  {  // c-tree SQL
    tEnvWidgets w{&CtreeSQLNew,  &CtreeSQLEnv, &CtreeSQLEnvLbl,  &CtreeSQLUserGrp, &CtreeSQLImg,
                  &CtreeSQLUser, &CtreeSQLPsw, &CtreeSQLUserLbl, &CtreeSQLPswLbl};
    buildEnvTop(TabPage_4,
                {"CtreeSQLNew", "CtreeSQLEnv", "CtreeSQLEnvLbl", "CtreeSQLUserGrp", "CtreeSQLImg", "ctree",
                 "CtreeSQLUser", "CtreeSQLPsw", "CtreeSQLUserLbl", "CtreeSQLPswLbl"},
                w);
    CtreeSQLImg->setScaledContents(false);
    CtreeSQLImg->setAlignment(Qt::AlignVCenter);
    groupBox25_2 = group(TabPage_4, "groupBox25_2", 10, 140, 660, 120);
    ctImpersonate = check(groupBox25_2, "ctImpersonate", 10, 25);
    ctImpersonate->setChecked(true);
    textLabel1_4 = label(groupBox25_2, "textLabel1_4", 10, 55);
    textLabel1_4->setFixedWidth(70);
    ctreeSQLCTUser = edit(groupBox25_2, "ctreeSQLCTUser", 85, 55, false);
    textLabel2_4 = label(groupBox25_2, "textLabel2_4", 10, 85);
    textLabel2_4->setFixedWidth(70);
    ctreeSQLCTPass = edit(groupBox25_2, "ctreeSQLCTPass", 85, 85, true);
    textLabel5 = label(groupBox25_2, "textLabel5", 300, 25);
    ctreeSQLLockTimeOut = edit(groupBox25_2, "ctreeSQLLockTimeOut", 425, 25, false);
    textLabel3_2 = label(groupBox25_2, "textLabel3_2", 300, 55);
    ctreeSQLCTServer = edit(groupBox25_2, "ctreeSQLCTServer", 425, 55, false);
    textLabel4 = label(groupBox25_2, "textLabel4", 300, 85);
    ctreeSQLCTDatabase = edit(groupBox25_2, "ctreeSQLCTDatabase", 425, 85, false);
    ctreeSQLCTDisable = disableGroup(TabPage_4, groupBox40_2, "groupBox40_2", "ctreeSQLCTDisable", 10, 270);
  }
  setupAudit(TabPage_2);
}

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

void monitorDialogBase::languageChangeOtherPages() {
  for (QPushButton* b : {OracleNew, DB2New, InformixNew, SybaseNew, GenODBCNew, OpenEdgeNew, CtreeSQLNew}) {
    b->setText(tr("&Novo"));
    b->setShortcut(QKeySequence(tr("Alt+N")));
  }
  for (QLabel* l : {OracleEnvLbl, DB2EnvLbl, InformixEnvLbl, SybaseEnvLbl, SybaseEnvLbl_2, SybaseEnvLbl_2_2,
                    CtreeSQLEnvLbl})
    l->setText(tr("Ambiente:"));
  for (QGroupBox* g : {OracleUserGrp, Db2UserGrp, InformixuserGrp, SybaseUserGrp, SybaseUserGrp_2, SybaseUserGrp_2_2,
                       CtreeSQLUserGrp})
    g->setTitle(tr("Usuário"));
  for (QLabel* l : {OracleUsrLbl, DB2UserLbl, InformixUserLbl, SybaseUserLbl, SybaseUserLbl_2, SybaseUserLbl_2_2,
                    CtreeSQLUserLbl})
    l->setText(tr("Nome:"));
  for (QLabel* l : {MSSQLPswLbl_2, DB2PswLbl, InformixPswLbl, SybasePswLbl, SybasePswLbl_2, SybasePswLbl_2_2,
                    CtreeSQLPswLbl})
    l->setText(tr("Senha:"));
  for (QGroupBox* g : {groupBox5_2, Db2SpaceGrp, InformixDataGrp, Db2SpaceGrp_2}) g->setTitle(tr("Table Spaces"));
  for (QLabel* l : {OracleDataLbl, DB2DataLbl, InformixDataLbl, DB2DataLbl_2}) l->setText(tr("Dados:"));
  for (QLabel* l : {OracleIndexLbl, DB2IndexLbl, InformixIndexLbl, DB2IndexLbl_2}) l->setText(tr("Índices:"));
  for (QGroupBox* g : {groupBox25, groupBox37, groupBox38, groupBox42, groupBox41, groupBox41_2, groupBox40_2})
    g->setTitle(tr("Configuração Complementar"));
  for (QCheckBox* c : {OracleDisable, DB2Disable, InformixDisable, SybaseDisable, GenODBCDisable, OpenEdgeDisable,
                       ctreeSQLCTDisable})
    c->setText(tr("Desativar novas conexões"));
  LogAction->setText(tr("Identificar queries para monitoração"));
  InformixTableGrp->setTitle(tr("Parâmetros de criação de tabelas"));
  InformixNextLbl->setText(tr("Next:"));
  InformixSizeLbl->setText(tr("Size:"));
  InformixExtentLbl->setText(tr("<b>Extent</b>"));
  InformixDel->setText(tr("-"));
  InformixAdd->setText(tr("+"));
  InformixTableLbl->setText(tr("Tabela:"));
  OpenEdgeUseDecimal->setText(tr("Usar campo DECIMAL"));
  groupBox25_2->setTitle(tr("Acesso Direto"));
  textLabel3_2->setText(tr("CtreeServer:"));
  textLabel5->setText(tr("Lock time-out:"));
  ctImpersonate->setText(tr("Utilizar acesso direto"));
  textLabel4->setText(tr("Ctree Database:"));
  textLabel1_4->setText(tr("Usuário:"));
  textLabel2_4->setText(tr("Senha:"));
}
