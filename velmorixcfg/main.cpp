#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "lib_base/console.h"
#include "lib_base/hostinfo.h"
#include "lib_base/tstring.h"
#include "lib_base/translate.h"
#include "lib_common/dbkinds.h"
#include "velmorixcfg/cfgmain.h"
#include "velmorixcfg/log.h"
#include "velmorixcfg/testconnection.h"

#ifndef VELMORIXCFG_REVISION
#define VELMORIXCFG_REVISION "unknown"
#endif

using velmorix::tString;

namespace {

constexpr const char* kSource = "velmorixcfg/main.cpp";

#define CFG_FAIL(text) throw Log::getInstance()->errorMsg(kSource, __LINE__, "%s", msTr(text))

// Foundation warnings stay off the tool's output.
void silentConsole(void*, const char*, size_t) {}

// One line from standard input, without its line end. On a terminal the
// typing is not echoed.
tString readPasswordLine() {
  bool tty = isatty(STDIN_FILENO);
  termios saved{};
  bool restore = false;
  if (tty && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    restore = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    fputs(msTr("Password: "), stderr);
    fflush(stderr);
  }
  std::string line;
  int c;
  while ((c = fgetc(stdin)) != EOF && c != '\n') {
    line.push_back(char(c));
    if (line.size() > size_t(kMaxCfgPassword) + 1) {
      // Long enough to be refused; the rest of the line is not kept.
      while ((c = fgetc(stdin)) != EOF && c != '\n') {
      }
      break;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (restore) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    fputc('\n', stderr);
  }
  tString out(line.c_str());
  std::fill(line.begin(), line.end(), '\0');
  return out;
}

}  // namespace

bool validateDatabase(tString name, tString& out) {
  name.Upper();
  // The kinds the tools offer, by their exact names.
  for (const tDbKind& kind : DbKinds()) {
    if (*kind.label && std::strcmp(name.Str(), kind.name) == 0) {
      out = name;
      return true;
    }
  }
  return false;
}

bool parseArgs(int argc, char** argv, DatabaseSection& section) {
  try {
    for (int i = 1; i < argc; i += 2) {
      const char* name = argv[i];
      const char* value = i + 1 < argc && argv[i + 1] ? argv[i + 1] : "";
      if (velmorix::_stricmp(name, "-u") == 0) {
        section.userName = value;
      } else if (velmorix::_stricmp(name, "-p") == 0) {
        section.userPassword = value;
      } else if (velmorix::_stricmp(name, "-d") == 0) {
        if (!validateDatabase(tString(value), section.databaseKind)) CFG_FAIL("Invalid database name!");
      } else if (velmorix::_stricmp(name, "-a") == 0) {
        section.aliasName = value;
      } else if (velmorix::_stricmp(name, "-o") == 0) {
        section.sectionOptions = value;
      } else if (velmorix::_stricmp(name, "-c") == 0) {
        section.clientLibrary = value;
      } else if (velmorix::_stricmp(name, "-g") == 0) {
        section.generalOptions = value;
      } else {
        CFG_FAIL("Mismatched option!");
      }
    }
    section.userName.Trim();
    section.databaseKind.Trim();
    section.aliasName.Trim();
    if (section.userName.Len() == 0) CFG_FAIL("Username is empty!");
    // "-p -": the password comes from standard input, out of the process list.
    if (section.userPassword == "-") section.userPassword = readPasswordLine();
    section.userPassword.Trim();
    if (section.userPassword.Len() == 0) CFG_FAIL("Password is empty!");
    if (section.databaseKind.Len() == 0) CFG_FAIL("Database is empty!");
    if (section.aliasName.Len() == 0) CFG_FAIL("Alias is empty!");
    if (section.userPassword.Len() > kMaxCfgPassword ||
        TestConnection::longestOptionPassword(section.sectionOptions.Str()) > kMaxCfgPassword ||
        TestConnection::longestOptionPassword(section.generalOptions.Str()) > kMaxCfgPassword)
      CFG_FAIL("Password is too long!");
    return true;
  } catch (const char* line) {
    fprintf(stderr, "%s\n", line);
    return false;
  }
}

void welcome() {
  printf(msTr("\n***  VELMORIX  ***\n* %s - Build %s - %s %s\n* %s\n* Build Version: %s\n\n"), "VELMORIXCFG",
         ZIX_BUILD_STAMP, __DATE__, __TIME__, "Revision: " VELMORIXCFG_REVISION, ZIX_VERSION);
}

void usage() {
  welcome();
  const char* frame = " ****************************************************************************";
  const char* empty = " *                                                                          *";
  puts(frame);
  puts(msTr(" * Mandatory parameters:                                                    *"));
  // "-u" "-p" "-d" "-a" are command line parameters
  puts(msTr(" * -u User -p Password -d Database -a Alias                                 *"));
  puts(empty);
  puts(msTr(" * Optional parameters:                                                     *"));
  // "-o" "-c" "-g" are command line parameters
  puts(msTr(" * -o Options -c ClientLibrary -g General Options                           *"));
  puts(empty);
  puts(msTr(" * Input options are separated with semicolon (;) and quoted (\")            *"));
  puts(empty);
  puts(msTr(" * Example: velmorixcfg -u user -p user -d MSSQL -a SQLCONN                  *"));
  puts(msTr(" *          -o \"TablesSpace=A;IndexSpace=B\"                                 *"));
  puts(frame);
  puts("");
}

int CfgMain(int argc, char** argv) {
  SetConsoleSink(silentConsole, nullptr);
  // Past a file-size limit the write fails and is reported like a full disk,
  // where the signal would end the tool with its temporary file left behind.
  signal(SIGXFSZ, SIG_IGN);
  DatabaseSection section;
  Log* log = Log::getInstance();
  int status = 0;
  try {
    // Four mandatory pairs and up to three optional ones: 9, 11, 13 or 15.
    if ((argc & ~6) != 9) {
      usage();
      fflush(stdout);
      CFG_FAIL("Invalid number of parameters!");
    }
    if (!parseArgs(argc, argv, section)) CFG_FAIL("Error parsing parameters!");
    welcome();
    auto writer = std::make_unique<TestConnection>();
    if (writer->init(section)) {
      printf("%s\n", msTr("Ini file successfully generated"));
    } else {
      status = -1;  // the writer has printed its errors
    }
  } catch (const char* line) {
    fflush(stdout);
    fprintf(stderr, "%s\n", line);
    status = -1;
  } catch (...) {
    fflush(stdout);
    log->log_error(kSource, __LINE__, "%s", msTr("Generic exception!"));
    status = -1;
  }
  fflush(stdout);
  section.userPassword.FillChar('\0');
  Log::release();
  return status & 0xff;
}
