// tarnwicke: the graphical monitor of one velmorix server.
#include <QApplication>
#include <QLocale>
#include <QStyleFactory>
#include <QTextCodec>
#include <QTranslator>

#include <csignal>

#include "monitor/compat.h"
#include "monitor/logic.h"
#include "monitor/mainwindow.h"

int main(int argc, char** argv) {
  // A file at its size limit fails the write (an export says so) instead of
  // ending the monitor.
  signal(SIGXFSZ, SIG_IGN);
  QApplication app(argc, argv);
  auto* translator = new QTranslator(&app);
  const std::string locale = QLocale().name().toLower().toStdString();
  if (locale == "ru_ru") {
    QTextCodec* cp1251 = QTextCodec::codecForName("windows-1251");
    monitor::setCodec(cp1251);
    QTextCodec::setCodecForLocale(cp1251);
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const monitor::tStartArgs start = monitor::parseArgs(args);
  translator->load(QString::fromStdString(monitor::translationName(locale, start.language)), QStringLiteral("."));
  app.installTranslator(translator);
  QApplication::setFont(QFont(QStringLiteral("Helvetica"), 9, QFont::Normal, false));
  if (QStyle* s = QStyleFactory::create(QStringLiteral("windowsxp"))) QApplication::setStyle(s);
  tCompany::instance()->setCompany(getCompany(QString::fromLocal8Bit(argv[0])));
  auto* w = new monitorDialog(nullptr, nullptr, true, {}, start.server.c_str(), start.port);
  w->exec();
  delete w;
  return 0;
}
