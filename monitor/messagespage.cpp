// The Messages page (the server's log shown, cleared and saved) and the
// window's diagnosis file: the report with the server's files, written
// owner-only.
#include "monitor/messagespage.h"

#include <QCoreApplication>

#include <QFile>
#include <QFont>
#include <QLabel>
#include <QPalette>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "client/skorv.h"  // buffer sizes
#include "monitor/compat.h"
#include "monitor/mainwindow.h"

using monitor::tPrompter;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The texts keep the window's translation context.
QString tr(const char* text) { return QCoreApplication::translate("monitorDialog", text); }

}  // namespace

namespace monitor {

// The form comes with one placeholder column, so the columns are dropped along with the rows
// before the real three go in, and a second call does not double them. Their order is the one load
// fills by index: 0 date, 1 time, 2 message.
void tMessagesPage::prepare() {
  f.ErrorLog->clear();
  f.ErrorLog->setColumnCount(0);
  f.ErrorLog->addColumn(tr("Data"), 65);
  f.ErrorLog->addColumn(tr("Hora"), 65);
  f.ErrorLog->addColumn(tr("Mensagem"), 424);
  f.ErrorLog->setSorting(-1);
}

// The text is fetched before the list is emptied, so on a refused request the rows shown stay as
// they were. A communication failure (-88) does not come back from EnsureCode: it ends the
// program.
void tMessagesPage::load() {
  std::vector<char> buffer(size_t(SKORV_LOG_TEXT) + 1, 0);
  if (monitorDialog::EnsureCode(fServer.admin().errorLog(buffer.data())) != 0) return;
  f.ErrorLog->clear();
  for (const tLogLine& l : splitLog(buffer.data())) {
    auto* item = new q3::ListViewItem(f.ErrorLog);
    item->setText(0, fromC(l.date));
    item->setText(1, fromC(l.time));
    item->setText(2, fromC(l.message));
  }
}

void tMessagesPage::clear() {
  if (!tPrompter::ask(fWindow, U("Atenção"), U("Deseja limpar mensagens?"))) return;
  // The returned code is not looked at: after any refusal but -88 the reload still runs and shows
  // what the server's log holds by then.
  monitorDialog::EnsureCode(fServer.admin().clearLog());
  load();
}

void tMessagesPage::save() {
  const QString path = tPrompter::saveFile(QStringLiteral("Velmorix_%1.log").arg(todayStamp()),
                                           tr("Arquivos de log (*.log)"), fWindow);
  // No path or a refused overwrite must return before fopen, because mode wb empties an existing
  // file at once.
  if (path.isEmpty() || !confirmOverwrite(fWindow, path)) return;
  FILE* out = std::fopen(QFile::encodeName(path).constData(), "wb");
  if (!out) return;
  std::vector<char> buffer(size_t(SKORV_LOG_TEXT) + 1, 0);
  // The file is already open here, so a refused request leaves it empty, and closeSaved still gets
  // the stream.
  if (monitorDialog::EnsureCode(fServer.admin().errorLog(buffer.data())) == 0) std::fputs(buffer.data(), out);
  closeSaved(fWindow, out, path);
}

}  // namespace monitor

void monitorDialog::SaveDiag_clicked() {
  const QString path = tPrompter::saveFile(QStringLiteral("DBDiag_%1.log").arg(monitor::todayStamp()),
                                           U("Diagnóstico (*.log)"), this);
  if (path.isEmpty() || !monitor::confirmOverwrite(this, path)) return;
  auto* label = new QLabel(this);
  label->setObjectName(QStringLiteral("MsgLabel"));
  label->setGeometry(208, 127, 340, 62);
  label->setFont(QFont(QStringLiteral("Courier New"), 10));
  label->setFrameShape(QFrame::Panel);
  label->setAutoFillBackground(true);
  QPalette p = label->palette();
  p.setColor(QPalette::Window, Qt::yellow);
  p.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(p);
  // The requests below hold up the event loop, so a changed text alone would not be painted in
  // time; repaint draws the notice at once.
  auto show = [&](const char* utf8) {
    label->setText(U(utf8));
    label->show();
    label->repaint();
  };
  show("[AGUARDE]\nIniciando Diagnóstico de Ambiente...\n");
  // Owner-only: the file carries the server's configuration.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Once fdopen succeeds the stream owns the descriptor, so the plain close below is only for one
  // that fdopen refused.
  FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!f) {
    if (fd >= 0) ::close(fd);
    tPrompter::message(tPrompter::eCritical, this, U("Falha ao criar arquivo."), path);
  } else {
    ::fchmod(fd, 0600);
    std::vector<char> buffer(size_t(SKORV_LOG_TEXT) + 1024, 0);
    // A no skips only the detailed report; the three server files are fetched either way.
    if (tPrompter::ask(this, U("Atenção"),
                       U("Deseja obter detalhamento completo ? \n\n*** ATENÇÃO: Esta operação pode demorar alguns "
                         "minutos. ***\n"))) {
      show("[AGUARDE]\nExecutando Diagnóstico de Ambiente...\n");
      std::fputs("[=== Server Diagnostic Information ===]\n\n", f);
      std::memset(buffer.data(), 0, buffer.size());
      if (Ensure(fLink->admin().diagLog(buffer.data())) == 0) std::fputs(buffer.data(), f);
    }
    const struct {
      const char* file;
      const char* label;
    } files[] = {{"velmorix.ini", "[AGUARDE]\nBuscando arquivo de configuração...\n"},
                 {"velmorix.log", "[AGUARDE]\nBuscando registro de erros...\n"},
                 {"dbconsole.log", "[AGUARDE]\nBuscando registro de console...\n"}};
    for (const auto& fl : files) {
      // Pieces follow while the server answers 0; a text that happens to
      // hold "NOT FOUND" is file content, not the end.
      for (;;) {
        show(fl.label);
        // One buffer serves every piece, so it is wiped first: after a piece of 900 bytes, one of
        // 200 could otherwise be followed by 700 old ones.
        std::memset(buffer.data(), 0, buffer.size());
        const short rc = Ensure(fLink->admin().diagFile(fl.file, buffer.data()));
        if (rc != 0) break;
        // The length is capped at the buffer's size. An empty piece ends the file as a refusal
        // does, so answers of 0 without text cannot keep the loop going.
        const size_t n = strnlen(buffer.data(), buffer.size());
        if (n == 0) break;
        std::fwrite(buffer.data(), 1, n, f);
      }
    }
    monitor::closeSaved(this, f, path);
  }
  label->hide();
  label->close();
  delete label;
}
