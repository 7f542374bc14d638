// The one application of the unit test program, off screen: the unit files
// share a process, and Qt allows one application object in it.
#pragma once

#include <QApplication>

#include <cstdlib>

inline QApplication* UnitApp() {
  if (!qApp) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "monitor_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  return static_cast<QApplication*>(QCoreApplication::instance());
}
