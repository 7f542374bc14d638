/*
 * Stores a parsed command line in the ini file: one connection section plus its entries in the
 * sections it shares with others. init chooses the file and starts test, which runs writeSection;
 * that in turn calls the option and environment writers. The writing and removing methods work
 * through iniFile, so init has to come first. A failed write step throws a text line that the same
 * method catches, prints and turns into false, so one failure can print a line for each level.
 * Nothing is rolled back: keys written before the failure stay.
 */
#include "velmorixcfg/testconnection.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib_base/inifile.h"
#include "lib_base/stringlist.h"
#include "lib_base/translate.h"
#include "lib_common/storedpwd.h"
#include "velmorixcfg/cfgmain.h"
#include "velmorixcfg/log.h"

using velmorix::tString;

namespace {

constexpr const char* kSource = "velmorixcfg/testconnection.cpp";

const char* errorLine(int line, const char* text) {
  return Log::getInstance()->errorMsg(kSource, line, "%s", msTr(text));
}

// The step runs first: its own error line shares the buffer with this one.
#define CFG_CHECK(flag, text)                                                     \
  do {                                                                            \
    bool cfgOk = (flag);                                                          \
    TestConnection::throwException(cfgOk, cfgOk ? nullptr : errorLine(__LINE__, text)); \
  } while (0)

// A writable copy of a text for strtok.
std::string writableCopy(const char* text) { return std::string(text ? text : ""); }

// The current directory, whatever its length; empty when it cannot be read.
tString currentDirectory() {
  std::string buf(256, '\0');
  // getcwd sets ERANGE while the buffer is too small, so the size doubles from 256 up to 1 MiB.
  // Another error, such as a removed directory, gives an empty text.
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() >= (1u << 20)) return tString();
    buf.assign(buf.size() * 2, '\0');
  }
  return tString(buf.c_str());
}

// Splits one "key=value" piece: false when it holds no key.
bool splitPair(const char* piece, tString& key, tString& value, bool& hasValue) {
  std::string copy = writableCopy(piece);
  // Empty parts are dropped, so "b=2=3" gives key b with value 2, "=x" gives key x without a value
  // and "==" gives no key.
  tStringList parts;
  TestConnection::tokenize(copy.data(), "=", parts);
  if (parts.GetCount() == 0) return false;
  key = parts.GetString(0);
  hasValue = parts.GetCount() > 1;
  value = hasValue ? parts.GetString(1) : "";
  return true;
}

}  // namespace

// tIniFile is made only in place; the holder lets init() make it late.
struct TestConnection::IniHolder {
  explicit IniHolder(const char* path) : ini(path, nullptr) {}
  tIniFile ini;
  tIniFile* operator->() { return &ini; }
};

TestConnection::TestConnection() : iniFile(nullptr) {}

TestConnection::~TestConnection() { delete iniFile; }

const char* TestConnection::fileName() const { return iniFile ? iniFile->ini.FileName() : ""; }

bool TestConnection::fileExists(const char* path) {
  // Tests for readability: a file that exists but cannot be opened counts as absent.
  FILE* f = fopen(path, "r");
  if (!f) return false;
  fclose(f);
  return true;
}

void TestConnection::tokenize(char* text, const char* delimiters, tStringList& list) {
  // strtok_r writes zero bytes over the delimiters, which is why the callers pass a writable copy.
  // ";;a=1;;b" yields two pieces, a=1 and b.
  char* save = nullptr;
  for (char* piece = strtok_r(text, delimiters, &save); piece; piece = strtok_r(nullptr, delimiters, &save))
    list.AddString(piece);
}

void TestConnection::throwException(bool flag, const char* message) {
  // The pointer itself is thrown, so its text has to outlive the unwinding; Log's buffer does.
  if (!flag) throw message;
}

bool TestConnection::isPasswordKey(const char* key) {
  // Any letter case: the server deciphers these keys whatever their spelling.
  return velmorix::_stricmp(key, "password") == 0 || velmorix::_stricmp(key, "guestpassword") == 0;
}

int TestConnection::longestOptionPassword(const char* optionText) {
  // Splits as writeOptions does, so the length measured is that of the value written later:
  // "x=1;password=abc" gives 3, and a text without a password key gives 0.
  std::string copy = writableCopy(optionText);
  tStringList pieces;
  tokenize(copy.data(), ";", pieces);
  int longest = 0;
  for (int i = 0; i < pieces.GetCount(); ++i) {
    tString key, value;
    bool hasValue = false;
    if (splitPair(pieces.GetString(i), key, value, hasValue) && isPasswordKey(key.Str()) &&
        value.Len() > longest)
      longest = value.Len();
  }
  return longest;
}

bool TestConnection::storedForm(const char* clear, tString& out) {
  tString record;
  if (!WriteEncryptedPassword(tString(clear), record)) return false;
  // The literal is two backslashes, as they stand in the ini file.
  out = "\\\\";
  out << record;
  record.FillChar('\0');
  return true;
}

bool TestConnection::init(DatabaseSection& section) {
  currentDir = currentDirectory();
  // An unreadable directory leaves the names relative: still the current directory.
  tString prefix = currentDir.Len() > 0 ? currentDir + "/" : tString();
  tString path = prefix + "quvarvelmorix.ini";
  // With neither file present the path stays on velmorix.ini, which the first write creates.
  if (!fileExists(path.Str())) path = prefix + "velmorix.ini";
  // A repeated init drops the earlier ini object; on the first call the pointer is null and delete
  // does nothing.
  delete iniFile;
  iniFile = new IniHolder(path.Str());
  return test(section);
}

bool TestConnection::test(DatabaseSection& section) {
  if (writeSection(section)) return true;
  Log::getInstance()->log_error(kSource, __LINE__, "%s", msTr("Error writing section!"));
  return false;
}

bool TestConnection::writeSection(DatabaseSection& section) {
  try {
    tString name = section.databaseKind + "/";
    name << section.aliasName;
    // Both password steps come before the first write, so a password that is too long or cannot be
    // enciphered leaves the file untouched.
    CFG_CHECK(section.userPassword.Len() <= kMaxCfgPassword, "Error writing password!");
    tString password;
    CFG_CHECK(storedForm(section.userPassword.Str(), password), "Error writing password!");

    // An empty option text writes nothing and still succeeds, so no [GENERAL] section appears
    // without -g.
    CFG_CHECK(writeOptions("GENERAL", section.generalOptions.Str()), "Error writing environment!");
    CFG_CHECK((*iniFile)->WriteString(name.Str(), "user", section.userName.Str()), "Error writing username!");
    // The result is held so that the password text can be wiped before CFG_CHECK may throw.
    bool written = (*iniFile)->WriteString(name.Str(), "password", password.Str());
    password.FillChar('\0');
    CFG_CHECK(written, "Error writing password!");
    // Both keys are set empty ahead of the -o pairs, so a TableSpace=T given there replaces the
    // value in place.
    CFG_CHECK((*iniFile)->WriteString(name.Str(), "TableSpace", ""), "Error writing table_space!");
    CFG_CHECK((*iniFile)->WriteString(name.Str(), "IndexSpace", ""), "Error writing index_space!");
    CFG_CHECK(writeOptions(name.Str(), section.sectionOptions.Str()), "Error writing environment!");
    CFG_CHECK(writeEnvironment(section.databaseKind.Str(), section.aliasName.Str()),
              "Error writing environment!");
    // Without -c the key is left as the file has it.
    if (section.clientLibrary.Len() > 0)
      CFG_CHECK((*iniFile)->WriteString(section.databaseKind.Str(), "ClientLibrary", section.clientLibrary.Str()),
                "Error writing environment!");
    return true;
  } catch (const char* line) {
    fprintf(stderr, "%s\n", line);
    return false;
  }
}

bool TestConnection::writeOptions(const char* sectionName, const char* optionText) {
  try {
    std::string copy = writableCopy(optionText);
    tStringList pieces;
    tokenize(copy.data(), ";", pieces);
    for (int i = 0; i < pieces.GetCount(); ++i) {
      tString key, value;
      bool hasValue = false;
      // A piece such as "==" is skipped and is no error.
      if (!splitPair(pieces.GetString(i), key, value, hasValue)) continue;
      bool ok;
      if (!hasValue) {
        // Both "key" and "k2=" land here and get one blank as their value.
        ok = (*iniFile)->WriteString(sectionName, key.Str(), " ");
      } else if (isPasswordKey(key.Str())) {
        tString stored;
        // The chain stops at its first false, so a password past the limit is neither enciphered
        // nor written.
        ok = value.Len() <= kMaxCfgPassword && storedForm(value.Str(), stored) &&
             (*iniFile)->WriteString(sectionName, key.Str(), stored.Str());
        stored.FillChar('\0');
      } else {
        ok = (*iniFile)->WriteString(sectionName, key.Str(), value.Str());
      }
      // Wiped ahead of the check, which may leave the loop by throwing.
      value.FillChar('\0');
      CFG_CHECK(ok, "Error writing options!");
    }
    return true;
  } catch (const char* line) {
    fprintf(stderr, "%s\n", line);
    return false;
  }
}

bool TestConnection::writeEnvironment(const char* kind, const char* alias) {
  try {
    tString list;
    (*iniFile)->ReadString(kind, "environments", "", list);
    bool found = false;
    if (list.Len() > 0) {
      std::string copy = writableCopy(list.Str());
      tStringList items;
      tokenize(copy.data(), ",", items);
      // The comparison is exact, so sqlconn counts as new beside SQLCONN.
      for (int i = items.GetCount() - 1; i >= 0 && !found; --i) found = std::strcmp(items.GetString(i), alias) == 0;
      if (!found) list << ",";
    }
    // "SQLCONN,OTHER" with NEW becomes "SQLCONN,OTHER,NEW"; an empty list gets the alias without a
    // comma.
    if (!found) list << alias;
    CFG_CHECK((*iniFile)->WriteString(kind, "environments", list.Str()), "Error writing environment");
    return true;
  } catch (const char* line) {
    fprintf(stderr, "%s\n", line);
    return false;
  }
}

bool TestConnection::removeSection(DatabaseSection& section) {
  tString name = section.databaseKind + "/";
  name << section.aliasName;
  // The section goes first: when the erase fails, the alias stays in the list.
  if (!(*iniFile)->EraseSection(name.Str())) {
    Log::getInstance()->log_error(kSource, __LINE__, "%s", msTr("Error erasing section!"));
    return false;
  }
  removeEnvironment(section.databaseKind.Str(), section.aliasName.Str());
  return true;
}

bool TestConnection::removeEnvironment(const char* kind, const char* alias) {
  tString list;
  (*iniFile)->ReadString(kind, "environments", "", list);
  std::string copy = writableCopy(list.Str());
  tStringList items;
  tokenize(copy.data(), ",", items);
  tString kept;
  // Walking from the last item reverses the rest: "A,SQLCONN,B,C" without SQLCONN becomes "C,B,A".
  for (int i = items.GetCount() - 1; i >= 0; --i) {
    const char* item = items.GetString(i);
    if (std::strcmp(item, alias) == 0) continue;
    if (kept.Len() > 0) kept << ",";
    kept << item;
  }
  // When no alias is left the key is deleted, not written blank.
  bool ok = kept.Len() > 0 ? (*iniFile)->WriteString(kind, "environments", kept.Str())
                           : (*iniFile)->DeleteKey(kind, "environments");
  if (!ok) {
    Log::getInstance()->log_error(kSource, __LINE__, "%s", msTr("Error writing environment"));
    return false;
  }
  return true;
}
