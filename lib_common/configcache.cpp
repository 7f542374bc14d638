/*
 * Answers configuration reads from a sorted array of entries and asks the ini object only when no
 * entry matches. The typed reads take the lock and call Lookup, which has Find build the key and
 * reuses that key for a new entry. The three-section reads are built on the plain ones, so they
 * fill the same array. Find and Lookup share the identifier buffer and take no lock themselves, so
 * their callers must hold it.
 */
#include "lib_common/configcache.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib_base/inifile.h"
#include "lib_base/zixassert.h"
#include "lib_common/storedpwd.h"

namespace {

// Plain strcmp is enough because Find upper-cases the key before it is searched for or stored.
int CompareStr(void* elem, void* key, void*) {
  return std::strcmp(static_cast<tConfigEntry*>(elem)->Ident(), static_cast<const char*>(key));
}

// Indexed by ConfigType, so the letters must stay in the order of its values.
const char kKindLetter[] = {'I', 'B', 'S'};

}  // namespace

// --- tConfigEntry -----------------------------------------------------------

tConfigEntry::tConfigEntry(ConfigType type, const char* key, bool isPresent)
    : tp(type), data{}, present(isPresent), ident{} {
  // The last byte of the zeroed ident is left alone, so a longer key is cut to 254 characters and
  // stays terminated.
  std::strncpy(ident, key, sizeof ident - 1);
  // data{} initialises only the union's int member; the destructor tests the pointer, so it needs
  // its own null.
  if (tp == eString) data.mstring = nullptr;
}

tConfigEntry::~tConfigEntry() {
  if (tp == eString && data.mstring) ZIXFREE(data.mstring, ZIX_Mem_tConfigEntry);
}

void tConfigEntry::SetString(const char* v, int len) {
  data.mstring = static_cast<char*>(ZIXMALLOC(size_t(len) + 1, ZIX_Mem_tConfigEntry));
  std::memcpy(data.mstring, v, size_t(len));
  data.mstring[len] = '\0';
}

// --- tConfigCache -----------------------------------------------------------

tConfigCache::tConfigCache(const char* inifile)
    : ini(inifile, nullptr), identifier(255, __FILE__, __LINE__) {
  Capacity(128);
}

tConfigCache::~tConfigCache() { Destroy(); }

// Builds the key in identifier: eInt with "Db" and "Port" gives "IDB/PORT". The kind letter gives
// integer and text reads of one key separate entries.
bool tConfigCache::Find(ConfigType type, const char* Section, const char* Ident, int& Index) {
  char kind[2] = {kKindLetter[type], '\0'};
  identifier = kind;
  identifier << Section << "/" << Ident;
  for (char* p = identifier; *p; ++p) *p = char(std::toupper(static_cast<unsigned char>(*p)));
  Index = Count();
  return tArray<tConfigEntry>::Find(static_cast<char*>(identifier), Index, CompareStr);
}

// The returned entry stays in the array and may be used only under the lock, since a write by
// another thread empties it. Null means a text key that is present but empty.
tConfigEntry* tConfigCache::Lookup(ConfigType type, const char* Section, const char* Ident) {
  int index = 0;
  if (Find(type, Section, Ident, index)) return Get(index);

  // Whether the key exists is remembered, the caller's default is not.
  tIniKey* key = ini.GetSecKey(Section, Ident);
  bool present = key != nullptr;
  velmorix::tString value;
  if (present) value = key->Value;
  auto* entry = new tConfigEntry(type, identifier, present);
  // Integers and flags read as the ini file reads them (atoi of the text).
  switch (type) {
    case eInt:
      entry->SetInt(present ? std::atoi(value.Str()) : 0);
      break;
    case eBool:
      entry->SetBool(present && std::atoi(value.Str()) != 0);
      break;
    case eString:
      // An empty value is handed back but not remembered.
      if (present && value.Len() == 0) {
        delete entry;
        return nullptr;
      }
      entry->SetString(present ? value.Str() : "", present ? value.Len() : 0);
      break;
  }
  // On a miss, index is the place that keeps the array sorted; at or past the count means append.
  if (index >= Count())
    Add(entry);
  else
    Insert(index, entry);
  return entry;
}

int tConfigCache::ReadInteger(const char* Section, const char* Ident, int Default) {
  ZIXWAIT(this);
  tConfigEntry* e = Lookup(eInt, Section, Ident);
  return e->Present() ? e->AsInt() : Default;
}

bool tConfigCache::ReadBool(const char* Section, const char* Ident, bool Default) {
  ZIXWAIT(this);
  tConfigEntry* e = Lookup(eBool, Section, Ident);
  return e->Present() ? e->AsBool() : Default;
}

void tConfigCache::ReadString(const char* Section, const char* Ident, const char* Default,
                              velmorix::tString& ret) {
  ZIXWAIT(this);
  tConfigEntry* e = Lookup(eString, Section, Ident);
  // A present but empty key gives "" and not Default; only an absent key takes the default.
  if (!e)
    ret = "";
  else if (e->Present())
    ret = e->AsString();
  else
    ret = Default;
}

void tConfigCache::Empty() { Destroy(); }

bool tConfigCache::WriteString(const char* Section, const char* Ident, const char* Value) {
  ZIXWAIT(this);
  // Emptying and writing under one lock keeps a reader from refilling the array with the old value
  // in between.
  Empty();
  return ini.WriteString(Section, Ident, Value);
}

bool tConfigCache::WriteInteger(const char* Section, const char* Ident, int Value) {
  ZIXWAIT(this);
  Empty();
  return ini.WriteInteger(Section, Ident, Value);
}

bool tConfigCache::EraseSection(const char* Section) {
  ZIXWAIT(this);
  Empty();
  return ini.EraseSection(Section);
}

bool tConfigCache::DeleteKey(const char* Section, const char* Ident) {
  ZIXWAIT(this);
  Empty();
  return ini.DeleteKey(Section, Ident);
}

void tConfigCache::Release() {
  ZIXWAIT(this);
  Empty();
}

const char* tConfigCache::FileName() {
  ZIXWAIT(this);
  return ini.FileName();
}

// "sales" and "prod" give "sales/prod", "sales" and "General". levels[0] points into dbEnv, so
// dbEnv must outlive levels unchanged.
void tConfigCache::dbLevels(const char* db, const char* env, velmorix::tString& dbEnv,
                            const char* levels[3]) {
  dbEnv = db;
  dbEnv << "/" << env;
  levels[0] = dbEnv.Str();
  levels[1] = db ? db : "";
  levels[2] = "General";
}

bool tConfigCache::ReadDBIni(const char* db, const char* env, const char* Ident,
                             const char* Default, velmorix::tString& ret) {
  ZIXWAIT(this);
  velmorix::tString dbEnv;
  const char* levels[3];
  dbLevels(db, env, dbEnv, levels);
  bool found = false;
  for (const char* section : levels) {
    // With "" as default, an absent key and an empty value look alike, and both fall through to
    // the next section.
    ReadString(section, Ident, "", ret);
    if (ret.Len() > 0) {
      found = true;
      break;
    }
  }
  if (!found) ret = Default;
  if (ret.Len() > 0 && velmorix::_stricmp(Ident, "password") == 0) {
    // A default is deciphered like a stored value. The copy is needed because ret is both input
    // and output.
    velmorix::tString stored = ret;
    DecipherStoredPassword(stored, ret);
  }
  return found;
}

velmorix::tString tConfigCache::ReadDBIniText(const char* db, const char* env, const char* Ident,
                                              const char* Default) {
  velmorix::tString ret;
  ReadDBIni(db, env, Ident, Default, ret);
  return ret;
}

int tConfigCache::ReadDBIni(const char* db, const char* env, const char* Ident, int Default) {
  char text[32];
  std::snprintf(text, sizeof text, "%d", Default);
  return std::atoi(ReadDBIniText(db, env, Ident, text).Str());
}

double tConfigCache::ReadDBIni(const char* db, const char* env, const char* Ident, double Default) {
  char text[64];
  // The default passes through text with three decimals, so 0.12345 comes back as 0.123 when no
  // section holds a value.
  std::snprintf(text, sizeof text, "%.3f", Default);
  return std::atof(ReadDBIniText(db, env, Ident, text).Str());
}

bool tConfigCache::ReadDBIni(const char* db, const char* env, const char* Ident, bool Default) {
  ZIXWAIT(this);
  velmorix::tString dbEnv;
  const char* levels[3];
  dbLevels(db, env, dbEnv, levels);
  for (const char* section : levels) {
    int v = ReadInteger(section, Ident, 99);
    if (v <= 98) return v == 1;
  }
  // Reached when each level gave 99 or more. A 100 in "db/env" then reads as true, being nonzero;
  // an absent key there gives Default.
  return ReadBool(levels[0], Ident, Default);
}

int Read(const tSetting<int>& s, tConfigCache& from) { return from.ReadInteger(s.section, s.key, s.def); }

bool Read(const tSetting<bool>& s, tConfigCache& from) { return from.ReadBool(s.section, s.key, s.def); }

velmorix::tString Read(const tSetting<const char*>& s, tConfigCache& from) {
  velmorix::tString value;
  from.ReadString(s.section, s.key, s.def, value);
  return value;
}
