/*
 * Keeps the client's picture of one table opened on the server: its field layout, the current
 * record image, position flags, memo contents, index texts, soft-locked records and prefetched
 * rows. Replies are parsed from commbuffer in a fixed byte order, so the Receive methods must be
 * called in the order the reply was written. Field offsets are worked out here from the announced
 * types and lengths and point into internal_buffer, which the getters, setters and soft-lock
 * copies share. TakePrefetchBatch stores many replies at once, and PrefetchRead hands them back to
 * commbuffer one by one for normal parsing.
 */
#include "client/workarea.h"
#include "client/querycache.h"

#include <strings.h>

#include <cstdint>
#include <cstring>

#include "client/clientlog.h"
#include "lib_base/console.h"
#include "lib_common/commbuffer.h"

using velmorix::tString;

// A text with its NUL inside the frame; false for a text the frame cuts.
msboolean ReadText(tCommBuffer* buf, tString& text) {
  // A length equal to what remains leaves no room for the NUL, so equality is refused too. The
  // text is still read into the caller's string, although the result is false.
  if (buf->ReadStringLenght() >= buf->Remaining()) {
    buf->ReadString(text);
    return false;
  }
  buf->ReadString(text);
  return !buf->ReadFailed();
}

namespace {

// Width of a field in the image as an open reply lays it out.
msint OpenWidth(msbyte type, msint len) {
  switch (type) {
    case 'B': case 'C': case 'E': case 'O': case 'Y':
      return len;
    // These types take 8 bytes whatever length the server gives: an 'N' of length 15 still moves
    // the next field by 8.
    case 'D': case 'F': case 'G': case 'J': case 'K': case 'N':
      return 8;
    case 'L':
      return 1;
    default:
      return 0;  // 'H', 'M' and unknown letters take no room
  }
}

}  // namespace

// The bytes the value holds in the image: a memo (or any letter without
// room) has none, so the fields after it never count as its value.
msint tClientField::GetCmpLen() const { return OpenWidth(type, len); }

// Reads the field list, then the flags, and allocates the image last. valid is set only after
// that, so no early return reaches it.
tClientWorkArea::tClientWorkArea(msint16 id, msint len, tCommBuffer* buf, msboolean bPrepared)
    : table_id(id), record_len(len), commbuffer(buf), durnicprepared(bPrepared) {
  if (record_len < 0 || record_len > kMaxRecordLen) return;
  msint16 count = 0;
  commbuffer->ReadInt16(count);
  if (count < 0) return;
  msint offset = 0;
  for (msint i = 0; i < count && !commbuffer->ReadFailed(); ++i) {
    auto f = std::make_unique<tClientField>();
    msint16 flen = 0;
    if (!ReadText(commbuffer, f->name)) return;
    commbuffer->ReadByte(f->type);
    commbuffer->ReadInt16(flen);
    commbuffer->ReadInt16(f->dec);
    f->len = flen;
    if (flen < 0) return;
    // Offsets are running sums of widths: 'C' of 10, 'N' of 15 and 'L' get offsets 0, 10 and 18,
    // and need a record of at least 19 bytes.
    f->offset = offset;
    const msint width = OpenWidth(f->type, f->len);
    // A memo adds no width, so it shares its offset with the field after it; its content arrives
    // through ReceiveBlobs.
    if (f->type == 'M') ++nMemoFldCount;
    // Every field must lie inside the image the server announced.
    if (offset + width > record_len) return;
    offset += width;
    aFields.push_back(std::move(f));
  }
  // The name table stores positions in aFields, so it is built once the list is complete.
  IndexFieldNames();
  if (commbuffer->ReadFailed() || !ReceiveFlags()) return;
  // The extra byte keeps the request above zero for a record of length 0.
  internal_buffer = static_cast<char*>(ZIXMALLOC(size_t(record_len) + 1, ZIX_Mem_ClientRecordBuffer));
  valid = true;
}

tClientWorkArea::~tClientWorkArea() {
  // Soft-lock changes still held here are dropped with a console message; nothing is sent to the
  // server.
  if (!aSoftLockNodes.empty()) {
    msprintf("*** tClientWorkArea::~tClientWorkArea() : PENDING SOFTLOCK UPDATED DISCARDED ***\n");
    aSoftLockNodes.clear();
  }
  if (internal_buffer) ZIXFREE(internal_buffer, ZIX_Mem_ClientRecordBuffer);
  if (pQueryCache) {
    // An exclusive cache belongs to this work area and is deleted; a shared one only loses this
    // area's reference.
    if (pQueryCache->isCacheExclusive())
      delete pQueryCache;
    else
      pQueryCache->DecRef();
  }
}

// Reads into locals and stores them only once the whole group has arrived, so a failed read leaves
// the former flags and count in place.
msboolean tClientWorkArea::ReceiveFlags() {
  msbyte b = 0, e = 0, f = 0;
  commbuffer->ReadByte(b);
  commbuffer->ReadByte(e);
  commbuffer->ReadByte(f);
  msrecno count = 0;
  if (commbuffer->IsCommLargeRecno()) {
    msdouble d = 0;
    commbuffer->ReadDouble(d);
    // The bounds stay just inside the signed 64-bit range, where the cast is defined. A NaN fails
    // both comparisons and becomes 0.
    count = (d > -9.2e18 && d < 9.2e18) ? msrecno(d) : 0;
  } else {
    msint n = 0;
    commbuffer->ReadInt(n);
    count = n;
  }
  if (commbuffer->ReadFailed()) return false;
  bof = b != 0;
  eof = e != 0;
  found = f != 0;
  rec_count = count;
  return true;
}

// Takes the record number and then the raw image. If the frame holds less than a full image, the
// old image is zeroed rather than partly overwritten, and recno keeps its former value.
msboolean tClientWorkArea::ReceiveRecord() {
  msdouble d = 0;
  commbuffer->ReadDouble(d);
  if (commbuffer->ReadFailed() || commbuffer->Remaining() < record_len) {
    ClearRecord();
    return false;
  }
  if (record_len > 0) commbuffer->ReadBuffer(internal_buffer, record_len);
  recno = (d > -9.2e18 && d < 9.2e18) ? msrecno(d) : 0;
  return true;
}

// Without memo fields, or for an ISAM area, this consumes no bytes and succeeds. On a failure the
// nodes read so far stay in the list, but bPrefetchBlob is not set here.
msboolean tClientWorkArea::ReceiveBlobs() {
  if (bIsamWorkArea || nMemoFldCount == 0) return true;
  aClientBlobNodes.clear();
  msint16 id = 0;
  for (auto& f : aFields) {
    // Counts every field, not just memos, so iBlobId is the field's position from 1: a memo in
    // third place gets 3.
    ++id;
    if (f->type != 'M') continue;
    _DBClientBlobNode node;
    node.iBlobId = id;
    commbuffer->ReadInt(node.iBlobLen);
    // The announced length is checked against the frame before SetLen allocates for it.
    if (commbuffer->ReadFailed() || node.iBlobLen > commbuffer->Remaining()) return false;
    // A length of zero or less still adds a node, with empty content, and reads no content bytes.
    if (node.iBlobLen >= 1) {
      node.sBlobContent.SetLen(node.iBlobLen);
      commbuffer->ReadBuffer(node.sBlobContent.Str(), node.iBlobLen);
    }
    aClientBlobNodes.push_back(node);
  }
  bPrefetchBlob = true;
  return true;
}

msboolean tClientWorkArea::ReceiveIndexInfo() {
  tString names, fields;
  // A reply that ends before the index information describes no index; a
  // text the frame cuts is refused.
  if (commbuffer->Available() && (!ReadText(commbuffer, names) || !ReadText(commbuffer, fields))) return false;
  // Both texts are replaced together, after both were read, so names and fields never come from
  // different replies.
  index_names = names;
  index_fields = fields;
  if (ClientLogEnable()) {
    skorvlog("tClientWorkArea", "ReceiveIndexInfo - TableId %i Index Names [%s]\n", int(table_id), names.Str());
    skorvlog("tClientWorkArea", "ReceiveIndexInfo - TableId %i Index Fields [%s]\n", int(table_id), fields.Str());
  }
  return true;
}

void tClientWorkArea::SendRecord() { commbuffer->WriteBuffer(internal_buffer, record_len); }

namespace {

// A hash that gives every pair of letters strcasecmp folds together (ASCII
// and the Latin-1 pairs 0x20 apart) one value; a hit is confirmed by
// strcasecmp itself.
uint32_t FoldedNameHash(const char* s) {
  uint32_t h = 2166136261u;
  // Setting bit 0x20 maps 'A' (0x41) and 'a' (0x61) to one value. It also merges some other
  // characters, such as '[' and '{', which costs an extra comparison but no wrong hit.
  for (; *s; ++s) h = (h ^ (uint8_t(*s) | 0x20u)) * 16777619u;
  return h;
}

}  // namespace

// Builds an open-addressing table of field positions. An empty aNameSlot tells FindField to scan
// instead.
void tClientWorkArea::IndexFieldNames() {
  // A scan of a few names costs less than hashing one.
  if (aFields.size() <= kScannedFields) {
    aNameSlot.clear();
    return;
  }
  // The size is a power of two, so a mask can pick the slot, and at least twice the field count,
  // so free slots remain to end a probe. 20 fields give 64 slots.
  size_t slots = 8;
  while (slots < aFields.size() * 2) slots *= 2;
  aNameSlot.assign(slots, msint16(-1));
  // Fields in order: a name given twice finds its first field, as a scan
  // from the front would.
  for (size_t i = 0; i < aFields.size(); ++i) {
    const char* n = aFields[i]->name.Str();
    size_t at = FoldedNameHash(n ? n : "") & (slots - 1);
    while (aNameSlot[at] >= 0) at = (at + 1) & (slots - 1);
    aNameSlot[at] = msint16(i);
  }
}

// The field returned still belongs to aFields, and the pointer dies when ReceiveTableDef replaces
// the list.
tClientField* tClientWorkArea::FindField(const char* name) const {
  if (!name) return nullptr;
  if (aNameSlot.empty()) {
    for (auto& f : aFields) {
      const char* n = f->name.Str();
      if (strcasecmp(n ? n : "", name) == 0) return f.get();
    }
    return nullptr;
  }
  const size_t mask = aNameSlot.size() - 1;
  // A collision moves on to the next slot, wrapping at the end. The first free slot proves the
  // name absent, which holds because entries are never removed one at a time.
  for (size_t at = FoldedNameHash(name) & mask; aNameSlot[at] >= 0; at = (at + 1) & mask) {
    tClientField* f = aFields[size_t(aNameSlot[at])].get();
    const char* n = f->name.Str();
    if (strcasecmp(n ? n : "", name) == 0) return f;
  }
  return nullptr;
}

// Returns an address inside the live image, not a copy. The value has no terminator of its own,
// and the next field follows directly.
char* tClientWorkArea::GetField(const char* name) {
  tClientField* f = FindField(name);
  return f ? internal_buffer + f->offset : nullptr;
}

char* tClientWorkArea::GetFieldN(msint n) {
  // Fields count from 1 here and in SetFieldN, but from 0 in FieldDesc.
  if (n < 1 || n > GetColCount()) return nullptr;
  return internal_buffer + aFields[size_t(n - 1)]->offset;
}

// Writes the value straight into the image and returns the bytes written, or 0 when nothing was
// stored.
msint16 tClientWorkArea::SetFieldValue(tClientField* f, msint n, const char* text) {
  char* at = internal_buffer + f->offset;
  switch (f->type) {
    case 'B': case 'C': case 'O': case 'Y': {
      if (!text) return 0;
      // Longer text is cut to the field, and shorter text leaves the tail as it was: "AB" in a
      // field of 5 changes two bytes and returns 2.
      const size_t len = std::min(strlen(text), size_t(f->len));
      memcpy(at, text, len);
      return msint16(len);
    }
    case 'D': case 'F': case 'G': case 'J': case 'K': case 'N':
      if (!text) return 0;
      // The text here is an 8-byte binary image, not digits, so the caller must supply 8 readable
      // bytes even if some are zero.
      memcpy(at, text, 8);
      return 8;
    case 'L':
      if (!text) return 0;
      *at = *text;
      return 1;
    default:
      if (ClientLogEnable())
        skorvlog("tClientWorkArea][WARN", "SetFieldN - Invalid Buffer Length on field %s Type %c Len %i Ptr %p Buff [%s]\n",
                 f->name.Str(), f->type, int(f->len), static_cast<const void*>(text), text ? text : "NULL");
      (void)n;
      return 0;
  }
}

msint16 tClientWorkArea::SetField(const char* name, const char* text) {
  tClientField* f = FindField(name);
  return f ? SetFieldValue(f, 0, text) : 0;
}

msint16 tClientWorkArea::SetFieldN(msint n, const char* text) {
  if (n < 1 || n > GetColCount()) {
    if (ClientLogEnable())
      skorvlog("tClientWorkArea][ERROR", "SetFieldN - Invalid Field %i Count %i\n", int(n), int(GetColCount()));
    return 0;
  }
  return SetFieldValue(aFields[size_t(n - 1)].get(), n, text);
}

// Whole 8-byte images: a server may describe the mark as a number, whose
// value is copied as 8 bytes.
void tClientWorkArea::SetDeletedField(msboolean on) {
  static const char kOn[8] = "*", kOff[8] = " ";
  // A character mark of length 1 gets just the star or the space, because the zero fill ends the
  // text after it.
  SetField("D_E_L_E_T_", on ? kOn : kOff);
}

void tClientWorkArea::ClearRecord() {
  if (internal_buffer) memset(internal_buffer, 0, size_t(record_len));
}

msint16 tClientWorkArea::FieldDesc(msint i, msint nameMax, char* name, char* type, msint16* len, msint16* prc,
                                   msint16* dec) {
  if (i < 0 || i >= GetColCount()) return -13;
  const tClientField* f = aFields[size_t(i)].get();
  // strncpy pads with zeros up to nameMax, so the caller's buffer needs that many bytes. A name of
  // nameMax characters or more is left without a NUL.
  if (name) strncpy(name, f->name.Str(), size_t(nameMax));
  // An 'N' is described by its binary form: length 15 with 2 decimals is reported as type 'F',
  // length 8, precision 15, decimals 2.
  if (type) *type = f->type == 'N' ? 'F' : char(f->type);
  if (len) *len = f->type == 'N' ? 8 : msint16(f->len);
  if (prc) *prc = msint16(f->len);
  if (dec) *dec = f->dec;
  return 0;
}

msint16 tClientWorkArea::GetFieldDesc(msint i, char* name, char* type, msint16* len, msint16* prc, msint16* dec) {
  return FieldDesc(i, 30, name, type, len, prc, dec);
}
msint16 tClientWorkArea::GetFieldDesc2(msint i, char* name, char* type, msint16* len, msint16* prc, msint16* dec) {
  return FieldDesc(i, 128, name, type, len, prc, dec);
}

namespace {
// Copies `text` into a buffer of `size` bytes, cut to size - 1 and terminated.
void CopyCut(char* buffer, msint size, const char* text) {
  if (!buffer || size <= 0) return;
  size_t n = strlen(text);
  if (n > size_t(size - 1)) n = size_t(size - 1);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
}
}  // namespace

// The count comes from the full text, so it is right even when the buffer was too small: "A,B,C"
// has two commas and gives 3.
msint tClientWorkArea::GetKeyNames(char* buffer, msint size) {
  CopyCut(buffer, size, index_names.Str());
  if (index_names.Len() == 0) return 0;
  msint n = 1;
  for (const char* p = index_names.Str(); *p; ++p)
    if (*p == ',') ++n;
  return n;
}

// Copies the k-th part of the semicolon list, counting from 0: for "A;B;C", k = 1 gives "B". A cut
// copy or a null buffer still returns 0.
msint16 tClientWorkArea::GetKeys(char* buffer, msint size, msint k) {
  msint at = 0;
  const char* p = index_fields.Str();
  const char* end = p + index_fields.Len();
  if (index_fields.Len() > 0) {
    // Allowing p to equal end makes an empty part after a final semicolon count as a part.
    while (p <= end) {
      const char* semi = static_cast<const char*>(memchr(p, ';', size_t(end - p)));
      const char* stop = semi ? semi : end;
      if (at == k) {
        const size_t n = std::min(size_t(stop - p), size_t(size > 0 ? size - 1 : 0));
        if (buffer && size > 0) {
          memcpy(buffer, p, n);
          buffer[n] = '\0';
        }
        return 0;
      }
      ++at;
      if (!semi) break;
      p = semi + 1;
    }
  }
  CopyCut(buffer, size, "");
  return -14;
}

// Returns the position of the name counting from 1, or -14. It only looks the name up and leaves
// curr_order alone.
msint tClientWorkArea::SetKeyC(const char* name) {
  if (!name) return -14;
  msint at = 1;
  const char* p = index_names.Str();
  const char* end = p + index_names.Len();
  while (index_names.Len() > 0 && p <= end) {
    const char* comma = static_cast<const char*>(memchr(p, ',', size_t(end - p)));
    const char* stop = comma ? comma : end;
    // The lengths must agree first, so "CLI" does not match an entry "CLIENT".
    if (size_t(stop - p) == strlen(name) && strncasecmp(p, name, size_t(stop - p)) == 0) return at;
    ++at;
    if (!comma) break;
    p = comma + 1;
  }
  return -14;
}

// Remembers the new order as well as comparing it, so a second call with the same order returns
// false.
msboolean tClientWorkArea::ChangedOrder(msint order) {
  if (order == curr_order) return false;
  curr_order = order;
  return true;
}

_SoftLockNode* tClientWorkArea::FindNode(msrecno rrn) const {
  for (auto& n : aSoftLockNodes)
    if (n->rrn == rrn) return n.get();
  return nullptr;
}

// The image must already hold record rrn, since it is copied as both the start and the local
// version. Locking the same record again changes only the mode and keeps the earlier copies.
msint16 tClientWorkArea::SoftLock(msrecno rrn, msint mode) {
  if (_SoftLockNode* n = FindNode(rrn)) {
    n->iUpdateMode = mode;
    return 0;
  }
  auto n = std::make_unique<_SoftLockNode>();
  n->rrn = rrn;
  n->iUpdateMode = mode;
  n->sStartRecord = tString(internal_buffer, record_len);
  n->sStartRecord.SetLen(record_len);
  memcpy(n->sStartRecord.Str(), internal_buffer, size_t(record_len));
  n->sLocalRecord.SetLen(record_len);
  memcpy(n->sLocalRecord.Str(), internal_buffer, size_t(record_len));
  n->sDBRecord.SetLen(record_len);
  aSoftLockNodes.push_back(std::move(n));
  return 0;
}

// Refreshes the local copy from the image; sStartRecord keeps the state from the time of the lock.
msboolean tClientWorkArea::SoftUpdate(msrecno rrn) {
  _SoftLockNode* n = FindNode(rrn);
  if (!n) return false;
  n->sLocalRecord.SetLen(record_len);
  memcpy(n->sLocalRecord.Str(), internal_buffer, size_t(record_len));
  return true;
}

msboolean tClientWorkArea::GetSoftLockLocalRecord(msrecno rrn) {
  _SoftLockNode* n = FindNode(rrn);
  if (!n) return false;
  // ReceiveTableDef may have changed the record length since the lock, so the shorter length
  // bounds the copy.
  memcpy(internal_buffer, n->sLocalRecord.Str(), size_t(std::min(record_len, n->sLocalRecord.Len())));
  return true;
}

// An rrn of 0 frees every node. Numbers of nodes without a real lock are appended to removed,
// separated by commas, as in "5,9".
void tClientWorkArea::FreeSoftLockNodes(msrecno rrn, tString& removed) {
  for (size_t i = 0; i < aSoftLockNodes.size();) {
    _SoftLockNode* n = aSoftLockNodes[i].get();
    if (rrn != 0 && n->rrn != rrn) {
      ++i;
      continue;
    }
    if (!n->bHasRealLock) {
      if (removed.Len() > 0) removed << ",";
      char num[32];
      snprintf(num, sizeof num, "%lld", n->rrn);
      removed << num;
    }
    // Erasing moves the next node into position i, so i is not advanced here.
    aSoftLockNodes.erase(aSoftLockNodes.begin() + long(i));
  }
}

void tClientWorkArea::ClearPrefetch() {
  if (!bPrefetch) return;
  DropPrefetchRows();
  bPrefetchBlob = false;
}

// The batch memory itself is kept for reuse by the next TakePrefetchBatch.
void tClientWorkArea::DropPrefetchRows() {
  iPrefetchPos = 0;
  aPrefetchRows.clear();
  iPrefetchBytes = 0;
}

// Splits the rest of the frame into rows, each a length followed by that many bytes. Unless
// exactly the announced number of rows is found, the whole batch is dropped.
msboolean tClientWorkArea::TakePrefetchBatch(msint rows) {
  const msint rest = commbuffer->Remaining();
  // The store keeps its bytes from batch to batch: only a larger batch
  // makes it grow.
  iPrefetchBytes = size_t(rest > 0 ? rest : 0);
  if (sPrefetchBatch.size() < iPrefetchBytes) sPrefetchBatch.resize(iPrefetchBytes);
  commbuffer->ReadBuffer(sPrefetchBatch.data(), rest);
  iPrefetchPos = 0;
  aPrefetchRows.clear();
  // Each reply takes at least 6 bytes: no more rows than that can be there.
  aPrefetchRows.reserve(std::min(size_t(rows > 0 ? rows : 0), iPrefetchBytes / 6));
  size_t at = 0;
  for (msint i = 0; i < rows; ++i) {
    msint len = 0;
    // Lengths come in the client's byte order: its frames are never inverted.
    if (iPrefetchBytes - at < sizeof len) break;
    memcpy(&len, sPrefetchBatch.data() + at, sizeof len);
    at += sizeof len;
    if (len < 2 || size_t(len) > iPrefetchBytes - at) break;
    // Rows are noted by position, not copied: 20 bytes with lengths 5 and 7 give rows at 4 and 13.
    aPrefetchRows.push_back({at, len});
    at += size_t(len);
  }
  if (commbuffer->ReadFailed() || msint(aPrefetchRows.size()) != rows) {
    DropPrefetchRows();
    return false;
  }
  return true;
}

// Returns a copy without moving iPrefetchPos; i must be a valid row index, as it is not checked.
tString tClientWorkArea::PrefetchRow(msint i) const {
  const tPrefetchRow& r = aPrefetchRows[size_t(i)];
  tString row;
  row.SetLen(r.len);
  memcpy(row.Str(), sPrefetchBatch.data() + r.at, size_t(r.len));
  return row;
}

msboolean tClientWorkArea::PrefetchRead() {
  if (iPrefetchPos >= msint(aPrefetchRows.size())) return false;
  const tPrefetchRow& r = aPrefetchRows[size_t(iPrefetchPos++)];
  // The row's bytes lie in sPrefetchBatch, which the next TakePrefetchBatch overwrites.
  commbuffer->AdoptPayload(sPrefetchBatch.data() + r.at, r.len);
  return true;
}

namespace {
// Width of a field in the image as a statement's column list lays it out.
msint DefWidth(msbyte type, msint len) { return type == 'H' ? len : OpenWidth(type, len); }
}  // namespace

// Replaces the layout with a statement's column list. The new fields are gathered in a local
// vector, so a refused reply leaves the old layout and image untouched.
msboolean tClientWorkArea::ReceiveTableDef() {
  msint len = 0;
  msint16 count = 0;
  commbuffer->ReadInt(len);
  commbuffer->ReadInt16(count);
  if (commbuffer->ReadFailed() || len < 0 || len > kMaxRecordLen || count < 0) return false;
  std::vector<std::unique_ptr<tClientField>> fields;
  msint offset = 0;
  for (msint i = 0; i < count; ++i) {
    auto f = std::make_unique<tClientField>();
    msint16 flen = 0;
    if (!ReadText(commbuffer, f->name)) return false;
    commbuffer->ReadByte(f->type);
    commbuffer->ReadInt16(flen);
    commbuffer->ReadInt16(f->dec);
    if (commbuffer->ReadFailed() || flen < 0) return false;
    f->len = flen;
    f->offset = offset;
    // An 'H' takes its length here, unlike in an open reply: one of length 10 moves the next
    // offset by 10.
    offset += DefWidth(f->type, f->len);
    if (offset > len) return false;
    if (ClientLogEnable())
      skorvlog("tClientWorkArea", "ReceiveTableDef - Field %i Name %s Type %c\n", int(i), f->name.Str(), f->type);
    fields.push_back(std::move(f));
  }
  // A new length gets a new image: fields must never point past it.
  if (aFields.empty() || len != record_len) {
    // Addresses handed out earlier by GetField or GetFieldN die with the old image.
    if (internal_buffer) ZIXFREE(internal_buffer, ZIX_Mem_ClientRecordBuffer);
    internal_buffer = static_cast<char*>(ZIXMALLOC(size_t(len) + 1, ZIX_Mem_ClientRecordBuffer));
    record_len = len;
  }
  memset(internal_buffer, 0, size_t(record_len) + 1);
  aFields = std::move(fields);
  IndexFieldNames();
  // With the count at zero, ReceiveBlobs reads no memo data for this layout.
  nMemoFldCount = 0;
  return true;
}

// Appends the current record to rows in field order, without separators, so a reader needs the
// same layout to split it.
void tClientWorkArea::AddToResultSet(std::string& rows) const {
  for (size_t i = 0; i < aFields.size(); ++i) {
    const tClientField* f = aFields[i].get();
    const char* at = internal_buffer + f->offset;
    switch (f->type) {
      case 'C': {
        // Text ends at the first NUL and is filled with spaces to full width: "AB" in a field of 5
        // goes out with three spaces.
        const size_t n = strnlen(at, size_t(f->len));
        rows.append(at, n);
        rows.append(size_t(f->len) - n, ' ');
        break;
      }
      case 'M': {
        // A memo goes out as a 4-byte length and its content; one without a node goes out as
        // length 0.
        msint len = 0;
        const char* bytes = "";
        for (const auto& b : aClientBlobNodes)
          if (b.iBlobId == msint16(i + 1)) {
            len = b.sBlobContent.Len();
            bytes = b.sBlobContent.Str();
          }
        rows.append(reinterpret_cast<const char*>(&len), 4);
        rows.append(bytes, size_t(len));
        break;
      }
      default:
        // Dates, logicals and the other fixed-width letters go as the image
        // holds them, so a result with such a column still arrives whole.
        rows.append(at, size_t(OpenWidth(f->type, f->len)));
        break;
    }
  }
}
