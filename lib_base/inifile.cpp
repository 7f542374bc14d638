#include "lib_base/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib_base/datasource.h"  // DatasourceLineEnd
#include "lib_base/diskmanlocal.h"
#include "lib_base/translate.h"

using velmorix::tString;

namespace {

const int kAttempts = 4;
const useconds_t kRetryPause = 100 * 1000;

enum class LineKind { None, Header, Entry };

struct ParsedLine {
  LineKind kind = LineKind::None;
  tString name;
  tString value;
};

// What the reader makes of one line of text (its line end already removed).
ParsedLine ParseLine(const tString& line) {
  ParsedLine out;
  tString text(line);
  int cut = text.Pos('\n');
  if (cut >= 0) text.SetLen(cut);
  cut = text.Pos('\r');
  if (cut >= 0) text.SetLen(cut);
  // A ';' is a comment only when it comes before the first '='.
  int semi = text.Pos(';'), eq = text.Pos('=');
  if (semi >= 0 && eq >= 0 && semi < eq) text.SetLen(semi);
  int lb = text.Pos('['), rb = text.Pos(']');
  if (lb >= 0 && rb >= 0 && lb < rb) {
    out.kind = LineKind::Header;
    out.name = text.Copy(lb + 1, rb - lb - 1);
    return out;
  }
  eq = text.Pos('=');
  if (eq >= 1) {
    out.kind = LineKind::Entry;
    out.name = text.Copy(0, eq);
    out.value = text.Copy(eq + 1);
    out.value.Trim();
    tIniFile::RemoveQuotationMarks(out.value);
  }
  return out;
}

bool HasLineBreak(const char* s) { return strpbrk(s, "\r\n") != nullptr; }

// Makes a rename durable; a failure here loses nothing already written.
void SyncDirectoryOf(const char* path) {
  tString dir(path);
  int slash = dir.RPos('/');
  if (slash < 0)
    dir = ".";
  else
    dir.SetLen(slash > 0 ? slash : 1);
  int fd = ::open(dir.Str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

// Writes text to a new file beside path and renames it over path; the old
// file stays whole unless the new one is complete and flushed.
bool ReplaceFile(const char* path, const tString& text, const struct stat& keep) {
  tString tmp(path);
  tmp << ".XXXXXX";
  int fd = mkstemp(tmp.Str());
  if (fd < 0) return false;
  bool ok = fchmod(fd, keep.st_mode & 07777) == 0;
  if (fchown(fd, keep.st_uid, keep.st_gid) != 0) {
    // Only a privileged writer can hand the file back to its owner.
  }
  const char* p = text.Str();
  size_t left = size_t(text.Len());
  while (ok && left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= size_t(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (ok && rename(tmp.Str(), path) == 0) {
    SyncDirectoryOf(path);
    return true;
  }
  unlink(tmp.Str());
  return false;
}

// A file made empty for a change that then failed goes again, unless
// another writer has put its own file there meanwhile.
void RemoveIfUntouched(const char* path, ino_t created) {
  struct stat st;
  if (created != 0 && stat(path, &st) == 0 && st.st_ino == created && st.st_size == 0) unlink(path);
}

void ReadAll(tDiskManAbs& dm, mshandleF h, tString& out) {
  char block[4096];
  for (;;) {
    msint n = dm.FileRead(h, block, sizeof block);
    if (n <= 0) break;
    out.Concat(block, n);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

void tIniSection::Dump() {
  printf(msTr("section[%s]\n"), Section.Str());
  for (int i = 0; i < keyArr.Count(); ++i) {
    tIniKey* k = keyArr.Get(i);
    printf(msTr("position[%d] key[%s] value[%s] type[%d]\n"), i, k->Key.Str(), k->Value.Str(), int(k->eTpKey));
  }
}

tIniKey* tIniSection::FindKey(const char* Ident) {
  for (int i = 0; i < keyArr.Count(); ++i)
    if (velmorix::_stricmp(keyArr.Get(i)->Key.Str(), Ident) == 0) return keyArr.Get(i);
  return nullptr;
}

tIniFile::tIniFile(const char* aFileName, const char* aSession) { Init(aFileName, aSession); }

tIniFile::~tIniFile() {}

void tIniFile::RemoveQuotationMarks(tString& value) {
  int n = value.Len();
  if (n < 2) return;
  char a = value[0], b = value[n - 1];
  if ((a == '"' && b == '"') || (a == '\'' && b == '\'')) value = value.Copy(1, n - 2);
}

tIniSection* tIniFile::FindSection(const char* Section) {
  for (int i = 0; i < secArr.Count(); ++i)
    if (velmorix::_stricmp(secArr.Get(i)->Section.Str(), Section) == 0) return secArr.Get(i);
  return nullptr;
}

tIniSection* tIniFile::AddSection(const char* Section) {
  tIniSection* sec = new tIniSection(Section);
  secArr.Add(sec);
  return sec;
}

void tIniFile::ParseText(const char* text, msuint len) {
  secArr.Destroy();
  tIniSection* current = nullptr;
  msuint off = 0;
  while (off < len) {
    msuint textLen;
    msuint taken = DatasourceLineEnd(text + off, len - off, textLen, false);
    tString line;
    if (textLen > 0) line.Concat(text + off, int(textLen));
    int nul = line.Pos('\0');
    if (nul >= 0) line.SetLen(nul);
    off += taken;
    ParsedLine pl = ParseLine(line);
    if (pl.kind == LineKind::Header) {
      current = FindSection(pl.name.Str());
      if (!current) current = AddSection(pl.name.Str());
    } else if (pl.kind == LineKind::Entry && current) {
      tIniKey* key = current->FindKey(pl.name.Str());
      if (key)
        key->Value = pl.value;
      else
        current->keyArr.Add(new tIniKey(pl.name.Str(), pl.value.Str()));
    }
  }
}

void tIniFile::Init(const char* aFileName, const char* aSession) {
  ZIXWAIT(cs_inifile);
  if (aFileName) fFileName = aFileName;
  if (aSession) fSession = aSession;
  if (fFileName.Len() == 0) return;
  tDiskManLocal dm;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!dm.FileExists(fFileName.Str())) {
      // The file is gone: so are its entries.
      secArr.Destroy();
      return;
    }
    mshandleF h = dm.FileOpen(fFileName.Str(), MSOM_READONLY);
    if (h > 0) {
      tString content;
      ReadAll(dm, h, content);
      dm.FileClose(h);
      ParseText(content.Str(), msuint(content.Len()));
      return;
    }
    // Only a lock held by a writer is worth waiting for; the image stays.
    if (dm.FileError() != FE_FAILED) return;
    if (attempt + 1 < kAttempts) usleep(kRetryPause);
  }
}

// ---------------------------------------------------------------------------
// Reads

tIniKey* tIniFile::GetSecKey(const char* Section, const char* Ident) {
  if (!Ident) return nullptr;
  tIniSection* sec = FindSection(SName(Section));
  return sec ? sec->FindKey(Ident) : nullptr;
}

void tIniFile::ReadString(const char* Section, const char* Ident, const char* Default, tString& ret) {
  if (!Ident) {
    tIniSection* sec = FindSection(SName(Section));
    if (!sec) {
      ret = Default;
      return;
    }
    tString names;
    for (int i = 0; i < sec->keyArr.Count(); ++i) {
      if (i > 0) names << ",";
      names << sec->keyArr.Get(i)->Key;
    }
    ret = names;
    return;
  }
  tIniKey* key = GetSecKey(Section, Ident);
  if (key)
    ret = key->Value;
  else
    ret = Default;
}

int tIniFile::ReadInteger(const char* Section, const char* Ident, int Default) {
  tIniKey* key = GetSecKey(Section, Ident);
  return key ? atoi(key->Value.Str()) : Default;
}

bool tIniFile::ReadBool(const char* Section, const char* Ident, bool Default) {
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void tIniFile::ReadSections(tAutoArray<tString>& out) {
  ZIXWAIT(cs_inifile);
  Init(nullptr, nullptr);
  for (int i = 0; i < secArr.Count(); ++i) out.Add(new tString(secArr.Get(i)->Section));
}

// ---------------------------------------------------------------------------
// Changes

bool tIniFile::IsWritable(const char* Section, const char* Ident, const char* Value) {
  if (!Section || !Ident || !*Ident || !Value) return false;
  if (HasLineBreak(Section) || HasLineBreak(Ident) || HasLineBreak(Value)) return false;
  if (strchr(Ident, '=') || strchr(Section, ']')) return false;
  // Both lines must read back as what they were written for.
  tString header("[");
  header << Section << "]";
  ParsedLine h = ParseLine(header);
  if (h.kind != LineKind::Header || h.name != Section) return false;
  tString entry(Ident);
  entry << "=" << Value;
  ParsedLine e = ParseLine(entry);
  return e.kind == LineKind::Entry && e.name == Ident;
}

bool tIniFile::DeleteSecKey(const char* Section, const char* Ident) {
  tIniSection* sec = FindSection(SName(Section));
  tIniKey* key = sec && Ident ? sec->FindKey(Ident) : nullptr;
  if (!key) return false;
  sec->keyArr.Remove(key);
  delete key;
  return true;
}

bool tIniFile::DeleteSec(const char* Section) {
  tIniSection* sec = FindSection(SName(Section));
  if (!sec) return false;
  secArr.Remove(sec);
  delete sec;
  return true;
}

void tIniFile::BuildText(tString& out) {
  out = "";
  for (int i = 0; i < secArr.Count(); ++i) {
    tIniSection* sec = secArr.Get(i);
    // A name read from a line with an '=' before its '[' may hold a ';'
    // that would start a comment on a header line of its own: such a header
    // is written behind an '=' again, as it was read.
    tString header("[");
    header << sec->Section << "]";
    ParsedLine h = ParseLine(header);
    if (h.kind != LineKind::Header || h.name != sec->Section) out << "=";
    out << header << "\n";
    for (int j = 0; j < sec->keyArr.Count(); ++j) {
      tIniKey* key = sec->keyArr.Get(j);
      // A value that reading would change (blanks at its ends, quotes around
      // it) is written between quotes, which reading removes again.
      tString entry("k=");
      entry << key->Value;
      if (ParseLine(entry).value == key->Value)
        out << key->Key << "=" << key->Value << "\n";
      else
        out << key->Key << "=\"" << key->Value << "\"\n";
    }
    out << "\n";
  }
}

template <class Change>
bool tIniFile::TryChange(Change change, bool reread) {
  tString path(fFileName);
  struct stat st;
  ino_t created = 0;  // inode of an empty file made for this change
  if (stat(path.Str(), &st) != 0) {
    if (errno != ENOENT) return false;
    int fd = ::open(path.Str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return false;
    if (fd >= 0) {
      if (fstat(fd, &st) == 0) created = st.st_ino;
      ::close(fd);
    }
  }
  // The rename must replace the file itself, not a link that points to it.
  if (char* real = realpath(path.Str(), nullptr)) {
    path = real;
    free(real);
  }
  tDiskManLocal dm;
  mshandleF h = dm.FileOpen(path.Str(), MSOM_EXCLUSIVE);
  if (h < 0) {
    RemoveIfUntouched(path.Str(), created);
    return false;
  }
  struct stat locked {}, now {};
  bool ok = fstat(int(dm.SystemHandle(h)), &locked) == 0 && stat(path.Str(), &now) == 0 &&
            locked.st_dev == now.st_dev && locked.st_ino == now.st_ino;
  if (ok) {
    tString content;
    if (reread) {
      ReadAll(dm, h, content);
      ParseText(content.Str(), msuint(content.Len()));
    }
    change(*this);
    tString text;
    BuildText(text);
    ok = ReplaceFile(path.Str(), text, locked);
    // After a failed change the image shows what the file still holds.
    if (!ok && reread) ParseText(content.Str(), msuint(content.Len()));
  }
  if (!ok) RemoveIfUntouched(path.Str(), created);
  dm.FileClose(h);
  return ok;
}

template <class Change>
bool tIniFile::ChangeFile(Change change) {
  ZIXWAIT(cs_inifile);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (TryChange(change, true)) return true;
    if (attempt + 1 < kAttempts) usleep(kRetryPause);
  }
  return false;
}

bool tIniFile::WriteIni() {
  ZIXWAIT(cs_inifile);
  return TryChange([](tIniFile&) {}, false);
}

bool tIniFile::WriteString(const char* Section, const char* Ident, const char* Value) {
  const char* sec = SName(Section);
  if (!IsWritable(sec, Ident, Value)) return false;
  // The image keeps the value as the written line reads back (trimmed,
  // unquoted), so that it and the file agree.
  tString line("k=");
  line << Value;
  const tString stored = ParseLine(line).value;
  return ChangeFile([&](tIniFile& ini) {
    if (tIniKey* key = ini.GetSecKey(sec, Ident)) {
      key->Value = stored;
    } else {
      tIniSection* s = ini.FindSection(sec);
      if (!s) s = ini.AddSection(sec);
      s->keyArr.Add(new tIniKey(Ident, stored.Str()));
    }
  });
}

bool tIniFile::WriteInteger(const char* Section, const char* Ident, int Value) {
  tString text;
  text.sprintf("%d", Value);
  return WriteString(Section, Ident, text.Str());
}

bool tIniFile::WriteBool(const char* Section, const char* Ident, bool Value) {
  return WriteString(Section, Ident, Value ? "1" : "0");
}

bool tIniFile::EraseSection(const char* Section) {
  const char* sec = SName(Section);
  return ChangeFile([&](tIniFile& ini) {
    ini.DeleteSec(sec);
  });
}

bool tIniFile::DeleteKey(const char* Section, const char* Ident) {
  const char* sec = SName(Section);
  return ChangeFile([&](tIniFile& ini) {
    ini.DeleteSecKey(sec, Ident);
  });
}
