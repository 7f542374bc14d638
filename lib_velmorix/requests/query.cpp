// Requests 9, 245, 157, 92, 93 and 94: query files and prepared statements
// in the session's table slots.
#include <cstring>
#include <string>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/dbpulse.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/isam/queryfile.h"
#include "lib_velmorix/requests/requestutil.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

namespace {

// Equal to 1024 * 1024. It is compared with the length of the whole reply, so the cursor
// description counts as well as the rows.
constexpr msint kWholeResultCap = 1048576;  // reply bytes of request 157

void RefuseNotQuery(tDBConnection* conn, const char* routine, const tString& text) {
  tString t;
  t.sprintf(msTr("Invalid Select / Query Statement : %s"), text.Str());
  conn->PushZixError(COMMAND_FAILED, routine, t.Str(), nullptr, true);
}

}  // namespace

// Runs the query into a new cursor at a free id and writes the success reply
// (id and description); -19 written when there is none.
static tQueryFile* OpenIntoSlot(tDBServer* server, tDBConnection* conn, tCommBuffer* buf,
                                tString& text, tAutoArray<tDATAField>* params, msint16& id) {
  id = server->GetTableId();
  if (id <= 0) {
    // The callers never free the list after this call, so it has to be released here, where no
    // query takes it over.
    delete params;
    conn->PushZixError(COMMAND_FAILED, "tDBServer::ROP_QUERY",
                       msTr("All table ids of the session are in use.\n"), nullptr, true);
    buf->WriteRet(COMMAND_FAILED);
    return nullptr;
  }
  // The flag lives on the connection and would affect later queries, so it is set just for this
  // open and cleared before the result is tested.
  conn->bQueryBindLobs = server->isBindLobFields();
  tQueryFile* file;
  {
    tDBAutoPulse pulse(server->PulseSession());
    file = conn->GetQueryFile(buf, server->DBSrvThreadID(), text, params);
  }
  conn->bQueryBindLobs = false;
  if (!file) {
    buf->WriteRet(COMMAND_FAILED);
    return nullptr;
  }
  file->SetDBServer(server);
  // The order is part of the reply format: return code, id, then what Init writes. Nothing may be
  // written earlier, since a failed open replies with its code alone.
  buf->WriteRet(0);
  buf->WriteInt16(id);
  file->Init(buf, id);
  // Ids start at 1 and slots at 0, so id 3 is kept in slot 2.
  server->Put(id - 1, file);
  if (server->GetDBProperties()) server->GetDBProperties()->OpenTable();
  return file;
}

void tDBServer::ROP_QUERY() {
  tString text;
  if (!ReceiveEncryptedString(text)) return;
  pDbConnection->ClearError();
  if (!requests::IsQueryStatement(text.Str())) {
    RefuseNotQuery(pDbConnection, "tDBServer::ROP_QUERY", text);
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  msint16 id = 0;
  // The open has to be the left operand: it must run whether or not the session is traced, and the
  // trace text is added after a success.
  if (OpenIntoSlot(this, pDbConnection, commbuffer, text, nullptr, id) && IsTraced()) {
    tString t;
    t.sprintf("-- Opened Query ID %d\n", int(id));
    sTraceMsg += t;
  }
}

void tDBServer::ROP_QUERY2() {
  tString text, values;
  ReadText(text);
  ReadText(values);
  if (RequestShort()) return;
  commbuffer->Reset();
  pDbConnection->ClearError();
  // Must come before the open, which executes the text as it stands after this change.
  pDbConnection->AjustBindMark(text);
  tAutoArray<tDATAField>* params = requests::ParamsFromText(values);
  tString shown;
  // The values are turned into text now because the open takes the list over, and it may no longer
  // exist afterwards.
  if (params && IsTraced()) BindParms2StrDt(*params, shown);
  msint16 id = 0;
  if (OpenIntoSlot(this, pDbConnection, commbuffer, text, params, id) && IsTraced()) {
    tString t;
    t.sprintf("-- Opened Query ID %d\n", int(id));
    sTraceMsg += t;
    sTraceMsg += shown;
  }
}

// Sends a whole result in one reply: it opens a cursor like the other query requests, writes all
// rows, and closes the cursor again before returning.
void tDBServer::ROP_SQLTOARR() {
  const char* routine = "tDBServer::ROP_SQLTOARR";
  tString text, values;
  ReadText(text);
  ReadText(values);
  if (RequestShort()) return;
  commbuffer->Reset();
  pDbConnection->AjustBindMark(text);
  pDbConnection->ClearError();
  if (!requests::IsQueryStatement(text.Str())) {
    RefuseNotQuery(pDbConnection, routine, text);
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  tAutoArray<tDATAField>* params = requests::ParamsFromText(values);
  msint16 id = 0;
  tQueryFile* file;
  {
    // The block limits the LOB binding setting to the open; OpenIntoSlot reads it from the
    // session.
    tAutoBindLobFields lobs(this);
    file = OpenIntoSlot(this, pDbConnection, commbuffer, text, params, id);
  }
  if (!file) return;
  msboolean tooLarge = false;
  for (msboolean ok = file->GoTop(); ok; ok = file->Skip(1)) {
    // A 0 before each record tells the client that one follows, and a nonzero code ends the list.
    // Two rows give 0, row, 0, row, NO_RECORD_FOUND; an empty result gives the end code at once.
    commbuffer->WriteInt16(0);
    file->SendRecord(commbuffer);
    file->SendBlobs(commbuffer);
    // Tested after a row is written, so the reply can pass the cap by up to one row with its
    // blobs. The rows already written stay in the reply, and TOO_MANY_ROWS tells the client that
    // the result was cut.
    if (commbuffer->Length() > kWholeResultCap) {
      tooLarge = true;
      break;
    }
  }
  commbuffer->WriteInt16(tooLarge ? TOO_MANY_ROWS : NO_RECORD_FOUND);
  file->Close();
  // The id sent at the start of the reply is free again from here, so it cannot be used for
  // further requests.
  CloseSlot(id - 1, false);
  if (pDbProperties) pDbProperties->CloseTable();
}

void tDBServer::ROP_SQLPREPARE() {
  tString text;
  ReadText(text);
  if (RequestShort()) return;
  commbuffer->Reset();
  pDbConnection->ClearError();
  const msint16 id = GetTableId();
  // Without a free id nothing is prepared, and the null file takes the common failure path below.
  tQueryFile* file = id > 0 ? pDbConnection->PrepareStmt(commbuffer, DBSrvThreadID(), text.Str())
                            : nullptr;
  if (!file) {
    // An error already recorded by the connection says more than this general text, so the text is
    // added when there is none.
    if (pDbConnection->LastError() == 0)
      pDbConnection->PushZixError(COMMAND_FAILED, "tDBServer::ROP_SQLPREPARE",
                                  msTr("Prepared statements are not available on this connection.\n"),
                                  nullptr, true);
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  file->SetDBServer(this);
  commbuffer->WriteRet(0);
  commbuffer->WriteInt16(id);
  // ROP_SQLBIND and ROP_SQLFREE refuse a file that is not marked as prepared.
  file->SetPrepared(true);
  file->Init(commbuffer, id);
  Put(id - 1, file);
}

// Returns a new list that the caller must free or pass on, or null after pushing an error. When
// the request ends early the list read so far is returned, so the caller has to test RequestShort
// before using it.
tAutoArray<tDATAField>* tDBServer::ReadParams(msint16 count) {
  auto* list = new tAutoArray<tDATAField>();
  for (msint16 i = 0; i < count; ++i) {
    msbyte type = 0;
    commbuffer->ReadByte(type);
    if (commbuffer->ReadFailed()) break;
    tString text;
    switch (type) {
      case 'A':
      case 'B': {
        commbuffer->ReadString(text);
        auto* f = new tCharField("", char(type), text.Len());
        f->SetText(text.Str());
        list->Add(f);
        break;
      }
      case 'D': {
        commbuffer->ReadString(text);
        // The field is at least 24 characters wide: a text of 10 gets 24, one of 30 keeps 30.
        auto* f = new tDateField("", text.Len() < 24 ? 24 : text.Len());
        f->SetText(text.Str());
        list->Add(f);
        break;
      }
      case 'T': {
        msint from = 0, to = 0;
        commbuffer->ReadString(text);
        // The two integers are not used, but they must be read so that the next parameter starts
        // at the right byte.
        commbuffer->ReadInt(from);
        commbuffer->ReadInt(to);
        // The statement layer binds date-times from their text.
        auto* f = new tCharField("", 'C', text.Len() < 24 ? 24 : text.Len());
        f->SetText(text.Str());
        list->Add(f);
        break;
      }
      case 'E':
      case 'R': {
        msint v = 0;
        commbuffer->ReadInt(v);
        list->Add(new tIntegerField("", char(type), 4, v));
        break;
      }
      case 'F': {
        msdouble v = 0;
        commbuffer->ReadDouble(v);
        list->Add(new tNumericField("", 'N', 15, 0, v));
        break;
      }
      case 'I': {
        msint len = 0;
        commbuffer->ReadInt(len);
        // Checked before the allocation: a negative length would turn into a huge size_t, and one
        // beyond the remaining bytes would reserve memory for data that is not there.
        if (len < 0 || len > commbuffer->Remaining()) {
          delete list;
          pDbConnection->PushZixError(COMMAND_FAILED, "tDBServer::ROP_SQLBIND",
                                      msTr("[ERROR] Binary parameter longer than its request.\n"),
                                      nullptr, true);
          return nullptr;
        }
        std::string bytes(size_t(len), '\0');
        // A zero length is valid and gives an empty image field; there is then nothing to read.
        if (len > 0) commbuffer->ReadBuffer(&bytes[0], len);
        list->Add(new tImageField("", bytes.data(), len));
        break;
      }
      case 'L':
      case 'X': {
        msbyte b = 0;
        commbuffer->ReadByte(b);
        auto* f = new tCharField("", type == 'L' ? 'C' : 'X', 1);
        const char one[2] = {char(b), 0};
        f->SetText(one);
        list->Add(f);
        break;
      }
      default: {
        // Without a known type the value's length is unknown: nothing after
        // it can be read safely.
        delete list;
        tString t;
        t.sprintf(msTr("[ERROR] Unknown parameter type [%c] in bind request.\n"),
                  type >= 32 && type < 127 ? char(type) : '?');
        pDbConnection->PushZixError(COMMAND_FAILED, "tDBServer::ROP_SQLBIND", t.Str(), nullptr,
                                    true);
        return nullptr;
      }
    }
  }
  return list;
}

// Binds values to a statement made by ROP_SQLPREPARE. The id is checked before the parameters are
// read, so the refusals reset the buffer to drop the unread rest before they write their reply.
void tDBServer::ROP_SQLBIND() {
  msint16 id = 0, count = 0;
  commbuffer->ReadInt16(id);
  commbuffer->ReadInt16(count);
  tGenericFile* file = id > 0 ? GetTable(id) : nullptr;
  if (!file || !pDbConnection) {
    commbuffer->Reset();
    commbuffer->WriteRet(INVALID_FILE);
    return;
  }
  auto* query = dynamic_cast<tQueryFile*>(file);
  if (!query || !query->IsPrepared()) {
    commbuffer->Reset();
    pDbConnection->PushZixError(COMMAND_FAILED, "tDBServer::ROP_SQLBIND",
                                msTr("Invalid SqlBind on non-prepared statement table"), file, true);
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  tAutoArray<tDATAField>* params = ReadParams(count);
  if (!params) {
    commbuffer->Reset();
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  if (RequestShort()) {
    // The list has not been handed to the statement yet, so it is still this method's to free.
    delete params;
    return;
  }
  pDbConnection->ClearError();
  file->SetFlagsBofEof(false);
  const msboolean ok = query->SqlBind(params);  // the statement keeps the list
  commbuffer->Reset();
  commbuffer->WriteRet(ok ? 0 : COMMAND_FAILED);
  if (!ok) return;
  if (pDbProperties) pDbProperties->OpenTable();
  // The description written by Init goes out with the first bind; later binds of the same
  // statement answer with the return code alone.
  if (file->isFirstBind()) {
    file->Init(commbuffer, id);
    file->SetFirstBind();
  }
}

void tDBServer::ROP_SQLFREE() {
  const msint16 id = fCursorId;
  commbuffer->Reset();
  // The cursor and its id must be set before this request is run; the pointer is used below
  // without a null test.
  tGenericFile* file = fCursor;
  if (IsTraced()) {
    tString t;
    t.sprintf("-- Free Prepared Query ID %d", int(id));
    sTraceMsg += t;
  }
  if (!file->IsPrepared()) {
    if (pDbConnection)
      pDbConnection->PushZixError(COMMAND_FAILED, "tDBServer::ROP_SQLFREE",
                                  msTr("Invalid SqlFree on non-prepared statement table"), file,
                                  true);
    commbuffer->WriteRet(COMMAND_FAILED);
    return;
  }
  // A statement whose cursor is still open keeps its slot, and the client has to close it before
  // trying again.
  if (file->isOpened()) {
    commbuffer->WriteRet(FILE_IN_USE);
    return;
  }
  CloseSlot(id - 1, false);
  if (pDbProperties) pDbProperties->CloseTable();
  commbuffer->WriteRet(0);
}
