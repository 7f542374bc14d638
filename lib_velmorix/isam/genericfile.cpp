/*
 * Holds the state and default behaviour shared by open tables and queries, and describes a
 * cursor's columns to the client. Init sends the record length, the fields and the flags; its
 * SendFields step also fills blob_list, which SendBlobs later walks to deliver memo contents. The
 * definition, the join list and the cached first-record blobs belong to the cursor and are freed
 * with it.
 */
#include "lib_velmorix/isam/genericfile.h"

#include "lib_base/zixassert.h"
#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/sessionservices.h"

using velmorix::tString;

// A null def is accepted here, but Init and the table queries below dereference TableDef() and
// need a real one.
tGenericFile::tGenericFile(tDBConnection* conn, tTableDefinition* def, tCommBuffer*,
                           mshandleT aowner)
    : pDbConn(conn), table_def_generic(def), owner(aowner) {
  bIsView = def && def->isView();
}

tGenericFile::~tGenericFile() {
  delete aFileJoinList;
  delete table_def_generic;
  delete firstblobs;
}

// The client reads these parts in sequence, so their order is part of the reply's format.
void tGenericFile::Init(tCommBuffer* buffer, msint16 id) {
  table_id = id;
  buffer->WriteInt(TableDef()->RecLen());
  SendFields(buffer);
  SendFlags(buffer);
}

void tGenericFile::SendFields(tCommBuffer* buffer) {
  // Nodes are only appended below, so a second run on a filled list would enter each memo twice.
  ZIXASSERT(blob_list.Count() == 0, nullptr);
  tTableDefinition* def = TableDef();
  // This count must equal the number of fields that pass RegisterField in the loop.
  buffer->WriteInt16(def->RegisteredFields());
  msint16 counter = 0;
  for (int i = 0; i < def->FieldCount(); ++i) {
    tField* f = def->GetField(i);
    if (!f->RegisterField()) continue;
    ++counter;
    char type = f->Type();
    buffer->WriteString(f->Name());
    buffer->WriteByte(msbyte(type == 'J' ? 'D' : (type == 'R' ? 'N' : type)));
    buffer->WriteInt16(msint16(f->Len()));
    buffer->WriteInt16(msint16(f->Dec()));
    // The node keeps both positions, the 1-based one among the fields sent and the index in the
    // definition: a memo at index 3 behind two unregistered fields gets 2 and 3.
    if (type == 'M') blob_list.Add(new tBlobNode(counter, msint16(i)));
  }
}

void tGenericFile::SendBlobs(tCommBuffer* buffer) {
  if (!IsQuery() || blob_list.Count() == 0) return;
  if (RecNo() == 1) {
    if (!firstblobs) {
      firstblobs = new tCommBuffer();
      for (int i = 0; i < blob_list.Count(); ++i) BlobRead2(firstblobs, blob_list.Get(i)->id, 0);
    }
    // Offset and length both leave out the private buffer's first four bytes, so they must change
    // together.
    buffer->WriteBuffer(firstblobs->Buffer + 4, firstblobs->Length() - 4);
    return;
  }
  // Leaving record 1 drops the copy, so a later return to it reads the blobs again.
  delete firstblobs;
  firstblobs = nullptr;
  for (int i = 0; i < blob_list.Count(); ++i) BlobRead2(buffer, blob_list.Get(i)->id, 0);
}

void tGenericFile::GetFlagsStr(tString& text) {
  if (bof) text << " [BOF]";
  if (eof) text << " [EOF]";
  if (found) text << " [FOUND]";
}

// Both read replies begin with an int32, refusals included.
void tGenericFile::BlobRead(tCommBuffer* buffer, msint16, msrecno, msuint) { buffer->WriteInt(-19); }

void tGenericFile::BlobRead2(tCommBuffer* buffer, msint16, msrecno) { buffer->WriteInt(-19); }

msboolean tGenericFile::IsAuditable() { return TableDef()->IsAuditable(); }

const char* tGenericFile::TableName() { return TableDef()->TableName(); }

msboolean tGenericFile::IsTempFile() { return TableDef()->isTempTable(); }

// Passing the current definition must change nothing, or it would be deleted while still in use.
// After a real replacement, pointers to the old definition are dead.
void tGenericFile::ReplaceTableDef(tTableDefinition* def) {
  if (def == table_def_generic) return;
  delete table_def_generic;
  table_def_generic = def;
  ++table_def_generation;
}

msboolean tGenericFile::isFullLogDetail() const {
  return db_server && db_server->isFullLogDetail();
}

// A null list just drops the present one.
void tGenericFile::SetJoinList(tAutoArray<tJoinInfo>* joins) {
  if (joins == aFileJoinList) return;
  delete aFileJoinList;
  aFileJoinList = joins;
}
