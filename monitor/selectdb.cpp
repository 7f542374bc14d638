/*
 * Holds two dialogs that work in sequence. The first joins a database kind and a name into an
 * environment text and tries to connect with it; in audit mode it then lends that open connection
 * to the second. The second lists the server's tables beside the audited ones, lets the user move
 * names between the two lists and writes the result to the server's configuration on OK. Each
 * dialog has a base class that builds the widgets and routes their signals to slots, and a derived
 * class that supplies the logic.
 */
#include "monitor/selectdb.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "monitor/compat.h"
#include "monitor/connection.h"
#include "monitor/dbtools.h"
#include "monitor/formkit.h"
#include "monitor/mainwindow.h"

using monitor::tPrompter;
using namespace monitor::form;

namespace {

// Room of the environment text (kind, "/", name) with its terminating zero.
constexpr int kEnvironmentRoom = 128;

// The two labels are handed back through the reference parameters, so the caller's members are set
// here and must not be used before this call.
void smallLogos(QWidget* dlg, QLabel*& maker, QLabel*& partner, const QRect& m, const QRect& p) {
  maker = picLabel(dlg, "pixmapOrlitIcon", "quvarSmall", true);
  maker->setGeometry(m);
  partner = picLabel(dlg, "trelmIcon", "trelmSmall", false);
  partner->setGeometry(p);
  partner->setTextFormat(Qt::AutoText);
}

void hideLogos(QWidget* dlg, QLabel* maker, QLabel* partner) {
  maker->hide();
  partner->hide();
  brandIcon(dlg, partner);
}

}  // namespace

SelectDBBase::SelectDBBase(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl) : QDialog(parent, fl) {
  setObjectName(QString::fromLatin1(name ? name : "SelectDBBase"));
  setModal(modal);
  setWindowIcon(QIcon(monitor::picture("icon")));
  OkBtn = placed<QPushButton>(this, "OkBtn", {100, 110, 82, 30});
  CancelBtn = placed<QPushButton>(this, "CancelBtn", {190, 110, 82, 30});
  CancelBtn->setDefault(true);
  smallLogos(this, pixmapOrlitIcon, trelmIcon, {10, 110, 16, 16}, {36, 105, 24, 24});
  SelectBox = placed<QGroupBox>(this, "SelectBox", {10, 10, 300, 90});
  textLabel1_2_2_2 = placed<QLabel>(SelectBox, "textLabel1_2_2_2", {10, 60, 80, 21});
  textLabel1_2_2 = placed<QLabel>(SelectBox, "textLabel1_2_2", {10, 30, 60, 21});
  DataBaselne = placed<QLineEdit>(SelectBox, "DataBaselne", {110, 60, 180, 21});
  DataBaseCMB = placed<QComboBox>(SelectBox, "DataBaseCMB", {110, 30, 180, 20});
  // The texts must be set before the resize that follows, because minimumSizeHint can depend on
  // them.
  languageChange();
  resize(QSize(321, 143).expandedTo(minimumSizeHint()));
  setTabOrder(DataBaseCMB, DataBaselne);
  setTabOrder(DataBaselne, OkBtn);
  setTabOrder(OkBtn, CancelBtn);
  // The lambdas call the slots when the signal arrives, by which time the derived dialog is
  // complete and its overrides are reached; the stubs below run for slots it does not override.
  connect(OkBtn, &QPushButton::clicked, this, [this] { OkBtn_Clicked(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtn_Clicked(); });
  // activated is emitted for a choice made by the user, not for changes made by code, so filling
  // the box in the derived constructor does not trigger the slot.
  connect(DataBaseCMB, qOverload<int>(&QComboBox::activated), this, [this] { DataBaseCMB_Changed(); });
  connect(DataBaselne, &QLineEdit::textChanged, this, [this] { DataBaseLne_changed(); });
}

void SelectDBBase::languageChange() {
  setWindowTitle(tr("Selecione ..."));
  OkBtn->setText(tr("&Ok"));
  OkBtn->setShortcut(QKeySequence(tr("Alt+O")));
  CancelBtn->setText(tr("&Cancelar"));
  CancelBtn->setShortcut(QKeySequence(tr("Alt+C")));
  trelmIcon->setText(QString());
  SelectBox->setTitle(tr("Database"));
  textLabel1_2_2_2->setText(tr("Ambiente:"));
  textLabel1_2_2->setText(tr("DBMS:"));
}

void SelectDBBase::OkBtn_Clicked() { MONITOR_STUB("SelectDBBase", "OkBtn_Clicked()"); }
void SelectDBBase::CancelBtn_Clicked() { MONITOR_STUB("SelectDBBase", "CancelBtn_Clicked()"); }
void SelectDBBase::DataBaseCMB_Changed() { MONITOR_STUB("SelectDBBase", "DataBaseCMB_Changed()"); }
void SelectDBBase::DataBaseLne_changed() { MONITOR_STUB("SelectDBBase", "DataBaseLne_changed()"); }

// The port arrives as text and goes through atoi, so text that does not begin with a number
// becomes port 0.
SelectDBDlg::SelectDBDlg(void* manager, QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl,
                         const QString& server, const QString& port)
    : SelectDBBase(parent, name, modal, fl),
      fManager(manager),
      fServer(monitor::toC(server)),
      fPort(std::atoi(port.toLatin1().constData())) {
  DataBaseCMB->clear();
  for (const monitor::tKind& k : monitor::databaseKinds()) DataBaseCMB->addItem(tr(k.item));
  // The longest keyword, the slash and the name must fit the environment text.
  DataBaselne->setMaxLength(kEnvironmentRoom - 1 - 8 - 1);
  hideLogos(this, pixmapOrlitIcon, trelmIcon);
}

SelectDBDlg::~SelectDBDlg() = default;

short SelectDBDlg::Ensure(short code) { return monitorDialog::EnsureCode(code); }

void SelectDBDlg::DataBaseCMB_Changed() {
  OkBtn->setEnabled(true);
  DataBaselne->setFocus();
}

// The base form starts with Cancel as the default button; the first edit of the name hands the
// Enter key to Ok.
void SelectDBDlg::DataBaseLne_changed() {
  OkBtn->setDefault(true);
  CancelBtn->setDefault(false);
}

void SelectDBDlg::OkBtn_Clicked() {
  const char* keyword = "";
  // The entry is found by its displayed text, so both sides go through tr just as when the box was
  // filled. If nothing matches, the keyword stays empty and the environment begins with the slash.
  for (const monitor::tKind& k : monitor::databaseKinds())
    if (DataBaseCMB->currentText() == tr(k.item)) keyword = k.keyword;
  fEnvironment = std::string(keyword) + "/" + monitor::toC(DataBaselne->text());
  // Created on the first attempt and kept, so after a failure the user can correct the name and
  // try again on the same object.
  if (!fClient) fClient = std::make_unique<monitor::tData>(fPort);
  const short rc = fClient->connect(fServer, fEnvironment);
  // Only negative codes count as failure. The dialog then stays open; zero and positive codes go
  // on.
  if (rc < 0) {
    const QString prefix = bAudit ? tr("Serviço de Auditoria não localizado!\nFalha de conexão: ")
                                  : tr("Falha de conexão : ");
    tPrompter::message(tPrompter::eCritical, this, tr("Atenção"), monitor::connectFailure(prefix, rc, true));
    return;
  }
  if (bAudit) {
    // The table dialog works on this dialog's own connection, which outlives it because exec()
    // returns before fClient can go away. Its result is not looked at: this dialog closes with 1
    // whether the tables were saved or not.
    SelectTablesDlg tables(*fClient, fManager, nullptr, nullptr, false, {}, fEnvironment.c_str());
    tables.exec();
  } else {
    tPrompter::message(tPrompter::eInformation, this, tr("Aviso"), tr("Conexão Ok!"));
  }
  done(1);
}

SelectTablesBase::SelectTablesBase(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : QDialog(parent, fl) {
  setObjectName(QString::fromLatin1(name ? name : "SelectTablesBase"));
  setModal(modal);
  setWindowIcon(QIcon(monitor::picture("icon")));
  pixmapOrlitIcon = picLabel(this, "pixmapOrlitIcon", "quvarSmall", true);
  pixmapOrlitIcon->setGeometry(10, 245, 16, 16);
  groupBox1 = placed<QGroupBox>(this, "groupBox1", {10, 10, 170, 220});
  OrigemLst = placed<QListWidget>(groupBox1, "OrigemLst", {10, 22, 150, 188});
  OrigemLst->setSelectionMode(QAbstractItemView::SingleSelection);
  groupBox3 = placed<QGroupBox>(this, "groupBox3", {235, 10, 170, 220});
  DestinoLst = placed<QListWidget>(groupBox3, "DestinoLst", {10, 22, 150, 188});
  OkBtn = placed<QPushButton>(this, "OkBtn", {235, 240, 82, 30});
  CancelBtn = placed<QPushButton>(this, "CancelBtn", {323, 240, 82, 30});
  trelmIcon = picLabel(this, "trelmIcon", "trelmSmall", false);
  trelmIcon->setGeometry(36, 240, 24, 24);
  RemoverBtn = placed<QPushButton>(this, "RemoverBtn", {188, 125, 40, 26});
  EnviarBtn = placed<QPushButton>(this, "EnviarBtn", {188, 90, 40, 26});
  languageChange();
  resize(415, 280);
  connect(EnviarBtn, &QPushButton::clicked, this, [this] { EnviarBtn_clicked(); });
  connect(RemoverBtn, &QPushButton::clicked, this, [this] { RemoverBtn_clicked(); });
  connect(OkBtn, &QPushButton::clicked, this, [this] { OKBtn_clicked(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtn_clicked(); });
}

void SelectTablesBase::languageChange() {
  setWindowTitle(tr("Selecione as Tabelas"));
  groupBox1->setTitle(tr("Tabelas"));
  groupBox3->setTitle(tr("Tabelas Auditadas"));
  OkBtn->setText(tr("&OK"));
  OkBtn->setShortcut(QKeySequence(tr("Alt+O")));
  CancelBtn->setText(tr("&Cancelar"));
  CancelBtn->setShortcut(QKeySequence(tr("Alt+C")));
  RemoverBtn->setText(tr("<<<"));
  EnviarBtn->setText(tr(">>>"));
}

void SelectTablesBase::EnviarBtn_clicked() { MONITOR_STUB("SelectTablesBase", "EnviarBtn_clicked()"); }
void SelectTablesBase::OKBtn_clicked() { MONITOR_STUB("SelectTablesBase", "OKBtn_clicked()"); }
void SelectTablesBase::RemoverBtn_clicked() { MONITOR_STUB("SelectTablesBase", "RemoverBtn_clicked()"); }
void SelectTablesBase::CancelBtn_clicked() { MONITOR_STUB("SelectTablesBase", "CancelBtn_clicked()"); }
void SelectTablesBase::DestinoLst_changed() { MONITOR_STUB("SelectTablesBase", "DestinoLst_changed()"); }

namespace {

// Moves the selected name by adding a copy of its text to the other list. takeItem detaches the
// item and passes its ownership to the caller, hence the delete. With no selection or an empty
// text nothing happens.
void moveCurrent(QListWidget* from, QListWidget* to) {
  QListWidgetItem* item = from->currentItem();
  if (!item || item->text().isEmpty()) return;
  to->addItem(item->text());
  delete from->takeItem(from->row(item));
}

}  // namespace

// Fills the right list from the server's configuration first, because the left list then leaves
// out the names already found there. What was read is kept in fAudited and fNumbered, so that
// OKBtn_clicked can tell which old keys to remove.
SelectTablesDlg::SelectTablesDlg(const monitor::tData& connection, void* handle, QWidget* parent, const char* name, bool modal,
                                 Qt::WindowFlags fl, const char* environment)
    : SelectTablesBase(parent, name, modal, fl), fSection(monitor::auditSection(environment)), fHandle(handle) {
  hideLogos(this, pixmapOrlitIcon, trelmIcon);
  monitor::tSortedTableList audited;
  int total = 0;
  const monitor::tAdmin server(fHandle);
  server.readInteger(fSection.c_str(), "TotalTables", 0, total);
  // Keeps the stored count, including numbers whose key turns out to be missing, so a later save
  // clears the whole old range. A negative count becomes 0, and the loop below does not run for
  // it.
  fNumbered = size_t(std::max(total, 0));
  for (int i = 0; i < total; ++i) {
    char key[16], value[256] = {};
    // Numbers start at 0 and are padded to four digits: a total of 3 reads T_0000, T_0001 and
    // T_0002. Saving must build the same form.
    std::snprintf(key, sizeof key, "T_%04i", i);
    server.readString(fSection.c_str(), key, "", value, int(sizeof value));
    // A numbered key that is missing names no table: listed, it could be
    // neither moved nor saved (an empty key is refused).
    if (!*value) continue;
    DestinoLst->addItem(monitor::fromC(value));
    audited.AddTable(value);
    fAudited.push_back(value);
  }
  const short w = connection.open("ZIX_FILES");
  // If the catalogue cannot be opened, the left list stays empty, but the audited tables are still
  // shown and can be removed.
  if (w > 0) {
    for (connection.first(w); !connection.eof(w); connection.skip(w)) {
      const char* field = connection.field(w, "FNAMF1");
      // The continue still runs the loop's skip, so a record without this field does not stall the
      // walk.
      if (!field) continue;
      // The catalogue pads its names; the configuration keys carry none.
      std::string table(field);
      while (!table.empty() && table.back() == ' ') table.pop_back();
      int position = 0;
      if (table.empty() || !monitor::auditable(table.c_str()) || audited.Find(table.c_str(), position)) continue;
      OrigemLst->addItem(monitor::fromC(table));
    }
    connection.close(w);
  }
  // Selects the first row so that the arrow buttons work at once; an empty list has no current
  // item, which moveCurrent ignores.
  OrigemLst->setCurrentRow(0);
  DestinoLst->setCurrentRow(0);
}

void SelectTablesDlg::EnviarBtn_clicked() { moveCurrent(OrigemLst, DestinoLst); }
void SelectTablesDlg::RemoverBtn_clicked() { moveCurrent(DestinoLst, OrigemLst); }

void SelectTablesDlg::OKBtn_clicked() {
  QStringList names;
  for (int i = 0; i < DestinoLst->count(); ++i) names << DestinoLst->item(i)->text();
  // Sorted by the user's locale and put back into the list, so the numbers written below follow
  // the order on screen.
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.localeAwareCompare(b) < 0; });
  DestinoLst->clear();
  DestinoLst->addItems(names);
  short rc = 0;
  // Keeps the first non-zero code and returns whether all is still well. Every later step tests
  // rc, so after one failure nothing more is written or deleted.
  auto ok = [&rc](short code) {
    if (rc == 0) rc = code;
    return rc == 0;
  };
  const char* section = fSection.c_str();
  const monitor::tAdmin server(fHandle);
  // The tables' own keys (what the server audits by) first, then the
  // numbered list, then what the tables taken out leave; keys compare
  // without regard to case, as the server's configuration file does.
  std::vector<std::string> tables;
  for (const QString& n : names) tables.push_back(monitor::toC(n));
  for (std::string& table : tables)
    if (!ok(server.writeString(section, table.c_str(), "1"))) break;
  for (size_t i = 0; i < tables.size() && rc == 0; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "T_%04i", int(i));
    ok(server.writeString(section, key, tables[i].c_str()));
  }
  // Written after the numbered entries, so when the list grows the stored count does not cover
  // entries that have yet to be written.
  if (rc == 0) ok(server.writeInteger(section, "TotalTables", int(tables.size())));
  // Removes the numbers left over from a longer list: going from 5 tables to 3 deletes T_0003 and
  // T_0004. When the list did not shrink, the loop does nothing.
  for (size_t i = tables.size(); i < fNumbered && rc == 0; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "T_%04i", int(i));
    ok(server.deleteKey(section, key));
  }
  for (const std::string& old : fAudited) {
    if (rc != 0) break;
    // A table that is still listed, even in different letter case, keeps its key; deleting it here
    // would undo the "1" written above.
    if (old.empty() || names.contains(monitor::fromC(old), Qt::CaseInsensitive)) continue;
    ok(server.deleteKey(section, old.c_str()));
  }
  if (rc != 0) {
    tPrompter::message(tPrompter::eCritical, this, tr("Atenção"),
                       tr("A lista de tabelas auditadas não foi gravada por completo (código %1).\n"
                          "Nenhuma tabela mantida na lista deixou de ser auditada.")
                           .arg(rc));
    // The dialog stays open with fAudited and fNumbered unchanged, so pressing OK again compares
    // with the same old state and repeats the clean-up that was not finished.
    return;
  }
  // Now that every write has succeeded, the saved list becomes the state a later save would
  // compare with.
  fAudited = tables;
  fNumbered = tables.size();
  done(1);
}
