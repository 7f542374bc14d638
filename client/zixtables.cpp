// Table, navigation, record, key, seek, filter and lock requests of the
// data client. Each resolves its work area, writes the request, runs the
// exchange and reads the reply within its frame.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/cacheenv.h"
#include "client/clientlog.h"
#include "client/querycache.h"
#include "client/tablecache.h"
#include "client/zixclient.h"
#include "lib_base/console.h"
#include "lib_base/zixassert.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"

using velmorix::tString;

namespace {

// Gives a record number as plain decimal text, the form MultLock joins into its comma list.
tString RecnoText(msrecno n) {
  tString t;
  t.sprintf("%lld", n);
  return t;
}
}  // namespace

// One handle number covers two lists. Handles from kFirstLocalHandle up index aLocalWorkAreas from
// slot 0; lower ones are 1-based, so handle 3 is slot 2 of aClientWorkAreas. An unknown handle or
// an emptied slot gives nullptr, and local is set even then.
tClientWorkArea* tZIXClient::FindWorkArea(msint16 handle, msboolean& local) {
  local = handle >= kFirstLocalHandle;
  if (local) {
    const size_t slot = size_t(handle - kFirstLocalHandle);
    return slot < aLocalWorkAreas.size() ? aLocalWorkAreas[slot].get() : nullptr;
  }
  if (handle < 1 || size_t(handle) > aClientWorkAreas.size()) return nullptr;
  tClientWorkArea* wa = aClientWorkAreas[size_t(handle - 1)].get();
  // A server work area carries its own handle as table id, so a difference means the list and the
  // areas no longer match.
  if (wa && wa->TableId() != handle)
    DoAssert(__FILE__, __LINE__, "*** tClientWorkArea LIST INTERNAL ERROR ***", false);
  return wa;
}

// Shared opening of the requests that work on a handle. On success wa is set and the frame holds
// the request number and the handle, so the caller appends its arguments and calls Exchange. On a
// nonzero result nothing has been written, and the caller can return the code as it is.
msint16 tZIXClient::BeginOn(msint16 op, msint16 h, tClientWorkArea*& wa, msboolean serverOnly) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  if (local && serverOnly) return INVALID_OPERATION;
  Begin(op);
  commbuffer->WriteInt16(h);
  return 0;
}

// The width of a record number depends on what the connection uses: a double for large numbers,
// otherwise an msint. Fields that have a fixed form, such as the one in SoftLock, do not go
// through here.
void tZIXClient::WriteRecno(msrecno rrn) {
  if (commbuffer->IsCommLargeRecno())
    commbuffer->WriteDouble(msdouble(rrn));
  else
    commbuffer->WriteInt(msint(rrn));
}

// Reads the body of a successful move in the order it arrives: record, flags, then blobs where the
// request has them (GoTop and Skip ask for them). A body that breaks off leaves an empty record
// instead of a half-filled one.
msint16 tZIXClient::ReadMove(tClientWorkArea* wa, msboolean blobs, const char* what) {
  wa->SetResync(false);  // the server's cursor stands on what it answered
  if (!wa->ReceiveRecord() || !wa->ReceiveFlags() || (blobs && !wa->ReceiveBlobs())) {
    wa->ClearRecord();
    return BadReply(what);
  }
  return 0;
}

// Counterpart of ReadMove for a negative code. It empties the record, so that the fields of the
// previous position cannot be taken for a result, and hands the code back unchanged.
msint16 tZIXClient::ReadRefusal(tClientWorkArea* wa, msint16 code, const char* what) {
  // A refusal stays the server's code even when its flags are missing.
  if (code == NO_RECORD_FOUND) wa->ReceiveFlags();
  wa->ClearRecord();
  wa->SetResync(false);
  (void)what;
  return code;
}

// Puts the client's own image of a soft-locked record in place of the one just read, since its
// changes may not have reached the server yet. At the end of the file there is no current record
// to look up.
void tZIXClient::Overlay(tClientWorkArea* wa) {
  if (!wa->Eof()) wa->GetSoftLockLocalRecord(wa->RecNo());
}

// Opens a table and returns its handle, which is the id the server chose. The work area is
// registered under that id, then marked, given its index data and last of all tied to a file
// cache.
msint16 tZIXClient::OpenFile(const char* name, msboolean readOnly, msboolean exclusive) {
  msint16 rc = Begin(OP_OPEN);
  if (rc) return rc;
  commbuffer->WriteString(name ? name : "");
  commbuffer->WriteByte(readOnly ? 1 : 0);
  commbuffer->WriteByte(exclusive ? 1 : 0);
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_OPEN");
  if (code < 0) return code;
  msint16 id = 0;
  msint len = 0;
  commbuffer->ReadInt16(id);
  commbuffer->ReadInt(len);
  // Both numbers must have arrived before the id is used to pick a slot.
  if (commbuffer->ReadFailed()) return BadReply("OP_OPEN");
  // The slot id - 1 read on the next line is filled by this call, so its failure has to return
  // first.
  if ((rc = RegisterWorkArea(id, len, false, "OP_OPEN")) < 0) return rc;
  tClientWorkArea* w = aClientWorkAreas[size_t(id - 1)].get();
  // The temporary mark has to be set before the cache test below, which keeps temporary files out
  // of the file cache.
  if (name && name[0] == cTempPrefix) w->SetTempFile();
  w->SetIsamWorkarea(name ? name : "");
  if (!w->ReceiveIndexInfo()) return BadReply("OP_OPEN");
  if (bEnableClientCache && pClientEnvCache && !w->IsTempFile()) {
    w->setFileCache(pClientEnvCache->GetIsamFileCache(name, iIsamCacheExpires, iIsamCacheTimeout));
    ReplayLine("tZIXClient::OpenFile", 0, "-- [CACHE] Open Table %s ID %d ", name, int(id));
  }
  return id;
}

// A local handle is closed on the client alone. For a server handle, a soft close leaves the work
// area in place and tells the server through JustClose; a full close gives up the cache and the
// area first and then sends OP_CLOSE.
msint16 tZIXClient::Close(msint16 h) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  if (local) {
    if (wa->QueryCache()) ReplayLine("tZIXClient::Close", 0, "-- Close Cached Query [%s]", wa->QueryCache()->GetHash());
    aLocalWorkAreas[size_t(h - kFirstLocalHandle)].reset();
    return 0;
  }
  wa->ClearPrefetch();
  ForgetBlob(h);
  // JustClose resolves the handle again, so this return has to come before the slot is emptied.
  if (wa->IsSoftClose()) return JustClose(h);
  if (wa->FileCache())
    ReplayLine("tZIXClient::Close", 0, "-- [CACHE] Close Isam File Cache - Table %s", wa->FileName());
  // The cache is released through the work area, hence before the area itself goes.
  ReleaseFileCache(wa);
  // Updates that Update kept on the client under a soft lock go away with the work area; this
  // message is the one trace of them.
  if (wa->HasSoftLocks()) msprintf("*** tZIXClient::Close() : PENDING SOFTLOCK UPDATED DISCARDED ***\n");
  // From here on wa points to a destroyed object, so the request below uses the number h alone.
  // The handle is gone on the client whatever the server answers.
  aClientWorkAreas[size_t(h - 1)].reset();
  Begin(OP_CLOSE);
  commbuffer->WriteInt16(h);
  msint16 rc = Exchange();
  if (rc) return rc;
  READ_CODE(code, "OP_CLOSE");
  return code;
}

// Sends the close request but keeps the client's work area, its cache and its soft locks. Close
// uses it for areas marked for soft close.
msint16 tZIXClient::JustClose(msint16 h) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_JUSTCLOSE, h, wa);
  if (rc) return rc;
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_JUSTCLOSE");
  return code;
}

// The first record can come from three places: the stored rows of a cached query for a local
// handle, the file cache, or the server. Without a connection the local branch is passed over and
// BeginOn returns NO_CONNECTION.
msint16 tZIXClient::GoTop(msint16 h) {
  if (h >= kFirstLocalHandle && isconnected) {
    msboolean local = false;
    tClientWorkArea* lw = FindWorkArea(h, local);
    if (!lw || !lw->QueryCache()) return NOT_OPENED;
    // The stored first row is a complete reply. Replaying it lets READ_CODE and ReadMove parse it
    // just like an answer from the server.
    ReplayReply(*lw->QueryCache()->FirstRecord());
    // The row position goes back together with the replayed row, so that both name the first row.
    lw->iCachedRow = 0;
    READ_CODE(code, "OP_FIRST");
    if (code < 0) return ReadRefusal(lw, code, "OP_FIRST");
    msint16 rc = ReadMove(lw, true, "OP_FIRST");
    if (!rc) ReplayLine("tZIXClient::GoTop", 0, "-- GoTop on Query Cache [%s]", lw->QueryCache()->GetHash());
    return rc ? rc : code;
  }
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_FIRST, h, wa);
  if (rc) return rc;
  // Rows read ahead follow the old position and would be wrong after a jump to the top.
  wa->ClearPrefetch();
  tISAMFileCache* c = CacheOf(wa);
  if (c) {
    std::lock_guard<std::recursive_mutex> g(c->Lock());
    msrecno top = 0;
    // A hit needs two things: the remembered number of the first record in this order, and the
    // image of that record. If either is missing, the request begun above is sent after all; on a
    // hit it is left unsent.
    if (c->GetTopRecord(wa->Order(), top) && c->RetrieveRecord(top, wa)) {
      ReplayLine("tZIXClient::GoTop", 0, "-- [CACHE] First Recno %lld on Table %s", (long long)top, wa->FileName());
      return 0;
    }
  }
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_FIRST");
  if (code < 0) return ReadRefusal(wa, code, "OP_FIRST");
  if ((rc = ReadMove(wa, true, "OP_FIRST"))) return rc;
  // Number and image are stored together, so that the next GoTop in this order finds both.
  if (c) {
    std::lock_guard<std::recursive_mutex> g(c->Lock());
    c->SetTopRecord(wa->Order(), wa->RecNo());
    c->UpdateRecord(wa->RecNo(), wa);
  }
  // Runs after the cache update on purpose: the cache keeps the server's image, and the client's
  // pending changes show in this work area alone.
  Overlay(wa);
  return code;
}

// Works like the server part of GoTop, with the bottom record kept per order, but its reply is
// read without blobs.
msint16 tZIXClient::GoBottom(msint16 h) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_LAST, h, wa);
  if (rc) return rc;
  tISAMFileCache* c = CacheOf(wa);
  if (c) {
    std::lock_guard<std::recursive_mutex> g(c->Lock());
    msrecno last = 0;
    // As in GoTop, a remembered number without a stored image is not enough, and the server is
    // asked.
    if (c->GetBottomRecord(wa->Order(), last) && c->RetrieveRecord(last, wa)) {
      ReplayLine("tZIXClient::GoBottom", 0, "-- [CACHE] GoBottom on table %s", wa->FileName());
      return 0;
    }
  }
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_LAST");
  if (code < 0) return ReadRefusal(wa, code, "OP_LAST");
  if ((rc = ReadMove(wa, false, "OP_LAST"))) return rc;
  if (c) {
    std::lock_guard<std::recursive_mutex> g(c->Lock());
    c->SetBottomRecord(wa->Order(), wa->RecNo());
    c->UpdateRecord(wa->RecNo(), wa);
  }
  Overlay(wa);
  return code;
}

// Tries the client's soft-locked image first, then the file cache, then the server. With force
// both local sources are passed over and the record is read from the server again.
msint16 tZIXClient::GoTo(msint16 h, msrecno rrn, msboolean force) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_GO, h, wa);
  if (rc) return rc;
  if (rrn == wa->RecNo())
    ReplayLine("tZIXClient::GoTo", 0, "-- [HINT] GOTO on current record | Table %s Recno %lld", wa->FileName(),
               (long long)rrn);
  // A soft-locked record may carry changes the server has not seen, so its local image goes before
  // the cache and the server.
  if (!force && wa->GetSoftLockLocalRecord(rrn)) {
    // The image now shows record rrn: its number follows, so that a later
    // update by number writes the record it shows.
    wa->SetRecno(rrn);
    wa->Updated();
    return 0;
  }
  tISAMFileCache* c = CacheOf(wa);
  if (c && !force) {
    std::lock_guard<std::recursive_mutex> g(c->Lock());
    if (c->RetrieveRecord(rrn, wa)) {
      if (inSqlReplay) ReplayLine("tZIXClient::GoTo", 0, "-- [CACHE] GoTo on table %s", wa->FileName());
      return 0;
    }
  }
  // The number is added to the frame at this point because the returns above leave the request
  // unsent.
  WriteRecno(rrn);
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_GO");
  if (code < 0) return ReadRefusal(wa, code, "OP_GO");
  if ((rc = ReadMove(wa, false, "OP_GO"))) return rc;
  if (c) {
    std::lock_guard<std::recursive_mutex> g(c->Lock());
    c->UpdateRecord(rrn, wa);
  }
  return code;
}

// Moves by count records in the current order. A single step may be answered from remembered
// neighbours, a forward move from rows read ahead, and the rest by OP_SKIP. Past the cache branch,
// all ways meet at READ_CODE, which reads one reply whatever its source.
msint16 tZIXClient::Skip(msint16 h, msint count) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  // Moving forward from the end cannot find anything, so no request is made. A backward move from
  // the end still goes on.
  if (wa->Eof() && count > 0) return NO_RECORD_FOUND;
  if (local) return LocalSkip(wa, count);
  msint16 rc = 0;
  msint left = count;
  // A work area that reads ahead does not use the file cache in this method, neither for the
  // answer nor for learning new steps.
  tISAMFileCache* c = wa->IsPrefetch() ? nullptr : CacheOf(wa);
  // Position and number are noted before the move. At either end of the file the number does not
  // stand for a current record, so no step may be looked up or stored from it.
  const bool inside = !wa->Bof() && !wa->Eof();
  const msrecno from = wa->RecNo();
  // The cache knows direct neighbours, so counts other than 1 and -1 go past it.
  if (c && inside && (count == 1 || count == -1)) {
    std::lock_guard<std::recursive_mutex> g(c->Lock());
    msrecno to = 0;
    const bool known = count == 1 ? c->FindSkipNext(wa->Order(), from, to) : c->FindSkipPrev(wa->Order(), from, to);
    // A remembered neighbour helps only if its image is stored too; otherwise the move goes to the
    // server.
    if (known && c->RetrieveRecord(to, wa)) {
      if (inSqlReplay)
        ReplayLine("tZIXClient::Skip", 0, "-- [CACHE] Skip File %s ID %d Count %d From Record %lld to %lld",
                   wa->FileName(), int(h), int(count), (long long)from, (long long)to);
      if (CacheTraceEnable())
        skorvlog("tZIXClient", "-- [CACHE] Skip File %s ID %d Count %d From Record %lld to %lld\n", wa->FileName(),
                 int(h), int(count), from, to);
      return 0;
    }
  }
  if (wa->GetResync() && !wa->IsPrefetch()) {
    // The cache answered the last moves: put the server's cursor back on
    // the current record before it moves from there. Its reply only counts
    // when the exchange fails.
    if ((rc = BeginOn(OP_GO, h, wa))) return rc;
    WriteRecno(from);
    if ((rc = Exchange())) return rc;
    // The server's cursor now stands on the record the client shows, so the OP_SKIP below counts
    // from the right place.
    wa->SetResync(false);
  }
  // Each row taken from the store is one step. With count 5 and three rows in the store, left
  // falls to 2, one new batch is fetched, and two of its rows bring left to 0. If that batch is
  // too short, OP_SKIP asks for what is left.
  if (wa->IsPrefetch() && count > 0) {
    while (left > 0 && wa->PrefetchRead()) --left;
    // At most one batch is fetched per call.
    if (left > 0 && wa->CanPrefetch()) {
      if ((rc = Prefetch(h, wa))) return rc;
      while (left > 0 && wa->PrefetchRead()) --left;
    }
    if (left == 0 && inSqlReplay) ReplayLine("tZIXClient::Skip", 0, "-- Skip on Pre-Fetched Query Id [%i]", int(h));
  }
  // Zero and backward moves do not touch the rows read ahead, so for them left still equals count
  // and the server does the whole move.
  if (left > 0 || count <= 0) {
    if ((rc = BeginOn(OP_SKIP, h, wa))) return rc;
    commbuffer->WriteInt(left);
    if ((rc = Exchange())) return rc;
  }
  // The reply is either the one OP_SKIP brought or the stored one that the last PrefetchRead made
  // current.
  READ_CODE(code, "OP_SKIP");
  if (code < 0) {
    // The flags are read before the end test below, because they decide it. A refusal that does
    // not put the area at the end leaves the record shown as it was.
    if (code == NO_RECORD_FOUND) wa->ReceiveFlags();
    if (wa->Eof()) wa->ClearRecord();
    return code;
  }
  if ((rc = ReadMove(wa, true, "OP_SKIP"))) return rc;
  // A step is stored only between two real records, so neither the start nor the end of the file
  // becomes a neighbour.
  if (c && inside && !wa->Bof() && !wa->Eof()) {
    std::lock_guard<std::recursive_mutex> g(c->Lock());
    const msrecno to = wa->RecNo();
    // The directions are kept apart: a step of 1 from record 7 to record 12 stores 12 as the one
    // after 7, but not 7 as the one before 12.
    if (count == 1) c->AddSkipNext(wa->Order(), from, to);
    if (count == -1) c->AddSkipPrev(wa->Order(), from, to);
    c->UpdateRecord(to, wa);
  }
  Overlay(wa);
  return code;
}

// One OP_SKIPEX: the server's next batch of skip replies into the store.
msint16 tZIXClient::Prefetch(msint16 h, tClientWorkArea* wa) {
  // The old batch goes first, so a failed request cannot leave outdated rows behind.
  wa->ClearPrefetch();
  msint16 rc = Begin(OP_SKIPEX);
  if (rc) return rc;
  commbuffer->WriteInt16(h);
  commbuffer->WriteInt(kPrefetchRows);
  if ((rc = Exchange())) return rc;
  // The third number is read just to move on to the rows.
  msint rows = 0, length = 0, unused = 0;
  commbuffer->ReadInt(rows);
  commbuffer->ReadInt(length);
  commbuffer->ReadInt(unused);
  // A negative count, or a length larger than what is left in the reply, is refused before any row
  // is taken over.
  if (commbuffer->ReadFailed() || rows < 0 || length < 0 || length > commbuffer->Remaining())
    return BadReply("OP_SKIPEX");
  if (!wa->TakePrefetchBatch(rows)) return BadReply("OP_SKIPEX");
  return 0;
}

// Counts and error codes share the return value, so a caller has to test for a code before using
// the number.
msrecno tZIXClient::RecCount(msint16 h) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  if (local) {
    if (!wa->QueryCache()) return 0;
    ReplayLine("tZIXClient::RecCount", 0, "-- RecCount on Query Cache [%s]", wa->QueryCache()->GetHash());
    return wa->QueryCache()->RecCount();
  }
  // The server is asked when the work area reports that its count needs checking; otherwise the
  // kept count is returned.
  if (wa->CheckRecCount()) {
    msint16 rc = BeginOn(OP_GETLASTREC, h, wa);
    if (rc) return rc;
    if ((rc = Exchange())) return rc;
    READ_CODE(code, "OP_GETLASTREC");
    if (code < 0) return code;
    msrecno n = 0;
    if (commbuffer->IsCommLargeRecno()) {
      msdouble d = 0;
      commbuffer->ReadDouble(d);
      // An msrecno cannot hold values much beyond 9.2e18, and converting one that does not fit, or
      // one that is not finite, is undefined in C++. Such a value becomes 0.
      n = std::isfinite(d) && std::fabs(d) < 9.2e18 ? msrecno(d) : 0;
    } else {
      msint i = 0;
      commbuffer->ReadInt(i);
      n = i;
    }
    // Checked before the count is kept, so that a short reply does not replace it with 0.
    if ((rc = CheckReply("OP_GETLASTREC"))) return rc;
    wa->SetRecCount(n);
  }
  return wa->RecCount();
}

// At the end of the file the number is one past the kept count: with 10 records it is 11. No
// request is sent.
msrecno tZIXClient::RecNo(msint16 h) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  return wa->Eof() ? wa->RecCount() + 1 : wa->RecNo();
}

// Gives 1 or 0, or an error code. The codes are nonzero too, so a plain truth test would read a
// failure as yes.
msint16 tZIXClient::Bof(msint16 h) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  return wa ? msint16(wa->Bof() ? 1 : 0) : NOT_OPENED;
}

// Same convention as Bof: compare with 1, since an error code is nonzero as well.
msint16 tZIXClient::Eof(msint16 h) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  return wa ? msint16(wa->Eof() ? 1 : 0) : NOT_OPENED;
}

// ---- fields (answered by the work area) ----

#define LOCAL_WA(failure)                            \
  if (!isconnected) return failure;                  \
  msboolean local = false;                           \
  tClientWorkArea* wa = FindWorkArea(h, local);      \
  if (!wa) return failure

char* tZIXClient::GetField(msint16 h, const char* name) {
  // LOCAL_WA declares local and wa in the calling method and returns the given value from it on
  // failure. It expects the handle parameter to be called h.
  LOCAL_WA(nullptr);
  return wa->GetField(name);
}
char* tZIXClient::GetFieldN(msint16 h, msint n) {
  LOCAL_WA(nullptr);
  return wa->GetFieldN(n);
}
char* tZIXClient::GetInternalRec(msint16 h) {
  LOCAL_WA(nullptr);
  return wa->GetInternalRec();
}
// Here 0 is what a missing connection or an unknown handle gives, unlike the record requests,
// where 0 means success.
msint16 tZIXClient::SetField(msint16 h, const char* name, const char* text) {
  LOCAL_WA(0);
  return wa->SetField(name, text);
}
// Spells out the checks of LOCAL_WA so that each failure can be logged with its reason, which the
// result 0 does not tell.
msint16 tZIXClient::SetFieldN(msint16 h, msint n, const char* text) {
  if (!isconnected) {
    if (ClientLogEnable()) skorvlog("tZIXClient][ERROR", "SetFieldN Error - Not Connected.\n");
    return 0;
  }
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) {
    if (ClientLogEnable()) skorvlog("tZIXClient][ERROR", "SetFieldN Error - WorkArea %i not found.\n", int(h));
    return 0;
  }
  return wa->SetFieldN(n, text);
}
// Empties the record buffer on the client; the stored record stays as it is until a Write or
// Update sends the buffer.
msint16 tZIXClient::InitRecord(msint16 h) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  wa->ClearRecord();
  return 0;
}
msint16 tZIXClient::GetColCount(msint16 h) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  return msint16(wa->GetColCount());
}
msint16 tZIXClient::GetFieldDesc(msint16 h, msint i, char* name, char* type, msint16* len, msint16* prc,
                                 msint16* dec, msboolean wide) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  // Both calls fill the same output parameters; wide picks the second form of the description.
  return wide ? wa->GetFieldDesc2(i, name, type, len, prc, dec) : wa->GetFieldDesc(i, name, type, len, prc, dec);
}
msint16 tZIXClient::GetKeyNames(msint16 h, char* buffer, msint size) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  return msint16(wa->GetKeyNames(buffer, size));
}
msint16 tZIXClient::GetKeys(msint16 h, char* buffer, msint size, msint k) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  return wa->GetKeys(buffer, size, k);
}

// ---- record requests ----

msint16 tZIXClient::Write(msint16 h) { return WriteRecord(h, -1); }
// Passes 1 or 0, never a negative value, so WriteRecord takes its OP_WRITE2 form.
msint16 tZIXClient::Write2(msint16 h, msboolean insertDeleted) { return WriteRecord(h, insertDeleted ? 1 : 0); }

// insertDeleted -1 is the plain append (request 21).
msint16 tZIXClient::WriteRecord(msint16 h, msint insertDeleted) {
  const bool plain = insertDeleted < 0;
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(plain ? OP_WRITE : OP_WRITE2, h, wa);
  if (rc) return rc;
  ForgetBlob(h);
  // The extra byte stands between the handle and the record and exists in OP_WRITE2 alone.
  if (!plain) commbuffer->WriteByte(insertDeleted ? 1 : 0);
  wa->SendRecord();
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_WRITE");
  if (code < 0) return code;
  // The new record's number comes back as a double whatever width WriteRecno uses.
  msdouble d = 0;
  commbuffer->ReadDouble(d);
  if (commbuffer->ReadFailed() || !wa->ReceiveFlags()) return BadReply("OP_WRITE");
  // The work area takes the number of the record just written, so that a following update by
  // number meets that record. A value that does not fit becomes 0.
  wa->SetRecno(std::isfinite(d) && std::fabs(d) < 9.2e18 ? msrecno(d) : 0);
  if (plain && wa->FileCache()) {
    std::lock_guard<std::recursive_mutex> g(wa->FileCache()->Lock());
    wa->FileCache()->UpdateRecord(wa->RecNo(), wa);
    // A new record can fall between two known neighbours: if 7 led to 12 and the new one sorts
    // between them, the stored step would jump over it.
    wa->FileCache()->FreeSkipCache("INSERT_RECORD");
  }
  return code;
}

// Writes the current buffer to record rrn. Under a soft lock SoftUpdate may take the change over,
// and then nothing is sent and 0 is returned.
msint16 tZIXClient::Update(msint16 h, msrecno rrn) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_UPDATE, h, wa);
  if (rc) return rc;
  ForgetBlob(h);
  if (wa->SoftUpdate(rrn)) return 0;  // kept on the client until the soft flush
  WriteRecno(rrn);
  wa->SendRecord();
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_UPDATE");
  if (code == 0) wa->Updated();
  if (code == 0 && wa->FileCache()) {
    std::lock_guard<std::recursive_mutex> g(wa->FileCache()->Lock());
    wa->FileCache()->UpdateRecord(rrn, wa);
    // A changed field may be part of a key and move the record to another place in an order, so
    // the stored steps are dropped along with the old image.
    wa->FileCache()->FreeSkipCache("UPDATE_RECORD");
  }
  return code;
}

// The reply holds just a code, so the client sets the deleted mark and corrects its cache by
// itself, and does so only on success.
msint16 tZIXClient::DeleteR(msint16 h, msrecno rrn) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_DELETE, h, wa);
  if (rc) return rc;
  WriteRecno(rrn);
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_DELETE");
  if (code == 0) wa->SetDeletedField(true);
  if (code == 0 && wa->FileCache()) {
    std::lock_guard<std::recursive_mutex> g(wa->FileCache()->Lock());
    // The stored image still carries the old mark. It is thrown away, and the next read of this
    // record fetches it from the server.
    wa->FileCache()->FreeOneRecord(rrn);
    wa->FileCache()->FreeSkipCache("DELETE_RECORD");
  }
  return code;
}

// Mirror of DeleteR: on success the mark is taken off and the stored image and steps are dropped.
msint16 tZIXClient::RecallR(msint16 h, msrecno rrn) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_RECALL, h, wa);
  if (rc) return rc;
  WriteRecno(rrn);
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_RECALL");
  if (code == 0) wa->SetDeletedField(false);
  if (code == 0 && wa->FileCache()) {
    std::lock_guard<std::recursive_mutex> g(wa->FileCache()->Lock());
    wa->FileCache()->FreeOneRecord(rrn);
    wa->FileCache()->FreeSkipCache("RECALL_RECORD");
  }
  return code;
}

msint16 tZIXClient::SetDeleOn(msint16 h, msboolean on) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  // Nothing is sent when the work area already has this setting, so DeletedOn must stay in step
  // with the server.
  if (wa->DeletedOn() == (on != 0)) return 0;
  msint16 rc = BeginOn(OP_SETDELEON, h, wa);
  if (rc) return rc;
  wa->SetDeletedOn(on != 0);
  commbuffer->WriteByte(on ? 1 : 0);
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_SETDELEON");
  return code;
}

// Applies to the whole connection: the request carries no handle. The setting is also noted in
// every server work area, because SetDeleOn compares with it to decide whether it needs a request.
msint16 tZIXClient::SetDeletedFilter(msboolean on) {
  if (!isconnected) return NO_CONNECTION;
  for (auto& wa : aClientWorkAreas)
    if (wa) wa->SetDeletedOn(on != 0);
  Begin(OP_SETDELETED);
  commbuffer->WriteByte(on ? 1 : 0);
  msint16 rc = Exchange();
  if (rc) return rc;
  READ_CODE(code, "OP_SETDELETED");
  return code;
}

msint16 tZIXClient::SetKey(msint16 h, msint order) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  if (local) return INVALID_OPERATION;
  // The old order comes back when the server refuses the new one, so
  // that client and server keep the same order.
  const msint old = wa->Order();
  // ChangedOrder sets the new order and tells whether it differs from the old one. Choosing the
  // current order again costs no request.
  if (!wa->ChangedOrder(order)) return 0;
  msint16 rc = BeginOn(OP_SETKEY, h, wa);
  if (rc) return rc;
  commbuffer->WriteInt16(msint16(order));
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_SETKEY");
  if (code != 0) wa->ChangedOrder(old);
  return code;
}

// The name is looked up in the client's work area, which gives an order number or a negative code.
// The code is passed on, and the number goes through SetKey.
msint16 tZIXClient::SetKeyC(msint16 h, const char* name) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  const msint order = wa->SetKeyC(name);
  if (order < 0) return msint16(order);
  return SetKey(h, order);
}

// Sends the whole record buffer with the key number and length, so the fields have to be filled
// before the call. The file cache does not answer this search, but it receives the record found.
msint16 tZIXClient::Seek(msint16 h, msint16 key, msbyte lock, msbyte soft, msint16 keyLen) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_SEEK, h, wa);
  if (rc) return rc;
  commbuffer->WriteInt16(key);
  commbuffer->WriteInt16(keyLen);
  commbuffer->WriteByte(lock);
  commbuffer->WriteByte(soft);
  wa->SendRecord();
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_SEEK");
  wa->SetResync(false);
  // Both codes place the area on a record: 0 for a match, NO_RECORD_EQUAL for a neighbour. Any
  // other code leaves the record empty.
  if (code == 0 || code == NO_RECORD_EQUAL) {
    if (!wa->ReceiveRecord()) return BadReply("OP_SEEK");
  } else {
    wa->ClearRecord();
  }
  // Missing flags spoil a reply that brought a record. A refusal keeps the server's code even
  // without them.
  if (!wa->ReceiveFlags() && (code == 0 || code == NO_RECORD_EQUAL)) return BadReply("OP_SEEK");
  if ((code == 0 || code == NO_RECORD_EQUAL) && CacheOf(wa)) {
    std::lock_guard<std::recursive_mutex> g(wa->FileCache()->Lock());
    wa->FileCache()->UpdateRecord(wa->RecNo(), wa);
  }
  Overlay(wa);
  return code;
}

// Searches by key text instead of the record buffer. Results are remembered per order, key and
// soft setting, misses included, so a repeated search may need no request.
msint16 tZIXClient::Seek2(msint16 h, const char* keyText, msint16 keyLen, msbyte soft) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_SEEK2, h, wa);
  if (rc) return rc;
  // The key is exactly keyLen bytes; a shorter text is padded with blanks.
  const msint len = keyLen > 0 ? keyLen : 0;
  tString key;
  key.SetLen(len);
  const size_t have = keyText ? strlen(keyText) : 0;
  // With keyLen 4 the text "AB" becomes "AB" and two blanks; with keyLen 3 "ABCDE" is cut to
  // "ABC". The cache is searched with this finished key, so texts that differ only in such padding
  // share one entry.
  for (msint i = 0; i < len; ++i) key[i] = size_t(i) < have ? keyText[i] : ' ';
  tISAMFileCache* c = CacheOf(wa);
  if (c) {
    std::lock_guard<std::recursive_mutex> g(c->Lock());
    msrecno at = 0;
    msint16 ret = 0;
    if (c->GetSeek(wa->Order(), key, soft != 0, at, ret)) {
      // A remembered miss is answered here: the record is emptied and the area set to the end of
      // the file.
      if (ret != 0 && ret != NO_RECORD_EQUAL) {
        wa->ClearRecord();
        wa->SetEOF();
        if (ClientLogEnable())
          skorvlog("tZIXClient", "[CACHE] Seek2 [%s] File %s (NO_RECORD_FOUND) - Ret %i\n", key.Str(), wa->FileName(),
                   int(ret));
        return ret;
      }
      // If the image of the remembered record is gone, the search goes on to the server.
      if (c->RetrieveRecord(at, wa)) {
        if (inSqlReplay)
          ReplayLine("tZIXClient::Seek2", 0, "-- [CACHE] Seek2 [%s] on table %s Record %lld Ret %d", key.Str(),
                     wa->FileName(), (long long)at, int(ret));
        if (ClientLogEnable())
          skorvlog("tZIXClient::Seek2", "[CACHE] Seek2 [%s] Ret %d - Read Record %lld File %s\n", key.Str(), int(ret),
                   (long long)at, wa->FileName());
        return ret;
      }
    }
  }
  commbuffer->WriteString(key.Str());
  commbuffer->WriteByte(soft);
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_SEEK2");
  wa->SetResync(false);
  if (code == 0 || code == NO_RECORD_EQUAL) {
    if (!wa->ReceiveRecord()) return BadReply("OP_SEEK2");
  } else {
    wa->ClearRecord();
  }
  if (!wa->ReceiveFlags() && (code == 0 || code == NO_RECORD_EQUAL)) return BadReply("OP_SEEK2");
  if (c) {
    std::lock_guard<std::recursive_mutex> g(c->Lock());
    const bool found = code == 0 || code == NO_RECORD_EQUAL;
    // A miss is stored with record 0 and its code; the lookup above returns that code and does not
    // use the number.
    c->UpdateSeek(wa->Order(), key, soft != 0, found ? wa->RecNo() : 0, code);
    if (found) c->UpdateRecord(wa->RecNo(), wa);
  }
  Overlay(wa);
  return code;
}

// A return of 0 does not prove that the map is in force: a work area with a file cache gives 0
// without sending it.
msint16 tZIXClient::SrvMap(msint16 h, const char* map) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_SETFIELDMAP, h, wa);
  if (rc) return rc;
  // Cached images are whole records: a field map would cut them.
  if (wa->FileCache()) return 0;
  commbuffer->WriteString(map ? map : "");
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_SETFIELDMAP");
  return code;
}

// Setting a filter also moves the cursor: on success the reply brings a record, which becomes the
// current one. A null or empty text stands for no filter.
msint16 tZIXClient::SetFilter(msint16 h, const char* filter, msint16* trusted) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_FILTER, h, wa);
  if (rc) return rc;
  commbuffer->WriteString(filter ? filter : "");
  // Stored paths through the table belong to the old filter, so they go before the exchange and
  // stay dropped even if it fails.
  DropPaths(wa, "SET_FILTER", false);
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_FILTER");
  wa->SetResync(false);
  // A filter that matches nothing is still in force on the server, so the area counts as filtered
  // in that case too.
  if (code == 0 || code == NO_RECORD_FOUND) wa->SetFiltered(filter && *filter);
  if (code == 0) {
    if (!wa->ReceiveRecord()) return BadReply("OP_FILTER");
  } else {
    wa->ClearRecord();
  }
  if (!wa->ReceiveFlags() && code == 0) return BadReply("OP_FILTER");
  // The last byte of the reply is optional. Without it trust stays 2; a byte of 0 gives 1, and any
  // other byte gives 0.
  msint16 trust = 2;
  if (commbuffer->Available()) {
    msbyte b = 0;
    commbuffer->ReadByte(b);
    trust = b == 0 ? 1 : 0;
  }
  if (trusted) *trusted = trust;
  Overlay(wa);
  // An empty result is not an error of the filter; every other refusal is.
  return code == NO_RECORD_FOUND ? msint16(0) : code;
}

// Unlike SetFilter it reads nothing but the code, so the current record and its flags stay as they
// were.
msint16 tZIXClient::SetFilterEx(msint16 h, msint16 level, const char* filter) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_FILTEREX, h, wa);
  if (rc) return rc;
  commbuffer->WriteInt16(level);
  commbuffer->WriteString(filter ? filter : "");
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_FILTEREX");
  if (code == 0) wa->SetFiltered(filter && *filter);
  return code;
}

msint16 tZIXClient::Clear(msint16 h) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_CLEAR, h, wa);
  if (rc) return rc;
  DropPaths(wa, "CLEAR_TABLE", true);
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_CLEAR");
  // The record is emptied whatever the code is, while flags are expected on success alone.
  wa->ClearRecord();
  if (code == 0 && !wa->ReceiveFlags()) return BadReply("OP_CLEAR");
  return code;
}

msint16 tZIXClient::Pack(msint16 h) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_PACK, h, wa);
  if (rc) return rc;
  DropPaths(wa, "PACK_TABLE", true);
  if ((rc = Exchange())) return rc;
  // The code is kept in its own variable because the GoTo below starts a new exchange in the same
  // buffer. That GoTo only refreshes the work area, and its result does not change what Pack
  // returns.
  READ_CODE(code, "OP_PACK");
  (void)GoTo(h, wa->RecNo(), false);
  return code;
}

// An error noted on the client goes before the server's. It is handed out once and then cleared,
// so the next call asks the server.
msint16 tZIXClient::GetError(char* buffer, msint16 size) {
  auto copy = [&](const tString& text) {
    if (!buffer || size <= 0) return;
    msint n = text.Len();
    // Leaves room for the closing zero: a buffer of 10 takes at most 9 characters of text.
    if (n >= size) n = size - 1;
    memcpy(buffer, text.Str(), size_t(n));
    buffer[n] = '\0';
  };
  if (sLocalErrorStr.Len() > 0) {
    copy(sLocalErrorStr);
    // Local codes come out positive: a stored -5 is returned as 5.
    const msint16 code = iLocalErrorCode < 0 ? msint16(-iLocalErrorCode) : iLocalErrorCode;
    sLocalErrorStr = "";
    iLocalErrorCode = 0;
    return code;
  }
  msint16 rc = Begin(OP_GETERROR);
  if (rc) return rc;
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_GETERROR");
  // With code 0 no text is read, and the caller's buffer keeps its old content.
  if (code != 0) {
    tString text;
    commbuffer->ReadString(text);
    copy(text);
  }
  return code;
}

// ---- locks ----

msint16 tZIXClient::Lock(msint16 h, msrecno rrn) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_LOCK, h, wa);
  if (rc) return rc;
  // Record 0 stands for the current record. UnLock has no such rule and sends the number as given.
  if (rrn == 0) rrn = wa->RecNo();
  // This byte tells the two kinds of lock apart in the same request: 0 for one record, 1 for the
  // whole file as in FLock.
  commbuffer->WriteByte(0);
  WriteRecno(rrn);
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_LOCK");
  // A refused lock keeps the record on show unless it was not found. If the reply goes on after
  // the flags, the rest names the holder of the lock.
  if (code < 0) {
    wa->ReceiveFlags();
    if (code == NO_RECORD_FOUND) wa->ClearRecord();
    if (commbuffer->Available()) commbuffer->ReadString(sLockOwner);
    return code;
  }
  if ((rc = ReadMove(wa, false, "OP_LOCK"))) return rc;
  if (wa->FileCache()) {
    // The locked record was read again: the cache gets its current image.
    std::lock_guard<std::recursive_mutex> g(wa->FileCache()->Lock());
    wa->FileCache()->UpdateRecord(rrn, wa);
  }
  return code;
}

msint16 tZIXClient::FLock(msint16 h) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_LOCK, h, wa);
  if (rc) return rc;
  commbuffer->WriteByte(1);
  // The frame has a place for the number even in a file lock, so 0 fills it.
  WriteRecno(0);
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_LOCK");
  if (code < 0) return ReadRefusal(wa, code, "OP_LOCK");
  if ((rc = ReadMove(wa, false, "OP_LOCK"))) return rc;
  return code;
}

msint16 tZIXClient::UnLock(msint16 h, msrecno rrn) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_UNLOCK, h, wa);
  if (rc) return rc;
  commbuffer->WriteByte(0);
  WriteRecno(rrn);
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_UNLOCK");
  return code;
}

// Same request as UnLock, with byte 1 for the whole file and 0 in the place of the number.
msint16 tZIXClient::FUnLock(msint16 h) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_UNLOCK, h, wa);
  if (rc) return rc;
  commbuffer->WriteByte(1);
  WriteRecno(0);
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_UNLOCK");
  return code;
}

msint16 tZIXClient::MultLock(msint16 h, const char* list) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_MULTLOCK, h, wa);
  if (rc) return rc;
  // Sorted, so that two clients locking the same records take them in the
  // same order.
  std::vector<msrecno> numbers;
  const char* p = list ? list : "";
  while (*p) {
    const char* comma = strchr(p, ',');
    // Conversion stops by itself at the comma. An empty or unreadable piece gives 0, while a comma
    // at the very end adds nothing.
    const double v = strtod(p, nullptr);
    numbers.push_back(std::isfinite(v) && std::fabs(v) < 9.2e18 ? msrecno(v) : 0);
    if (!comma) break;
    p = comma + 1;
  }
  std::sort(numbers.begin(), numbers.end());
  tString text;
  // Writes the sorted list back as text: "12,5,9" goes out as "5,9,12". Repeated numbers stay in
  // the list.
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i) text << ",";
    text << RecnoText(numbers[i]);
  }
  commbuffer->WriteString(text);
  if ((rc = Exchange())) return rc;
  READ_CODE(code, "OP_MULTLOCK");
  // The name of the holder follows in the reply for this code alone.
  if (code == RECORD_LOCKED) commbuffer->ReadString(sLockOwner);
  return code;
}

// Takes the lock on the server at the first call for a record. A record that is already
// soft-locked needs no exchange: code stays 0 and the lock is just entered again with the given
// mode.
msint16 tZIXClient::SoftLock(msint16 h, msrecno rrn, msint mode) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_SOFTLOCK, h, wa);
  if (rc) return rc;
  msint16 code = 0;
  if (!wa->IsSoftLocked(rrn)) {
    // The number is a double here on every connection, so WriteRecno must not be used in its
    // place.
    commbuffer->WriteDouble(msdouble(rrn));
    if ((rc = Exchange())) return rc;
    commbuffer->ReadInt16(code);
    if (commbuffer->ReadFailed()) return CheckReply("OP_SOFTLOCK");
    wa->ClearRecord();
    if (code == 0 && !wa->ReceiveRecord()) return BadReply("OP_SOFTLOCK");
  }
  // The lock is entered after the record has been read, so a refusal or a broken reply leaves no
  // soft lock behind.
  if (code == 0) wa->SoftLock(rrn, mode);
  return code;
}
