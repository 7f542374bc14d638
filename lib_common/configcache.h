// tConfigCache: remembered answers in front of one ini file.
//
// Reads are answered from a sorted array of entries keyed by kind letter
// ("I", "B", "S"), section, "/" and key, upper-cased, so names compare
// without regard to case. An entry remembers what the file said, including
// that a key is absent; the caller's default is applied on every call and is
// never cached, so one caller's default never becomes another caller's answer
// and a default is never reported as found. Writes through the cache empty it
// before they reach the ini file; Release() empties it too. Neither re-reads
// the file: later reads follow the ini object's image.
//
// ReadDBIni(db, env, key) looks in "db/env", then "db", then "General", then
// takes the default; a "password" value comes back deciphered (the cache keeps
// the stored form only).
//
// Safe across threads: every operation holds the cache's lock, and calls into
// the ini object inside it (lock order: cache, then ini file, then files).
#pragma once

#include "lib_base/charbuf.h"
#include "lib_base/critsec.h"
#include "lib_base/inifile.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"

enum ConfigType { eInt = 0, eBool = 1, eString = 2 };

class tConfigEntry {
 public:
  tConfigEntry(ConfigType type, const char* key, bool present);
  virtual ~tConfigEntry();
  tConfigEntry(const tConfigEntry&) = delete;
  tConfigEntry& operator=(const tConfigEntry&) = delete;

  ConfigType Type() const { return tp; }
  // Whether the ini file held the key when the entry was made.
  bool Present() const { return present; }
  int AsInt() const { return data.mint; }
  bool AsBool() const { return data.mbool; }
  const char* AsString() const { return data.mstring ? data.mstring : ""; }
  const char* Ident() const { return ident; }

  void SetInt(int v) { data.mint = v; }
  void SetBool(bool v) { data.mbool = v; }
  void SetString(const char* v, int len);

  ZIX_CLASS_ALLOC(ZIX_Mem_tConfigEntry)

 private:
  union ConfigData {
    int mint;
    bool mbool;
    char* mstring;
  };
  ConfigType tp;
  ConfigData data;
  bool present;
  char ident[255];
};

class tConfigCache : public tCriticalSection, public tAutoArray<tConfigEntry> {
 public:
  // Reads inifile at once; a missing file reads as empty.
  explicit tConfigCache(const char* inifile);
  ~tConfigCache() override;

  int ReadInteger(const char* Section, const char* Ident, int Default);
  bool ReadBool(const char* Section, const char* Ident, bool Default);
  void ReadString(const char* Section, const char* Ident, const char* Default,
                  velmorix::tString& ret);

  // Each empties the cache, then returns the ini file's result.
  bool WriteString(const char* Section, const char* Ident, const char* Value);
  bool WriteInteger(const char* Section, const char* Ident, int Value);
  bool EraseSection(const char* Section);
  bool DeleteKey(const char* Section, const char* Ident);

  void Release();
  const char* FileName();

  // Text cascade; returns whether any of the three sections held a value.
  bool ReadDBIni(const char* db, const char* env, const char* Ident, const char* Default,
                 velmorix::tString& ret);
  int ReadDBIni(const char* db, const char* env, const char* Ident, int Default);
  double ReadDBIni(const char* db, const char* env, const char* Ident, double Default);
  // Integer probe per level: 99 or more is absent, 1 is true, else false.
  bool ReadDBIni(const char* db, const char* env, const char* Ident, bool Default);

 private:
  bool Find(ConfigType type, const char* Section, const char* Ident, int& Index);
  // The entry of that kind, read from the ini file on a miss.
  tConfigEntry* Lookup(ConfigType type, const char* Section, const char* Ident);
  void Empty();
  // The three sections of the cascade: "db/env", "db", "General".
  static void dbLevels(const char* db, const char* env, velmorix::tString& dbEnv,
                       const char* levels[3]);
  velmorix::tString ReadDBIniText(const char* db, const char* env, const char* Ident,
                                  const char* Default);

  tIniFile ini;  // owned for the cache's whole life
  tAutoChar identifier;
};

// A setting of the file outside the per-database cascade, declared once with
// its section, key and default and read only through Read.
template <class T>
struct tSetting {
  const char* section;
  const char* key;
  T def;
};

int Read(const tSetting<int>& s, tConfigCache& from);
bool Read(const tSetting<bool>& s, tConfigCache& from);
velmorix::tString Read(const tSetting<const char*>& s, tConfigCache& from);
