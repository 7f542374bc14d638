// Blobs of the data client: length, read and write of memo fields by field
// number, and the exported functions over them. The last blob whose length
// was learned is kept, so that the read that follows needs no exchange.
#include <cmath>
#include <cstring>

#include "client/apiutil.h"
#include "client/clientlog.h"
#include "client/skorv.h"
#include "client/zixclient.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"

using velmorix::tString;

// The first node with this id wins. Without a match text is empty but length keeps its old value,
// so the caller must set it beforehand.
void tClientWorkArea::GetPrefetchBlobStr(msint16 id, msint& length, tString& text) const {
  text = "";
  for (const auto& node : aClientBlobNodes) {
    if (node.iBlobId != id) continue;
    length = node.iBlobLen;
    text = node.sBlobContent;
    return;
  }
}

// Does nothing when the kept blob belongs to another file, so that file's next read can still be
// answered from memory.
void tZIXClient::ForgetBlob(msint16 h) {
  if (iFileLastBLob != h) return;
  iFileLastBLob = 0;
  iIdLastBlob = 0;
  iRecnoLastBlob = 0;
  iLastBlobLen = 0;
  sStrLastBlob = "";
}

msint tZIXClient::Blob_Length(msint16 h, msint16 blobId, msrecno rrn) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  // Record 0 means the current one. It is resolved before the key is stored or compared, so a
  // length asked with 0 and a read asked with the real number still match.
  if (rrn == 0) rrn = wa->RecNo();
  // Tested before the local check, because prefetched blobs need no server and so also serve a
  // local work area.
  if (wa->HasPrefetchBlob()) {
    // A field without a node has no content: its length is 0.
    iLastBlobLen = 0;
    wa->GetPrefetchBlobStr(blobId, iLastBlobLen, sStrLastBlob);
    iFileLastBLob = h;
    iIdLastBlob = blobId;
    iRecnoLastBlob = rrn;
    return iLastBlobLen;
  }
  if (local) return INVALID_OPERATION;
  // The newer request returns length and content together; the older one is sent with a size of 0
  // and gives the length alone.
  Begin(bHasBlobRead2 ? OP_BLOBREAD2 : OP_BLOBREAD);
  commbuffer->WriteInt16(h);
  commbuffer->WriteInt16(blobId);
  WriteRecno(rrn);
  if (!bHasBlobRead2) commbuffer->WriteUInt(0);
  if (Exchange()) return COMM_PROGRAM_ERROR;
  msint length = 0;
  commbuffer->ReadInt(length);
  if (commbuffer->ReadFailed()) return BadReply("OP_BLOBREAD");
  // The older reply brought no content, so nothing is kept and the read that follows must ask the
  // server.
  if (!bHasBlobRead2) return length;
  // A length beyond the bytes that arrived marks a broken reply, such as 500 announced with 200
  // left. Passing the kept file's own number makes ForgetBlob clear whatever is held.
  if (length > 0 && length > commbuffer->Remaining()) {
    ForgetBlob(iFileLastBLob);
    return BadReply("OP_BLOBREAD2");
  }
  // The key is stored for a negative length too, so that Blob_Read can repeat the refusal without
  // an exchange.
  iFileLastBLob = h;
  iIdLastBlob = blobId;
  iRecnoLastBlob = rrn;
  iLastBlobLen = length;
  // A refusal keeps no bytes: a read of the same blob must not see old ones.
  sStrLastBlob = "";
  if (length >= 0) {
    if (length > 0) {
      sStrLastBlob.SetLen(length);
      commbuffer->ReadBuffer(sStrLastBlob.Str(), length);
    }
  }
  return length;
}

msint16 tZIXClient::Blob_Read(msint16 h, msint16 blobId, msrecno rrn, char* data, msint length) {
  if (!isconnected) return NO_CONNECTION;
  msboolean local = false;
  tClientWorkArea* wa = FindWorkArea(h, local);
  if (!wa) return NOT_OPENED;
  if (rrn == 0) rrn = wa->RecNo();
  // File, field and record must all match, or the bytes of another blob would be returned.
  if ((bHasBlobRead2 || wa->HasPrefetchBlob()) && iFileLastBLob == h && iIdLastBlob == blobId &&
      iRecnoLastBlob == rrn) {
    // The server refused this blob's length: the read fails the same way.
    if (iLastBlobLen < 0) return msint16(iLastBlobLen < -32768 ? -32768 : iLastBlobLen);
    // Copies the smaller of the two sizes and adds no terminator: a buffer of 100 for a blob of 40
    // gets 40 bytes. The answer is 0, not the count.
    msint n = length < sStrLastBlob.Len() ? length : sStrLastBlob.Len();
    if (n > 0 && data) memcpy(data, sStrLastBlob.Str(), size_t(n));
    return 0;
  }
  if (local) return INVALID_OPERATION;
  if (length < 0) return INVALID_PARAMETERS;
  Begin(OP_BLOBREAD);
  commbuffer->WriteInt16(h);
  commbuffer->WriteInt16(blobId);
  WriteRecno(rrn);
  commbuffer->WriteUInt(msuint(length));
  msint16 rc = Exchange();
  if (rc) return rc;
  msint value = 0;
  commbuffer->ReadInt(value);
  if (commbuffer->ReadFailed()) return BadReply("OP_BLOBREAD");
  // The reply may hold fewer bytes than were asked for, so the copy stops at what arrived.
  msint n = length < commbuffer->Remaining() ? length : commbuffer->Remaining();
  if (n > 0 && data) commbuffer->ReadBuffer(data, n);
  // The value is clamped because a plain cast would wrap: 40000 would become -25536 and look like
  // an error, while here it becomes 32767.
  return msint16(value < -32768 ? -32768 : (value > 32767 ? 32767 : value));
}

msint16 tZIXClient::Blob_Write(msint16 h, msint16 blobId, const char* data, msint length) {
  tClientWorkArea* wa = nullptr;
  msint16 rc = BeginOn(OP_BLOBWRITE, h, wa);
  if (rc) return rc;
  // No bytes cannot stand for a length: the server would read past them.
  if (length < 0 || (!data && length > 0)) return INVALID_PARAMETERS;
  // Dropped before the exchange, so that even a write whose reply is lost leaves no old content to
  // be read. It goes by file, whichever record or field was kept.
  ForgetBlob(h);
  commbuffer->WriteInt16(blobId);
  commbuffer->WriteInt(length);
  // With a length of 0 a single zero byte still follows the length in the packet.
  if (data && length > 0)
    commbuffer->WriteBuffer(data, length);
  else
    commbuffer->WriteByte(0);
  if ((rc = Exchange())) return rc;
  msint16 code = 0;
  commbuffer->ReadInt16(code);
  if ((rc = CheckReply("OP_BLOBWRITE"))) return rc;
  return code;
}

// ---- exported functions ------------------------------------------------------------

using skorvapi::Zix;

SKORV_EXPORT int v40ZQ_Blob_Length(H_Zix h, H_File w, short blobId, int recno) {
  if (!h) return NO_CONNECTION;
  const int rc = skorvapi::Guard("ZQ_Blob_Length", int(SKORV_INTERNAL_FAILURE),
                                 [&] { return int(Zix(h)->Blob_Length(w, blobId, recno)); });
  // Traced after the call so that the result can be shown; a null handle has already returned and
  // leaves no trace.
  if (ZQApiTraceEnable())
    msprintf("[ZIXAPI] ZQ_Blob_Length File %i BlobId %i Rrn %i RET %i\n", int(w), int(blobId), recno, rc);
  return rc;
}

SKORV_EXPORT short v40ZQ_Blob_Read(H_Zix h, H_File w, short blobId, int recno, char* data, int length) {
  if (!h) return NO_CONNECTION;
  const short rc = skorvapi::Guard("ZQ_Blob_Read", short(SKORV_INTERNAL_FAILURE),
                                   [&] { return short(Zix(h)->Blob_Read(w, blobId, recno, data, length)); });
  // The trace shows the buffer's address and size, never the blob's bytes.
  if (ZQApiTraceEnable())
    msprintf("[ZIXAPI] ZQ_Blob_Read File %i Rrn %i Data %p Len %i RET %i\n", int(w), recno,
             static_cast<void*>(data), length, int(rc));
  return rc;
}

SKORV_EXPORT short v40ZQ_Blob_Write(H_Zix h, H_File w, short blobId, char* data, int length) {
  if (!h) return NO_CONNECTION;
  const short rc = skorvapi::Guard("ZQ_Blob_Write", short(SKORV_INTERNAL_FAILURE),
                                   [&] { return short(Zix(h)->Blob_Write(w, blobId, data, length)); });
  if (ZQApiTraceEnable())
    msprintf("[ZIXAPI] ZQ_Blob_Write File %i BlobId %i Data %p Len %i RET %i\n", int(w), int(blobId),
             static_cast<void*>(data), length, int(rc));
  return rc;
}
