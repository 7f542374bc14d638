/*
 * Keeps number sequences in memory and stores them on disk, one compressed value file per data
 * source. On start, Init decodes the files found in the numbering path into numbering_, taking the
 * backup where a value file can't be used. From then on Save goes the other way: it takes a
 * snapshot of numbering_, groups the keys by source, encodes each group and replaces the files one
 * by one. Save runs from Init after a recovery, from the optional saver thread when the sequence
 * id has moved, and once more from the destructor. Clearing bSaveNumberVal turns every one of
 * these saves into a no-op, which is how a failed start leaves the files alone.
 */
#include "lib_velmorix/numbering/valuefile.h"

#include "lib_base/thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "lib_base/console.h"
#include "lib_base/msdate.h"
#include "lib_common/configcache.h"
#include "lib_gzip/hvzlib.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/numbering/numberingsettings.h"

namespace {

const char kHeader[] = "OK   \n";
const char kValSuffix[] = "_dbnumber.val";
const char kBakSuffix[] = "_dbnumber.bak";
const char kBadSuffix[] = "_dbnumber.bad";

// The cast to unsigned char matters for bytes above 127: where char is signed they would reach
// tolower as negative values, which it does not accept.
std::string Lower(std::string s) {
  for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string Upper(std::string s) {
  for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Writes the low byte first whatever the byte order of the machine, so 0x0102 becomes 02 01 00 00
// and the files can be moved between hosts.
void PutLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}
// The caller checks that four bytes exist from at onwards; there is no bounds check here.
uint32_t GetLE32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(s[at + size_t(i)])) << (8 * i);
  return v;
}

// True only if the file was read to its end: read gives 0 there and -1 on an error. After a read
// error out holds the part that did arrive, so the result has to be checked before out is used.
bool ReadWhole(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char block[65536];
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0) out.append(block, size_t(n));
  close(fd);
  return n == 0;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

tNumberingSettings tNumberingSettings::Read(tConfigCache& c, const std::string& serverPath) {
  tNumberingSettings s;
  // The free readers, not this static member of the same name.
  s.bEnableNumber = ::Read(kEnableNumber, c) != 0;
  s.bSaveNumberVal = ::Read(kNumberVal, c) != 0;
  s.bAutoSaveNumber = ::Read(kAutoSaveNumber, c) != 0;
  s.bUpperNumberKeys = ::Read(kUpperCaseNumberKeys, c) != 0;
  s.bShowStatus = ::Read(kShowStatus, c) != 0;
  velmorix::tString path;
  c.ReadString(kDBNumberPath.section, kDBNumberPath.key, serverPath.c_str(), path);
  s.sDBNumberPath = path.Str();
  // File names are built by plain concatenation, so a path "data" has to become "data/". An empty
  // path stays empty and stands for the current directory.
  if (!s.sDBNumberPath.empty() && s.sDBNumberPath.back() != '/' && s.sDBNumberPath.back() != '\\')
    s.sDBNumberPath += '/';
  return s;
}

// Builds the image of one source's file. After the header each key is one record ended by a zero
// byte: name, '#', value length, '#', next value, then the free values without separators. Key
// "X|ORD" with next "0007" and free values "0003" and "0005" gives "ORD#4#000700030005". The
// length is written once, so free values must be as long as the next value. An empty result means
// that compression failed, since a good image has at least its 12 leading bytes.
std::string EncodeNumberingFile(const std::vector<tNumberKey>& keys) {
  std::string plain = kHeader;
  for (const tNumberKey& k : keys) {
    // Drops the source prefix, which the file name already carries. For a name without '|', find
    // gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    std::string key = k.name.substr(k.name.find('|') + 1);
    for (char& c : key)
      if (c == '#') c = 0x0B;
    plain += key + "#" + std::to_string(k.next.size()) + "#" + k.next;
    for (const tNumberUsed& u : k.used)
      if (u.Free()) plain += u.value;
    plain += '\0';
  }
  // Data that does not compress can come out longer than it went in, hence the headroom: 1000
  // bytes get a buffer of 1065. The call replaces this capacity with the size really used.
  unsigned int packed = unsigned(plain.size() + plain.size() / 1000 + 64);
  std::string zbuf(packed, '\0');
  if (hv_compress(&zbuf[0], &packed, plain.data(), unsigned(plain.size())) != 0) return {};
  zbuf.resize(packed);
  std::string image;
  PutLE32(image, packed);
  PutLE32(image, uint32_t(plain.size()));
  PutLE32(image, packed);
  return image + zbuf;
}

// Reverses EncodeNumberingFile. On false, keys may already hold the records before the damaged one
// and must not be used. ReadOne compares the wording of why to pick the log tag and spacing, so
// changing a text here changes the logging there.
bool DecodeNumberingFile(const std::string& image, std::vector<tLoadedKey>& keys, std::string& why) {
  keys.clear();
  if (image.size() < 12) {
    // As a block length that differs: the bytes present against the packed length.
    why = "Compress: Different values: " + std::to_string(image.size()) + " " +
          std::to_string(image.size() >= 4 ? GetLE32(image, 0) : 0);
    return false;
  }
  const uint32_t packed = GetLE32(image, 0), plainLen = GetLE32(image, 4), block = GetLE32(image, 8);
  if (block != packed || image.size() - 12 < packed) {
    why = "Compress: Different values: " + std::to_string(block) + " " + std::to_string(packed);
    return false;
  }
  // Deflate packs at most 1032 bytes into one: a larger length is damage,
  // and would only make the start-up reserve memory for it.
  if (uint64_t(plainLen) > uint64_t(packed) * 1032 + 1024) {
    why = "corrupted data.";
    return false;
  }
  std::string plain(plainLen, '\0');
  unsigned int got = plainLen;
  const int z = hv_uncompress(plainLen ? &plain[0] : nullptr, &got, image.data() + 12, packed);
  if (z != 0) {
    why = "error " + std::to_string(z) + " (uncompress)";
    return false;
  }
  // got now holds the number of bytes really unpacked; cutting to it keeps unused zero bytes out
  // of the parsing.
  plain.resize(got);
  if (plain.compare(0, sizeof kHeader - 1, kHeader) != 0) {
    why = "corrupted data.";
    return false;
  }
  size_t at = sizeof kHeader - 1;
  // Stops at the end of the data or at an empty record. A record is therefore at least one byte
  // long, which makes rec[0] below valid. The last record may lack its zero byte.
  while (at < plain.size() && plain[at] != '\0') {
    size_t end = plain.find('\0', at);
    if (end == std::string::npos) end = plain.size();
    std::string rec = plain.substr(at, end - at);
    at = end + 1;
    // A '#' in first place belongs to the key, so the search for the separator starts behind it.
    const size_t hash = rec.find('#', rec[0] == '#' ? 1 : 0);
    if (hash == std::string::npos) {
      why = "Invalid Content - EOL Expected.";
      return false;
    }
    tLoadedKey k;
    k.key = rec.substr(0, hash);
    for (char& c : k.key)
      if (c == 0x0B) c = '#';
    // The length runs to the next '#'; the values after it may hold '#'.
    const size_t hash2 = rec.find('#', hash + 1);
    // The length must be digits only and directly followed by the second '#'. At most nine digits
    // pass, which keeps strtoul within 32 bits.
    if (hash2 == std::string::npos || hash2 == hash + 1 || rec.find_first_not_of("0123456789", hash + 1) != hash2 ||
        hash2 - hash > 10) {
      why = "Invalid Content - Empty Line";
      return false;
    }
    const size_t n = size_t(strtoul(rec.c_str() + hash + 1, nullptr, 10));
    // A zero length has to be refused here, because the remainder below divides by n.
    if (n == 0 || rec.size() - hash2 - 1 < n) {
      why = "Invalid Content - value length";
      return false;
    }
    k.next = rec.substr(hash2 + 1, n);
    const std::string rest = rec.substr(hash2 + 1 + n);
    if (rest.size() % n != 0) {
      why = "Invalid Content - value length";
      return false;
    }
    // Cuts the rest into pieces of n: with n = 4, "00030005" gives "0003" and "0005".
    for (size_t i = 0; i < rest.size(); i += n) k.freeValues.push_back(rest.substr(i, n));
    keys.push_back(std::move(k));
  }
  return true;
}

// The log callback holds this, so the object has to stay at its address for as long as numbering_
// can log.
tNumberingService::tNumberingService(tNumberingSettings settings) : settings_(std::move(settings)) {
  numbering_.SetLog([this](const char* tag, const std::string& text) { Log(tag, text); });
  numbering_.SetShowStatus(settings_.bShowStatus);
}

// The order matters: the saver is stopped and joined first, so the final Save runs after its last
// pass and writes the newest state.
tNumberingService::~tNumberingService() {
  {
    std::lock_guard<std::mutex> g(stopLock_);
    // Set under stopLock_ so that the saver can't test stop_, miss the notification and then sleep
    // out its full wait.
    stop_ = true;
  }
  stopCv_.notify_all();
  if (saver_.joinable()) saver_.join();
  if (settings_.bEnableNumber) Log("NUMBERING", "Finish VELMORIX Numbering Engine");
  Save();
}

// A tag such as "NUMBERING][WARN" closes the first bracket and opens a second one, giving
// "[NUMBERING][WARN]" at the start of the line.
void tNumberingService::Log(const char* tag, const std::string& text) const {
  const std::string line = std::string("[") + tag + "][" +
                           (theZIXGlobals->GetZixModeStr()) + "] " + text + "\n";
  if (settings_.log)
    settings_.log(line);
  else
    msprintf("%s", line.c_str());
}

bool tNumberingService::Init() {
  if (settings_.bEnableNumber)
    Log("NUMBERING", std::string("VELMORIX Numbering ENABLED. Key names are ") +
                         (settings_.bUpperNumberKeys ? "UPPERCASE" : "CASE SENSITIVE"));
  else
    Log("NUMBERING", "VELMORIX Numbering is DISABLED");
  if (!settings_.bEnableNumber || !settings_.bSaveNumberVal) {
    settings_.bSaveNumberVal = false;  // no directory was read: nothing is written
    return true;
  }
  if (settings_.bShowStatus) Log("NUMBERING", "Numbering path ..... " + settings_.sDBNumberPath);
  if (!ReadAll()) {
    // What was read is incomplete: it must never overwrite the files.
    settings_.bSaveNumberVal = false;
    return false;
  }
  // Keys read from a backup go back into a value file before any is served:
  // a start reads only the .val files. A failure is retried by the saver.
  if (saveDue_) saveDue_ = !Save();
  if (settings_.bAutoSaveNumber) {
    Log("NUMBERING", "*** Numbering file - AUTOSAVENUMBER ENABLED ***");
    try {
      saver_ = StartSaver([this] { AutoSave(); });
    } catch (const std::system_error&) {
      // Without the saver, changes would reach the files only at the end.
      Log("NUMBERING][FATAL", "*** FAILED TO START NUMBER AUTOSAVE THREAD ***");
      settings_.bSaveNumberVal = false;
      return false;
    }
  }
  return true;
}

bool tNumberingService::ReadAll() {
  const std::string dir = settings_.sDBNumberPath.empty() ? "./" : settings_.sDBNumberPath;
  DIR* d = opendir(dir.c_str());
  // A directory that can't be opened counts as one without files: the service starts with no keys.
  if (!d) return true;
  // Names are collected before any file is handled, because ReadOne may rename files in the
  // directory being listed.
  std::vector<std::string> stems;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    const size_t sl = sizeof kValSuffix - 1;
    if (name.size() > sl && name.compare(name.size() - sl, sl, kValSuffix) == 0)
      stems.push_back(name.substr(0, name.size() - sl));
  }
  closedir(d);
  for (const std::string& stem : stems)
    if (!ReadOne(Lower(stem), Upper(stem))) return false;
  return true;
}

// Loads one source. The lower-case stem names the files and the upper-case dsn prefixes the keys:
// "orders_dbnumber.val" with key INV gives "ORDERS|INV". False makes Init fail, as going on
// without a source's keys would lose its numbers.
bool tNumberingService::ReadOne(const std::string& stem, const std::string& dsn) {
  const std::string base = settings_.sDBNumberPath + stem;
  const std::string val = base + kValSuffix, bak = base + kBakSuffix;
  Log("NUMBERING", "Reading Numbering File " + val);
  std::string image, why;
  std::vector<tLoadedKey> keys;
  const bool read = ReadWhole(val, image);
  bool ok = read && !image.empty() && DecodeNumberingFile(image, keys, why);
  if (!ok) {
    const std::string tag = "[Thread " + std::to_string(CurrentThreadID()) + "]";
    if (!read)
      Log("NUMBERING][WARN", tag + " ReadNumbering - Error opening " + val);
    else if (image.empty())
      Log("NUMBERING][WARN", tag + " ReadNumbering - Error reading " + val);
    else if (why.rfind("Invalid Content", 0) == 0)
      Log("NUMBERING][FATAL", "License Number File - " + why);
    else
      Log("NUMBERING][WARN", tag + (why == "corrupted data." ? "  " : " ") + "ReadNumbering - " + why);
    Log("NUMBERING][ERROR", "Error reading file " + val);
    Log("NUMBERING][WARN", "ReadNumbering - " + val + " is damaged, reading " + bak);
    std::string whyBak;
    if (!(ReadWhole(bak, image) && DecodeNumberingFile(image, keys, whyBak))) {
      Log("NUMBERING][ERROR", "Error reading file " + bak);
      return false;
    }
    // Moved away before the next save, because WriteFile makes an existing value file the new
    // backup and would replace the good backup with the damaged file.
    rename(val.c_str(), (base + kBadSuffix).c_str());
    saveDue_ = true;
  }
  size_t pending = 0;
  for (tLoadedKey& k : keys) {
    // Done before the name is built, so file keys that differ only in case reach AddLoadedKey
    // under the same name.
    if (settings_.bUpperNumberKeys) k.key = Upper(k.key);
    const std::string name = dsn + "|" + k.key;
    if (numbering_.AddLoadedKey(name, k.next, k.freeValues) != NUM_OK) {
      Log("NUMBERING][FATAL", "CREATENUM FAILED -- Sequence Name [" + name + "]");
      return false;
    }
    pending += k.freeValues.size();
    if (k.freeValues.size() > 1024)
      Log("NUMBERING][WARN", "Key [" + name + "] with " + std::to_string(k.freeValues.size()) + " pending used numbers.");
  }
  // Recorded even for a file without keys, so that Save keeps writing this source.
  knownSources_[stem] = true;
  if (!keys.empty()) {
    Log("NUMBERING", "Numbering management- Init OK.");
    Log("NUMBERING", "Number of Sequences : " + std::to_string(numbering_.KeyCount()));
    Log("NUMBERING", "Pending Reserved Numbers : " + std::to_string(pending));
    numbering_.PrintNumberingStatus("Numbering - Initial Values");
  }
  return true;
}

// Replaces one value file so that a crash leaves either the old or the new contents under its
// name: write a temporary file, flush it, link the old file as backup, then rename.
bool tNumberingService::WriteFile(const std::string& stem, const std::string& image) {
  const std::string base = settings_.sDBNumberPath + stem;
  const std::string val = base + kValSuffix, bak = base + kBakSuffix, tmp = val + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take fewer bytes than asked, so it continues from where it stopped.
  while (done < image.size()) {
    const ssize_t n = write(fd, image.data() + done, image.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  const bool written = done == image.size() && fsync(fd) == 0;
  close(fd);
  if (!written) {
    unlink(tmp.c_str());
    Log("NUMBERING][ERROR", "SaveNumbering error writing " + val);
    return false;
  }
  // The value file stays in place until the new one replaces it; the old
  // contents become the backup through a second name.
  if (Exists(val)) {
    const std::string bakTmp = bak + ".tmp";
    // link fails if the target name exists, so a leftover from an interrupted save has to go
    // first. If link still fails, the previous backup stays and the save goes on.
    unlink(bakTmp.c_str());
    if (link(val.c_str(), bakTmp.c_str()) == 0) rename(bakTmp.c_str(), bak.c_str());
  }
  if (rename(tmp.c_str(), val.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  const std::string dir = settings_.sDBNumberPath.empty() ? "." : settings_.sDBNumberPath;
  // Flushing the directory makes the renames themselves last through a crash.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  Log("NUMBERING", "File " + val + " SAVED.");
  return true;
}

// Writes every source and returns false if the caller should try again. With saving off it returns
// true, as there is nothing to retry.
bool tNumberingService::Save() {
  if (!settings_.bSaveNumberVal) return true;
  // Covers the snapshot as well as the writing, so that overlapping saves can't put an older state
  // over a newer one or share a temporary file.
  std::lock_guard<std::mutex> g(saveLock_);
  const std::vector<tNumberKey> keys = numbering_.Snapshot();
  std::map<std::string, std::vector<tNumberKey>> bySource;  // by lower-case stem
  std::vector<std::string> order;
  for (const tNumberKey& k : keys) {
    // Lower case here matches the stems ReadOne stores in knownSources_; sources that differ only
    // in case share one file.
    const std::string stem = Lower(k.name.substr(0, k.name.find('|')));
    if (!bySource.count(stem)) order.push_back(stem);
    bySource[stem].push_back(k);
  }
  // A data source whose keys all went gets a file without keys.
  for (const auto& [stem, known] : knownSources_)
    if (known && !bySource.count(stem)) {
      // The lookup creates an empty list, which is encoded as the header alone. Without it the old
      // file would stay and bring the removed keys back at the next start.
      bySource[stem];
      order.push_back(stem);
    }
  bool ok = true;
  for (const std::string& stem : order) {
    const std::string image = EncodeNumberingFile(bySource[stem]);
    if (image.empty()) {
      Log("NUMBERING][ERROR", "SaveNumbering error (compress) " + stem);
      return false;
    }
    if (!WriteFile(stem, image)) {
      // A failed write doesn't keep the other sources from being saved, whereas a compression
      // failure above ends the whole save.
      ok = false;
      continue;
    }
    knownSources_[stem] = true;
  }
  return ok;
}

// The std::thread constructor throws std::system_error if no thread can be created; Init catches
// it.
std::thread tNumberingService::StartSaver(std::function<void()> body) { return std::thread(std::move(body)); }

void tNumberingService::AutoSave() {
  const std::string self = "[Thread " + std::to_string(long(CurrentThreadID())) + "] ";
  Log("NUMBERING", self + "BEGIN tSaveNumberThread.");
  msint seen = numbering_.SeqId();
  bool retry = saveDue_;  // the last save failed: the files lag behind
  std::unique_lock<std::mutex> lk(stopLock_);
  while (!stop_) {
    // The lock is released during the save so that the destructor can set stop_ without waiting
    // for the disk.
    lk.unlock();
    const msint now = numbering_.SeqId();
    if (now != seen || retry) {
      // The id was read before the snapshot, so a change arriving during the save makes it differ
      // again and is written in the next pass.
      seen = now;
      if (settings_.bShowStatus) {
        velmorix::tString when;
        MSGetCurrentDateTimeStr(when);
        Log("NUMBERING", std::string("[") + when.Str() + "] Saving Numbering file ... Update #" + std::to_string(now));
      }
      // A failed save is repeated about a second later even if no number has changed since.
      retry = !Save();
    }
    lk.lock();
    stopCv_.wait_for(lk, std::chrono::milliseconds(1000), [this] { return stop_; });
  }
  Log("NUMBERING", self + "END tSaveNumberThread -- Update #" + std::to_string(seen));
}

namespace {
std::unique_ptr<tNumberingService> gNumbering;
}

// Null until a start has succeeded and again after EndGlobalNumbering. The caller doesn't own the
// object and must not keep the pointer past that call.
tNumberingService* GlobalNumbering() { return gNumbering.get(); }

// The service becomes visible only after Init succeeds; a failed one is destroyed here without
// writing files. End a running service before starting another, since the new one reads the files
// before the old one makes its final save.
bool StartGlobalNumbering(tConfigCache& config, const std::string& serverPath) {
  auto svc = std::make_unique<tNumberingService>(tNumberingSettings::Read(config, serverPath));
  if (!svc->Init()) return false;
  gNumbering = std::move(svc);
  return true;
}

// Destroys the service, which joins the saver and does the final save, so the call can block on
// disk writes.
void EndGlobalNumbering() { gNumbering.reset(); }
