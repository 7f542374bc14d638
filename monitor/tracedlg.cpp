/*
 * Shows the running trace of one server session as rows of sequence, time, routine and query,
 * which the user can pause, copy, clear and save. TraceDlgBase builds the widgets and routes the
 * buttons to slots that TraceDlg implements. The constructor starts the trace; each timer tick
 * then asks how many entries wait, fetches them one by one into a shared buffer, splits them and
 * adds rows. fActive says that a trace has to be stopped on the server, fPaused that polling is
 * off; the two change separately, so a paused trace is still active. Server codes pass through
 * Ensure, which ends everything when communication is lost.
 */
#include "monitor/tracedlg.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <cstdio>
#include <cstring>

#include "monitor/connection.h"
#include "monitor/logic.h"
#include "monitor/pictures.h"

using monitor::tPrompter;

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
constexpr int kEntryBuffer = 786432;
// The size offered to the server for one entry, well below the buffer's own, which leaves room for
// the terminating zero that fetch clears behind it.
constexpr int kEntryOffer = 8192;
constexpr int kPoll = 500;
}  // namespace

TraceDlgBase::TraceDlgBase(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl) : QDialog(parent, fl) {
  setObjectName(QString::fromLatin1(name ? name : "TraceDlgBase"));
  setModal(modal);
  setWindowIcon(QIcon(monitor::picture("icon")));
  auto* grid = new QGridLayout(this);
  grid->setObjectName(QStringLiteral("TraceDlgBaseLayout"));
  grid->setContentsMargins(11, 11, 11, 11);
  grid->setSpacing(6);
  trelmIcon = new QLabel(this);
  trelmIcon->setObjectName(QStringLiteral("trelmIcon"));
  trelmIcon->setPixmap(monitor::picture("trelmSmall"));
  TraceList = new q3::ListView(this, "TraceList");
  TraceList->setAllColumnsShowFocus(true);
  TraceList->addColumn(tr("Column 1"));
  // A placeholder row, like the column above; TraceDlg removes both before it adds its own.
  new q3::ListViewItem(TraceList);
  TraceList->firstChild()->setText(0, tr("New Item"));
  grid->addWidget(trelmIcon, 0, 0);
  grid->addWidget(TraceList, 0, 1);
  auto* row = new QHBoxLayout;
  row->setObjectName(QStringLiteral("layout1"));
  row->setSpacing(6);
  row->addSpacerItem(new QSpacerItem(271, 21, QSizePolicy::Expanding, QSizePolicy::Minimum));
  // Addresses of the members, so that one loop can create and place them. The names below must
  // keep the same order.
  QPushButton** btns[] = {&CopyBtn, &PauseBtn, &CleanBtn, &SaveBtn, &CloseBtn};
  const char* names[] = {"CopyBtn", "PauseBtn", "CleanBtn", "SaveBtn", "CloseBtn"};
  for (int i = 0; i < 5; ++i) {
    *btns[i] = new QPushButton(this);
    (*btns[i])->setObjectName(QString::fromLatin1(names[i]));
    (*btns[i])->setMinimumHeight(30);
    (*btns[i])->setAutoDefault(false);
    row->addWidget(*btns[i]);
  }
  grid->addLayout(row, 1, 0, 1, 2);
  // Only after the loop, as it uses all five buttons; and before the resize, so that the minimum
  // size takes the texts into account.
  languageChange();
  resize(QSize(955, 594).expandedTo(minimumSizeHint()));
  connect(CloseBtn, &QPushButton::clicked, this, [this] { CloseBtn_clicked(); });
  connect(SaveBtn, &QPushButton::clicked, this, [this] { SaveBtn_clicked(); });
  connect(PauseBtn, &QPushButton::clicked, this, [this] { PauseBtn_clicked(); });
  connect(CopyBtn, &QPushButton::clicked, this, [this] { CopyBtn_clicked(); });
  connect(TraceList, &q3::ListView::currentChanged, this, [this] { TraceList_changed(); });
  connect(CleanBtn, &QPushButton::clicked, this, [this] { CleanBtn_clicked(); });
}

void TraceDlgBase::languageChange() {
  setWindowTitle(tr("Rastreando..."));
  CopyBtn->setText(tr("&Copiar"));
  // Set after the text: setText() replaces a button's shortcut with the one its ampersand gives.
  // The same holds for the buttons below.
  CopyBtn->setShortcut(QKeySequence(tr("Alt+C")));
  PauseBtn->setText(tr("&Pausa"));
  PauseBtn->setShortcut(QKeySequence(tr("Alt+P")));
  CleanBtn->setText(tr("&Limpar"));
  CleanBtn->setShortcut(QKeySequence(tr("Alt+L")));
  SaveBtn->setText(tr("&Salvar"));
  SaveBtn->setShortcut(QKeySequence(tr("Alt+S")));
  CloseBtn->setText(tr("&Fechar"));
  CloseBtn->setShortcut(QKeySequence(tr("Alt+F")));
}

// These base slots are reached only where a subclass does not override them.
void TraceDlgBase::CloseBtn_clicked() { MONITOR_STUB("TraceDlgBase", "CloseBtn_clicked()"); }
void TraceDlgBase::SaveBtn_clicked() { MONITOR_STUB("TraceDlgBase", "SaveBtn_clicked()"); }
void TraceDlgBase::PauseBtn_clicked() { MONITOR_STUB("TraceDlgBase", "PauseBtn_clicked()"); }
void TraceDlgBase::CopyBtn_clicked() { MONITOR_STUB("TraceDlgBase", "CopyBtn_clicked()"); }
void TraceDlgBase::TraceList_changed() { MONITOR_STUB("TraceDlgBase", "TraceList_changed()"); }
void TraceDlgBase::CleanBtn_clicked() { MONITOR_STUB("TraceDlgBase", "CleanBtn_clicked()"); }

TraceDlg::TraceDlg(void* handle, const char* id, const char* slave, const char* user, QWidget* parent,
                   const char* name, bool modal, Qt::WindowFlags flags)
    : TraceDlgBase(parent, name, modal, flags),
      fHandle(handle),
      fId(id),
      fUser(user),
      fSlave(slave ? slave : ""),
      fBuffer(size_t(kEntryBuffer), 0) {
  trelmIcon->hide();
  q3::makeIndependent(this, parent);
  setWindowFlag(Qt::Tool, true);
  loadIcon();
  // Created before the trace is started, because Ensure stops the timer if that first call already
  // fails with -88.
  fTimer = new QTimer(this);
  connect(fTimer, &QTimer::timeout, this, &TraceDlg::tick);
  const short rc = Ensure(monitor::tAdmin(fHandle).startTrace(fId, fSlave));
  if (rc == 0) fActive = true;
  TraceList->setShowSortIndicator(true);
  TraceList->clear();
  TraceList->setColumnCount(0);
  TraceList->addColumn(tr("Seq."));
  TraceList->addColumn(tr("Tempo"));
  TraceList->addColumn(tr("Rotina"));
  TraceList->addColumn(tr("Query"), 800);
  TraceList->setColumnAlignment(0, Qt::AlignRight);
  TraceList->setColumnAlignment(1, Qt::AlignRight);
  TraceList->setSorting(0, true);
  if (fActive) {
    CopyBtn->setEnabled(false);
    SaveBtn->setEnabled(false);
    fTimer->start(kPoll);
  } else {
    // No trace was started: the window stays open with a single row giving the code and the
    // thread, and the timer is never started.
    fPaused = true;
    PauseBtn->hide();
    SaveBtn->hide();
    auto* item = new q3::ListViewItem(TraceList);
    item->setText(0, QStringLiteral("1"));
    item->setText(1, QStringLiteral("0"));
    item->setText(2, QStringLiteral(" "));
    item->setText(3, QString::asprintf("*** TRACE INIT FAILED (%d): THREAD [%s] NOT FOUND OR ALREADY IN TRACE ***",
                                       int(rc), fId));
  }
}

// Covers the ways out that do not stop the trace themselves, such as saving, which closes the
// window with fActive still set.
TraceDlg::~TraceDlg() {
  if (fActive) stopTrace(nullptr);
}

void TraceDlg::loadIcon() { q3::childIcon(this, trelmIcon); }

// Hands the code back unchanged, so callers still handle their own errors. On -88 it also clears
// fActive, which keeps the close button and the destructor from sending a stop over the lost
// connection.
short TraceDlg::Ensure(short code) {
  if (code == -88) {
    fTimer->stop();
    fPaused = true;
    PauseBtn->hide();
    tPrompter::message(tPrompter::eCritical, this, U("Erro fatal"), U("Falha de comunicação. Trace Finalizado."));
    fActive = false;
  }
  return code;
}

// `info` receives the server's closing text, or is null when nobody will read it. fActive is
// cleared whatever the call returns, so the stop is not sent twice.
void TraceDlg::stopTrace(char* info) {
  monitor::tAdmin(fHandle).stopTrace(fId, fSlave, info);
  fActive = false;
}

short TraceDlg::count() {
  return Ensure(monitor::tAdmin(fHandle).traceCount(fId, fSlave));
}

short TraceDlg::fetch(double* time) {
  // Wipes the previous entry, so that a shorter one does not keep its tail, plus one byte more, so
  // that an entry filling all 8192 still ends in a zero.
  std::memset(fBuffer.data(), 0, size_t(kEntryOffer) + 1);
  return Ensure(monitor::tAdmin(fHandle).trace(fId, fSlave, fBuffer.data(), kEntryOffer, time));
}

void TraceDlg::addRow(const QString& time, const QString& routine, const QString& query) {
  const bool sorting = TraceList->isSortingEnabled();
  // Sorting is off while the texts go in, so that the row is not moved half filled; the earlier
  // setting is put back at the end.
  TraceList->setSortingEnabled(false);
  auto* item = new q3::ListViewItem(TraceList);
  // The new item is already counted: after three rows the next is number 4, and after clearing the
  // list numbering starts at 1 again.
  item->setText(0, monitor::traceSeq(TraceList->childCount()));
  item->setText(1, time);
  item->setText(2, routine);
  item->setText(3, query);
  TraceList->setSortingEnabled(sorting);
}

void TraceDlg::pauseForGood() {
  // Goes through the button's handler to keep text, timer and flag together. That handler toggles,
  // so calling it when already paused would resume polling.
  if (!fPaused) PauseBtn_clicked();
  PauseBtn->setEnabled(false);
}

void TraceDlg::tick() {
  // Polling is rearmed only at the end. The message boxes below run an event loop of their own, in
  // which a running timer would enter tick again.
  fTimer->stop();
  if (!fActive) return;
  const short n = count();
  if (n < 0) {
    addRow(QString(), QString(), QString::asprintf("*** TRACE COUNT ERROR [%i] ***", int(n)));
    pauseForGood();
    // After -88 Ensure has already cleared fActive, and no stop is sent; other count errors still
    // need one.
    if (fActive) {
      char info[4096] = {};
      stopTrace(info);
    }
    tPrompter::message(tPrompter::eCritical, this, U("Trace Error"), U("Processo inválido ou terminado."));
    return;
  }
  // Takes just the entries counted above; later ones wait for the next tick.
  for (int i = 0; i < n; ++i) {
    double t = 0;
    const short rc = fetch(&t);
    if (rc != 0) {
      addRow(QString(), QString(), QString::asprintf("*** TRACE ROW ERROR [%i] ***", int(rc)));
      pauseForGood();
      tPrompter::message(tPrompter::eCritical, this, U("Trace Error"), U("Processo inválido ou terminado."));
      return;
    }
    // A time of -1 marks the end of the traced process. Its entry is still shown, with time 0, and
    // the rest of the `n` entries are read, but pauseForGood keeps the timer from starting again.
    if (t == -1.0) {
      t = 0;
      pauseForGood();
      tPrompter::message(tPrompter::eInformation, this, U("Trace Info"), U("Processo terminado."));
    }
    std::string routine, query;
    monitor::splitTrace(std::string(fBuffer.data(), strnlen(fBuffer.data(), size_t(kEntryOffer))), routine, query);
    addRow(monitor::traceTime(t), monitor::fromC(routine), monitor::fromC(query));
  }
  if (TraceList->childCount()) {
    CopyBtn->setEnabled(true);
    SaveBtn->setEnabled(true);
  }
  if (!fPaused) fTimer->start(kPoll);
}

void TraceDlg::PauseBtn_clicked() {
  if (fPaused) {
    PauseBtn->setText(tr("&Pausa"));
    fTimer->start(kPoll);
  } else {
    // The new text also changes the shortcut: Alt+R while paused, Alt+P again after resuming.
    PauseBtn->setText(tr("&Retomar"));
    fTimer->stop();
  }
  fPaused = !fPaused;
}

void TraceDlg::CopyBtn_clicked() {
  // Copies the query alone, not the whole row, and leaves the clipboard as it was when no row is
  // current.
  if (q3::ListViewItem* i = TraceList->currentItem()) QApplication::clipboard()->setText(i->text(3), QClipboard::Clipboard);
}

void TraceDlg::TraceList_changed() {
  CopyBtn->setEnabled(true);
  SaveBtn->setEnabled(true);
}

void TraceDlg::CleanBtn_clicked() {
  TraceList->clear();
  // After clear(), since a change of the current row leads to TraceList_changed, which enables
  // both buttons.
  CopyBtn->setEnabled(false);
  SaveBtn->setEnabled(false);
}

void TraceDlg::SaveBtn_clicked() {
  // Keeps the list still while the file is chosen. Cancelling resumes polling only if the user had
  // not paused it.
  fTimer->stop();
  // An id of "  42  " and user "maria" propose DBTrace_42_maria.trc. Both go in through one arg()
  // call, so a "%2" inside the id is not taken for the user's place.
  const QString proposed = monitor::safeFileName(QStringLiteral("DBTrace_%1_%2.trc")
                                                     .arg(monitor::fromC(fId).trimmed(), monitor::fromC(fUser).trimmed()));
  const QString path = tPrompter::saveFile(proposed, tr("Arquivos de trace (*.trc)"), this);
  if (path.isEmpty()) {
    if (!fPaused) fTimer->start(kPoll);
    return;
  }
  if (monitor::confirmOverwrite(this, path)) {
    if (FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb")) {
      for (q3::ListViewItem* i : TraceList->items())
        std::fprintf(f, "%s\t%s\t%s\t%s\n", monitor::toC(i->text(0)).c_str(), monitor::toC(i->text(1)).c_str(),
                     monitor::toC(i->text(2)).c_str(), monitor::toC(i->text(3)).c_str());
      monitor::closeSaved(this, f, path);
    }
  }
  close();
}

void TraceDlg::CloseBtn_clicked() {
  if (fActive) {
    // Zeroed first, so an empty text after the stop means that the server had nothing to report
    // and no message is shown.
    char info[4096] = {};
    stopTrace(info);
    if (info[0]) tPrompter::message(tPrompter::eInformation, this, U("Trace Info"), monitor::fromC(info));
  }
  fActive = false;
  close();
}

bool TraceDlg::event(QEvent* e) {
  // Sees each event before the dialog handles it; the result returned is the base class's.
  q3::followMainWindow(this, e);
  return TraceDlgBase::event(e);
}
