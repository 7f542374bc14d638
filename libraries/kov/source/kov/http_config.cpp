/*
 * Splits configuration texts into string lists, intersects those lists and looks up entries in the
 * tables of the HTTP layer. The flags of a list steer the work: assigning a text cuts it at the
 * separator, trims and drops pieces and sorts a classified list, and match() picks its way of
 * comparing by the same flags. The derived lists preset these flags in their constructors. Path
 * lookup splits the requested path by the rules of URL_V and scores it against the entries with as
 * many segments; the path and origin lookups hold the read lock of their list meanwhile.
 */
#include "libraries/kov/source/kov/http_config.h"

#include <cctype>

STRING_V::STRING_V(const STRING_V& o)
    : std::vector<std::string>(o),
      separator(o.separator),
      wildcard(o.wildcard),
      classified(o.classified),
      lrTrim(o.lrTrim),
      noEmpty(o.noEmpty),
      firstNotEmpty(o.firstNotEmpty),
      caseInsensitive(o.caseInsensitive) {}

// Replaces the items and keeps the flags. A separator is put at either end where it is absent, so
// the first piece cut is the empty one before the leading separator, and the flags decide whether
// it stays. With '/' and firstNotEmpty, "/a//b/" gives "a", "", "b".
STRING_V& STRING_V::operator=(const std::string& text) {
  clear();
  if (text.empty()) return *this;
  std::string work;
  if (text.front() != separator) work += separator;
  work += text;
  if (text.back() != separator) work += separator;
  // Every piece ends at a separator; the text after the last one is empty.
  size_t start = 0;
  for (size_t pos = work.find(separator, 0); pos != std::string::npos; pos = work.find(separator, start)) {
    std::string piece = work.substr(start, pos - start);
    start = pos + 1;
    if (lrTrim) piece = trim(piece);
    if (piece.empty()) {
      if (noEmpty) continue;
      if (firstNotEmpty && empty()) continue;
    }
    push_back(piece);
  }
  if (classified) sort();
  return *this;
}

STRING_V& STRING_V::operator=(const STRING_V& other) {
  if (this == &other) return *this;
  copyCtrl(other);
  std::vector<std::string>::operator=(other);
  return *this;
}

void STRING_V::copyCtrl(const STRING_V& o) {
  separator = o.separator;
  wildcard = o.wildcard;
  classified = o.classified;
  lrTrim = o.lrTrim;
  noEmpty = o.noEmpty;
  caseInsensitive = o.caseInsensitive;
  // A list without empty items cannot start with one, so noEmpty implies firstNotEmpty.
  firstNotEmpty = o.noEmpty ? true : o.firstNotEmpty;
}

void STRING_V::add(const std::string& text) {
  // Stored in upper case because exists() converts its probe the same way and then compares
  // exactly.
  push_back(caseInsensitive ? toUpper(text) : text);
  if (classified) sort();
}

std::string STRING_V::toString() const {
  std::string out;
  for (const auto& item : *this) {
    // Tests the text built so far, so leading empty items bring no separator: "", "a", "b" with
    // ',' gives "a, b".
    if (!out.empty()) {
      out += separator;
      out += ' ';
    }
    out += item;
  }
  return out;
}

// Exchange sort in byte order, with "*" pulled forward when it is the wildcard: "PUT", "*", "GET"
// becomes "*", "GET", "PUT". Setting classified makes later add() calls sort again and lets
// match() use the merge walk.
void STRING_V::sort() {
  auto& v = *this;
  for (size_t i = 0; i < v.size(); ++i)
    for (size_t k = i + 1; k < v.size(); ++k)
      if (v[i].compare(v[k]) > 0 || (wildcard == '*' && v[k] == "*")) std::swap(v[i], v[k]);
  classified = true;
}

bool STRING_V::haveWildcard() const {
  // Looks at the first item only, so in an unsorted list a wildcard further back has no effect. A
  // wildcard of 0 turns the feature off.
  return wildcard != 0 && !empty() && front().size() == 1 && front()[0] == wildcard;
}

bool STRING_V::exists(const std::string& text) const {
  if (haveWildcard()) return true;
  const std::string probe = caseInsensitive ? toUpper(text) : text;
  for (const auto& item : *this)
    if (item == probe) return true;
  return false;
}

// Appends the common items to ret without clearing it, then returns a copy. A wildcard on one side
// yields the whole other side. ret must not be one of the two operands, because it grows while
// they are being walked.
STRING_V STRING_V::match(const STRING_V& other, STRING_V& ret) const {
  const bool a = haveWildcard(), b = other.haveWildcard();
  if (a && b)
    ret.push_back(other.front());
  else if (a)
    for (const auto& s : other) ret.push_back(s);
  else if (b)
    for (const auto& s : *this) ret.push_back(s);
  else if (classified && other.classified)
    matchClassified(other, ret);
  else
    matchScrambled(other, ret);
  return ret;
}

// Merge walk that needs both lists in ascending order: the side with the smaller item advances.
// "DELETE", "GET", "POST" against "GET", "PUT" skips "DELETE", takes "GET", skips "POST" and ends.
void STRING_V::matchClassified(const STRING_V& other, STRING_V& ret) const {
  size_t i = 0, k = 0;
  while (i < size() && k < other.size()) {
    int c = (*this)[i].compare(other[k]);
    if (c == 0) {
      ret.push_back(other[k]);
      ++i;
      ++k;
    } else if (c < 0) {
      ++i;
    } else {
      ++k;
    }
  }
}

void STRING_V::matchScrambled(const STRING_V& other, STRING_V& ret) const {
  for (const auto& s : *this)
    for (const auto& o : other)
      if (s == o) {
        ret.push_back(o);
        // Takes a left item once, even if the right list repeats it.
        break;
      }
}

STRING_V& STRING_V::operator&=(const STRING_V& other) {
  STRING_V r;
  r.copyCtrl(other);
  match(other, r);
  // Only the items are replaced; this list keeps its own flags although r carried those of the
  // other.
  std::vector<std::string>::operator=(r);
  return *this;
}

STRING_V STRING_V::operator&(const STRING_V& other) {
  STRING_V r;
  r.copyCtrl(other);
  match(other, r);
  return r;
}

std::string STRING_V::trim(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  size_t e = text.find_last_not_of(' ');
  return text.substr(b, e - b + 1);
}

std::string STRING_V::toUpper(const std::string& text) {
  std::string out(text);
  // std::toupper is undefined for negative values, hence the cast for bytes above 127.
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

METHODS_V::METHODS_V() {
  separator = ',';
  wildcard = '*';
  classified = true;
  lrTrim = true;
  noEmpty = true;
  firstNotEmpty = true;
}

// Empty segments are dropped only at the start. An inner one counts, so "/a//b" has three segments
// and does not fit an entry with two.
URL_V::URL_V() {
  separator = '/';
  firstNotEmpty = true;
}

namespace {
// Comma separated names, trimmed, empty ones dropped.
void nameList(STRING_V& v) {
  v.separator = ',';
  v.lrTrim = true;
  v.noEmpty = true;
  v.firstNotEmpty = true;
}
}  // namespace

SRVPAGEEXT_V::SRVPAGEEXT_V() { nameList(*this); }

DEFPAGE_V::DEFPAGE_V() { nameList(*this); }

HTTP_DYN_REQ* HTTP_DYN_REQ_V::isDynamicReq(const std::string& path) {
  SWR__RLocker_t hold(&lock);
  if (empty()) return nullptr;
  URL_V segs;
  segs = path;
  HTTP_DYN_REQ* best = nullptr;
  std::string bestScore;
  for (HTTP_DYN_REQ* r : *this) {
    if (!r || r->pathSegments.size() != segs.size()) continue;
    // The root path has no segments to score, so the first entry without segments is the answer.
    if (segs.empty()) return r;
    std::string score;
    for (size_t i = 0; i < segs.size(); ++i) {
      if (r->pathSegments[i] == segs[i])
        score += '1';
      else if (r->pathSegments[i] == "*")
        score += '0';
      else {
        score.clear();
        break;
      }
    }
    // An empty score means a segment differed. The strict comparison lets the earlier entry win a
    // tie.
    if (!score.empty() && score > bestScore) {
      bestScore = score;
      best = r;
    }
  }
  return best;
}

// The first fitting entry in list order wins, so a "*" entry hides the ones behind it. The domain
// is compared exactly, including case.
HTTP_CORS* HTTP_CORS_V::getCORS(const std::string& domain) {
  SWR__RLocker_t hold(&lock);
  for (HTTP_CORS* c : *this)
    if (c && (c->domain == domain || c->domain == "*")) return c;
  return nullptr;
}

HTTP_SD_s* HTTP_Status_t::get(int status) const {
  auto it = find(status);
  return it == end() ? m_unknowStatus : it->second;
}

// Tries the extension itself, then the "*" entry, then the default type.
std::string Content_Types_s::get(const std::string& extension) const {
  auto it = find(extension);
  if (it != end()) return it->second;
  it = find("*");
  if (it != end()) return it->second;
  return defaultContentType;
}

namespace {
const char* const kDontZip[] = {
    "3g2",   "3ga",   "3gp",   "3gpp",  "7z",    "aac",   "ace",     "afa",  "ai",    "aif",   "aiff", "alz",
    "amr",   "apk",   "apk",   "arc",   "arj",   "arw",   "asf",     "au",   "aup",   "avi",   "azw",  "azw3",
    "b1",    "ba",    "bh",    "bup",   "bz2",   "cab",   "caf",     "cda",  "cdr",   "cfs",   "cpt",  "cr2",
    "crw",   "dar",   "dcm",   "dd",    "dgc",   "divx",  "djvu",    "dmg",  "dmg",   "dng",   "dot",  "dotx",
    "dwg",   "dxf",   "ear",   "emz",   "eps",   "epub",  "f4v",     "fb2",  "flac",  "flv",   "fpx",  "gca",
    "gif",   "gsm",   "gz",    "gzip",  "h264",  "ha",    "hki",     "hwp",  "ice",   "ico",   "ics",  "img",
    "ipa",   "jar",   "jp2",   "jpeg",  "jpg",   "kar",   "key",     "kgb",  "kmz",   "lha",   "lit",  "lrf",
    "lzh",   "lzma",  "lzx",   "m2ts",  "m4a",   "m4p",   "m4r",     "m4v",  "mid",   "midi",  "mkv",  "mmf",
    "mobi",  "mod",   "mov",   "mp2",   "mp3",   "mp4",   "mpeg",    "mpg",  "mpga",  "mswmm", "mts",  "nef",
    "odg",   "odp",   "ogg",   "ogv",   "oma",   "opus",  "orf",     "pak",  "paq6",  "paq7",  "paq8", "partimg",
    "pcd",   "pcx",   "pdb",   "pdf",   "pea",   "pes",   "pict",    "pim",  "pit",   "png",   "pps",  "ppsx",
    "ppt",   "pptm",  "pptx",  "prc",   "psd",   "qcp",   "qda",     "ra",   "ram",   "rar",   "rem",  "rk",
    "rm",    "s7z",   "sda",   "sea",   "sen",   "sfw",   "sfx",     "sit",  "sitx",  "sqx",   "svg",  "swf",
    "tar",   "tbz2",  "tga",   "tgz",   "tgz",   "tif",   "tiff",    "tlz",  "ts",    "u22",   "uc",   "uc0",
    "uc2",   "uca",   "ucn",   "ue2",   "uha",   "vep",   "vob",     "war",  "wav",   "webm",  "webp", "wim",
    "wlmp",  "wma",   "wmf",   "wmv",   "wpg",   "woff2", "xar",     "xp3",  "yz1",   "Z",     "zip",  "zipx",
    "zoo",   "zpaq",  "zz"};
}  // namespace

DONT_ZIP_FILES_s::DONT_ZIP_FILES_s() : locker(true) {
  Locker_t hold(&locker);
  // The map serves as a set, its values are unused; repeated names in the table fall together
  // under one key.
  for (const char* e : kDontZip) fileTypes[makeKey(e)] = nullptr;
}

// HTTP_Field_s::makeKey() uses this too, so a change here also alters how header and form names
// match.
std::string DONT_ZIP_FILES_s::makeKey(const std::string& text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool DONT_ZIP_FILES_s::find(const std::string& extension) {
  if (extension.size() > 254) return false;
  Locker_t hold(&locker);
  return fileTypes.count(makeKey(extension)) != 0;
}
