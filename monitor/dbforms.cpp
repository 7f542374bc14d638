/*
 * Builds the widgets of each database kind's page in a setup function and captions them in a
 * separate retranslate function. Setup passes the page, object names and references to the form's
 * pointer members to shared helpers, which create the widgets and fill those members. The members
 * have no initialisers and retranslate dereferences them, so setup has to run first; retranslate
 * creates nothing and can run again when the language changes. Positions are fixed pixels, so
 * resizing one group means checking its neighbours. Creation order matters too, because Qt's
 * default tab order follows it.
 */
#include "monitor/dbforms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "monitor/formkit.h"

namespace monitor::form {

namespace {

// The texts keep the main form's translation context.
QString tr(const char* text) { return QCoreApplication::translate("monitorDialogBase", text); }

// A kind's own picture: its colour and short text.
struct tBadge {
  QColor back;
  // Only the pointer is held, so the text must outlive the envTop call; the setup functions pass
  // string literals.
  const char* text;
};
// Filled by position with nearly all members of one type, so two swapped names still compile and
// simply label the wrong widgets. Apart from picture, the order matches tEnvWidgets, which lets
// the two lists in a setup call be compared entry by entry.
struct tEnvNames {
  const char *newBtn, *env, *envLbl, *userGrp, *img;
  tBadge picture;
  const char *user, *psw, *userLbl, *pswLbl;
};
// References to the form's own pointer members, so what envTop assigns here lands directly in the
// form. The list is positional as well: user and psw share a type, as do the three labels, and the
// compiler cannot catch an exchange among them.
struct tEnvWidgets {
  QPushButton*& newBtn;
  QComboBox*& env;
  QLabel*& envLbl;
  QGroupBox*& userGrp;
  QLabel*& img;
  QLineEdit *&user, *&psw;
  QLabel *&userLbl, *&pswLbl;
};

// The environment row and the user group every database page opens with.
void envTop(QWidget* page, const tEnvNames& n, const tEnvWidgets& w) {
  // Created before the environment box, so it comes first in the tab order although it stands to
  // the right of it (x 290 against 85).
  w.newBtn = make<QPushButton>(page, n.newBtn);
  w.newBtn->setGeometry(290, 10, 80, 26);
  w.env = make<QComboBox>(page, n.env);
  w.env->setGeometry(85, 12, 195, 22);
  w.envLbl = label(page, n.envLbl, 10, 12);
  // Ends at y 135 (45 + 90); the groups that the setup functions place below start at 140.
  w.userGrp = group(page, n.userGrp, 10, 45, 420, 90);
  w.img = make<QLabel>(w.userGrp, n.img);
  w.img->setPixmap(monitor::badge(64, 64, n.picture.back, n.picture.text));
  w.img->setScaledContents(true);
  // Coordinates are relative to the group: the picture ends at x 404 and y 84, inside the group's
  // 420 by 90, and its size matches the 64 by 64 asked of badge.
  w.img->setGeometry(340, 20, 64, 64);
  w.user = edit(w.userGrp, n.user, 135, 25, false);
  // The last argument is true for password boxes and false for the plain ones.
  w.psw = edit(w.userGrp, n.psw, 135, 55, true);
  w.userLbl = label(w.userGrp, n.userLbl, 10, 25);
  w.pswLbl = label(w.userGrp, n.pswLbl, 10, 55);
}

// Takes just the widgets that carry a caption; the environment box, the picture and the two edit
// boxes have no fixed text to translate.
void envTopTexts(QPushButton* newBtn, QLabel* envLbl, QGroupBox* userGrp, QLabel* userLbl, QLabel* pswLbl) {
  newBtn->setText(tr("&Novo"));
  // Has to follow setText, which replaces the button's shortcut with the one its ampersand gives,
  // or clears it when a translation has no ampersand.
  newBtn->setShortcut(QKeySequence(tr("Alt+N")));
  envLbl->setText(tr("Ambiente:"));
  userGrp->setTitle(tr("Usuário"));
  userLbl->setText(tr("Nome:"));
  pswLbl->setText(tr("Senha:"));
}

// The table-space group: data box above the index box.
void spaceGroup(QWidget* page, QGroupBox*& g, const char* gname, QLabel*& dataLbl, const char* dl, QLabel*& indexLbl,
                const char* il, QLineEdit*& data, const char* dn, QLineEdit*& index, const char* in, int w = 320) {
  // With the default width the group ends at x 330, which leaves a gap of 10 before a neighbour
  // placed at 340.
  g = group(page, gname, 10, 140, w, 90);
  dataLbl = label(g, dl, 10, 25);
  indexLbl = label(g, il, 10, 55);
  // Data before index gives the tab order from top to bottom. Forms that need the reverse order
  // build the group themselves instead of calling this.
  data = edit(g, dn, 135, 25, false);
  index = edit(g, in, 135, 55, false);
}

void spaceTexts(QGroupBox* g, QLabel* dataLbl, QLabel* indexLbl) {
  g->setTitle(tr("Table Spaces"));
  dataLbl->setText(tr("Dados:"));
  indexLbl->setText(tr("Índices:"));
}

// Hands back two widgets: the group through the reference and the check box as the result. The
// caller picks the position, since what already stands on the page differs by kind.
QCheckBox* disableGroup(QWidget* page, QGroupBox*& g, const char* gname, const char* cname, int x, int y) {
  g = group(page, gname, x, y, 300, 60);
  return check(g, cname, 10, 25);
}

// Works on whatever group it is given, so it also serves the Oracle form, whose group is not made
// by disableGroup.
void disableTexts(QGroupBox* g, QCheckBox* disable) {
  g->setTitle(tr("Configuração Complementar"));
  disable->setText(tr("Desativar novas conexões"));
}

}  // namespace

void tMSSQLForm::setupMSSQL(QWidget* page) {
  envTop(page,
         {"MSSQLNew",
          "MSSQLEnv",
          "MSSQLEnvLbl",
          "groupBox4",
          "MSSQLImg",
          {QColor(160, 40, 40), "MSSQL"},
          "MSSQLUser",
          "MSSQLPsw",
          "MSSQLUsrLbl",
          "MSSQLPswLbl"},
         {MSSQLNew, MSSQLEnv, MSSQLEnvLbl, groupBox4, MSSQLImg, MSSQLUser, MSSQLPsw, MSSQLUsrLbl, MSSQLPswLbl});
  // Same position, size and rows as spaceGroup with its default width, but built by hand because
  // spaceGroup would create the data box first.
  MSSQLTsGrp = group(page, "MSSQLTsGrp", 10, 140, 320, 90);
  MSSQLDataLbl = label(MSSQLTsGrp, "MSSQLDataLbl", 10, 25);
  MSSQLIndexLbl = label(MSSQLTsGrp, "MSSQLIndexLbl", 10, 55);
  // The index box before the data box: the form's focus order.
  MSSQLIndex = edit(MSSQLTsGrp, "MSSQLIndex", 135, 55, false);
  MSSQLData = edit(MSSQLTsGrp, "MSSQLData", 135, 25, false);
  MSSQLDisable = disableGroup(page, groupBox35, "groupBox35", "MSSQLDisable", 340, 140);
}

void tMSSQLForm::retranslateMSSQL() {
  envTopTexts(MSSQLNew, MSSQLEnvLbl, groupBox4, MSSQLUsrLbl, MSSQLPswLbl);
  spaceTexts(MSSQLTsGrp, MSSQLDataLbl, MSSQLIndexLbl);
  disableTexts(groupBox35, MSSQLDisable);
}

// The group with the two check boxes is created before the shared top, so both come ahead of the
// environment row in the tab order. It is built directly because disableGroup makes room for one
// box in a height of 60, while two rows at 25 and 55 need the 90 used here.
void tOracleForm::setupOracle(QWidget* page) {
  groupBox25 = group(page, "groupBox25", 340, 140, 300, 90);
  LogAction = check(groupBox25, "LogAction", 10, 25);
  OracleDisable = check(groupBox25, "OracleDisable", 10, 55);
  // The password label is MSSQLPswLbl_2, with a suffix because the main form derives from several
  // of these forms: the same widget name in two of them would be ambiguous there. A new widget
  // needs a name that no other form uses.
  envTop(page,
         {"OracleNew",
          "OracleEnv",
          "OracleEnvLbl",
          "OracleUserGrp",
          "OracleImg",
          {QColor(200, 30, 30), "ORA"},
          "OracleUser",
          "OraclePsw",
          "OracleUsrLbl",
          "MSSQLPswLbl_2"},
         {OracleNew, OracleEnv, OracleEnvLbl, OracleUserGrp, OracleImg, OracleUser, OraclePsw, OracleUsrLbl,
          MSSQLPswLbl_2});
  spaceGroup(page, groupBox5_2, "groupBox5_2", OracleDataLbl, "OracleDataLbl", OracleIndexLbl, "OracleIndexLbl",
             OracleData, "OracleData", OracleIndex, "OracleIndex");
}

// The shared title goes on groupBox25, which also holds LogAction, so that check box is the one
// caption left to set here.
void tOracleForm::retranslateOracle() {
  envTopTexts(OracleNew, OracleEnvLbl, OracleUserGrp, OracleUsrLbl, MSSQLPswLbl_2);
  spaceTexts(groupBox5_2, OracleDataLbl, OracleIndexLbl);
  disableTexts(groupBox25, OracleDisable);
  LogAction->setText(tr("Identificar queries para monitoração"));
}

// Made up of the shared pieces alone: the top, the table spaces on the left and the disable group
// beside them at x 340.
void tDB2Form::setupDB2(QWidget* page) {
  envTop(page,
         {"DB2New",
          "DB2Env",
          "DB2EnvLbl",
          "Db2UserGrp",
          "DB2Img",
          {QColor(30, 70, 150), "DB2"},
          "DB2User",
          "DB2Psw",
          "DB2UserLbl",
          "DB2PswLbl"},
         {DB2New, DB2Env, DB2EnvLbl, Db2UserGrp, DB2Img, DB2User, DB2Psw, DB2UserLbl, DB2PswLbl});
  spaceGroup(page, Db2SpaceGrp, "Db2SpaceGrp", DB2DataLbl, "DB2DataLbl", DB2IndexLbl, "DB2IndexLbl", DB2Data, "DB2Data",
             DB2Index, "DB2Index");
  DB2Disable = disableGroup(page, groupBox37, "groupBox37", "DB2Disable", 340, 140);
}

void tDB2Form::retranslateDB2() {
  envTopTexts(DB2New, DB2EnvLbl, Db2UserGrp, DB2UserLbl, DB2PswLbl);
  spaceTexts(Db2SpaceGrp, DB2DataLbl, DB2IndexLbl);
  disableTexts(groupBox37, DB2Disable);
}

void tInformixForm::setupInformix(QWidget* page) {
  envTop(page,
         {"InformixNew",
          "InformixEnv",
          "InformixEnvLbl",
          "InformixuserGrp",
          "InformixImg",
          {QColor(40, 100, 60), "IFX"},
          "InformixUser",
          "InformixPsw",
          "InformixUserLbl",
          "InformixPswLbl"},
         {InformixNew, InformixEnv, InformixEnvLbl, InformixuserGrp, InformixImg, InformixUser, InformixPsw,
          InformixUserLbl, InformixPswLbl});
  spaceGroup(page, InformixDataGrp, "InformixDataGrp", InformixDataLbl, "InformixDataLbl", InformixIndexLbl,
             "InformixIndexLbl", InformixData, "InformixData", InformixIndex, "InformixIndex");
  // Takes the place to the right of the table spaces and reaches x 670, which pushes the disable
  // group of this page to a row of its own.
  InformixTableGrp = group(page, "InformixTableGrp", 340, 140, 330, 90);
  InformixTableLbl = label(InformixTableGrp, "InformixTableLbl", 10, 25);
  // Limits the label to x 10 through 60, so that it stays clear of the box starting at 65.
  InformixTableLbl->setFixedWidth(50);
  InformixTable = make<QComboBox>(InformixTableGrp, "InformixTable");
  InformixTable->setGeometry(65, 25, 180, 22);
  InformixAdd = make<QPushButton>(InformixTableGrp, "InformixAdd");
  // The row adds up as follows: the table box ends at 245, this button runs from 255 to 285 and
  // the next from 290 to 320, within the group's width of 330.
  InformixAdd->setGeometry(255, 25, 30, 22);
  InformixDel = make<QPushButton>(InformixTableGrp, "InformixDel");
  InformixDel->setGeometry(290, 25, 30, 22);
  InformixExtentLbl = label(InformixTableGrp, "InformixExtentLbl", 10, 55);
  InformixExtentLbl->setFixedWidth(50);
  // The caption carries a bold tag, so the format is set explicitly rather than left to Qt's
  // detection.
  InformixExtentLbl->setTextFormat(Qt::RichText);
  // The second row is packed tightly: this label fills 65 to 100, its box 100 to 170, the next
  // label 180 to 215 and its box 215 to 285. Widening one of them means moving those after it.
  InformixSizeLbl = label(InformixTableGrp, "InformixSizeLbl", 65, 55);
  InformixSizeLbl->setFixedWidth(35);
  InformixSize = edit(InformixTableGrp, "InformixSize", 100, 55, false);
  InformixSize->setFixedWidth(70);
  InformixNextLbl = label(InformixTableGrp, "InformixNextLbl", 180, 55);
  InformixNextLbl->setFixedWidth(35);
  InformixNext = edit(InformixTableGrp, "InformixNext", 215, 55, false);
  InformixNext->setFixedWidth(70);
  // The two groups above end at y 230 (140 + 90), hence 240.
  InformixDisable = disableGroup(page, groupBox38, "groupBox38", "InformixDisable", 10, 240);
}

void tInformixForm::retranslateInformix() {
  envTopTexts(InformixNew, InformixEnvLbl, InformixuserGrp, InformixUserLbl, InformixPswLbl);
  spaceTexts(InformixDataGrp, InformixDataLbl, InformixIndexLbl);
  disableTexts(groupBox38, InformixDisable);
  InformixTableGrp->setTitle(tr("Parâmetros de criação de tabelas"));
  InformixNextLbl->setText(tr("Next:"));
  InformixSizeLbl->setText(tr("Size:"));
  // The tags belong to the translatable text, so a translation has to keep them for the word to
  // stay bold.
  InformixExtentLbl->setText(tr("<b>Extent</b>"));
  InformixDel->setText(tr("-"));
  InformixAdd->setText(tr("+"));
  InformixTableLbl->setText(tr("Tabela:"));
}

// No table-space group on this page, so the disable group moves to the left, at the place where
// that group would stand.
void tSybaseForm::setupSybase(QWidget* page) {
  envTop(page,
         {"SybaseNew",
          "SybaseEnv",
          "SybaseEnvLbl",
          "SybaseUserGrp",
          "SybaseImg",
          {QColor(20, 90, 140), "SYB"},
          "SybaseUser",
          "SybasePsw",
          "SybaseUserLbl",
          "SybasePswLbl"},
         {SybaseNew, SybaseEnv, SybaseEnvLbl, SybaseUserGrp, SybaseImg, SybaseUser, SybasePsw, SybaseUserLbl,
          SybasePswLbl});
  SybaseDisable = disableGroup(page, groupBox42, "groupBox42", "SybaseDisable", 10, 140);
}

void tSybaseForm::retranslateSybase() {
  envTopTexts(SybaseNew, SybaseEnvLbl, SybaseUserGrp, SybaseUserLbl, SybasePswLbl);
  disableTexts(groupBox42, SybaseDisable);
}

// The labels, the user group and the picture have Sybase names with the suffix _2, yet they are
// this form's own members and separate from those of tSybaseForm.
void tGenODBCForm::setupGenODBC(QWidget* page) {
  envTop(page,
         {"GenODBCNew",
          "GenODBCEnv",
          "SybaseEnvLbl_2",
          "SybaseUserGrp_2",
          "SybaseImg_2",
          {QColor(90, 90, 90), "ODBC"},
          "GenODBCUser",
          "GenODBCPsw",
          "SybaseUserLbl_2",
          "SybasePswLbl_2"},
         {GenODBCNew, GenODBCEnv, SybaseEnvLbl_2, SybaseUserGrp_2, SybaseImg_2, GenODBCUser, GenODBCPsw,
          SybaseUserLbl_2, SybasePswLbl_2});
  GenODBCDisable = disableGroup(page, groupBox41, "groupBox41", "GenODBCDisable", 10, 140);
}

void tGenODBCForm::retranslateGenODBC() {
  envTopTexts(GenODBCNew, SybaseEnvLbl_2, SybaseUserGrp_2, SybaseUserLbl_2, SybasePswLbl_2);
  disableTexts(groupBox41, GenODBCDisable);
}

void tOpenEdgeForm::setupOpenEdge(QWidget* page) {
  envTop(page,
         {"OpenEdgeNew",
          "OpenEdgeEnv",
          "SybaseEnvLbl_2_2",
          "SybaseUserGrp_2_2",
          "OpenEdgeImg",
          {QColor(90, 150, 40), "OE"},
          "OpenEdgeUser",
          "OpenEdgePsw",
          "SybaseUserLbl_2_2",
          "SybasePswLbl_2_2"},
         {OpenEdgeNew, OpenEdgeEnv, SybaseEnvLbl_2_2, SybaseUserGrp_2_2, OpenEdgeImg, OpenEdgeUser, OpenEdgePsw,
          SybaseUserLbl_2_2, SybasePswLbl_2_2});
  // Wider than the default 320 to hold one more check box beside the edit boxes.
  spaceGroup(page, Db2SpaceGrp_2, "Db2SpaceGrp_2", DB2DataLbl_2, "DB2DataLbl_2", DB2IndexLbl_2, "DB2IndexLbl_2",
             OpenEdgeData, "OpenEdgeData", OpenEdgeIndex, "OpenEdgeIndex", 560);
  // Sits in the data row and ends at x 550 (330 + 220), inside the group's 560.
  OpenEdgeUseDecimal = check(Db2SpaceGrp_2, "OpenEdgeUseDecimal", 330, 25, 220);
  // The wide group above reaches x 570, so this one goes below it instead of to its right.
  OpenEdgeDisable = disableGroup(page, groupBox41_2, "groupBox41_2", "OpenEdgeDisable", 10, 240);
}

void tOpenEdgeForm::retranslateOpenEdge() {
  envTopTexts(OpenEdgeNew, SybaseEnvLbl_2_2, SybaseUserGrp_2_2, SybaseUserLbl_2_2, SybasePswLbl_2_2);
  spaceTexts(Db2SpaceGrp_2, DB2DataLbl_2, DB2IndexLbl_2);
  disableTexts(groupBox41_2, OpenEdgeDisable);
  OpenEdgeUseDecimal->setText(tr("Usar campo DECIMAL"));
}

void tPostgresForm::setupPostgres(QWidget* page) {
  envTop(page,
         {"PostgresNew",
          "PostgresEnv",
          "PostgresEnvLbl",
          "PostgresUserGrp",
          "PostgresImg",
          {QColor(50, 100, 150), "PG"},
          "PostgresUser",
          "PostgresPsw",
          "PostgresUserLbl",
          "PostgresPswLbl"},
         {PostgresNew, PostgresEnv, PostgresEnvLbl, PostgresUserGrp, PostgresImg, PostgresUser, PostgresPsw,
          PostgresUserLbl, PostgresPswLbl});
  // Laid out like spaceGroup but filled by hand, because the index box is created before the data
  // box and so gets the focus first.
  groupBox5_2_2 = group(page, "groupBox5_2_2", 10, 140, 320, 90);
  OracleDataLbl_2 = label(groupBox5_2_2, "OracleDataLbl_2", 10, 25);
  OracleIndexLbl_2 = label(groupBox5_2_2, "OracleIndexLbl_2", 10, 55);
  PostgresIndex = edit(groupBox5_2_2, "PostgresIndex", 135, 55, false);
  PostgresData = edit(groupBox5_2_2, "PostgresData", 135, 25, false);
  PostgresDisable = disableGroup(page, groupBox39, "groupBox39", "PostgresDisable", 340, 140);
}

void tPostgresForm::retranslatePostgres() {
  envTopTexts(PostgresNew, PostgresEnvLbl, PostgresUserGrp, PostgresUserLbl, PostgresPswLbl);
  // The two labels are this form's own despite their Oracle names; setupPostgres created them.
  spaceTexts(groupBox5_2_2, OracleDataLbl_2, OracleIndexLbl_2);
  disableTexts(groupBox39, PostgresDisable);
}

// Uses the shared top and the disable group only. Four of its members have Postgres names ending
// in _2 and do not belong to tPostgresForm.
void tMySQLForm::setupMySQL(QWidget* page) {
  envTop(page,
         {"MySQLNew",
          "MySQLEnv",
          "PostgresEnvLbl_2",
          "PostgresUserGrp_2",
          "MySQLImg",
          {QColor(0, 110, 140), "MY"},
          "MySQLUser",
          "MySQLPsw",
          "PostgresUserLbl_2",
          "PostgresPswLbl_2"},
         {MySQLNew, MySQLEnv, PostgresEnvLbl_2, PostgresUserGrp_2, MySQLImg, MySQLUser, MySQLPsw, PostgresUserLbl_2,
          PostgresPswLbl_2});
  MySQLDisable = disableGroup(page, groupBox40, "groupBox40", "MySQLDisable", 10, 140);
}

void tMySQLForm::retranslateMySQL() {
  envTopTexts(MySQLNew, PostgresEnvLbl_2, PostgresUserGrp_2, PostgresUserLbl_2, PostgresPswLbl_2);
  disableTexts(groupBox40, MySQLDisable);
}

void tCtreeSQLForm::setupCtreeSQL(QWidget* page) {
  envTop(page,
         {"CtreeSQLNew",
          "CtreeSQLEnv",
          "CtreeSQLEnvLbl",
          "CtreeSQLUserGrp",
          "CtreeSQLImg",
          {QColor(110, 60, 130), "CT"},
          "CtreeSQLUser",
          "CtreeSQLPsw",
          "CtreeSQLUserLbl",
          "CtreeSQLPswLbl"},
         {CtreeSQLNew, CtreeSQLEnv, CtreeSQLEnvLbl, CtreeSQLUserGrp, CtreeSQLImg, CtreeSQLUser, CtreeSQLPsw,
          CtreeSQLUserLbl, CtreeSQLPswLbl});
  // Must come after envTop, which turns scaling on. From here the picture keeps its own size and
  // the alignment set next decides where it stands.
  CtreeSQLImg->setScaledContents(false);
  CtreeSQLImg->setAlignment(Qt::AlignVCenter);
  // Three rows at 25, 55 and 85 in two columns: labels at 10 with boxes at 85, and labels at 300
  // with boxes at 425. The left column is created first, so the focus goes through it before the
  // right one.
  groupBox25_2 = group(page, "groupBox25_2", 10, 140, 660, 120);
  ctImpersonate = check(groupBox25_2, "ctImpersonate", 10, 25);
  // Direct access starts ticked, which is what the page shows until something else sets the box.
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
  // Below the taller group, which ends at y 260 (140 + 120).
  ctreeSQLCTDisable = disableGroup(page, groupBox40_2, "groupBox40_2", "ctreeSQLCTDisable", 10, 270);
}

void tCtreeSQLForm::retranslateCtreeSQL() {
  envTopTexts(CtreeSQLNew, CtreeSQLEnvLbl, CtreeSQLUserGrp, CtreeSQLUserLbl, CtreeSQLPswLbl);
  disableTexts(groupBox40_2, ctreeSQLCTDisable);
  groupBox25_2->setTitle(tr("Acesso Direto"));
  // The member names of these labels say nothing about their use; the pairing with the boxes comes
  // from the shared row and column in setupCtreeSQL, so a caption must move together with its
  // label.
  textLabel3_2->setText(tr("CtreeServer:"));
  textLabel5->setText(tr("Lock time-out:"));
  ctImpersonate->setText(tr("Utilizar acesso direto"));
  textLabel4->setText(tr("Ctree Database:"));
  textLabel1_4->setText(tr("Usuário:"));
  textLabel2_4->setText(tr("Senha:"));
}

}  // namespace monitor::form
