// tZIXClient: the data client. Through it an application opens tables and
// sends every data request; the exported v40ZQ_ functions drive it.
//
// Connect: probe the server's build (once per server and port, through the
// administration client), socket, first packet, TLS upgrade when the server
// answers the marker, challenge answer, connect reply, then the settings the
// server's build switches (large record numbers, queued options, string
// size, message cipher).
//
// Work areas of tables live in aClientWorkAreas at slot id - 1.
#pragma once

#include <memory>
#include <vector>

#include "client/clientbase.h"
#include "client/workarea.h"

class tCrypto;

struct ConfigOpt {
  msint16 op;
  velmorix::tString value;
};

class tZIXClient : public tBasicClient {
 public:
  tZIXClient(msint16 prefPort, msboolean secure);
  ~tZIXClient() override;

  msint16 Connect(const char* server, const char* environment, const char* user, msint16 originPort,
                  msint lockType) override;

  msint AddConfig(msbyte op, const char* value);
  msint16 SendConfig(msbyte op, const char* value);
  void SetLocalError(msint16 code, const char* text);
  void SendEncryptedString(const velmorix::tString& text);
  msint RowCount() const { return iRowCount; }
  const char* LockOwner() const { return sLockOwner.Str(); }
  msint ServerBuild() const { return i_velmorix_build; }

  // ---- tables and navigation ----
  tClientWorkArea* FindWorkArea(msint16 handle, msboolean& local);
  msint16 OpenFile(const char* name, msboolean readOnly, msboolean exclusive);
  msint16 Close(msint16 h);
  msint16 JustClose(msint16 h);
  msint16 GoTop(msint16 h);
  msint16 GoBottom(msint16 h);
  msint16 GoTo(msint16 h, msrecno rrn, msboolean force);
  msint16 Skip(msint16 h, msint count);
  msrecno RecCount(msint16 h);
  msrecno RecNo(msint16 h);
  msint16 Bof(msint16 h);
  msint16 Eof(msint16 h);

  // ---- records, fields, keys, seek, filters ----
  char* GetField(msint16 h, const char* name);
  char* GetFieldN(msint16 h, msint n);
  char* GetInternalRec(msint16 h);
  msint16 SetField(msint16 h, const char* name, const char* text);
  msint16 SetFieldN(msint16 h, msint n, const char* text);
  msint16 InitRecord(msint16 h);
  msint16 GetColCount(msint16 h);
  msint16 GetFieldDesc(msint16 h, msint i, char* name, char* type, msint16* len, msint16* prc, msint16* dec,
                       msboolean wide);
  msint16 GetKeyNames(msint16 h, char* buffer, msint size);
  msint16 GetKeys(msint16 h, char* buffer, msint size, msint k);
  msint16 Write(msint16 h);
  msint16 Write2(msint16 h, msboolean insertDeleted);
  msint16 Update(msint16 h, msrecno rrn);
  msint16 DeleteR(msint16 h, msrecno rrn);
  msint16 RecallR(msint16 h, msrecno rrn);
  msint16 SetDeleOn(msint16 h, msboolean on);
  msint16 SetDeletedFilter(msboolean on);
  msint16 SetKey(msint16 h, msint order);
  msint16 SetKeyC(msint16 h, const char* name);
  msint16 Seek(msint16 h, msint16 key, msbyte lock, msbyte soft, msint16 keyLen);
  msint16 Seek2(msint16 h, const char* keyText, msint16 keyLen, msbyte soft);
  msint16 SrvMap(msint16 h, const char* map);
  msint16 SetFilter(msint16 h, const char* filter, msint16* trusted);
  msint16 SetFilterEx(msint16 h, msint16 level, const char* filter);
  msint16 Clear(msint16 h);
  msint16 Pack(msint16 h);
  msint16 GetError(char* buffer, msint16 size);

  // ---- locks and soft locks ----
  msint16 Lock(msint16 h, msrecno rrn);
  msint16 FLock(msint16 h);
  msint16 UnLock(msint16 h, msrecno rrn);
  msint16 FUnLock(msint16 h);
  msint16 MultLock(msint16 h, const char* list);
  msint16 SoftLock(msint16 h, msrecno rrn, msint mode);
  msint16 SoftFlush(msint16 h, msrecno rrn, msint iUpdModeDefault, velmorix::tString& sConflicts,
                    velmorix::tString& sRemoveLocks);
  msint16 SoftFree(msint16 h, msrecno rrn, velmorix::tString& sRemoveLocks);
  msint SoftList(msint16 h, velmorix::tString& list);
  msint16 FlushAllSoftLockNodes();
  void FreeAllSoftLockNodes();

  ZIX_CLASS_ALLOC(ZIX_Mem_tZIXClient)

 private:
  msboolean ConnectToServer();
  msint16 SendSignatureToServer(const velmorix::tString& envText, const char* user);
  msint ReceiveFirstBuffer();
  msboolean ServerUsingEncriptedConnection();
  msint UpgradeConnectionToSSL(const velmorix::tString& envText, const char* user, const char* server);
  msint16 InternalF(msbyte letter, char* value, msint16 inLen, msint16 outLen, msint& result);

  // Request on a work area: -2 / -24 / -13 (local) or 0 with the frame begun.
  msint16 BeginOn(msint16 op, msint16 h, tClientWorkArea*& wa, msboolean serverOnly = true);
  void WriteRecno(msrecno rrn);
  // Reads record and flags (and blobs) after a successful move; -86 when short.
  msint16 ReadMove(tClientWorkArea* wa, msboolean blobs, const char* what);
  // After a refused move: flags for -25, then the image cleared.
  msint16 ReadRefusal(tClientWorkArea* wa, msint16 code, const char* what);
  void Overlay(tClientWorkArea* wa);
  msint16 WriteRecord(msint16 h, msint insertDeleted);
  void DestroyWorkAreas();

  std::vector<std::unique_ptr<tClientWorkArea>> aClientWorkAreas;
  char velmorix_build[kShortTextMax] = {};
  msboolean isReccount = false;
  char cTempPrefix = '#';
  velmorix::tString sEnvName;
  velmorix::tString sDatabase;
  msint iRowCount = 0;
  velmorix::tString sLockOwner;
  msint iQryCacheExpires = 600, iQryCacheTimeout = 60, iIsamCacheExpires = 600, iIsamCacheTimeout = 60;
  tCrypto* cryptMeth = nullptr;
  velmorix::tString sLocalErrorStr;
  msint16 iLocalErrorCode = 0;
  msint i_velmorix_build = 0;
  std::vector<ConfigOpt> aConfigs;
  msboolean bHasBlobRead2 = false;
};

// Host application port sent at the end of every data-client first packet.
void SetAppPort(int port);
// The build of a server, probed once per (server, port); true when known.
msboolean GetTargetBuild(const char* server, msint16 port, velmorix::tString& build);
