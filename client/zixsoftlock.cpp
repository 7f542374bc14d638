// Soft locks: records edited on the client without a server lock, written
// later by a flush that takes real locks, compares the record as it was when
// soft-locked, as the application changed it and as the database holds it
// now, and resolves fields changed on both sides by the record's mode.
#include <cstring>

#include "client/zixclient.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"

using velmorix::tString;

namespace {

// Lines are joined with a newline between them and none at the end. The text is never cleared
// here, so messages follow whatever the caller's string already holds.
void Report(tString& text, const tString& line) {
  if (text.Len() > 0) text << "\n";
  text << line;
}

tString Num(long long n) {
  tString t;
  t.sprintf("%lld", n);
  return t;
}

// Compares the raw bytes of the field's compare length, so two encodings of an equal value count
// as different.
bool FieldDiffers(const char* a, const char* b, const tClientField& f) {
  return memcmp(a + f.offset, b + f.offset, size_t(f.GetCmpLen())) != 0;
}

}  // namespace

// Works in two passes: the first takes real locks on the changed records, the second merges and
// writes them. No record is written until all the locks are held, so a lock refused on the last
// one leaves the database untouched. A failure during the second pass does not undo records
// already written.
msint16 tZIXClient::SoftFlush(msint16 h, msrecno rrn, msint iUpdModeDefault, tString& sConflicts,
                              tString& sRemoveLocks) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  if (local) return INVALID_OPERATION;
  auto& nodes = wa->GetSoftLockNodes();
  if (nodes.empty()) {
    Report(sConflicts, "No SoftLocks - Nothing to do.");
    return 0;
  }
  const msint len = wa->GetInternalRecLen();
  const auto& fields = wa->GetFields();
  // A record number below 1 selects every soft-locked record of the work area.
  auto selected = [&](const _SoftLockNode& n) { return rrn < 1 || n.rrn == rrn; };

  msint16 result = 0;
  msint changes = 0;
  for (size_t i = 0; i < nodes.size() && result == 0; ++i) {
    _SoftLockNode& n = *nodes[i];
    if (!selected(n)) continue;
    if (memcmp(n.sLocalRecord.Str(), n.sStartRecord.Str(), size_t(len)) == 0) continue;
    ++changes;
    // A lock kept from an earlier flush that failed is used again, together with the database copy
    // taken under it.
    if (n.bHasRealLock) continue;
    const msint16 code = Lock(h, n.rrn);
    if (!isconnected) return code;  // a failed exchange ends the flush at once
    if (code != 0) {
      Report(sConflicts, tString("Lock Record [") << Num(n.rrn) << "] FAILED - Locked by " << sLockOwner);
      result = RECORD_LOCKED;
    } else {
      n.bHasRealLock = true;
      n.sDBRecord.SetLen(len);
      // The image after the lock is taken as the database's current record. It must be copied now,
      // because the next Lock and the merge below reuse the same buffer.
      memcpy(n.sDBRecord.Str(), wa->GetInternalRec(), size_t(len));
    }
  }
  if (changes == 0) Report(sConflicts, "No local record changes -- Nothing to do.");

  msint updated = 0;
  for (size_t i = 0; i < nodes.size() && result == 0; ++i) {
    _SoftLockNode& n = *nodes[i];
    if (!selected(n) || !n.bHasRealLock) continue;
    char* image = wa->GetInternalRec();
    // The merge builds its result in the work area's own image, which is what SendRecord sends.
    // Fields left zero are not written by the sparse request.
    wa->ClearRecord();
    const char* start = n.sStartRecord.Str();
    const char* mine = n.sLocalRecord.Str();
    const char* db = n.sDBRecord.Str();
    // Which fields carry a local change is kept apart from the image: a
    // changed value may well begin with a zero byte.
    std::vector<bool> changed(fields.size(), false);
    msint changedFields = 0;
    for (size_t f = 0; f < fields.size(); ++f) {
      if (!FieldDiffers(mine, start, *fields[f])) continue;
      memcpy(image + fields[f]->offset, mine + fields[f]->offset, size_t(fields[f]->GetCmpLen()));
      changed[f] = true;
      ++changedFields;
    }
    if (memcmp(start, db, size_t(len)) != 0) {
      // A node's mode of -1 means it has none of its own and takes the caller's default.
      const msint mode = n.iUpdateMode == -1 ? iUpdModeDefault : n.iUpdateMode;
      // Mode 0 refuses the record for any difference in the database, even in a field the
      // application did not touch.
      if (mode == 0) {
        Report(sConflicts, tString("Record [") << Num(n.rrn) << "] was changed in database by another process.");
        result = COMMAND_FAILED;
        break;
      }
      // Only fields changed on both sides matter here. With start A and local B, a database value
      // of A is no conflict, and B there already leaves nothing to write. With C there, mode 1
      // fails, mode 2 keeps C and mode 3 writes B. Mode 1 does not leave the loop, so every
      // conflicting field of the record is reported.
      for (size_t f = 0; f < fields.size(); ++f) {
        const tClientField& fd = *fields[f];
        if (!changed[f] || !FieldDiffers(start, db, fd)) continue;
        if (!FieldDiffers(mine, db, fd)) {
          memset(image + fd.offset, 0, size_t(fd.GetCmpLen()));
          changed[f] = false;
          --changedFields;
          continue;
        }
        if (mode == 1) {
          Report(sConflicts, tString("Record [") << Num(n.rrn) << "] have changes conflict on field [" << fd.name
                                                  << "].");
          result = COMMAND_FAILED;
        } else if (mode == 2) {
          memset(image + fd.offset, 0, size_t(fd.GetCmpLen()));
          changed[f] = false;
          --changedFields;
          Report(sConflicts, tString("Record [") << Num(n.rrn) << "] conflicted field [" << fd.name
                                                  << "] value DISCARDED.");
        } else if (mode == 3) {
          Report(sConflicts, tString("Record [") << Num(n.rrn) << "] conflicted field [" << fd.name
                                                  << "] value UPDATED.");
        }
      }
    }
    // Nothing may be left to send, for instance when mode 2 discarded the only changed field. Such
    // a record is not counted as updated.
    if (result != 0 || changedFields <= 0) continue;
    // The sparse form writes only fields whose first byte is not zero, so a
    // change beginning with a zero byte (0.5 as a double) would be dropped:
    // such a record goes as a full update of the database's copy instead.
    bool full = false;
    for (size_t f = 0; f < fields.size() && !full; ++f)
      full = changed[f] && fields[f]->GetCmpLen() > 0 && image[fields[f]->offset] == 0;
    if (full) {
      // A full update writes every field, so it starts from the database's copy. Fields changed by
      // others and discarded local values thus keep what the database holds.
      memcpy(image, db, size_t(len));
      for (size_t f = 0; f < fields.size(); ++f)
        if (changed[f]) memcpy(image + fields[f]->offset, mine + fields[f]->offset, size_t(fields[f]->GetCmpLen()));
    }
    Begin(full ? OP_UPDATE : OP_SOFTFLUSH);
    commbuffer->WriteInt16(h);
    if (full)
      WriteRecno(n.rrn);
    else
      commbuffer->WriteDouble(msdouble(n.rrn));
    wa->SendRecord();
    msint16 rc = Exchange();
    if (rc) return rc;
    msint16 code = 0;
    commbuffer->ReadInt16(code);
    if (commbuffer->ReadFailed()) return BadReply(full ? "OP_UPDATE" : "OP_SOFTFLUSH");
    if (code != 0) {
      Report(sConflicts, tString("Record [") << Num(n.rrn) << "] UPDATE FAILED - Error " << Num(code));
      result = code;
      break;
    }
    ++updated;
    // A full update answers only its code: the image sent is the record now.
    if (full)
      wa->SetRecno(n.rrn);
    else if (!wa->ReceiveRecord())
      return BadReply("OP_SOFTFLUSH");
    wa->Updated();
    // Making the three copies equal marks the record as unchanged. If a later record fails and the
    // flush is repeated, this one is not written again.
    for (tString* copy : {&n.sStartRecord, &n.sDBRecord, &n.sLocalRecord}) {
      copy->SetLen(len);
      memcpy(copy->Str(), wa->GetInternalRec(), size_t(len));
    }
  }
  Report(sConflicts, tString("SoftUpdate status [") << GetZixErrorStr(result) << " ] : " << Num(updated)
                                                    << " record(s) updated.");
  // Soft locks are released only on success, which includes the case of no local changes. After a
  // failure the nodes stay, so the caller can flush again.
  if (result == 0) {
    SoftFree(h, rrn, sRemoveLocks);
    if (sRemoveLocks.Len() > 0) Report(sConflicts, tString("SoftLocked released record(s) : ") << sRemoveLocks);
  }
  if (isconnected && !wa->Eof() && !wa->GetSoftLockLocalRecord(wa->RecNo())) (void)GoTo(h, wa->RecNo(), true);
  return result;
}

msint16 tZIXClient::SoftFree(msint16 h, msrecno rrn, tString& sRemoveLocks) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  if (local) return INVALID_OPERATION;
  if (!wa->HasSoftLocks()) return 0;
  wa->FreeSoftLockNodes(rrn < 1 ? 0 : rrn, sRemoveLocks);
  // The image may still show the local edits of a released record, so the current record is read
  // again. At end of file there is none to read.
  if (!wa->Eof()) (void)GoTo(h, wa->RecNo(), true);
  return 0;
}

// Appends to the caller's list and returns its whole length: records 5 and 12 in an empty list
// give "5,12" and 4.
msint tZIXClient::SoftList(msint16 h, tString& list) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  if (local) return INVALID_OPERATION;
  for (auto& n : wa->GetSoftLockNodes()) {
    if (list.Len() > 0) list << ",";
    list << Num(n->rrn);
  }
  return list.Len();
}

// Stops at the first work area that fails and keeps its messages as the local error. The default
// mode is 0, so a node without its own mode fails if its record changed in the database.
msint16 tZIXClient::FlushAllSoftLockNodes() {
  msint16 result = 0;
  for (size_t i = 0; i < aClientWorkAreas.size() && result == 0; ++i) {
    if (!aClientWorkAreas[i]) continue;
    tString conflicts, removed;
    result = SoftFlush(msint16(i + 1), 0, 0, conflicts, removed);
    if (result != 0) SetLocalError(result, conflicts.Str());
  }
  // After a failure the nodes of all work areas are dropped, including those not yet flushed, so
  // their pending edits are gone.
  if (result != 0) FreeAllSoftLockNodes();
  return result;
}

// Unlike SoftFree, this neither needs a connection nor reads the current record again.
void tZIXClient::FreeAllSoftLockNodes() {
  for (auto& wa : aClientWorkAreas) {
    if (!wa) continue;
    tString scratch;
    wa->FreeSoftLockNodes(0, scratch);
  }
}
