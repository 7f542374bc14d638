// Ini files: sections ("[name]") holding entries ("name=value").
//
// An object reads the whole file when made and answers every read from that
// image; section and entry names compare without regard to case. Every
// change locks the file exclusively (without waiting), re-reads it, changes
// the image and writes the whole text to a temporary file in the same
// directory that is flushed and renamed over the old file, so a failed write
// leaves the old file whole. A change is tried 4 times, 100 ms apart, before
// it reports false. A re-read replaces the image. New files are created
// 0600; a rewrite keeps the file's mode.
//
// Writes refuse text that would not read back as written (false, nothing
// changed): CR, LF in any name or value, '=' or ';' in entry names, ']' in
// section names, an empty entry name, and a name or value that the reader
// would take for a section header.
//
// Lock order: a caller's lock (the configuration cache) before cs_inifile,
// before the file manager's registry lock. Reads take no lock: callers that
// share an object between threads hold their own lock around every call.
#pragma once

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"
#include "lib_base/zixmem.h"

enum TipoKey : msint { eKey = 0, eComment = 1 };

class tIniKey {
 public:
  tIniKey(const char* aKey, const char* aValue) : Key(aKey), Value(aValue), eTpKey(eKey) {}
  velmorix::tString Key;    // as first met (not trimmed) or as written
  velmorix::tString Value;  // trimmed and unquoted when read
  TipoKey eTpKey;
  ZIX_CLASS_ALLOC(ZIX_Mem_tIniKey)
};

class tIniSection {
 public:
  explicit tIniSection(const char* aSection) : Section(aSection) {}
  // Prints the section and its entries on standard output.
  void Dump();
  tIniKey* FindKey(const char* Ident);

  tAutoArray<tIniKey> keyArr;  // in the order first met or created
  velmorix::tString Section;   // spelled as first met or created
  ZIX_CLASS_ALLOC(ZIX_Mem_tIniSection)
};

class tIniFile {
 public:
  // Reads the file (a missing or unreadable file gives an empty image).
  tIniFile(const char* aFileName, const char* aSession = nullptr);
  virtual ~tIniFile();
  tIniFile(const tIniFile&) = delete;
  tIniFile& operator=(const tIniFile&) = delete;

  // A non-null name replaces the path (kept as given), a non-null session the
  // default section; then the file is read again into the image.
  void Init(const char* aFileName, const char* aSession);

  // Value of the entry, or Default when the section or entry is absent. A
  // null Ident gives the section's entry names joined by ",".
  void ReadString(const char* Section, const char* Ident, const char* Default, velmorix::tString& ret);
  // atoi of the value, or Default when absent.
  int ReadInteger(const char* Section, const char* Ident, int Default);
  bool ReadBool(const char* Section, const char* Ident, bool Default);

  bool WriteString(const char* Section, const char* Ident, const char* Value);
  bool WriteInteger(const char* Section, const char* Ident, int Value);
  bool WriteBool(const char* Section, const char* Ident, bool Value);
  bool EraseSection(const char* Section);
  bool DeleteKey(const char* Section, const char* Ident);

  // Re-reads the file, then appends a new copy of every section name
  // (out owns them; it is not emptied first).
  void ReadSections(tAutoArray<velmorix::tString>& out);

  const char* FileName() const { return fFileName.Str(); }
  const char* Session() const { return fSession.Str(); }
  const char* SName(const char* Section) const { return Section ? Section : fSession.Str(); }

  // Whether WriteString would accept these texts.
  static bool IsWritable(const char* Section, const char* Ident, const char* Value);

  tIniKey* GetSecKey(const char* Section, const char* Ident);
  bool DeleteSecKey(const char* Section, const char* Ident);
  bool DeleteSec(const char* Section);
  // Writes the image to the file; false when the file is left as it was.
  bool WriteIni();
  static void RemoveQuotationMarks(velmorix::tString& value);

 protected:
  tIniSection* FindSection(const char* Section);
  tIniSection* AddSection(const char* Section);
  // Replaces the image by the entries of text.
  void ParseText(const char* text, msuint len);
  void BuildText(velmorix::tString& out);
  // One locked re-read, change and rewrite; false when it could not be done.
  template <class Change>
  bool TryChange(Change change, bool reread);
  template <class Change>
  bool ChangeFile(Change change);

  tAutoArray<tIniSection> secArr;
  velmorix::tString fFileName;
  velmorix::tString fSession;
  tCriticalSection cs_inifile;

  ZIX_CLASS_ALLOC(ZIX_Mem_tIniFile)
};
