// tISAMFile: memo fields, read on demand and stored after their record.
#include <cstring>

#include "lib_base/msformat.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_common/commbuffer.h"
#include "lib_velmorix/isam/cursorprocess.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/isamfile.h"

using velmorix::tString;

// Keeps the memo contents of a table in the nodes of blob_list, each tagged with a record number
// and two flags. mustread means the content still has to be fetched; mustsave means it waits to be
// written. Looking a node up for another record empties it and clears both its content and its
// pending save, so WriteBlobs has to run before the lookup moves on. Reads go through ReadMemo,
// which queries only when mustread is set; BlobWrite changes the node alone, and WriteBlobs later
// sends it to the table.
tBlobNode* tISAMFile::GetBlobNode(msint16 id, msrecno rrn) {
  tBlobNode* node = nullptr;
  for (int i = 0; i < blob_list.Count() && !node; ++i)
    if (blob_list.Get(i)->id == id) node = blob_list.Get(i);
  ZIXASSERT(node, nullptr);
  if (node->recno != rrn) {
    node->blobData = "";
    node->recno = rrn;
    node->mustsave = false;
    node->mustread = true;
  }
  return node;
}

// The record tags stay, so the next lookup for the same record keeps the node but finds mustread
// set and queries again. Pending saves are dropped too.
void tISAMFile::BlobRefresh() {
  for (int i = 0; i < blob_list.Count(); ++i) {
    tBlobNode* node = blob_list.Get(i);
    node->blobData = "";
    node->mustread = true;
    node->mustsave = false;
  }
}

namespace {

// The memo node of record recno, its content read when not held yet. The
// cursor goes to recno first: a node holds the memo of the record the cursor
// is on, which is not the one asked for when the client names another.
// 0 when the content is held; -19 when the memo cannot be read, and no node
// when the record cannot.
msint ReadMemo(tISAMFile* file, msint16 id, msrecno recno, tBlobNode*& node) {
  node = nullptr;
  if (recno != file->RecNo() && !file->Go(double(recno), false)) return -19;
  // Tagged with the cursor's own number, since the query below also selects by RecNo().
  node = file->GetBlobNode(id, file->RecNo());
  tTableDefinition* def = file->TableDef();
  // A node whose field is not in the table definition has no column to select, so it counts as
  // held with whatever it contains.
  if (node->field < 0 || node->field >= def->FieldCount() || !node->mustread) return 0;
  tString owner = file->GetOwner();
  tAutoChar& q = file->Query();
  q = "SELECT ";
  q << def->GetField(node->field)->Name() << " FROM " << owner.Str() << file->TableName()
    << " WHERE R_E_C_N_O_ = " << _msxtoa(msint64(file->RecNo()));
  file->GetOptimize();
  tString content;
  tAutoStatement st(file->dbConn()->GetNewStatement());
  if (st.get() && st->GetBlob(q, content)) {
    DropMemoTerminator(content);
    node->blobData = content;
    node->mustread = false;
    node->mustsave = false;
    return 0;
  }
  // mustread stays set, so the next request tries the query again instead of taking the empty
  // content for the memo.
  node->blobData = "";
  return -19;
}

}  // namespace

// Answers with a number first, then blobLen bytes. A blobLen of 0 asks for the length only. For a
// memo of 10 bytes, blobLen 0 gives 10 and no data, while blobLen 16 gives 0, the 10 bytes and 6
// zeros. After a failed read the number is -19 and blobLen zeros still follow, so the client can
// read the size it asked for.
void tISAMFile::BlobRead(tCommBuffer* cb, msint16 blobId, msrecno recno, msuint blobLen) {
  if (recno == 0) recno = RecNo();
  if (recno == 0) {
    tString text;
    text.sprintf(msTr("Blob Read with NO RECORD in Table [%s]\n"), TableDef()->FullName());
    pDbConn->ShowWarning("tISAMFile::BlobRead", text.Str());
    cb->WriteInt(0);
    return;
  }
  tBlobNode* node = nullptr;
  const msint rc = ReadMemo(this, blobId, recno, node);
  if (rc != 0)
    cb->WriteInt(-19);
  else
    cb->WriteInt(blobLen == 0 ? node->blobData.Len() : 0);
  if (blobLen != 0) {
    // Never more than the content holds: the rest of the asked size is zeros.
    msint have = node ? node->blobData.Len() : 0;
    msint n = msint(blobLen) < have ? msint(blobLen) : have;
    if (n > 0) cb->WriteBuffer(node->blobData.Str(), n);
    if (msint(blobLen) > n) {
      tAutoChar zeros(msint(blobLen) - n + 1, __FILE__, __LINE__);
      cb->WriteBuffer(zeros.buf, msint(blobLen) - n);
    }
    if (CursorProcess().logSummary) dTotalRead += blobLen;
  }
}

// Sends length and content in one answer, so the client need not ask for the length first. On
// failure -19 stands alone, with no data after it.
void tISAMFile::BlobRead2(tCommBuffer* cb, msint16 blobId, msrecno recno) {
  if (recno == 0) recno = RecNo();
  if (recno == 0) {
    tString text;
    text.sprintf(msTr("Blob Read2 with NO RECORD in Table [%s]\n"), TableDef()->FullName());
    pDbConn->ShowWarning("tISAMFile::BlobRead", text.Str());
    cb->WriteInt(0);
    return;
  }
  tBlobNode* node = nullptr;
  if (ReadMemo(this, blobId, recno, node) != 0) {
    cb->WriteInt(-19);
    return;
  }
  cb->WriteInt(node->blobData.Len());
  cb->WriteBuffer(node->blobData.Str(), node->blobData.Len());
  if (CursorProcess().logSummary) dTotalRead += node->blobData.Len();
}

msint16 tISAMFile::BlobWrite(msint16 blobId, const char* blobData, msint blobLen) {
  tBlobNode* node = GetBlobNode(blobId, RecNo());
  // Added up in 64 bits so that a length near the top of msint cannot wrap. With a limit of 1000,
  // 951 bytes pass (999) and 952 are refused (1000).
  if (blobLen < 0 || msint64(blobLen) + 48 >= msint64(glbMaxStringSize)) {
    pDbConn->PushZixError(-19, "tISAMFile::BlobWrite",
                          msTr("MEMO FIELD CONTENT TOO BIG - Review MaxStringSize Configuration."),
                          this, true);
    return -19;
  }
  tTableDefinition* def = TableDef();
  if (node->field >= 0 && node->field < def->FieldCount() &&
      pDbConn->Dialect().MemoCannotHold(def->GetField(node->field)->Len(), blobData, blobLen)) {
    pDbConn->PushZixError(-19, "tISAMFile::BlobWrite",
                          msTr("MEMO FIELD CONTENT HOLDS A NUL BYTE, WHICH A TEXT MEMO CANNOT STORE."),
                          this, true);
    return -19;
  }
  // Reached only after both checks, so a refused write leaves the content and flags as the lookup
  // returned them.
  node->blobData = "";
  if (blobLen > 0) node->blobData.Concat(blobData, blobLen);
  // A read before the save must return this content, not the older one in the table.
  node->mustread = false;
  node->mustsave = true;
  if (blobLen > 0 && CursorProcess().logSummary) dTotalWrite += blobLen;
  return 0;
}

// Stops at the first memo that fails. Those already written have their flags cleared and the
// failing one keeps mustsave, so a later call resumes with what is left.
msboolean tISAMFile::WriteBlobs(msint& return_code) {
  tTableDefinition* def = TableDef();
  for (int i = 0; i < blob_list.Count(); ++i) {
    tBlobNode* node = blob_list.Get(i);
    if (!node->mustsave) continue;
    if (node->field < 0 || node->field >= def->FieldCount()) return false;
    tField* f = def->GetField(node->field);
    // A node tagged 0 was filled when the cursor had no record number, so it takes the current
    // one.
    msrecno recno = node->recno ? node->recno : RecNo();
    tString q("UPDATE ");
    q << GetOwner() << TableName() << " SET " << f->Name()
      << " = ? WHERE R_E_C_N_O_ = " << _msxtoa(msint64(recno));
    tAutoStatement st(pDbConn->GetNewStatement());
    msboolean ok = st.get() && st->BlobUpdate(q.Str(), node->blobData.Str(), node->blobData.Len(),
                                              msint16(f->Len()));
    if (st.get()) st->Close();
    if (!ok) {
      return_code = -29;
      return false;
    }
    node->mustsave = false;
    node->mustread = false;
  }
  return true;
}
