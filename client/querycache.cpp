// Query cache: one loaded result and its bookkeeping.
#include "client/querycache.h"

#include <cstring>

#include "client/workarea.h"
#include "lib_common/md5.h"

using velmorix::tString;

// Derives the key of a cached query result and copies its field descriptions in and out. The
// constructor hashes the query text, and a null query hashes no bytes, so it shares its key with
// the empty text. Field lists are appended to, so filling the same target twice would double it.
tString QueryKey(const char* text) {
  tMD5 md5;
  if (text) md5.update(reinterpret_cast<const unsigned char*>(text), unsigned(strlen(text)));
  md5.finalize();
  char hex[33] = {};
  md5.hex_digest(hex);
  return tString(hex);
}

tQueryCache::tQueryCache(const char* query, msboolean exclusive)
    : sMD5(QueryKey(query)), sQuery(query ? query : ""), bCacheExclusive(exclusive) {}

tQueryCache::~tQueryCache() = default;

void tQueryCache::SetFirstRecord(const tString& reply) { pFirstRecord = std::make_unique<tString>(reply); }

namespace {
std::unique_ptr<tClientField> CopyField(const tClientField& f) {
  auto c = std::make_unique<tClientField>();
  c->name = f.name;
  c->type = f.type;
  c->len = f.len;
  c->dec = f.dec;
  c->offset = f.offset;
  return c;
}
}  // namespace

void tQueryCache::SetQueryFields(const std::vector<std::unique_ptr<tClientField>>& fields) {
  for (const auto& f : fields) aQueryFields.push_back(CopyField(*f));
}

// Adds to memoCount without resetting it, so the caller sets its start value. Each call hands out
// fresh copies, because the cached descriptions stay owned here.
void tQueryCache::GetQueryFields(std::vector<std::unique_ptr<tClientField>>& fields, msint& memoCount) const {
  for (const auto& f : aQueryFields) {
    if (f->type == 'M') ++memoCount;
    fields.push_back(CopyField(*f));
  }
}

// An estimate based on the first row: 100 rows whose first has size 175 give 100 * (175 + 25) + 32
// = 20032.
long long tQueryCache::GetMemSize() const {
  if (aQueryRows.empty()) return sQuery.Size();
  return (long long)aQueryRows.size() * (aQueryRows.front().Size() + 25LL) + 32;
}

void tQueryCache::GetQueryCacheInfo(tString& out) const {
  tString t;
  t.sprintf("md5:%s;refs:%d;hits:%d;rows:%d;memsize:%lld;created:%lld;lasthit:%lld;expires:%d;timeout:%d;query:",
            sMD5.Str(), int(iRefCnt.load()), int(iHitcount.load()), int(aQueryRows.size()), GetMemSize(),
            (long long)Created(), (long long)LastHit(), int(iSecExpires), int(iSecTimeOut));
  out << t << sQuery << "\n";
}
