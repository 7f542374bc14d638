// The data client's side of the client caches: its environment cache, the
// cache commands, and which work areas may use a table cache.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "client/apiutil.h"
#include "client/cacheenv.h"
#include "client/clientlog.h"
#include "client/querycache.h"
#include "client/tablecache.h"
#include "client/zixclient.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"

using velmorix::tString;

namespace {
// Servers up to this build know no client caches.
constexpr msint kCacheBuild = 20181211;

tString Decimal(msint n) {
  tString t;
  t.sprintf("%d", int(n));
  return t;
}

// "address,port" of a GET_MASTER / GET_MIRROR answer.
void ParseAddress(const char* text, const char* server, tString& host, msint& port) {
  // Splits at commas and drops empty pieces. The loop also handles the terminator, which closes
  // the last piece. "Node1 ,4000" gives host "node1" and port 4000; further pieces are ignored.
  std::vector<tString> pieces;
  tString piece;
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == '\0') {
      if (piece.Len() > 0) pieces.push_back(piece);
      piece = "";
      if (!*p) break;
    } else {
      piece << *p;
    }
  }
  // With fewer than two pieces host and port keep the values the caller gave them.
  if (pieces.size() < 2) return;
  host = pieces[0];
  host.Trim();
  for (int i = 0; i < host.Len(); ++i) host[i] = char(tolower(static_cast<unsigned char>(host[i])));
  // A loopback name is local to the machine that answered, not to this client, so the address used
  // for the connection replaces it. The lower-casing above makes "LOCALHOST" match as well.
  if (strcmp(host.Str(), "localhost") == 0 || strcmp(host.Str(), "127.0.0.1") == 0) host = server;
  port = atoi(pieces[1].Str());
}
}  // namespace

// Finds out which lock server belongs to the data server, then attaches this client to the shared
// environment cache. The mode decides the address: 0 takes the data server itself with ownPort, 2
// asks for the master and the mirror, and other modes leave host and port empty.
void tZIXClient::AcquireEnvCache(const char* server, const char* envname, msint16 ownPort) {
  // Answers are read back as texts: the last byte of each buffer stays its
  // terminator however long the server's answer is.
  char value[1024] = "GET_ZIX_MODE";
  msint got = 0;
  msint mode = 0;
  // The same buffer carries the question in and the answer out. When the call fails or the answer
  // is too short, mode stays 0 and the server is treated as its own lock server.
  if (InternalF('a', value, 1024, 1023, got) == 0 && got > 1) mode = atoi(value);
  tString lockHost, mirrorHost;
  msint lockPort = 0, mirrorPort = 0;
  if (mode == 0) {
    lockHost = server;
    lockPort = ownPort;
  } else if (mode == 2) {
    char m[1024] = "GET_MASTER";
    if (InternalF('a', m, 1024, 1023, got) == 0 && got > 1 && m[0]) ParseAddress(m, server, lockHost, lockPort);
    char r[1024] = "GET_MIRROR";
    if (InternalF('a', r, 1024, 1023, got) == 0 && got > 1 && r[0]) ParseAddress(r, server, mirrorHost, mirrorPort);
  }
  // Taken only after the server calls above, so that other clients of the process are not held up
  // by network waits.
  std::lock_guard<std::recursive_mutex> g(ZixCliCacheLock());
  tZixClientEnvCacheList* list = ZixCliCache();
  if (!list) return;
  // The old reference is given back first. If the new environment is the same one, its count may
  // fall to 0 and return to 1, which is harmless because a release does not delete it.
  if (pClientEnvCache) list->ReleaseEnvCache(pClientEnvCache);
  pClientEnvCache = list->GetEnvCache(server, prefPort, envname);
  pClientEnvCache->SetServerBuild(velmorix_build);
  // Only the first user sets the lock addresses; later ones share what is stored. An environment
  // that had lost all its users is configured again here.
  if (pClientEnvCache->Refs() == 1) {
    pClientEnvCache->ConfigLockServer(lockHost.Str(), msint16(lockPort));
    if (mode == 2 && mirrorHost.Len() > 0 && mirrorPort > 0)
      pClientEnvCache->ConfigLockMirror(mirrorHost.Str(), msint16(mirrorPort));
  }
}

// Null means that this work area must not use the table cache, even if it holds one: the cache is
// shared by the table's work areas, while the filter and the deleted setting belong to one of
// them.
tISAMFileCache* tZIXClient::CacheOf(tClientWorkArea* wa) const {
  tISAMFileCache* c = wa->FileCache();
  if (!c || wa->Filtered() || wa->DeletedOn()) return nullptr;
  return c;
}

// Works on FileCache() and not on CacheOf(), so a filtered work area also clears what the others
// share. Skip paths always go, the records only on request.
void tZIXClient::DropPaths(tClientWorkArea* wa, const char* reason, msboolean records) {
  tISAMFileCache* c = wa->FileCache();
  if (!c) return;
  std::lock_guard<std::recursive_mutex> g(c->Lock());
  if (records) c->FreeRecordCache(reason);
  c->FreeSkipCache(reason);
}

void tZIXClient::ReleaseFileCache(tClientWorkArea* wa) {
  tISAMFileCache* c = wa ? wa->FileCache() : nullptr;
  if (!c) return;
  // Detached before the release, because the release may delete the cache and the work area must
  // not keep the pointer.
  wa->setFileCache(nullptr);
  if (pClientEnvCache) pClientEnvCache->ReleaseIsamFileCache(c);
}

// Starts the time-out job and the notification thread; the error text
// ("FAILED TO ...") prefixed with "ERROR" and `dash` when it fails.
msboolean tZIXClient::StartClientCache(tString& error, const char* dash) {
  // Has no effect when the job already runs, so this method can be called again for each attempt.
  CheckTimeOutCacheJob();
  if (!pClientEnvCache || !pClientEnvCache->InitCacheClient()) {
    bEnableClientCache = false;
    // A dash of " - " gives "ERROR - FAILED TO INIT NOTIFY CLIENT", one of ": " gives "ERROR:
    // FAILED TO INIT NOTIFY CLIENT".
    error.sprintf("ERROR%sFAILED TO INIT NOTIFY CLIENT", dash);
    if (ClientLogEnable()) skorvlog("tZIXClient::APICache", "CACHE_ON - %s\n", error.Str());
    return false;
  }
  // Neither 0 (no location yet) nor -1 (no thread) can be announced to the server.
  if (pClientEnvCache->GetLocation() <= 0) {
    bEnableClientCache = false;
    error.sprintf("ERROR%sFAILED TO SET CACHE LOCATION", dash);
    if (ClientLogEnable()) skorvlog("tZIXClient::APICache", "SET_SKORV_LOCATION - %s\n", error.Str());
    return false;
  }
  // Success does not switch the cache on; the callers do that after they have sent the location to
  // the server.
  return true;
}

// Runs one text command of the form NAME or NAME=VALUE. Most are answered from this client and its
// environment cache; SET_CACHE also goes to the server. The answer text is handed out at the end,
// so the early returns for connection and reply errors leave the caller's answer untouched.
msint16 tZIXClient::APICache(const char* command, char** answer) {
  if (!isconnected) return NO_CONNECTION;
  const char* cmd = command ? command : "";
  // The search starts at the second character, so a leading '=' belongs to the name. The test of
  // *cmd keeps cmd + 1 inside the string.
  const char* eq = *cmd ? strchr(cmd + 1, '=') : nullptr;
  tString name = eq ? tString(cmd).Copy(0, int(eq - cmd)) : tString(cmd);
  const tString value = eq ? tString(eq + 1) : tString("");
  // Only the name is trimmed and upper-cased: " set_cache =ON" works, but "SET_CACHE=on" ends as
  // an unknown parameter, since the value is compared as given.
  name.Trim();
  name.Upper();
  const char* n = name.Str();
  tString out;
  msint16 rc = 0;
  // Stores the number and echoes what was stored, not what was typed: "30s" sets 30, and a text
  // without leading digits sets 0.
  auto timer = [&](msint& field, const char* label) {
    field = atoi(value.Str());
    out.sprintf("OK - %s TO %d", label, int(field));
  };
  auto info = [&](bool isam) {
    long long mem = 0;
    if (pClientEnvCache) {
      if (isam)
        pClientEnvCache->GetIsamCacheInfo(out, mem);
      else
        pClientEnvCache->GetQueryCacheInfo(out, mem);
    }
    if (mem >= 1 && out.Len() > 0) out << "total_used_memory:" << Decimal(msint(mem)) << "\n";
  };
  if (strcmp(n, "ALL_OPTIONS") == 0) {
    out = "ALL_OPTIONS;SET_CACHE=ON|OFF;GET_CACHE;GET_ISAM_INFO;GET_QUERY_INFO;QUERY_CLEAR=<MD5>;QUERY_CLEAR_ALL;"
          "ISAM_CLEAR=<TABLE>;ISAM_CLEAR_ALL;SET_QUERY_TIMEOUT=<NSECS>;GET_QUERY_TIMEOUT;SET_QUERY_EXPIRES=<NSECS>;"
          "GET_QUERY_EXPIRES;SET_ISAM_TIMEOUT=<NSECS>;GET_ISAM_TIMEOUT;SET_ISAM_EXPIRES=<NSECS>;GET_ISAM_EXPIRES";
  } else if (i_velmorix_build <= kCacheBuild) {
    // ALL_OPTIONS is tested earlier and so is answered for every build. Build 20181211 itself is
    // still refused; the next higher number is the first to pass.
    out = "ERROR - INVALID BUILD";
    rc = COMMAND_FAILED;
  } else if (strcmp(n, "SET_CACHE") == 0) {
    if (strcmp(value.Str(), "ON") == 0) {
      if (StartClientCache(out, " - ")) {
        rc = SetLocation(pClientEnvCache->GetLocation());
        if (rc == NO_CONNECTION || rc == COMM_PROGRAM_ERROR) return rc;
        // Errors other than the two above are kept in rc, which leaves the cache off and also
        // skips sending the command to the server below.
        bEnableClientCache = rc == 0;
      } else {
        rc = COMMAND_FAILED;
      }
    } else if (strcmp(value.Str(), "OFF") == 0) {
      bEnableClientCache = false;
    } else {
      out = "ERROR - SET_CACHE - UNKNOW PARAMETER ";
      out << value;
      rc = COMMAND_FAILED;
    }
    if (rc == 0) {
      // Both ON and OFF come here, and the command goes out as the caller wrote it. The server's
      // code then replaces rc.
      if ((rc = Begin(OP_APICACHE))) return rc;
      commbuffer->WriteString(cmd);
      if ((rc = Exchange())) return rc;
      msint16 code = 0;
      commbuffer->ReadInt16(code);
      if (commbuffer->ReadFailed()) return CheckReply("OP_APICACHE");
      rc = code;
      // The text behind the code is optional; without it out keeps what it held.
      if (commbuffer->Available()) commbuffer->ReadString(out);
      // A refusal by the server undoes the ON that was set above.
      if (rc != 0) bEnableClientCache = false;
    }
  } else if (strcmp(n, "GET_CACHE") == 0) {
    // The state of this client only; others on the same environment cache have their own flag.
    out = bEnableClientCache ? "ON" : "OFF";
  } else if (strcmp(n, "GET_ISAM_INFO") == 0) {
    info(true);
  } else if (strcmp(n, "GET_QUERY_INFO") == 0) {
    info(false);
  } else if (strcmp(n, "QUERY_CLEAR") == 0) {
    if (value.Len() == 0)
      out = "MISSING_HASH";
    else if (pClientEnvCache)
      pClientEnvCache->ClearOneQuery(value.Str(), out);
    else
      out = "QUERY_NOT_FOUND";
  } else if (strcmp(n, "QUERY_CLEAR_ALL") == 0) {
    // The environment cache is shared, so this also removes unused queries that other clients of
    // the process had registered.
    if (pClientEnvCache)
      pClientEnvCache->ClearAllQueryCache(out);
    else
      out = "clear:0;remain:0";
  } else if (strcmp(n, "ISAM_CLEAR_ALL") == 0) {
    if (pClientEnvCache) pClientEnvCache->ClearAllTablesCache("NOTIFY_CACHE_CLEAR");
    out = "OK - ISAM_CLEAR_ALL";
  } else if (strcmp(n, "ISAM_CLEAR") == 0) {
    if (value.Len() == 0) {
      out = "MISSING_TABLE";
    } else {
      if (pClientEnvCache) pClientEnvCache->ClearTableCache(value.Str(), "ISAM_CLEAR");
      out = "OK";
    }
  } else if (strcmp(n, "SET_QUERY_TIMEOUT") == 0) {
    timer(iQryCacheTimeout, "SET_QUERY_TIMEOUT");
  } else if (strcmp(n, "SET_QUERY_EXPIRES") == 0) {
    timer(iQryCacheExpires, "SET_QUERY_EXPIRES");
  } else if (strcmp(n, "SET_ISAM_TIMEOUT") == 0) {
    timer(iIsamCacheTimeout, "SET_ISAM_TIMEOUT");
  } else if (strcmp(n, "SET_ISAM_EXPIRES") == 0) {
    timer(iIsamCacheExpires, "SET_ISAM_EXPIRES");
  } else if (strcmp(n, "GET_QUERY_TIMEOUT") == 0) {
    out = Decimal(iQryCacheTimeout);
  } else if (strcmp(n, "GET_QUERY_EXPIRES") == 0) {
    out = Decimal(iQryCacheExpires);
  } else if (strcmp(n, "GET_ISAM_TIMEOUT") == 0) {
    out = Decimal(iIsamCacheTimeout);
  } else if (strcmp(n, "GET_ISAM_EXPIRES") == 0) {
    out = Decimal(iIsamCacheExpires);
  }
  // A name that matched nothing also arrives here, with an empty text and rc 0.
  skorvapi::HandOut(out, answer);
  return rc;
}

// True means the command ended here: either rc holds an error, or result and value hold the
// answer. False means it was not answered, even where it had a local effect, as with CACHE_OFF,
// CACHE_CLEAR or a successful CACHE_ON. The caller must look at rc before using result.
msboolean tZIXClient::InternalCacheCommand(char* value, msint16 inLen, msint16 outLen, msint& result, msint16& rc) {
  rc = 0;
  // value need not be terminated: strnlen stops at inLen. The text is copied because the same
  // buffer later takes the answer.
  const tString v(value && inLen > 0 ? std::string(value, strnlen(value, size_t(inLen))).c_str() : "");
  tString out;
  bool local = false;
  if (i_velmorix_build <= kCacheBuild) {
    out = "ERROR - INVALID BUILD";
    if (ClientLogEnable()) skorvlog("tZIXClient", "%s - %s\n", v.Str(), out.Str());
    local = true;
  } else if (strcmp(v.Str(), "CACHE_ON") == 0) {
    if (!StartClientCache(out, ": ")) {
      local = true;
    } else {
      tString text("SET_SKORV_LOCATION,");
      text << sEnvName << "," << Decimal(pClientEnvCache->GetLocation());
      if ((rc = Begin(OP_INTERNALF))) return true;
      commbuffer->WriteByte('a');
      // The text travels as a 16-bit length and raw bytes, without a terminator.
      commbuffer->WriteInt16(msint16(text.Len()));
      commbuffer->WriteBuffer(text.Str(), text.Len());
      if ((rc = Exchange())) return true;
      msint16 code = 0;
      tString reply;
      commbuffer->ReadInt16(code);
      commbuffer->ReadString(reply);
      if (ClientLogEnable())
        skorvlog("tZIXClient", "SET_SKORV_LOCATION Location [%s] Ret [%s]\n", text.Str(), reply.Str());
      bEnableClientCache = true;
    }
  } else if (strcmp(v.Str(), "CACHE_OFF") == 0) {
    bEnableClientCache = false;
  } else if (strcmp(v.Str(), "CACHE_ISAM_INFO") == 0 || strcmp(v.Str(), "CACHE_QUERY_INFO") == 0) {
    long long mem = 0;
    if (pClientEnvCache) {
      if (v.Str()[6] == 'I')
        pClientEnvCache->GetIsamCacheInfo(out, mem);
      else
        pClientEnvCache->GetQueryCacheInfo(out, mem);
    }
    if (mem >= 1 && out.Len() > 0) out << "total_used_memory:" << Decimal(msint(mem)) << "\n";
    // An empty report is not an answer: local stays false and the method returns false.
    local = out.Len() > 0;
  } else if (strcmp(v.Str(), "CACHE_QUERY_CLEAR") == 0) {
    if (pClientEnvCache)
      pClientEnvCache->ClearAllQueryCache(out);
    else
      out = "clear:0;remain:0";
    local = true;
  } else if (strcmp(v.Str(), "CACHE_CLEAR") == 0) {
    if (pClientEnvCache) pClientEnvCache->ClearAllTablesCache("NOTIFY_CACHE_CLEAR");
  } else {
    for (int isam = 0; isam < 2 && !local; ++isam) {
      const char* prefix = isam ? "CACHE_ISAM_TIMER=" : "CACHE_QUERY_TIMER=";
      const size_t plen = strlen(prefix);
      // The prefix may be in any case, unlike the commands above, which must match exactly.
      if (strncasecmp(v.Str(), prefix, plen) != 0) continue;
      // The expiry comes first, then the time-out: "CACHE_ISAM_TIMER=600,60" sets
      // iIsamCacheExpires to 600 and iIsamCacheTimeout to 60.
      msint* fields[2] = {isam ? &iIsamCacheExpires : &iQryCacheExpires, isam ? &iIsamCacheTimeout : &iQryCacheTimeout};
      int k = 0;
      tString piece;
      for (const char* p = v.Str() + plen;; ++p) {
        if (*p == ',' || *p == '\0') {
          // An empty piece does not move k on, and values after the second are ignored. A single
          // number sets the expiry and leaves the time-out as it was.
          if (piece.Len() > 0 && k < 2) *fields[k++] = atoi(piece.Str());
          piece = "";
          if (!*p) break;
        } else {
          piece << *p;
        }
      }
      out = isam ? "CACHE_ISAM_TIMER_SET" : "CACHE_QUERY_TIMER_SET";
      local = true;
    }
  }
  if (!local) return false;
  result = CopyReply(out, value, outLen);
  return true;
}

// ---- work areas over a cached query ----

void tZIXClient::ReplayReply(const tString& reply) { commbuffer->AdoptPayload(reply.Str(), reply.Len()); }

// Reads a whole query result from the server into q, as raw replies that ReplayReply can later
// feed to the normal reading code. h is a server handle counted from 1. Only a return of 0 means
// that q is complete; on an error it may be partly filled.
msint16 tZIXClient::LoadQueryCache(msint16 h, tQueryCache* q) {
  msint16 rc = Begin(OP_FIRST);
  if (rc) return rc;
  commbuffer->WriteInt16(h);
  if ((rc = Exchange())) return rc;
  tString first;
  first.SetLen(commbuffer->Remaining());
  memcpy(first.Str(), commbuffer->InternalBuffer(4), size_t(first.Len()));
  q->SetFirstRecord(first);
  tClientWorkArea* wa = aClientWorkAreas[size_t(h - 1)].get();
  // A reply without its code is no first record: a cache of it would give
  // every later reader this broken reply.
  if (first.Len() < 2) return BadReply("OP_FIRST");
  msint16 last = 0;
  // Each stored reply starts with its int16 code; 0 means that more rows may follow. If the first
  // reply already has another code, the loop is skipped and the empty result counts as loaded.
  memcpy(&last, first.Str(), 2);
  while (last == 0) {
    if ((rc = Prefetch(h, wa))) return rc;
    const msint n = wa->PrefetchCount();
    if (n == 0) break;
    for (msint i = 0; i < n; ++i) q->AddOneRecord(wa->PrefetchRow(i));
    // The batch is not empty here, so there is a last row. Its code decides whether another batch
    // is fetched.
    memcpy(&last, q->Row(q->RecCount() - 1).Str(), 2);
  }
  return 0;
}

// Opens a work area on a cached query without asking the server, by replaying the stored open
// reply. Returns a handle from kFirstLocalHandle upwards, or an error code.
msint16 tZIXClient::OpenLocalWorkArea(tQueryCache* q) {
  ReplayReply(q->OpenReply());
  msint16 code = 0, id = 0;
  msint len = 0;
  // Code and id are read only to reach the length behind them; the handle comes from the local
  // slot instead of the stored id.
  commbuffer->ReadInt16(code);
  commbuffer->ReadInt16(id);
  commbuffer->ReadInt(len);
  // The first free slot is used again before the vector grows. Slot 2 gives the handle
  // kFirstLocalHandle + 2.
  size_t slot = 0;
  while (slot < aLocalWorkAreas.size() && aLocalWorkAreas[slot]) ++slot;
  auto wa = std::make_unique<tClientWorkArea>(msint16(kFirstLocalHandle + slot), len, commbuffer, false);
  wa->SetQueryCache(q);  // from here the work area gives the reference back
  // Tested before the slot is filled: on failure the unique_ptr destroys the work area, which also
  // returns the query reference.
  if (!wa->Valid()) return BadReply("OP_QUERY");
  if (slot == aLocalWorkAreas.size()) aLocalWorkAreas.emplace_back();
  aLocalWorkAreas[slot] = std::move(wa);
  return msint16(kFirstLocalHandle + slot);
}

// Moves forward through the cached rows; a count of 0 or less is refused.
msint16 tZIXClient::LocalSkip(tClientWorkArea* wa, msint count) {
  tQueryCache* q = wa->QueryCache();
  if (!q || count <= 0) return INVALID_OPERATION;
  // Each step loads a row over the one before, and only the last is parsed. From row index 3 with
  // a count of 2, rows 3 and 4 are loaded, row 4 is read, and iCachedRow ends at 5.
  for (msint left = count; left > 0; --left) {
    // The position stays at the end, so further skips give the same result.
    if (wa->iCachedRow >= q->RecCount()) {
      wa->ClearRecord();
      return NO_RECORD_FOUND;
    }
    ReplayReply(q->Row(wa->iCachedRow++));
  }
  READ_CODE(code, "OP_SKIP");
  if (code < 0) {
    // This reply still carries the flags, and they must be read before Eof() is asked below.
    if (code == NO_RECORD_FOUND) wa->ReceiveFlags();
    if (wa->Eof()) wa->ClearRecord();
    return code;
  }
  msint16 rc = ReadMove(wa, true, "OP_SKIP");
  if (!rc) {
    if (inSqlReplay)
      ReplayLine("tZIXClient::Skip", 0, "-- [CACHE] Skip on Query [%s] Record %lld ", q->GetHash(),
                 (long long)wa->RecNo());
    if (CacheTraceEnable())
      skorvlog("tZIXClient", "-- [CACHE] Skip on Query [%s] Record %lld \n", q->GetHash(), (long long)wa->RecNo());
  }
  // An error while reading the record comes first; otherwise the row's own code, which can be
  // above 0, goes to the caller.
  return rc ? rc : code;
}
