// A test's script and journal for the scripted ODBC library: a temporary
// folder, the two environment variables pointing into it, and the settings
// that make kind `kind` load the library (VELMORIX_ODBC_STANDIN, the built
// file, is given by the build).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "lib_velmorix/db/dbconnection.h"

class tStandinFiles {
 public:
  explicit tStandinFiles(const char* kind) {
    char tmpl[] = "/tmp/odbcstandinXXXXXX";
    dir = mkdtemp(tmpl);
    script = dir + "/script";
    journal = dir + "/journal";
    setenv("VELMORIX_ODBC_SCRIPT", script.c_str(), 1);
    setenv("VELMORIX_ODBC_JOURNAL", journal.c_str(), 1);
    setenv("VELMORIX_ODBC_KIND", kind, 1);
    SetDBIniValue("General", "ODBC30", "1");
    SetDBIniValue(kind, "ClientLibrary", VELMORIX_ODBC_STANDIN);
  }
  ~tStandinFiles() {
    unlink(script.c_str());
    unlink(journal.c_str());
    rmdir(dir.c_str());
  }
  void Script(const std::string& text) const { std::ofstream(script) << text; }
  std::string Journal() const {
    std::stringstream ss;
    ss << std::ifstream(journal).rdbuf();
    return ss.str();
  }
  void ClearJournal() const { std::ofstream(journal, std::ios::trunc); }
  // The journal's statement lines (EXEC, PREPARE, PARAM, PUTDATA), one a line.
  std::string Statements() const {
    std::stringstream in(Journal());
    std::string line, out;
    while (std::getline(in, line))
      if (line.rfind("EXEC ", 0) == 0 || line.rfind("PREPARE ", 0) == 0 ||
          line.rfind("PARAM ", 0) == 0 || line.rfind("PUTDATA ", 0) == 0)
        out += line + "\n";
    return out;
  }

  std::string dir, script, journal;
};
