/*
 * Shows the server's locks in a list that a timer renews, and lets the user pause the renewal or
 * save the list. LocksDlgBase builds the widgets, texts and connections; LocksDlg puts in the real
 * columns and starts the timer. Each tick() fetches the text into fBuffer, parses it with
 * tLockInfo and fills the list again. tick() and SaveBtn_clicked() both stop the timer, do their
 * work and start it again only if fPaused is false.
 */
#include "monitor/locksdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <cstdio>
#include <cstring>

#include "monitor/connection.h"
#include "monitor/lockinfo.h"
#include "monitor/logic.h"
#include "monitor/pictures.h"

using monitor::tPrompter;

namespace {
// Milliseconds from the end of one refresh to the start of the next.
constexpr int kRefresh = 3000;
}

LocksDlgBase::LocksDlgBase(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl) : QDialog(parent, fl) {
  setObjectName(QString::fromLatin1(name ? name : "LocksDlgBase"));
  setModal(modal);
  setWindowIcon(QIcon(monitor::picture("icon")));
  auto* grid = new QGridLayout(this);
  grid->setObjectName(QStringLiteral("LocksDlgBaseLayout"));
  grid->setContentsMargins(11, 11, 11, 11);
  grid->setSpacing(6);
  auto* top = new QHBoxLayout;
  top->setObjectName(QStringLiteral("layout4"));
  top->setSpacing(6);
  chkAllThreads = new QCheckBox(this);
  chkAllThreads->setObjectName(QStringLiteral("chkAllThreads"));
  lblSortOrder = new QLabel(this);
  lblSortOrder->setObjectName(QStringLiteral("lblSortOrder"));
  cboSortOrder = new QComboBox(this);
  cboSortOrder->setObjectName(QStringLiteral("cboSortOrder"));
  // The two empty entries must exist before languageChange() sets their texts by index. Their
  // order matters too: tick() takes index 0 as sorting by ID and any other as environment and
  // table.
  cboSortOrder->addItems({QString(), QString()});
  top->addWidget(chkAllThreads);
  top->addSpacerItem(new QSpacerItem(100, 21, QSizePolicy::Fixed, QSizePolicy::Minimum));
  top->addWidget(lblSortOrder);
  top->addWidget(cboSortOrder);
  top->addSpacerItem(new QSpacerItem(181, 21, QSizePolicy::Expanding, QSizePolicy::Minimum));
  PauseBtn = new QPushButton(this);
  SaveBtn = new QPushButton(this);
  CloseBtn = new QPushButton(this);
  PauseBtn->setObjectName(QStringLiteral("PauseBtn"));
  SaveBtn->setObjectName(QStringLiteral("SaveBtn"));
  CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
  LocksList = new q3::ListView(this, "LocksList");
  LocksList->setAllColumnsShowFocus(true);
  LocksList->addColumn(tr("Column 1"));
  // This row and its column only fill the base form; LocksDlg clears both before adding its own
  // columns.
  new q3::ListViewItem(LocksList);
  LocksList->firstChild()->setText(0, tr("New Item"));
  trelmIcon = new QLabel(this);
  trelmIcon->setObjectName(QStringLiteral("trelmIcon"));
  trelmIcon->setPixmap(monitor::picture("trelmSmall"));
  grid->addLayout(top, 0, 0);
  grid->addWidget(trelmIcon, 0, 1);
  grid->addWidget(LocksList, 1, 0, 1, 3);
  auto* row = new QHBoxLayout;
  row->setObjectName(QStringLiteral("layout1"));
  row->setSpacing(6);
  row->addSpacerItem(new QSpacerItem(271, 21, QSizePolicy::Expanding, QSizePolicy::Minimum));
  for (QPushButton* b : {PauseBtn, SaveBtn, CloseBtn}) {
    // Qt makes push buttons in a dialog auto-default, and Enter could then press one of them.
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  grid->addLayout(row, 2, 0, 1, 3);
  // Needs the widgets it names to exist, and comes before resize() so that the minimum size counts
  // the texts.
  languageChange();
  resize(QSize(723, 383).expandedTo(minimumSizeHint()));
  connect(CloseBtn, &QPushButton::clicked, this, [this] { CloseBtn_clicked(); });
  connect(SaveBtn, &QPushButton::clicked, this, [this] { SaveBtn_clicked(); });
  connect(PauseBtn, &QPushButton::clicked, this, [this] { PauseBtn_clicked(); });
  connect(LocksList, &q3::ListView::currentChanged, this, [this] { TraceList_changed(); });
  connect(cboSortOrder, &QComboBox::editTextChanged, this, [this] { cboSortOrder_changed(); });
}

void LocksDlgBase::languageChange() {
  setWindowTitle(tr("Locks"));
  chkAllThreads->setText(tr("Visualizar todas as threads"));
  lblSortOrder->setText(tr("Visualizar por"));
  cboSortOrder->setItemText(0, tr("ID"));
  cboSortOrder->setItemText(1, tr("Ambiente+Tabela"));
  PauseBtn->setText(tr("&Pausa"));
  // setText() with an ampersand makes Qt replace the button's shortcut, so setShortcut() has to
  // follow it.
  PauseBtn->setShortcut(QKeySequence(tr("Alt+P")));
  SaveBtn->setText(tr("&Salvar"));
  SaveBtn->setShortcut(QKeySequence(tr("Alt+S")));
  CloseBtn->setText(tr("&Fechar"));
  CloseBtn->setShortcut(QKeySequence(tr("Alt+F")));
}

void LocksDlgBase::CloseBtn_clicked() { MONITOR_STUB("LocksDlgBase", "CloseBtn_clicked()"); }
void LocksDlgBase::SaveBtn_clicked() { MONITOR_STUB("LocksDlgBase", "SaveBtn_clicked()"); }
void LocksDlgBase::PauseBtn_clicked() { MONITOR_STUB("LocksDlgBase", "PauseBtn_clicked()"); }
void LocksDlgBase::CopyBtn_clicked() { MONITOR_STUB("LocksDlgBase", "CopyBtn_clicked()"); }
void LocksDlgBase::TraceList_changed() { MONITOR_STUB("LocksDlgBase", "TraceList_changed()"); }
void LocksDlgBase::CleanBtn_clicked() { MONITOR_STUB("LocksDlgBase", "CleanBtn_clicked()"); }
void LocksDlgBase::cboSortOrder_changed() { MONITOR_STUB("LocksDlgBase", "cboSortOrder_changed()"); }

// The buffer has one byte more than kLockTextMax, so a text of that full length still has room for
// its closing zero.
LocksDlg::LocksDlg(void* handle, const char* id, const char* user, QWidget* parent, const char* name, bool modal,
                   Qt::WindowFlags flags)
    : LocksDlgBase(parent, name, modal, flags), fHandle(handle), fId(id), fUser(user),
      fBuffer(size_t(kLockTextMax) + 1, 0) {
  // Hidden but not deleted, because loadIcon() still passes the label to q3::childIcon().
  trelmIcon->hide();
  q3::makeIndependent(this, parent);
  // Changing a window flag hides a visible window in Qt, so this belongs here, before the dialog
  // is first shown.
  setWindowFlag(Qt::Tool, true);
  loadIcon();
  fTimer = new QTimer(this);
  connect(fTimer, &QTimer::timeout, this, &LocksDlg::tick);
  LocksList->setAllColumnsShowFocus(true);
  LocksList->setShowSortIndicator(true);
  LocksList->clear();
  LocksList->setColumnCount(0);
  LocksList->addColumn(tr("ID"), 50);
  // tick() copies column c of a row to column c of the list, so moving a heading here puts it over
  // other data.
  const struct {
    const char* h;
    int w;
  } cols[] = {{"Ambiente", 120}, {"Tabela", 120}, {"Recno", 80}, {"Usuário", 120},
              {"Comentário", 240}, {"Tempo", 80}, {"Location", 60}};
  for (const auto& c : cols) LocksList->addColumn(tr(c.h), c.w);
  LocksList->setColumnAlignment(3, Qt::AlignRight);
  LocksList->setSorting(0, true);
  fTimer->start(kRefresh);
}

void LocksDlg::loadIcon() { q3::childIcon(this, trelmIcon); }

void LocksDlg::tick() {
  const tLockInfo::eSortType sort = cboSortOrder->currentIndex() == 0 ? tLockInfo::eSortByID : tLockInfo::eSortByEnvTable;
  // With the timer stopped, no second tick can start while the message below is open, and a slow
  // answer from the server does not shorten the next wait.
  fTimer->stop();
  monitor::tAdmin(fHandle).lockInfo(fBuffer.data(), int(fBuffer.size()));
  // strnlen() stops at kLockTextMax even if no zero comes before it; a text of exactly that length
  // counts as full in cutToWholeLines().
  std::string text(fBuffer.data(), strnlen(fBuffer.data(), size_t(kLockTextMax)));
  if (cutToWholeLines(text)) {
    tPrompter::message(tPrompter::eInformation, this, tr("Monitor de Locks"),
                       QString::fromUtf8("Muitos Locks Simultâneos. Não é possível mostrar todos os Locks."));
    PauseBtn->setText(tr("&Retomar"));
    // The whole lines that fit are still listed below, but the timer then stays stopped until the
    // user resumes.
    fPaused = true;
  }
  const bool sorting = LocksList->isSortingEnabled();
  // With sorting on, a new row could move while its columns are being set; the old setting returns
  // after the loop.
  LocksList->setSortingEnabled(false);
  LocksList->clear();
  tLockInfo locks(text.c_str(), sort);
  const std::string me = fId ? fId : "";
  for (size_t i = 0; i < locks.Count(); ++i) {
    const tLockRow& r = *locks[i];
    // Unless fMode is 1 or the box is ticked, only rows whose ID equals fId are listed.
    if (fMode != 1 && !chkAllThreads->isChecked()) {
      std::string id = r[0];
      id.erase(0, id.find_first_not_of(' '));
      // For an ID of blanks alone the erase above has cleared the text, and npos + 1 wraps to 0,
      // so this one is harmless.
      id.erase(id.find_last_not_of(' ') + 1);
      if (id != me) continue;
    }
    auto* item = new q3::ListViewItem(LocksList);
    // Column 3, the record number, is padded to width 10 so that numbers of different lengths line
    // up as text.
    for (size_t c = 0; c < r.Count(); ++c)
      item->setText(int(c), c == 3 ? monitor::padLeft(r[c], 10) : monitor::fromC(r[c]));
  }
  LocksList->setSortingEnabled(sorting);
  LocksList->sort();
  if (!fPaused) fTimer->start(kRefresh);
}

void LocksDlg::PauseBtn_clicked() {
  if (fPaused) {
    PauseBtn->setText(tr("&Pausa"));
    fTimer->start(kRefresh);
  } else {
    PauseBtn->setText(tr("&Retomar"));
    fTimer->stop();
  }
  // Flipped last, because the branches above test the old state.
  fPaused = !fPaused;
}

void LocksDlg::SaveBtn_clicked() {
  // Keeps the list from being renewed while the file dialog is open or the rows are written. What
  // is saved is the list as shown, filter included, not a new query.
  fTimer->stop();
  const QString proposed = monitor::safeFileName(
      QStringLiteral("DBLocks_%1_%2.lck").arg(monitor::fromC(fId).trimmed(), monitor::fromC(fUser).trimmed()));
  const QString path = tPrompter::saveFile(proposed, tr("Arquivos de Locks (*.lck)"), this);
  if (!path.isEmpty() && monitor::confirmOverwrite(this, path)) {
    if (FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb")) {
      for (q3::ListViewItem* i : LocksList->items()) {
        // A tab follows each column, the last one too, and binary mode keeps the line ends as a
        // single newline.
        for (int c = 0; c < LocksList->columnCount(); ++c) std::fprintf(f, "%s\t", monitor::toC(i->text(c)).c_str());
        std::fputc('\n', f);
      }
      monitor::closeSaved(this, f, path);
    }
  }
  // Reached on a cancelled or failed save as well, so the refresh goes on unless it was paused.
  if (!fPaused) fTimer->start(kRefresh);
}

void LocksDlg::CloseBtn_clicked() { close(); }

bool LocksDlg::event(QEvent* e) {
  // The main window's follower sees the event first, but the base class still handles it and gives
  // the result.
  q3::followMainWindow(this, e);
  return LocksDlgBase::event(e);
}
