// Each database kind's page, made for each row of the one list of kinds,
// and what each adds to the common mechanism of dbpage.cpp: its keys and
// switches, the DB2 table-space rule, OpenEdge's spelling of the
// table-space keys; and the kinds' own page classes (envpages.h):
// Informix's table definitions, c-tree SQL's direct-access settings.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>

#include "lib_common/storedpwd.h"
#include "monitor/dbtools.h"
#include "monitor/dialogs.h"
#include "monitor/envpages.h"
#include "monitor/mainwindow.h"

using monitor::tPrompter;

namespace {

// For the literals with accents, which the source holds as UTF-8.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

monitor::tDatabasePage& monitorDialog::envPageOf(const QComboBox* env) {
  // Searches the list that setupEnvPages fills, so it can be asked only after that has run.
  for (monitor::tDatabasePage* p : fEnvPages)
    if (p->env == env) return *p;
  // Only the pages' own boxes are asked for: a miss is a typing error.
  std::abort();
}

namespace {

std::vector<monitor::tEnvKey> spaces(QLineEdit* user, QLineEdit* psw, QLineEdit* data, QLineEdit* index) {
  // The order of the arguments matters: the data box goes to TableSpace and the index box to
  // IndexSpace. The members left out keep their defaults, so a filled box marks the page changed
  // and the key is written as it is spelled here.
  return {{"user", user}, {"password", psw}, {"TableSpace", data}, {"IndexSpace", index}};
}

std::vector<monitor::tEnvKey> login(QLineEdit* user, QLineEdit* psw) {
  return {{"user", user}, {"password", psw}};
}

// What every database page has: its environment box, New button, keys and Disable box.
void shape(monitor::tDatabasePage& p, QComboBox* env, QPushButton* add, std::vector<monitor::tEnvKey> keys,
           QCheckBox* disable) {
  // These four must be set before connectWidgets runs, which is why both describe<> and the page
  // constructors go through here first.
  p.env = env;
  p.add = add;
  p.keys = std::move(keys);
  p.disable = disable;
}

}  // namespace

// The specialisations of describe<> and kindPage<> must stand above setupEnvPages: its macro uses
// them, and a specialisation declared after its first use is an error.
template <>
void monitorDialog::describe<monitor::form::tMSSQLForm>(monitor::tDatabasePage& p) {
  shape(p, MSSQLEnv, MSSQLNew, spaces(MSSQLUser, MSSQLPsw, MSSQLData, MSSQLIndex), MSSQLDisable);
}

template <>
void monitorDialog::describe<monitor::form::tOracleForm>(monitor::tDatabasePage& p) {
  shape(p, OracleEnv, OracleNew, spaces(OracleUser, OraclePsw, OracleData, OracleIndex), OracleDisable);
  // The false means on only above 0: a stored -1 leaves LogAction off, whereas OpenEdge's switch
  // below, given true, would be on for it.
  p.switches = {{"LogAction", LogAction, false}};
  // clicked comes from the user and not from setChecked, so loading an environment does not mark
  // the page changed. The lambda keeps a reference to the page, which therefore must not be
  // destroyed before the window's connections.
  connect(LogAction, &QCheckBox::clicked, this, [this, &p] { setChanged(p.flag()); });
}

template <>
void monitorDialog::describe<monitor::form::tDB2Form>(monitor::tDatabasePage& p) {
  shape(p, DB2Env, DB2New, spaces(DB2User, DB2Psw, DB2Data, DB2Index), DB2Disable);
  // Run through isValid before a save. Data blank and index "IDX" brings the message and false, so
  // nothing is written and the changed flag stays; the user corrects the boxes and saves again.
  p.saveCheck = [this] {
    if (monitor::db2SpacesValid(DB2Data->text(), DB2Index->text())) return true;
    tPrompter::message(tPrompter::eCritical, this, U("Configuração inválida."),
                       U("Para especificar um table_space para índices, é obrigatorio especificar um table_space "
                         "para dados."));
    return false;
  };
}

template <>
void monitorDialog::describe<monitor::form::tSybaseForm>(monitor::tDatabasePage& p) {
  // No table-space boxes for this kind, so only user and password are handled; GenODBC and MySQL
  // below are the same.
  shape(p, SybaseEnv, SybaseNew, login(SybaseUser, SybasePsw), SybaseDisable);
}

template <>
void monitorDialog::describe<monitor::form::tGenODBCForm>(monitor::tDatabasePage& p) {
  shape(p, GenODBCEnv, GenODBCNew, login(GenODBCUser, GenODBCPsw), GenODBCDisable);
}

// OpenEdge reads the table-space keys in any spelling and creates them in lower case.
template <>
void monitorDialog::describe<monitor::form::tOpenEdgeForm>(monitor::tDatabasePage& p) {
  // The first spelling is the one used for reading, the fourth member the one for writing. The
  // true only repeats the default of counts, which has to be given to reach the member after it.
  shape(p, OpenEdgeEnv, OpenEdgeNew,
        {{"user", OpenEdgeUser},
         {"password", OpenEdgePsw},
         {"TableSpace", OpenEdgeData, true, "tablespace"},
         {"IndexSpace", OpenEdgeIndex, true, "indexspace"}},
        OpenEdgeDisable);
  // True: any non-zero value, a negative one included, switches it on.
  p.switches = {{"enabledecimal", OpenEdgeUseDecimal, true}};
  // A new environment starts with decimals on; setChecked gives no clicked signal.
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

// Most kinds' pages are the common one over what describe<> gives it.
template <class tForm>
std::unique_ptr<monitor::tDatabasePage> monitorDialog::kindPage(const char* kind, int flag, const char* tab) {
  // The page is made with the window as its host, then described before it is returned, so the
  // caller gets one whose boxes are ready to connect.
  auto p = std::make_unique<monitor::tDatabasePage>(*this, kind, flag, tab, tForm::tabPage());
  describe<tForm>(*p);
  return p;
}

template <>
std::unique_ptr<monitor::tDatabasePage> monitorDialog::kindPage<monitor::form::tInformixForm>(const char* kind,
                                                                                            int flag,
                                                                                            const char* tab) {
  // The window goes in twice, once as the form that holds the widgets and once as the host that
  // reads and writes the settings. There is no describe<> for this kind, as the page's constructor
  // does that work.
  return std::make_unique<monitor::tInformixPage>(*this, *this, kind, flag, tab);
}

template <>
std::unique_ptr<monitor::tDatabasePage> monitorDialog::kindPage<monitor::form::tCtreeSQLForm>(const char* kind,
                                                                                            int flag,
                                                                                            const char* tab) {
  // fIniFile is dereferenced here, so it must exist before setupEnvPages is called.
  return std::make_unique<monitor::tCtreeSQLPage>(*this, *this, *fIniFile, kind, flag, tab);
}

// Each row of kindpages.def makes one page, rows with an empty label included, unlike
// databaseKinds. The plain pointer is put in fEnvPages before the move, which leaves p empty;
// fPages then owns the page, so an entry must not leave fPages while fEnvPages still names it.
void monitorDialog::setupEnvPages() {
#define MONITOR_KIND_PAGE(name, label, page)                                                      \
  {                                                                                               \
    auto p = kindPage<monitor::form::t##page##Form>(name, monitor::e##page, label);               \
    p->connectWidgets(this);                                                                      \
    fEnvPages.push_back(p.get());                                                                 \
    fPages.push_back(std::move(p));                                                               \
  }
#include "monitor/kindpages.def"
#undef MONITOR_KIND_PAGE
}

namespace monitor {

// Informix ---------------------------------------------------------------

namespace {

std::vector<tEnvKey> informixKeys(form::tInformixForm& f) {
  // The false keeps a filled password box from marking the page changed.
  return {{"user", f.InformixUser}, {"password", f.InformixPsw, false}};
}

}  // namespace

tInformixPage::tInformixPage(form::tInformixForm& form, tDatabaseHost& host, const char* kind, int flag,
                             const char* tab)
    : tDatabasePage(host, kind, flag, tab, form.tabPage()), f(form), fHost(host) {
  shape(*this, f.InformixEnv, f.InformixNew, informixKeys(f), f.InformixDisable);
  edits = {f.InformixData, f.InformixIndex, f.InformixSize, f.InformixNext};
  // The common load and save call these hooks for what the keys do not cover; the environment's
  // name is not needed here.
  loadMore = [this](const std::string& section, const QString&) { loadParameters(section); };
  saveMore = [this](const std::string& section) { saveParameters(section); };
  // activated comes only from the user's choice, so refilling the box in loadParameters does not
  // run tableChanged in the middle of a load. The window as context ends the connections with it.
  QObject::connect(f.InformixTable, qOverload<int>(&QComboBox::activated), host.window(), [this] { tableChanged(); });
  QObject::connect(f.InformixAdd, &QPushButton::clicked, host.window(), [this] { addTable(); });
  QObject::connect(f.InformixDel, &QPushButton::clicked, host.window(), [this] { deleteTable(); });
}

void tInformixPage::loadParameters(const std::string& section) {
  f.InformixData->setText(fHost.readString(section.c_str(), "TableSpace", ""));
  f.InformixIndex->setText(fHost.readString(section.c_str(), "IndexSpace", ""));
  f.InformixSize->setText(QString::number(fHost.readInteger(section.c_str(), "ExtentSize", 0)));
  f.InformixNext->setText(QString::number(fHost.readInteger(section.c_str(), "NextExtent", 0)));
  f.InformixTable->clear();
  // The entry "*" stands for the section's own values, which were just loaded into the boxes. It
  // is put first so that index 0 selects it, and Delete is off because it is no table.
  f.InformixTable->addItem(QStringLiteral("*"));
  f.InformixTable->addItems(tableList(section));
  f.InformixTable->setCurrentIndex(0);
  f.InformixDel->setEnabled(false);
}

QStringList tInformixPage::tableList(const std::string& section) {
  QStringList tables;
  // Reading stops at the first missing number: with TableDef_1, TableDef_2 and TableDef_4 only two
  // tables are found. Whoever writes these keys must therefore keep them without gaps.
  for (int i = 1;; ++i) {
    const std::string key = "TableDef_" + std::to_string(i);
    const QString t = fHost.readString(section.c_str(), key.c_str(), "");
    if (t.isEmpty()) break;
    tables << t;
  }
  return tables;
}

void tInformixPage::tableChanged() {
  // The method is called by its qualified name because the local variable of the same name already
  // hides it in its own initialiser.
  const std::string section = toC(tDatabasePage::section());
  const QString table = f.InformixTable->currentText();
  if (table == QLatin1String("*")) {
    f.InformixSize->setText(fHost.readString(section.c_str(), "ExtentSize", "0"));
    f.InformixNext->setText(fHost.readString(section.c_str(), "NextExtent", "0"));
    f.InformixData->setText(fHost.readString(section.c_str(), "TableSpace", ""));
    f.InformixIndex->setText(fHost.readString(section.c_str(), "IndexSpace", ""));
    f.InformixDel->setEnabled(false);
    return;
  }
  // Each table has its own key made from its name, so CLIENTE is read from CLIENTE_def.
  const std::string key = toC(table) + "_def";
  const QString def = fHost.readString(section.c_str(), key.c_str(), "");
  // A table without a stored definition leaves the boxes as they were.
  if (!def.isEmpty()) {
    const QStringList pieces = informixPieces(def);
    QLineEdit* boxes[] = {f.InformixSize, f.InformixNext, f.InformixData, f.InformixIndex};
    // The boxes are in the order informixDefinition writes. "16,32,," has two pieces, so size gets
    // 16, next 32 and both table-space boxes are emptied.
    for (int i = 0; i < 4; ++i) boxes[i]->setText(i < pieces.size() ? pieces[i] : QString());
  }
  f.InformixDel->setEnabled(true);
}

void tInformixPage::addTable() {
  NewEnvDlg dlg(nullptr, nullptr, true);
  dlg.SetCaption("Nova tabela");
  if (dlg.exec() != 1) return;
  const QString name = dlg.GetName();
  // The comparison ignores case and covers the "*" entry too, so neither "cliente" beside CLIENTE
  // nor "*" can be added.
  for (int i = 0; i < f.InformixTable->count(); ++i)
    if (f.InformixTable->itemText(i).compare(name, Qt::CaseInsensitive) == 0) {
      tPrompter::message(tPrompter::eCritical, fHost.window(), U("Atenção"), U("Tabela já cadastrada."));
      return;
    }
  // The table is added to the box only; nothing reaches the settings until saveParameters lists
  // it. Selecting it from code gives no activated signal, so tableChanged does not run and the
  // extents are set to 0 here.
  f.InformixTable->addItem(name);
  f.InformixTable->setCurrentText(name);
  f.InformixSize->setText(QStringLiteral("0"));
  f.InformixNext->setText(QStringLiteral("0"));
}

void tInformixPage::deleteTable() {
  std::string section = toC(tDatabasePage::section());
  const QString shown = f.InformixTable->currentText();
  // The list is read in full before the loop, which deletes the very keys it comes from.
  const QStringList tables = tableList(section);
  QStringList kept;
  for (int i = 0; i < tables.size(); ++i) {
    if (tables[i].compare(shown, Qt::CaseInsensitive) == 0) {
      std::string def = toC(tables[i]) + "_def";
      fHost.deleteKey(section.c_str(), def.c_str());
    } else {
      kept << tables[i].toUpper();
    }
    // Every numbered key goes, not just the deleted table's, because the rest move up. Deleting B
    // from A, B, C removes B_def and TableDef_1 to TableDef_3, then writes A as TableDef_1 and C
    // as TableDef_2, leaving no gap for tableList to stop at.
    std::string numbered = "TableDef_" + std::to_string(i + 1);
    fHost.deleteKey(section.c_str(), numbered.c_str());
  }
  for (int i = 0; i < kept.size(); ++i)
    fHost.writeString(section.c_str(), ("TableDef_" + std::to_string(i + 1)).c_str(), kept[i]);
  // Loads the environment again so that the boxes follow the settings just changed.
  loadEnvironment(f.InformixEnv->currentText());
}

void tInformixPage::saveParameters(const std::string& section) {
  const QString table = f.InformixTable->currentText();
  if (table == QLatin1String("*")) {
    // atoi takes the leading digits and gives 0 for an empty box: "12abc" is stored as 12.
    fHost.writeInteger(section.c_str(), "ExtentSize", std::atoi(toC(f.InformixSize->text()).c_str()));
    fHost.writeInteger(section.c_str(), "NextExtent", std::atoi(toC(f.InformixNext->text()).c_str()));
    fHost.writeString(section.c_str(), "TableSpace", f.InformixData->text());
    fHost.writeString(section.c_str(), "IndexSpace", f.InformixIndex->text());
    return;
  }
  // Names are stored in upper case, so the list entry and the _def key written below agree with
  // what tableChanged builds from the box after a reload.
  const QString name = table.toUpper();
  const QStringList tables = tableList(section);
  bool listed = false;
  for (const QString& t : tables) listed = listed || t.compare(name, Qt::CaseInsensitive) == 0;
  // Only a table not yet listed gets a number, the one after the last: with two tables it becomes
  // TableDef_3. Saving a listed table again replaces just its definition.
  if (!listed) fHost.writeString(section.c_str(), ("TableDef_" + std::to_string(tables.size() + 1)).c_str(), name);
  fHost.writeString(section.c_str(), (toC(name) + "_def").c_str(),
              informixDefinition(f.InformixSize->text(), f.InformixNext->text(), f.InformixData->text(),
                                          f.InformixIndex->text()));
}

// c-tree SQL -------------------------------------------------------------

tCtreeSQLPage::tCtreeSQLPage(form::tCtreeSQLForm& form, tDatabaseHost& host, tIniFile& ini, const char* kind,
                             int flag, const char* tab)
    : tDatabasePage(host, kind, flag, tab, form.tabPage()), f(form), fHost(host), fIni(ini) {
  shape(*this, f.CtreeSQLEnv, f.CtreeSQLNew, login(f.CtreeSQLUser, f.CtreeSQLPsw), f.ctreeSQLCTDisable);
  // The direct-access boxes are not among the common keys; they are listed here so that their
  // edits still count as changes.
  edits = {f.ctreeSQLCTDatabase, f.ctreeSQLCTPass, f.ctreeSQLCTServer, f.ctreeSQLCTUser, f.ctreeSQLLockTimeOut};
  loadMore = [this](const std::string& section, const QString& name) { loadAccess(section, name); };
  saveMore = [this](const std::string& section) { saveAccess(section); };
  QObject::connect(f.ctImpersonate, &QCheckBox::clicked, host.window(), [this] { impersonateClicked(); });
}

// The boxes are only greyed out when the switch is off; their texts stay, and saveAccess writes
// them all the same.
void tCtreeSQLPage::directAccess() {
  for (QLineEdit* e :
       {f.ctreeSQLCTUser, f.ctreeSQLCTPass, f.ctreeSQLLockTimeOut, f.ctreeSQLCTServer, f.ctreeSQLCTDatabase})
    e->setEnabled(f.ctImpersonate->isChecked());
}

void tCtreeSQLPage::impersonateClicked() {
  fHost.setChanged(flag());
  directAccess();
}

void tCtreeSQLPage::loadAccess(const std::string& section, const QString& name) {
  // The kind-wide default, read from the CtreeSQL section of the ini file with def as the last
  // resort.
  auto setting = [this](const char* key, const char* def) {
    ::velmorix::tString v;
    fIni.ReadString("CtreeSQL", key, def, v);
    return fromC(v.Str());
  };
  // The environment's own value comes first, then the default. A key stored empty counts as
  // missing, so emptying a box and saving brings the default back at the next load.
  auto value = [&](const char* key, const QString& def) {
    const QString v = fHost.readString(section.c_str(), key, "");
    return v.isEmpty() ? def : v;
  };
  f.ctreeSQLCTUser->setText(value("ctuser", setting("DefaultUser", "ADMIN")));
  const QString pass = fHost.readString(section.c_str(), "ctpass", "");
  // A stored password is never put in the box: the mask stands for it, and saveAccess takes the
  // mask to mean unchanged.
  f.ctreeSQLCTPass->setText(pass.isEmpty() ? setting("DefaultPassword", "QUELT") : passwordMask());
  f.ctreeSQLLockTimeOut->setText(value("ctlocktimeout", QStringLiteral("10    ")));
  f.ctreeSQLCTServer->setText(value("ctserver", setting("DefaultServer", "ctsrvr@127.0.0.1")));
  // Without a stored database the environment's own name is proposed.
  f.ctreeSQLCTDatabase->setText(value("ctdatabase", name));
  // An integer read answers 0 for a missing key too: the text tells them apart.
  const QString impersonate = fHost.readString(section.c_str(), "impersonate", "").trimmed();
  // Missing or blank means on, "0" means off and "1" on; a text that is no number reads as 0 and
  // so is off.
  f.ctImpersonate->setChecked(impersonate.isEmpty() || std::atoi(toC(impersonate).c_str()) != 0);
  // setChecked gives no clicked signal, so the boxes are brought in line here.
  directAccess();
}

void tCtreeSQLPage::saveAccess(const std::string& section) {
  // Written at each save, so the missing-key case in loadAccess holds only until the first one.
  fHost.writeInteger(section.c_str(), "impersonate", f.ctImpersonate->isChecked() ? 1 : 0);
  fHost.writeString(section.c_str(), "ctuser", f.ctreeSQLCTUser->text());
  // With the mask still in the box ctpass is left alone; writing it would replace the stored
  // password with the mask itself.
  if (f.ctreeSQLCTPass->text() != passwordMask()) {
    ::velmorix::tString cipher;
    // If encryption fails nothing is written and the former ctpass stays. An empty cipher stores
    // an empty value; any other is stored after two backslashes, which the literal shows escaped
    // as four.
    if (WriteEncryptedPassword(::velmorix::tString(toC(f.ctreeSQLCTPass->text()).c_str()), cipher))
      fHost.writeString(section.c_str(), "ctpass",
                  cipher.Len() ? QStringLiteral("\\\\") + fromC(cipher.Str()) : QString());
  }
  // These are stored as shown, so a default that loadAccess proposed becomes the environment's own
  // value and no longer follows the ini file.
  fHost.writeString(section.c_str(), "ctlocktimeout", f.ctreeSQLLockTimeOut->text());
  fHost.writeString(section.c_str(), "ctserver", f.ctreeSQLCTServer->text());
  fHost.writeString(section.c_str(), "ctdatabase", f.ctreeSQLCTDatabase->text());
}

}  // namespace monitor
