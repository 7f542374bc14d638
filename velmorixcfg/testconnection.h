// TestConnection: writes one database connection section into the server's
// ini file in the current directory ("quvarvelmorix.ini" when it exists,
// else "velmorix.ini"): [KIND/ALIAS] with user, stored password, TableSpace,
// IndexSpace and the -o pairs; the -g pairs into [GENERAL]; the alias in
// "environments" and the client library in [KIND]. Every key is its own
// complete rewrite of the file; errors go to standard error as error lines.
#pragma once

#include "lib_base/tstring.h"

class tStringList;
struct DatabaseSection;

class TestConnection {
 public:
  TestConnection();
  ~TestConnection();
  TestConnection(const TestConnection&) = delete;
  TestConnection& operator=(const TestConnection&) = delete;

  // Picks and opens the ini file, then returns test(section).
  bool init(DatabaseSection& section);
  // writeSection; on false reports "Error writing section!".
  bool test(DatabaseSection& section);
  bool writeSection(DatabaseSection& section);
  bool writeOptions(const char* sectionName, const char* optionText);
  bool writeEnvironment(const char* kind, const char* alias);
  bool removeSection(DatabaseSection& section);
  bool removeEnvironment(const char* kind, const char* alias);

  const char* fileName() const;

  static bool fileExists(const char* path);
  // Splits text in place at any of the delimiters; empty pieces never appear.
  static void tokenize(char* text, const char* delimiters, tStringList& list);
  static void throwException(bool flag, const char* message);
  // Keys whose values are written in the stored-password form (any letter case).
  static bool isPasswordKey(const char* key);
  // The longest password value among the "password"/"guestpassword" pairs of an option text.
  static int longestOptionPassword(const char* optionText);

 private:
  // "\\" followed by the stored-password record of clear; false when it cannot be made.
  static bool storedForm(const char* clear, velmorix::tString& out);

  struct IniHolder;  // the ini object, made by init
  IniHolder* iniFile;
  velmorix::tString currentDir;
};
