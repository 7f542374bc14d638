/*
 * Appends the fields of lock requests to a tCommBuffer and decodes the replies from one; no state
 * is kept between calls. The order of the Write calls is the order in the frame, so swapping two
 * fields of one type still compiles but changes the request. Two helpers hold the common
 * beginnings, so a change to either reaches several requests. Readers decode into locals and set
 * an output only once its read succeeded, but a false answer can still leave code set when a later
 * field was cut short.
 */
#include "client/lockrequests.h"

#include "client/clientbase.h"
#include "lib_base/hostinfo.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"

using velmorix::tString;

namespace {

// Turns a null text into an empty one, so the field is still written and those after it keep their
// place.
const char* Text(const char* s) { return s ? s : ""; }

void WriteOwnerTable(tCommBuffer& b, msuint owner, msint hash, const char* table) {
  b.WriteUInt(owner);
  b.WriteInt(hash);
  b.WriteString(Text(table));
}

}  // namespace

void WriteLockFirstPacket(tCommBuffer& b, msint16 originPort, msint kind) {
  WriteFirstPacketStart(&b, "\xAEZIX\xAE", '2');
  b.WriteString(ZIX_BUILD_STAMP);
  b.WriteInt16(originPort);
  b.WriteInt(kind);
}

// The record number travels as a double, which is exact up to 9007199254740992 (2 to the 53rd);
// 9007199254740993 would arrive as 9007199254740992.
void WriteLockRecord(tCommBuffer& b, msuint owner, msint hash, const char* table, msint64 recno, msint location) {
  WriteOwnerTable(b, owner, hash, table);
  b.WriteDouble(msdouble(recno));
  b.WriteInt(location);
}

void WriteLockRecords(tCommBuffer& b, msuint owner, msint hash, const char* table, const char* recnos,
                      msint location) {
  WriteOwnerTable(b, owner, hash, table);
  b.WriteString(Text(recnos));
  b.WriteInt(location);
}

void WriteLockTable(tCommBuffer& b, msuint owner, msint hash, const char* table, msint location) {
  WriteOwnerTable(b, owner, hash, table);
  b.WriteInt(location);
}

void WriteLockName(tCommBuffer& b, msuint owner, const char* name, const char* env, msint location) {
  b.WriteUInt(owner);
  WriteLockNameQuery(b, name, env, location);
}

void WriteLockNameQuery(tCommBuffer& b, const char* name, const char* env, msint location) {
  b.WriteString(Text(name));
  b.WriteString(Text(env));
  b.WriteInt(location);
}

void WriteLockTableName(tCommBuffer& b, msint hash, const char* table) {
  b.WriteInt(hash);
  b.WriteString(Text(table));
}

void WriteLockStruct(tCommBuffer& b, msint hash, const char* table, const char* definition) {
  WriteLockTableName(b, hash, table);
  b.WriteString(Text(definition));
}

void WriteLockNextRecno(tCommBuffer& b, msuint owner, msint hash, const char* table, msint chunk, msint location) {
  WriteOwnerTable(b, owner, hash, table);
  b.WriteInt(chunk);
  b.WriteInt(location);
}

void WriteLockRecCount(tCommBuffer& b, msint hash, const char* table, msint64 count) {
  WriteLockTableName(b, hash, table);
  b.WriteDouble(msdouble(count));
}

void WriteLockOpen(tCommBuffer& b, msuint owner, msint hash, const char* table, unsigned char exclusive, msint location) {
  WriteOwnerTable(b, owner, hash, table);
  b.WriteByte(exclusive);
  b.WriteInt(location);
}

// cacheLocation goes before location; both are msint, so exchanged arguments would compile
// unnoticed.
void WriteLockCache(tCommBuffer& b, msuint owner, msint hash, const char* table, msint cacheLocation,
                    msint location) {
  WriteOwnerTable(b, owner, hash, table);
  b.WriteInt(cacheLocation);
  b.WriteInt(location);
}

void WriteLockOwnerText(tCommBuffer& b, msuint owner, const char* text, msint location) {
  b.WriteUInt(owner);
  b.WriteString(Text(text));
  b.WriteInt(location);
}

void WriteLockHolderQuery(tCommBuffer& b, msint hash, const char* table, msint64 recno) {
  WriteLockTableName(b, hash, table);
  b.WriteDouble(msdouble(recno));
}

void WriteLockInspect(tCommBuffer& b, msdouble holdTime, msuint thread) {
  b.WriteDouble(holdTime);
  b.WriteUInt(thread);
}

void WriteLockValue(tCommBuffer& b, msint value) { b.WriteInt(value); }

void WriteLockStatsReset(tCommBuffer& b, unsigned char reset) { b.WriteByte(reset); }

void WriteLockCommand(tCommBuffer& b, msint16 command, const char* parameter) {
  b.WriteInt16(command);
  b.WriteString(Text(parameter));
}

// The length is written even for an empty state, and data is not touched then, so it may be null
// when size is 0.
void WriteLockState(tCommBuffer& b, const char* data, msint size) {
  b.WriteInt(size);
  if (size > 0) b.WriteBuffer(data, size);
}

bool ReadLockCode(tCommBuffer& b, msint16& code) {
  msint16 c = 0;
  b.ReadInt16(c);
  if (b.ReadFailed()) return false;
  code = c;
  return true;
}

bool ReadLockCodeAndText(tCommBuffer& b, msint16 op, msint16& code, tString& text) {
  if (!ReadLockCode(b, code)) return false;
  // These three carry their text only with a success.
  const bool onlyAfterSuccess = op == OP_LOCKINFO || op == OP_INSPECTLOCKS || op == OP_LOCKSTATS;
  // A code of -5 to OP_LOCKINFO ends here with true, text untouched; the same code to OP_MULTLOCK
  // goes on to read a text if bytes remain.
  if ((onlyAfterSuccess && code != 0) || !b.Available()) return true;
  tString t;
  b.ReadString(t);
  if (b.ReadFailed()) return false;
  text = t;
  return true;
}

bool ReadLockNumber(tCommBuffer& b, msdouble& value) {
  msdouble d = 0;
  b.ReadDouble(d);
  if (b.ReadFailed()) return false;
  value = d;
  return true;
}

bool ReadLockLocation(tCommBuffer& b, msint16& code, msint& location) {
  if (!ReadLockCode(b, code)) return false;
  // A refusal is a complete reply without a location, so it answers true and leaves location as it
  // was.
  if (code != 0) return true;
  msint l = 0;
  b.ReadInt(l);
  if (b.ReadFailed()) return false;
  location = l;
  return true;
}

bool ReadLockStateLength(tCommBuffer& b, msint16& code, msint& size) {
  if (!ReadLockCode(b, code)) return false;
  if (code != 0) return true;
  msint n = 0;
  b.ReadInt(n);
  // A length of 100 with 60 bytes left is refused, so a caller that copies size bytes from the
  // cursor stays inside the frame.
  if (b.ReadFailed() || n < 0 || n > b.Remaining()) return false;
  size = n;
  return true;
}
