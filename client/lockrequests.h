// The requests and replies of the lock service (kind '2') as its clients
// speak them: the client library's tLockClient and a server's own link to
// another server's lock service (a slave to its master, a master to its
// mirror) write and read every frame through these functions, so both send
// the same bytes and read replies by the same rules. Transport, waits and
// failure codes stay with each caller.
//
// Writers append the request's fields after its code (the caller starts the
// frame with the code). Readers read a reply frame from its start and answer
// false when the frame ended before the fields it must hold.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tCommBuffer;

// The whole first packet: tag, byte order, kind '2', build, the caller's own
// service port and its eLockEngineConnType.
void WriteLockFirstPacket(tCommBuffer& b, msint16 originPort, msint kind);

// 19 OP_LOCK, 20 OP_UNLOCK.
void WriteLockRecord(tCommBuffer& b, msuint owner, msint hash, const char* table, msint64 recno, msint location);
// 120 OP_MULTLOCK: recnos are decimal numbers separated by ",".
void WriteLockRecords(tCommBuffer& b, msuint owner, msint hash, const char* table, const char* recnos,
                      msint location);
// 51 OP_FLOCK, 52 OP_FUNLOCK, 123 OP_SETCLOSE.
void WriteLockTable(tCommBuffer& b, msuint owner, msint hash, const char* table, msint location);
// 53 OP_VLOCK, 54 OP_VUNLOCK.
void WriteLockName(tCommBuffer& b, msuint owner, const char* name, const char* env, msint location);
// 58 OP_ISVLOCK.
void WriteLockNameQuery(tCommBuffer& b, const char* name, const char* env, msint location);
// 118 OP_GETOPEN, 121 OP_GETLASTREC, 166 OP_LCKGETSTRUCT.
void WriteLockTableName(tCommBuffer& b, msint hash, const char* table);
// 167 OP_LCKSETSTRUCT.
void WriteLockStruct(tCommBuffer& b, msint hash, const char* table, const char* definition);
// 55 OP_NEXTRECNO.
void WriteLockNextRecno(tCommBuffer& b, msuint owner, msint hash, const char* table, msint chunk, msint location);
// 56 OP_SETRECCOUNT.
void WriteLockRecCount(tCommBuffer& b, msint hash, const char* table, msint64 count);
// 122 OP_SETOPEN.
void WriteLockOpen(tCommBuffer& b, msuint owner, msint hash, const char* table, unsigned char exclusive, msint location);
// 127 OP_SETCACHELOC.
void WriteLockCache(tCommBuffer& b, msuint owner, msint hash, const char* table, msint cacheLocation,
                    msint location);
// 124 OP_SETOWNERINFO.
void WriteLockOwnerText(tCommBuffer& b, msuint owner, const char* text, msint location);
// 81 OP_LOCKINFO.
void WriteLockHolderQuery(tCommBuffer& b, msint hash, const char* table, msint64 recno);
// 84 OP_INSPECTLOCKS.
void WriteLockInspect(tCommBuffer& b, msdouble holdTime, msuint thread);
// 125 OP_SETUSERCNT, 134 OP_SETPORTORIG, 151 OP_SETLOCATION, 152 OP_CLEARLOCATION.
void WriteLockValue(tCommBuffer& b, msint value);
// 145 OP_LOCKSTATS.
void WriteLockStatsReset(tCommBuffer& b, unsigned char reset);
// 150 OP_LOCKCOMMAND.
void WriteLockCommand(tCommBuffer& b, msint16 command, const char* parameter);
// 148 OP_LOADLOCKS, 104 OP_LOADNUMBERING: the state's length and bytes.
void WriteLockState(tCommBuffer& b, const char* data, msint size);

// The reply's code.
bool ReadLockCode(tCommBuffer& b, msint16& code);
// The code, then the reply's text where the reply to `op` carries one:
// after a 0 only for 81, 84 and 145, whenever bytes remain for the others.
// `text` is set only when a text was there.
bool ReadLockCodeAndText(tCommBuffer& b, msint16 op, msint16& code, velmorix::tString& text);
// 55 and 121: one number (a failure code when negative).
bool ReadLockNumber(tCommBuffer& b, msdouble& value);
// 126 OP_GETLOCATION: the code, then the location after a 0.
bool ReadLockLocation(tCommBuffer& b, msint16& code, msint& location);
// 149 OP_SAVELOCKS, 105 OP_SAVENUMBERING: the code, then after a 0 the
// state's length, checked against what the frame holds; the bytes follow
// at the cursor.
bool ReadLockStateLength(tCommBuffer& b, msint16& code, msint& size);
