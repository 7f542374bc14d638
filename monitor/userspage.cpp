// The Users page (userspage.h) and the window's trace, lock and snapshot
// windows opened for a row of it.
#include "monitor/userspage.h"

#include <QCoreApplication>

#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "monitor/compat.h"
#include "monitor/mainwindow.h"
#include "monitor/lockinfo.h"
#include "monitor/locksdlg.h"
#include "monitor/snapshot.h"
#include "monitor/tracedlg.h"

using monitor::tPrompter;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The texts keep the window's translation context.
QString tr(const char* text) { return QCoreApplication::translate("monitorDialog", text); }

// Writes in binary mode, so line ends reach the disk exactly as they are in text. False when the
// file cannot be opened; otherwise the result is that of closeSaved, which is handed the open
// file.
bool writePlain(QWidget* parent, const QString& path, const std::string& text) {
  FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
  if (!f) return false;
  std::fwrite(text.data(), 1, text.size(), f);
  return monitor::closeSaved(parent, f, path);
}

}  // namespace

// Columns 11 and 13 subtract this row's number from the other's, so the larger comes first in
// ascending order: 30 here against 120 there gives 90, which puts this row after. The base class
// compares the other columns as text.
int tListViewItem::compare(q3::ListViewItem* other, int column, bool ascending) const {
  if (column == 11) {
    // Spaces go before atoi, which stops at the first character that is not a digit: "1 234" would
    // otherwise count as 1.
    auto num = [](const QString& s) {
      QString t = s;
      t.remove(' ');
      return std::atoi(t.toLatin1().constData());
    };
    return int(num(other->text(11)) - num(text(11)));
  }
  if (column == 13) {
    const double a = std::atof(text(13).toLatin1().constData());
    const double b = std::atof(other->text(13).toLatin1().constData());
    return int(double(long(b)) - a);
  }
  return q3::ListViewItem::compare(other, column, ascending);
}

namespace monitor {

// Removes the old columns as well as the rows, so a repeated call does not add a second set. The
// order of cols is the column numbering that rebuild, compare and killCurrent use as plain indexes
// (2 total, 10 origin, 16 slave, 17 thread), so a column cannot be moved here alone.
void tUsersPage::prepare() {
  f.UserList->setShowSortIndicator(true);
  f.UserList->clear();
  f.UserList->setColumnCount(0);
  struct tCol {
    const char* caption;
    int width;
    bool right;
  } cols[] = {{"ID", 50, true},           {"Usuário", 100, false},     {"Total IOs", 60, true},
              {"IOs/Seg.", 60, true},     {"Tabelas", 60, true},       {"Procedure", 60, true},
              {"Comentários", 245, false}, {"Ambiente", 80, false},    {"DB Thread", 100, false},
              {"Start", 80, false},       {"IP Origem", 60, false},    {"IDLE (s)", 60, true},
              {"Em Transação", 60, true}, {"Memória (Kb)", 60, true},  {"Executando", 80, false},
              {"Qtd. Locks", 60, true},   {"Slave", 80, false},        {"Thread ID", 80, false},
              {"", 10, false}};
  for (const tCol& c : cols) {
    const int i = f.UserList->addColumn(c.caption[0] ? tr(c.caption) : QString(), c.width);
    if (c.right) f.UserList->setColumnAlignment(i, Qt::AlignRight);
  }
  f.UserList->setSorting(0, true);
}

// Replaces all rows with the records. The old rows are the only store of the previous totals and
// of the selection, so both are read out before the list is cleared.
void tUsersPage::rebuild(const std::vector<tRecord>& records) {
  QScrollBar* vs = f.UserList->verticalScrollBar();
  QScrollBar* hs = f.UserList->horizontalScrollBar();
  // A hidden scroll bar counts as position 0, and 0 is not restored at the end.
  const int vpos = vs && vs->isVisible() ? vs->value() : 0, hpos = hs && hs->isVisible() ? hs->value() : 0;
  f.UserList->setUpdatesEnabled(false);
  int selId = 0, selThread = 0;
  QString selIp;
  // The connection id alone does not identify the row: origin and thread must match too. An empty
  // thread cell counts as 0.
  if (q3::ListViewItem* s = f.UserList->selectedItem()) {
    selId = std::atoi(s->text(0).toLatin1().constData());
    selIp = s->text(10);
    selThread = s->text(17).isEmpty() ? 0 : std::atoi(s->text(17).toLatin1().constData());
  }
  // Previous totals by connection and key (slave or origin).
  std::map<std::pair<int, std::string>, long long> prev;
  for (q3::ListViewItem* i : f.UserList->items()) {
    const long long total = std::atoll(i->text(2).toLatin1().constData());
    // A row without a positive total leaves no entry, so its session is treated below as having no
    // previous total.
    if (total <= 0) continue;
    const auto key = std::make_pair(std::atoi(i->text(0).toLatin1().constData()),
                                    toC(bAll ? i->text(16) : i->text(10)));
    // With two rows of the same key, emplace keeps the total of the first.
    prev.emplace(key, total);
  }
  // Sorting is off while rows are added, so the list is sorted once at the end and not during the
  // inserts.
  const bool sorting = f.UserList->isSortingEnabled();
  f.UserList->setSortingEnabled(false);
  f.UserList->clear();
  q3::ListViewItem* mark = nullptr;
  for (const auto& r : records) {
    // The same key as above, from the record: the origin is field 9 there but column 10 in the
    // list, while the slave is 16 in both.
    const std::string key = field(r, bAll ? 16 : 9);
    auto it = prev.find({atoiField(r, 0), key});
    // A record too short to have the key field gets -1, the same as a session with no earlier
    // total, so a missing key is not matched with a row whose key cell was empty.
    const bool hasKey = r.size() > (bAll ? 16u : 9u);
    const long long before = hasKey && it != prev.end() ? it->second : -1;
    const std::vector<QString> cols = userRow(r, before, divisorOf(fSpeed));
    auto* item = new tListViewItem(f.UserList);
    // userRow must return at least 18 texts. The nineteenth column, the narrow one without a
    // caption, stays empty.
    for (int c = 0; c < 18; ++c) item->setText(c, cols[size_t(c)]);
    if (selId > 0 && std::atoi(cols[0].toLatin1().constData()) == selId && fromC(field(r, 9)) == selIp &&
        atoiField(r, 17) == selThread)
      mark = item;
  }
  f.UserList->setSortingEnabled(sorting);
  if (sorting) f.UserList->sort();
  // When the selected session has ended, or nothing was selected, the first row takes the
  // selection. An empty list gives null and selects nothing.
  if (!mark) mark = f.UserList->firstChild();
  if (mark) {
    f.UserList->ensureItemVisible(mark);
    f.UserList->setSelected(mark);
  }
  // A column grows to its widest text (the padded ids are wider than the
  // form's 50 pixels); it never shrinks below what it has.
  for (int c = 0; c < f.UserList->columnCount(); ++c) {
    const int had = f.UserList->columnWidth(c);
    f.UserList->resizeColumnToContents(c);
    if (f.UserList->columnWidth(c) < had) f.UserList->setColumnWidth(c, had);
  }
  // Comes after the selection and the column widths, since ensureItemVisible may scroll and the
  // widths change the horizontal range.
  if (vs && vs->isVisible() && vpos > 0) vs->setValue(vpos);
  if (hs && hs->isVisible() && hpos > 0) hs->setValue(hpos);
  f.UserList->setUpdatesEnabled(true);
}

// Only enables buttons, and only in the all-connections view. The locks button is left as it was
// in server mode 2.
void tUsersPage::selected(q3::ListViewItem* item) {
  // Emptying the list reports a selection of nothing: that enables nothing.
  if (!bAll || !item) return;
  f.TraceBtn->setEnabled(true);
  f.LocksBtn->setEnabled(fMode != 2);
  f.btnSnapShot->setEnabled(true);
  f.KillUsrBtn->setEnabled(true);
}

// True means there was a current row, not that the session ended: a refused question also returns
// true.
bool tUsersPage::killCurrent() {
  q3::ListViewItem* row = f.UserList->currentItem();
  if (!row) return false;
  const std::string id = toC(row->text(0));
  if (tPrompter::ask(fWindow, U("Atenção"), tr("Encerrar conexão : %1?").arg(row->text(0)))) {
    if (fMode == 1) {
      std::string slave = toC(row->text(16)), address = slave;
      int port = 0;
      // Splits at the last colon: "node1:7890" gives address "node1" and port 7890. Without a
      // colon, or with nothing before it, the whole text is the address and the port is 0.
      const size_t colon = slave.rfind(':');
      if (colon != std::string::npos && colon > 0) {
        port = std::atoi(slave.c_str() + colon + 1);
        address = slave.substr(0, colon);
      }
      monitorDialog::EnsureCode(fServer.admin().killOnSlave(id, address, port));
    } else {
      monitorDialog::EnsureCode(fServer.admin().kill(id));
    }
  }
  return true;
}

// bAll refers to the window's own flag, so the window sees the change too. The button shows the
// view a click would lead to, not the present one. Emptying the list also discards the totals
// rebuild would read from it, so the new view's first rows have no previous total.
void tUsersPage::switchAll(bool refreshing) {
  bAll = !bAll;
  monitorDialog::EnsureCode(fServer.admin().setMonitorAll(bAll));
  f.btnMonitorAll->setText(bAll ? tr("Slave(s)") : tr("Usuário(s)"));
  if (!refreshing) f.UserList->clear();
}

}  // namespace monitor

void monitorDialog::KillBtn_clicked() {
  if (!UserList->currentItem()) return;
  // The question in killCurrent runs an event loop while a row pointer is held. A refresh during
  // it would clear the list and leave that pointer dangling, so the timer stays stopped until the
  // kill is done.
  fTimer->stop();
  fUsers->killCurrent();
  restartTimer();
}

void monitorDialog::MonitorAllBtn_clicked() { fUsers->switchAll(bBusy); }

// The trace and lock windows: opened for the current row of the Users page,
// with the refresh stopped while they run.
void monitorDialog::openFromRow(const std::function<void(const std::string& id, const std::string& user,
                                                         q3::ListViewItem* row)>& run) {
  // The row is passed to run and the dialogs run their own event loop, so a timed refresh must not
  // rebuild the list meanwhile. Without a current row nothing opens, and the timer is simply
  // restarted.
  fTimer->stop();
  if (q3::ListViewItem* row = UserList->currentItem())
    run(monitor::toC(row->text(0).trimmed()), monitor::toC(row->text(1)), row);
  fOpenChild = nullptr;
  restartTimer();
}

void monitorDialog::TraceBtn_clicked() {
  openFromRow([this](const std::string& id, const std::string& user, q3::ListViewItem* row) {
    // This string, like id and user, outlives exec(), so the pointers given to the dialog stay
    // valid while it runs.
    const std::string slave = fServerMode == 1 ? monitor::toC(row->text(16)) : std::string();
    TraceDlg dlg(fHandle, id.c_str(), slave.c_str(), user.c_str(), this, nullptr, true, {});
    fOpenChild = &dlg;
    dlg.exec();
    // Cleared before dlg goes out of scope, so fOpenChild does not point to a destroyed dialog.
    fOpenChild = nullptr;
  });
}

void monitorDialog::LocksBtn_clicked() {
  openFromRow([this](const std::string& id, const std::string& user, q3::ListViewItem*) {
    LocksDlg dlg(fHandle, id.c_str(), user.c_str(), this, nullptr, true, {});
    // The mode is set and the check box shown before exec(), which does not return until the
    // dialog closes.
    dlg.SetZixMode(fServerMode);
    dlg.chkAllThreads->show();
    fOpenChild = &dlg;
    dlg.exec();
    fOpenChild = nullptr;
  });
}

void monitorDialog::btnSnapShot_clicked() {
  fTimer->stop();
  // One byte more than the longest text and filled with zeros; strnlen below also stops at
  // kLockTextMax, so the read stays inside the buffer even if the text fills it.
  std::vector<char> buffer(size_t(kLockTextMax) + 1, 0);
  fLink->admin().lockInfo(buffer.data(), int(buffer.size()));
  std::string text(buffer.data(), strnlen(buffer.data(), size_t(kLockTextMax)));
  cutToWholeLines(text);
  // The locks are fetched before the file name is asked, so they date from the click and not from
  // the moment of saving. With the timer stopped, the session rows read afterwards are not
  // replaced by a timed refresh while the user chooses a file.
  tLockInfo locks(text.c_str(), tLockInfo::eSortByID);
  const QString path = tPrompter::saveFile(QStringLiteral("DBSnapShot_%1.snp").arg(monitor::todayStamp()),
                                           tr("Snapshots (*.snp)"), this);
  if (!path.isEmpty() && monitor::confirmOverwrite(this, path)) {
    std::vector<std::vector<QString>> rows;
    for (q3::ListViewItem* i : UserList->items()) {
      std::vector<QString> r;
      for (int c = 0; c < UserList->columnCount(); ++c) r.push_back(i->text(c));
      rows.push_back(std::move(r));
    }
    writePlain(this, path, monitor::snapshotText(rows, locks));
  }
  restartTimer();
}
