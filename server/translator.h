// The Qt translator behind the message hook of lib_base (msTr): built-in
// resources ":/velmorix_<language>.qm", chosen by [GENERAL] LANG or the
// system locale.
#pragma once

class QCoreApplication;

// Loads and installs the translator for `language` (empty: the system
// locale's name) and plugs it into msTr. Returns whether a resource was found.
bool InstallTranslator(QCoreApplication& app, const char* language);
// Unplugs msTr from the translator (before the application object goes).
void RemoveTranslator();
