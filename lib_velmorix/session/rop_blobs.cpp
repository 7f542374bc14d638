// Blob requests: the length or bytes of a memo field, and new content for
// the current record's memo (stored with the record's next write).
//
// The two read replies begin with an int32, so their refusals are int32
// codes too: the client reads them as the blob's length.
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/isam/genericfile.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

namespace {

// Room a read reply needs besides the bytes.
constexpr msint64 kReplyOverhead = 64;

msboolean HasBlob(tGenericFile* file, msint16 blobId) {
  // Query cursors number their columns themselves.
  if (file->IsQuery()) return true;
  for (msint i = 0; i < file->GetBlobCount(); ++i)
    if (file->GetBlobId(i) == blobId) return true;
  return false;
}

}  // namespace

// The table of a blob read with the reply started; null with the int32
// refusal written.
tGenericFile* tDBServer::BlobReadFile(msint16 id, msint16 blobId) {
  const msboolean shortRequest = commbuffer->ReadFailed();
  commbuffer->Reset();
  tGenericFile* file = shortRequest ? nullptr : GetTable(id);
  if (shortRequest)
    commbuffer->WriteInt(COMM_PARAM_ERROR);
  else if (!file)
    commbuffer->WriteInt(INVALID_FILE);
  else if (!HasBlob(file, blobId))
    commbuffer->WriteInt(COMMAND_FAILED);
  else
    return file;
  return nullptr;
}

void tDBServer::ROP_BLOBREAD() {
  msint16 id = 0, blobId = 0;
  msuint length = 0;
  commbuffer->ReadInt16(id);
  commbuffer->ReadInt16(blobId);
  const msrecno recno = ReadRecno();
  commbuffer->ReadUInt(length);
  tGenericFile* file = BlobReadFile(id, blobId);
  if (!file) return;
  if (IsTraced()) {
    tString t;
    t.sprintf("-- BLOB Read on %s Id  %d Recno %lld Length %u", file->TableName(), int(blobId),
              (long long)recno, unsigned(length));
    sTraceMsg += t;
  }
  // The bytes asked for must fit one reply frame and one string.
  const msint64 limit = msint64(commbuffer->MaxFrameSize()) < msint64(glbMaxStringSize)
                            ? msint64(commbuffer->MaxFrameSize())
                            : msint64(glbMaxStringSize);
  if (msint64(length) + kReplyOverhead > limit) {
    tString text;
    text.sprintf(msTr("Blob Read of %u bytes refused in Table [%s] - Review MaxStringSize Configuration.\n"),
                 unsigned(length), file->TableName());
    PushError(COMMAND_FAILED, "tDBServer::ROP_BLOBREAD", text.Str());
    commbuffer->WriteInt(COMMAND_FAILED);
    return;
  }
  file->BlobRead(commbuffer, blobId, recno, length);
}

void tDBServer::ROP_BLOBREAD2() {
  msint16 id = 0, blobId = 0;
  commbuffer->ReadInt16(id);
  commbuffer->ReadInt16(blobId);
  const msrecno recno = ReadRecno();
  tGenericFile* file = BlobReadFile(id, blobId);
  if (!file) return;
  if (IsTraced()) {
    tString t;
    t.sprintf("-- BLOB Read2 on %s Id %d Recno %lld", file->TableName(), int(blobId), (long long)recno);
    sTraceMsg += t;
  }
  file->BlobRead2(commbuffer, blobId, recno);
}

void tDBServer::ROP_BLOBWRITE() {
  msint16 id = 0, blobId = 0;
  msint length = 0;
  commbuffer->ReadInt16(id);
  commbuffer->ReadInt16(blobId);
  commbuffer->ReadInt(length);
  // The bytes must lie inside the frame: a length beyond it is refused
  // before anything is read or allocated.
  if (commbuffer->ReadFailed() || (length > 0 && length > commbuffer->Remaining())) {
    commbuffer->Reset();
    commbuffer->WriteRet(COMM_PARAM_ERROR);
    return;
  }
  tAutoChar bytes(length > 0 ? length + 1 : 1, __FILE__, __LINE__);
  if (length > 0) commbuffer->ReadBuffer(bytes.buf, length);
  commbuffer->Reset();
  tGenericFile* file = GetTable(id);
  if (!file) {
    commbuffer->WriteRet(INVALID_FILE);
    return;
  }
  if (!HasBlob(file, blobId)) {
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  if (length <= 0) {
    tString text;
    text.sprintf(msTr("Table [%s] Invalid Blob Length -- Ignored.\n"), file->TableName());
    if (pDbConnection) pDbConnection->ShowWarning("tDBServer::ROP_BLOBWRITE", text.Str());
  }
  if (IsTraced()) {
    tString t;
    t.sprintf("-- BLOB Write on %s Id  %d Length %d", file->TableName(), int(blobId), int(length));
    sTraceMsg += t;
  }
  commbuffer->WriteRet(length > 0 ? file->BlobWrite(blobId, bytes.buf, length) : msint16(0));
}
