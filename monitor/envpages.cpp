// monitorDialog: each database kind's page, made for each row of the one
// list of kinds, and what each adds to the common mechanism of
// dbpage.cpp: its keys and switches, the DB2 table-space rule, the
// Informix table definitions, OpenEdge's spelling of the table-space keys,
// c-tree SQL's direct-access settings.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>

#include "lib_common/storedpwd.h"
#include "monitor/dbtools.h"
#include "monitor/dialogs.h"
#include "monitor/mainwindow.h"

using monitor::tPrompter;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

monitor::tDatabasePage& monitorDialog::envPageOf(const QComboBox* env) {
  for (monitor::tDatabasePage* p : fEnvPages)
    if (p->env == env) return *p;
  // Only the pages' own boxes are asked for: a miss is a typing error.
  std::abort();
}

namespace {

std::vector<monitor::tEnvKey> spaces(QLineEdit* user, QLineEdit* psw, QLineEdit* data, QLineEdit* index) {
  return {{"user", user}, {"password", psw}, {"TableSpace", data}, {"IndexSpace", index}};
}

std::vector<monitor::tEnvKey> login(QLineEdit* user, QLineEdit* psw) {
  return {{"user", user}, {"password", psw}};
}

// What every database page has: its environment box, New button, keys and Disable box.
void shape(monitor::tDatabasePage& p, QComboBox* env, QPushButton* add, std::vector<monitor::tEnvKey> keys,
           QCheckBox* disable) {
  p.env = env;
  p.add = add;
  p.keys = std::move(keys);
  p.disable = disable;
}

}  // namespace

template <>
void monitorDialog::describe<monitor::form::tMSSQLForm>(monitor::tDatabasePage& p) {
  shape(p, MSSQLEnv, MSSQLNew, spaces(MSSQLUser, MSSQLPsw, MSSQLData, MSSQLIndex), MSSQLDisable);
}

template <>
void monitorDialog::describe<monitor::form::tOracleForm>(monitor::tDatabasePage& p) {
  shape(p, OracleEnv, OracleNew, spaces(OracleUser, OraclePsw, OracleData, OracleIndex), OracleDisable);
  p.switches = {{"LogAction", LogAction, false}};
  connect(LogAction, &QCheckBox::clicked, this, [this, &p] { setChanged(p.flag()); });
}

template <>
void monitorDialog::describe<monitor::form::tDB2Form>(monitor::tDatabasePage& p) {
  shape(p, DB2Env, DB2New, spaces(DB2User, DB2Psw, DB2Data, DB2Index), DB2Disable);
  p.saveCheck = [this] {
    if (monitor::db2SpacesValid(DB2Data->text(), DB2Index->text())) return true;
    tPrompter::message(tPrompter::eCritical, this, U("Configuração inválida."),
                       U("Para especificar um table_space para índices, é obrigatorio especificar um table_space "
                         "para dados."));
    return false;
  };
}

// Informix: only a user name makes an edit count; the table-space and
// extent boxes belong to the section or to the table shown.
template <>
void monitorDialog::describe<monitor::form::tInformixForm>(monitor::tDatabasePage& p) {
  shape(p, InformixEnv, InformixNew, {{"user", InformixUser}, {"password", InformixPsw, false}}, InformixDisable);
  p.edits = {InformixData, InformixIndex, InformixSize, InformixNext};
  p.loadMore = [this](const std::string& section, const QString&) {
    InformixData->setText(readString(section.c_str(), "TableSpace", ""));
    InformixIndex->setText(readString(section.c_str(), "IndexSpace", ""));
    InformixSize->setText(QString::number(readInteger(section.c_str(), "ExtentSize", 0)));
    InformixNext->setText(QString::number(readInteger(section.c_str(), "NextExtent", 0)));
    InformixTable->clear();
    InformixTable->addItem(QStringLiteral("*"));
    InformixTable->addItems(informixTables(section));
    InformixTable->setCurrentIndex(0);
    InformixDel->setEnabled(false);
  };
  p.saveMore = [this](const std::string& section) { saveInformixParameters(section); };
  connect(InformixTable, qOverload<int>(&QComboBox::activated), this, [this] { InformixTable_changed(); });
  connect(InformixAdd, &QPushButton::clicked, this, [this] { InformixAdd_clicked(); });
  connect(InformixDel, &QPushButton::clicked, this, [this] { InformixDel_clicked(); });
}

template <>
void monitorDialog::describe<monitor::form::tSybaseForm>(monitor::tDatabasePage& p) {
  shape(p, SybaseEnv, SybaseNew, login(SybaseUser, SybasePsw), SybaseDisable);
}

template <>
void monitorDialog::describe<monitor::form::tGenODBCForm>(monitor::tDatabasePage& p) {
  shape(p, GenODBCEnv, GenODBCNew, login(GenODBCUser, GenODBCPsw), GenODBCDisable);
}

// OpenEdge reads the table-space keys in any spelling and creates them in lower case.
template <>
void monitorDialog::describe<monitor::form::tOpenEdgeForm>(monitor::tDatabasePage& p) {
  shape(p, OpenEdgeEnv, OpenEdgeNew,
        {{"user", OpenEdgeUser},
         {"password", OpenEdgePsw},
         {"TableSpace", OpenEdgeData, true, "tablespace"},
         {"IndexSpace", OpenEdgeIndex, true, "indexspace"}},
        OpenEdgeDisable);
  p.switches = {{"enabledecimal", OpenEdgeUseDecimal, true}};
  p.afterNew = [this] { OpenEdgeUseDecimal->setChecked(true); };
}

template <>
void monitorDialog::describe<monitor::form::tPostgresForm>(monitor::tDatabasePage& p) {
  shape(p, PostgresEnv, PostgresNew, spaces(PostgresUser, PostgresPsw, PostgresData, PostgresIndex), PostgresDisable);
}

template <>
void monitorDialog::describe<monitor::form::tMySQLForm>(monitor::tDatabasePage& p) {
  shape(p, MySQLEnv, MySQLNew, login(MySQLUser, MySQLPsw), MySQLDisable);
}

template <>
void monitorDialog::describe<monitor::form::tCtreeSQLForm>(monitor::tDatabasePage& p) {
  shape(p, CtreeSQLEnv, CtreeSQLNew, login(CtreeSQLUser, CtreeSQLPsw), ctreeSQLCTDisable);
  p.edits = {ctreeSQLCTDatabase, ctreeSQLCTPass, ctreeSQLCTServer, ctreeSQLCTUser, ctreeSQLLockTimeOut};
  p.loadMore = [this](const std::string& section, const QString& name) { ctreeLoad(section, name); };
  p.saveMore = [this](const std::string& section) { ctreeSave(section); };
  connect(ctImpersonate, &QCheckBox::clicked, this, [this] { ctImpersonate_clicked(); });
}

void monitorDialog::setupEnvPages() {
#define MONITOR_KIND_PAGE(name, label, page)                                                      \
  {                                                                                               \
    auto p = std::make_unique<monitor::tDatabasePage>(*this, name, monitor::e##page, label,       \
                                                      monitor::form::t##page##Form::tabPage());   \
    describe<monitor::form::t##page##Form>(*p);                                                   \
    p->connectWidgets(this);                                                                      \
    fEnvPages.push_back(p.get());                                                                 \
    fPages.push_back(std::move(p));                                                               \
  }
#include "monitor/kindpages.def"
#undef MONITOR_KIND_PAGE
}

// Informix ---------------------------------------------------------------

QStringList monitorDialog::informixTables(const std::string& section) {
  QStringList tables;
  for (int i = 1;; ++i) {
    const std::string key = "TableDef_" + std::to_string(i);
    const QString t = readString(section.c_str(), key.c_str(), "");
    if (t.isEmpty()) break;
    tables << t;
  }
  return tables;
}

void monitorDialog::InformixTable_changed() {
  const std::string section = monitor::toC(envPageOf(InformixEnv).section());
  const QString table = InformixTable->currentText();
  if (table == QLatin1String("*")) {
    InformixSize->setText(readString(section.c_str(), "ExtentSize", "0"));
    InformixNext->setText(readString(section.c_str(), "NextExtent", "0"));
    InformixData->setText(readString(section.c_str(), "TableSpace", ""));
    InformixIndex->setText(readString(section.c_str(), "IndexSpace", ""));
    InformixDel->setEnabled(false);
    return;
  }
  const std::string key = monitor::toC(table) + "_def";
  const QString def = readString(section.c_str(), key.c_str(), "");
  if (!def.isEmpty()) {
    const QStringList pieces = monitor::informixPieces(def);
    QLineEdit* boxes[] = {InformixSize, InformixNext, InformixData, InformixIndex};
    for (int i = 0; i < 4; ++i) boxes[i]->setText(i < pieces.size() ? pieces[i] : QString());
  }
  InformixDel->setEnabled(true);
}

void monitorDialog::InformixAdd_clicked() {
  NewEnvDlg dlg(nullptr, nullptr, true);
  dlg.SetCaption("Nova tabela");
  if (dlg.exec() != 1) return;
  const QString name = dlg.GetName();
  for (int i = 0; i < InformixTable->count(); ++i)
    if (InformixTable->itemText(i).compare(name, Qt::CaseInsensitive) == 0) {
      tPrompter::message(tPrompter::eCritical, this, U("Atenção"), U("Tabela já cadastrada."));
      return;
    }
  InformixTable->addItem(name);
  InformixTable->setCurrentText(name);
  InformixSize->setText(QStringLiteral("0"));
  InformixNext->setText(QStringLiteral("0"));
}

void monitorDialog::InformixDel_clicked() {
  std::string section = monitor::toC(envPageOf(InformixEnv).section());
  const QString shown = InformixTable->currentText();
  const QStringList tables = informixTables(section);
  QStringList kept;
  for (int i = 0; i < tables.size(); ++i) {
    if (tables[i].compare(shown, Qt::CaseInsensitive) == 0) {
      std::string def = monitor::toC(tables[i]) + "_def";
      Ensure(admin().deleteKey(section.c_str(), def.c_str()));
    } else {
      kept << tables[i].toUpper();
    }
    std::string numbered = "TableDef_" + std::to_string(i + 1);
    Ensure(admin().deleteKey(section.c_str(), numbered.c_str()));
  }
  for (int i = 0; i < kept.size(); ++i) writeString(section.c_str(), ("TableDef_" + std::to_string(i + 1)).c_str(), kept[i]);
  envPageOf(InformixEnv).loadEnvironment(InformixEnv->currentText());
}

void monitorDialog::saveInformixParameters(const std::string& section) {
  const QString table = InformixTable->currentText();
  if (table == QLatin1String("*")) {
    writeInteger(section.c_str(), "ExtentSize", std::atoi(monitor::toC(InformixSize->text()).c_str()));
    writeInteger(section.c_str(), "NextExtent", std::atoi(monitor::toC(InformixNext->text()).c_str()));
    writeString(section.c_str(), "TableSpace", InformixData->text());
    writeString(section.c_str(), "IndexSpace", InformixIndex->text());
    return;
  }
  const QString name = table.toUpper();
  const QStringList tables = informixTables(section);
  bool listed = false;
  for (const QString& t : tables) listed = listed || t.compare(name, Qt::CaseInsensitive) == 0;
  if (!listed) writeString(section.c_str(), ("TableDef_" + std::to_string(tables.size() + 1)).c_str(), name);
  writeString(section.c_str(), (monitor::toC(name) + "_def").c_str(),
              monitor::informixDefinition(InformixSize->text(), InformixNext->text(), InformixData->text(),
                                          InformixIndex->text()));
}

// c-tree SQL -------------------------------------------------------------

void monitorDialog::ctreeDirectAccess() {
  for (QLineEdit* e : {ctreeSQLCTUser, ctreeSQLCTPass, ctreeSQLLockTimeOut, ctreeSQLCTServer, ctreeSQLCTDatabase})
    e->setEnabled(ctImpersonate->isChecked());
}

void monitorDialog::ctImpersonate_clicked() {
  setChanged(envPageOf(CtreeSQLEnv).flag());
  ctreeDirectAccess();
}

// The direct-access password is a secret like the connection's: a stored
// one is never shown (the box holds the mask) and what is typed is written
// in the stored-password form. The defaults are settings of tarnwicke.ini.
void monitorDialog::ctreeLoad(const std::string& section, const QString& name) {
  auto setting = [this](const char* key, const char* def) {
    velmorix::tString v;
    fIniFile->ReadString("CtreeSQL", key, def, v);
    return monitor::fromC(v.Str());
  };
  auto value = [&](const char* key, const QString& def) {
    const QString v = readString(section.c_str(), key, "");
    return v.isEmpty() ? def : v;
  };
  ctreeSQLCTUser->setText(value("ctuser", setting("DefaultUser", "ADMIN")));
  const QString pass = readString(section.c_str(), "ctpass", "");
  ctreeSQLCTPass->setText(pass.isEmpty() ? setting("DefaultPassword", "QUELT") : monitor::passwordMask());
  ctreeSQLLockTimeOut->setText(value("ctlocktimeout", QStringLiteral("10    ")));
  ctreeSQLCTServer->setText(value("ctserver", setting("DefaultServer", "ctsrvr@127.0.0.1")));
  ctreeSQLCTDatabase->setText(value("ctdatabase", name));
  // An integer read answers 0 for a missing key too: the text tells them apart.
  const QString impersonate = readString(section.c_str(), "impersonate", "").trimmed();
  ctImpersonate->setChecked(impersonate.isEmpty() || std::atoi(monitor::toC(impersonate).c_str()) != 0);
  ctreeDirectAccess();
}

void monitorDialog::ctreeSave(const std::string& section) {
  writeInteger(section.c_str(), "impersonate", ctImpersonate->isChecked() ? 1 : 0);
  writeString(section.c_str(), "ctuser", ctreeSQLCTUser->text());
  if (ctreeSQLCTPass->text() != monitor::passwordMask()) {
    velmorix::tString cipher;
    if (WriteEncryptedPassword(velmorix::tString(monitor::toC(ctreeSQLCTPass->text()).c_str()), cipher))
      writeString(section.c_str(), "ctpass",
                  cipher.Len() ? QStringLiteral("\\\\") + monitor::fromC(cipher.Str()) : QString());
  }
  writeString(section.c_str(), "ctlocktimeout", ctreeSQLLockTimeOut->text());
  writeString(section.c_str(), "ctserver", ctreeSQLCTServer->text());
  writeString(section.c_str(), "ctdatabase", ctreeSQLCTDatabase->text());
}
