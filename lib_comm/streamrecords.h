// Composite records carried by TMemoryStream: a string list, a directory
// listing, one connection as the monitor shows it, and a list of those.
//
// Each record is a sequence of the stream's typed values and goes through the
// stream's virtual operations, so a derived stream (a data source) decides
// where the bytes go. Unless said otherwise a record is written and read at
// the stream's position, whatever offset is passed. Reads that run out of data
// fail as the stream's typed reads do (tAssertException); entries appended
// before such a failure stay in the list. One thread at a time per stream.
#pragma once

#include "lib_base/dirlist.h"
#include "lib_base/memstream.h"
#include "lib_base/mstypes.h"
#include "lib_base/stringlist.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"

// One connection of the server as a monitor lists it.
class tMonitorUserInfo {
 public:
  tMonitorUserInfo();

  velmorix::tString sUserName;
  velmorix::tString sComputerName;
  mshandleT ThreadID;
  velmorix::tString sServer;
  velmorix::tString sMainName;
  velmorix::tString sEnvironment;
  velmorix::tString sLoginTime;
  velmorix::tString sElapTime;
  msint nTotalInstrCount;
  msint nInstrCountPerSec;
  velmorix::tString sRemark;
  msboolean bMemUsed;
  msint nMemUsed;  // on the wire only when bMemUsed is set
};

// Owns the records appended to it.
class tMonitorUserInfoList : public tAutoArray<tMonitorUserInfo> {};

// Count (msint, at offset), then each text. The list is serialised as a copy.
void WriteMSStringList(TMemoryStream& stream, tStringList list, msint offset = -1);
// Count read at offset; texts appended (the list refuses empty ones).
void ReadMSStringList(TMemoryStream& stream, tStringList& list, msint offset = -1);

// Per entry: name, size, time text, attribute bits; an empty name ends it.
void WriteMSFileList(TMemoryStream& stream, tFileList& list, msint offset = -1);
// Empties the list first, then appends the entries read.
void ReadMSFileList(TMemoryStream& stream, tFileList& list, msint offset = -1);

void WriteMSMonitorUserInfo(TMemoryStream& stream, tMonitorUserInfo& rec, msint offset = -1);
void ReadMSMonitorUserInfo(TMemoryStream& stream, tMonitorUserInfo& rec, msint offset = -1);

// Count (written at the position, read at offset), then that many records.
void WriteMSMonitorUserInfoList(TMemoryStream& stream, tMonitorUserInfoList& list,
                                msint offset = -1);
void ReadMSMonitorUserInfoList(TMemoryStream& stream, tMonitorUserInfoList& list,
                               msint offset = -1);
