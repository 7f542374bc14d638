/*
 * Opens, secures and closes a data client's session with the server, and keeps the state that the
 * clients of a process share. Connect drives most of it: it looks up the server's build, sends a
 * first packet, repeats that packet under TLS if the reply asks for it, answers a challenge and
 * reads the result code. Only then does it ask for the server's build and settings, which decide
 * the formats later requests use. Constructor and destructor count the clients holding the shared
 * environment cache list, and the last one deletes it. ZixClientShutDown drops the TLS context and
 * the known builds, which are made again when next needed.
 */
#include "client/zixclient.h"

#include <openssl/conf.h>
#include <openssl/err.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "client/clientlog.h"
#include "client/manager.h"
#include "lib_base/console.h"
#include "lib_base/hostinfo.h"
#include "lib_base/sslsocket.h"
#include "lib_base/zixassert.h"
#include "lib_common/aescipher.h"
#include "lib_common/challenge.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "client/cacheenv.h"
#include "lib_common/opcodes.h"
#include "lib_common/storedpwd.h"

using velmorix::tString;

namespace {

// The object is built in static storage and never destroyed, so threads still running at process
// exit can use it. There is one object per type: every call with the same T returns the same one.
template <class T>
T& Immortal() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* p = new (storage) T;
  return *p;
}

// One remembered answer of a server, found by its name and port.
struct tTargetBuild {
  tString sServer;
  msint iPort;
  tString sBuild;
};
std::mutex& BuildCacheLock() { return Immortal<std::mutex>(); }
std::vector<tTargetBuild>& BuildCache() { return Immortal<std::vector<tTargetBuild>>(); }

std::mutex& AppPortLock() { return Immortal<std::mutex>(); }
// Null until SetAppPort is called; the first packet then ends without a port.
tString* gAppPort = nullptr;

std::mutex& TlsLock() { return Immortal<std::mutex>(); }
// Tells that creation was tried, not that it worked: true with a null context means it failed, and
// later calls report that failure without trying again.
bool gTlsInitialised = false;
// Shared: a handshake holds it, so a shutdown on another thread meanwhile
// only lets go of the process's reference.
std::shared_ptr<tSSLContext> gTlsContext;

constexpr msint kTlsMarkerLen = 9;
// The large record number and stored environment builds must be exceeded, while the cipher build
// itself qualifies: 20180221 still gets the small record numbers, 20180809 already gets the
// cipher.
constexpr msint kLargeRecnoBuild = 20180221;
constexpr msint kCipherBuild = 20180809;
constexpr msint kStoredEnvBuild = 20200606;

// The process's TLS client context, made at first need. The server is
// verified unless skorv.ini says [sslconfigure] VerifyServer=0; CAFile
// names the authorities to trust instead of the system's. Null when it
// cannot be made.
std::shared_ptr<tSSLContext> OpenSSLInitialized() {
  // Held through the creation, so that two threads connecting at once cannot make two contexts.
  std::lock_guard<std::mutex> g(TlsLock());
  if (gTlsInitialised) {
    if (!gTlsContext) msprintf("%s", msTr("ssl: error, OpenSSL could not be initialized\n"));
    return gTlsContext;
  }
  // Verification stays on when there is no configuration to read.
  bool verify = true;
  tString caFile;
  if (tConfigCache* c = GetClientConfigCache()) {
    verify = c->ReadInteger("sslconfigure", "VerifyServer", 1) != 0;
    c->ReadString("sslconfigure", "CAFile", "", caFile);
  }
  tString error;
  gTlsContext.reset(tSSLContext::NewClient(verify, caFile.Len() ? caFile.Str() : nullptr, error));
  gTlsInitialised = true;
  if (gTlsContext) {
    ssl_callback_setup();
    msprintf("%s", msTr("ssl: success initializing OpenSSL\n"));
  } else {
    msprintf("%s", msTr("ssl: error initializing OpenSSL\n"));
  }
  return gTlsContext;
}

}  // namespace

void SetAppPort(int port) {
  std::lock_guard<std::mutex> g(AppPortLock());
  if (!gAppPort) gAppPort = new tString;
  gAppPort->sprintf("%d", port);
}

// The lock is held during the probe, so a second caller waits and then finds the entry. Names are
// compared case-sensitively. A failed probe is not remembered: build stays unchanged and the next
// call probes again.
msboolean GetTargetBuild(const char* server, msint16 port, tString& build) {
  std::lock_guard<std::mutex> g(BuildCacheLock());
  const char* name = server ? server : "";
  for (auto& e : BuildCache())
    if (strcmp(e.sServer.Str(), name) == 0 && e.iPort == port) {
      build = e.sBuild;
      return true;
    }
  bool added = false;
  {
    tManagerClient probe(port);
    if (probe.Connect(name, nullptr, nullptr, 0, 0) == 0) {
      tString b;
      if (probe.GetTargetBuild(b)) {
        BuildCache().push_back({tString(name), port, b});
        build = b;
        added = true;
      }
      probe.Disconnect();
    }
  }
  return added;
}

void ZixClientShutDown() {
  // First, while everything they use is still there.
  StopClientCacheThreads();
  {
    // Clearing the flag lets a later connection create the context anew.
    std::lock_guard<std::mutex> g(TlsLock());
    if (gTlsInitialised) {
      ssl_callback_cleanup();
      gTlsContext.reset();
      gTlsInitialised = false;
      ERR_clear_error();
      CONF_modules_unload(1);
    }
  }
  CloseClientLog();
  // The block above has to end first: BuildCacheLock and TlsLock return the same mutex, as both
  // ask Immortal for a std::mutex, and one thread must not lock it twice.
  std::lock_guard<std::mutex> g(BuildCacheLock());
  BuildCache().clear();
}

tZIXClient::tZIXClient(msint16 port, msboolean sec) : tBasicClient(port, sec) {
  if (tConfigCache* c = GetClientConfigCache()) {
    iQryCacheExpires = c->ReadInteger("querycache", "expires", 600);
    iQryCacheTimeout = c->ReadInteger("querycache", "timeout", 60);
    iIsamCacheExpires = c->ReadInteger("isamcache", "expires", 600);
    iIsamCacheTimeout = c->ReadInteger("isamcache", "timeout", 60);
  }
  {
    // The outer lock guards the pointer to the list, the inner one its count. Both creation and
    // deletion happen under the outer lock, so a new client never picks up a list that is being
    // deleted.
    std::lock_guard<std::recursive_mutex> g(ZixCliCacheLock());
    if (!ZixCliCache()) ZixCliCache() = new tZixClientEnvCacheList;
    std::lock_guard<std::recursive_mutex> l(ZixCliCache()->Lock());
    ZixCliCache()->IncRef();
  }
  if (ClientLogEnable()) skorvlog("tZIXClient", "New tZIXClient - ADDR %p\n", static_cast<void*>(this));
}

tZIXClient::~tZIXClient() {
  if (ClientLogEnable()) skorvlog("tZIXClient", "Delete tZIXClient - ADDR %p - BEGIN\n", static_cast<void*>(this));
  CloseSocketQuietly();  // no request 254: the server sees the connection drop
  delete cryptMeth;
  cryptMeth = nullptr;
  // The work areas give back their file caches before the environment cache itself is released
  // below.
  DestroyWorkAreas();
  {
    std::lock_guard<std::recursive_mutex> g(ZixCliCacheLock());
    if (tZixClientEnvCacheList* list = ZixCliCache()) {
      list->ReleaseEnvCache(pClientEnvCache);
      pClientEnvCache = nullptr;
      // The count is copied so that the list's own lock is let go before the list is deleted;
      // otherwise the guard would unlock a destroyed mutex. With two clients the first to go
      // leaves 1 and the second 0.
      msint left = 0;
      {
        std::lock_guard<std::recursive_mutex> l(list->Lock());
        list->DecRef();
        left = list->Refs();
      }
      if (left < 1) {
        delete list;
        ZixCliCache() = nullptr;
      }
    }
  }
  if (ClientLogEnable()) skorvlog("tZIXClient", "Delete tZIXClient - ADDR %p - DONE\n", static_cast<void*>(this));
}

void tZIXClient::DestroyWorkAreas() {
  // The caches are released first, while the work areas still exist; clear destroys them.
  for (auto& wa : aClientWorkAreas) ReleaseFileCache(wa.get());
  aClientWorkAreas.clear();
  aLocalWorkAreas.clear();
}

// Only queues the setting; Connect sends it once the server's build is known. Op 0 and a null or
// empty value are refused with 0.
msint tZIXClient::AddConfig(msbyte op, const char* value) {
  if (op == 0 || !value || !*value) return 0;
  aConfigs.push_back({msint16(op), tString(value)});
  return 1;
}

// The result mixes two things: an error code if the exchange fails, otherwise the byte the server
// answered. Connect takes only 1 as success.
msint16 tZIXClient::SendConfig(msbyte op, const char* value) {
  msint16 rc = Begin(155);
  if (rc) return rc;
  commbuffer->WriteByte(op);
  commbuffer->WriteString(value);
  if ((rc = Exchange())) return rc;
  msbyte applied = 0;
  commbuffer->ReadByte(applied);
  if ((rc = CheckReply("SendConfig"))) return rc;
  return applied;
}

void tZIXClient::SetLocalError(msint16 code, const char* text) {
  iLocalErrorCode = code;
  sLocalErrorStr = text ? text : "";
}

void tZIXClient::SendEncryptedString(const tString& text) {
  // Servers that know the cipher expect a leading byte, 1 for encrypted and 0 for plain text. The
  // others get no such byte, as they would read it as part of the data.
  const msboolean flagged = i_velmorix_build >= kCipherBuild && !isFatClient();
  if (cryptMeth && !cryptMeth->failed()) {
    // The encrypted form can be longer than the text, hence the spare room: 100 characters get 132
    // bytes.
    std::vector<unsigned char> out(size_t(text.Len()) + 32);
    const int n = cryptMeth->encrypt(reinterpret_cast<const unsigned char*>(text.Str()), text.Len(), out.data());
    if (n > 0) {
      int ivLen = 0;
      unsigned char* iv = cryptMeth->getIV(ivLen);
      if (flagged) commbuffer->WriteByte(1);
      // The receiver needs the initialisation vector to decrypt, so it travels ahead of the data,
      // each with its length.
      commbuffer->WriteInt(ivLen);
      commbuffer->WriteBuffer(reinterpret_cast<const char*>(iv), ivLen);
      commbuffer->WriteInt(n);
      commbuffer->WriteBuffer(reinterpret_cast<const char*>(out.data()), n);
      return;
    }
  }
  if (flagged) commbuffer->WriteByte(0);
  commbuffer->WriteString(text);
}

msboolean tZIXClient::ConnectToServer() {
  if (connection->Connect()) return true;
  if (ClientLogEnable()) skorvlog("tBasicClient][ERROR", "ConnectionFailure - %d (NO CONNECTION)\n", int(NO_CONNECTION));
  return false;
}

// The order of the fields is the format the server reads. Connect sends this packet once, and
// UpgradeConnectionToSSL sends it again after the handshake.
msint16 tZIXClient::SendSignatureToServer(const tString& envText, const char* user) {
  WriteFirstPacketStart(commbuffer, "\xAEZIX\xAE", '0');
  commbuffer->WriteString(envText);
  commbuffer->WriteString(user);
  char name[256];
  msuint size = sizeof name;
  MSGetUserName(name, &size);
  if (size == 0) name[0] = '\0';
  commbuffer->WriteString(name);
  // The size is set again because the call for the user name may have changed it.
  size = sizeof name;
  MSGetComputerName(name, &size);
  if (size == 0) name[0] = '\0';
  commbuffer->WriteString(name);
  commbuffer->WriteByte('1');
  commbuffer->WriteString(GetZIXBuild());
  {
    std::lock_guard<std::mutex> g(AppPortLock());
    if (gAppPort) commbuffer->WriteString(*gAppPort);
  }
  const msint len = commbuffer->Length();
  // Sending fewer bytes than the packet holds counts as a failed connection.
  if (connection->Send(commbuffer->GetBuffer(), unsigned(len), 0) != len) return ConnectionFailure(COMM_PROGRAM_ERROR);
  return 0;
}

// Gives the size of the reply, by which Connect tells a TLS request, a challenge and a plain
// answer apart, or -1 if none came.
msint tZIXClient::ReceiveFirstBuffer() {
  commbuffer->Reset();
  if (!SendAndReceive(true, 0)) {
    ConnectionFailure(COMM_PROGRAM_ERROR);
    return -1;
  }
  return msint(commbuffer->BytesToRead());
}

msboolean tZIXClient::ServerUsingEncriptedConnection() {
  char head[5] = {};
  if (commbuffer->Remaining() < 5) return false;
  commbuffer->ReadBuffer(head, 5);
  // Only a look ahead: without the rewind an ordinary reply would lose its first five bytes before
  // Connect reads the code.
  commbuffer->Rewind();
  return memcmp(head, "\xAESSL\xAE", 5) == 0;
}

// Gives the length of the new reply, or a negative value: -2 if TLS or the sending failed, -1 if
// no reply came. Connect treats both as no connection.
msint tZIXClient::UpgradeConnectionToSSL(const tString& envText, const char* user, const char* server) {
  const std::shared_ptr<tSSLContext> tls = OpenSSLInitialized();
  if (!tls) {
    msprintf("%s", msTr("ssl: error in OpenSSLInitialized\n"));
    return -2;
  }
  // Valid because Connect creates every connection as a tSSLSocket, which stays plain until
  // StartClient.
  auto* sock = static_cast<tSSLSocket*>(connection);
  tString error;
  if (!tls->StartClient(*sock, server, 0, error)) {
    tString cut = error.Copy(0, 255);
    msprintf(msTr("ssl: error, invalid SSL handshake [%s]\n"), cut.Str());
    return -2;
  }
  if (SendSignatureToServer(envText, user) != 0) {
    msprintf("%s", msTr("ssl: error in SendSignatureToServer\n"));
    return -2;
  }
  return ReceiveFirstBuffer();
}

// value is both input and output: inLen bytes go out, and up to outLen bytes of the answer come
// back in the same buffer. result receives the full answer length plus one, even if less was
// copied.
msint16 tZIXClient::InternalF(msbyte letter, char* value, msint16 inLen, msint16 outLen, msint& result) {
  result = 0;
  // The owner of the last conflicting lock is answered locally.
  if (letter == '5' && sLockOwner.Len() > 0) {
    result = CopyReply(sLockOwner, value, outLen);
    return 0;
  }
  if (inLen < 0) inLen = 0;
  // The cache command may settle the request here; if it does, its own code is returned and
  // nothing is sent.
  if (letter == 'a' && isconnected) {
    msint16 crc = 0;
    if (InternalCacheCommand(value, inLen, outLen, result, crc)) return crc;
  }
  msint16 rc = Begin(OP_INTERNALF);
  if (rc) return rc;
  if (letter == '!' && value && inLen > 0 && value[0]) cTempPrefix = value[0];
  commbuffer->WriteByte(letter);
  commbuffer->WriteInt16(value ? inLen : 0);
  if (value && inLen > 0) commbuffer->WriteBuffer(value, inLen);
  if ((rc = Exchange())) return rc;
  tString text;
  commbuffer->ReadString(text);
  if ((rc = CheckReply("OP_INTERNALF"))) return rc;
  result = CopyReply(text, value, outLen);
  return 0;
}

msint tZIXClient::CopyReply(const tString& text, char* value, msint16 outLen) {
  if (text.Len() > 0 && value && outLen > 0) {
    // The terminator is copied only if it fits. A text of 10 with outLen 11 arrives complete; with
    // outLen 10 it fills the buffer unterminated. Both return 11, which shows the caller the size
    // needed. An empty text leaves the buffer untouched and returns 1.
    if (text.Len() < outLen)
      memcpy(value, text.Str(), size_t(text.Len()) + 1);
    else
      memcpy(value, text.Str(), size_t(outLen));
  }
  return text.Len() + 1;
}

void tZIXClient::SetEnvironment(const char* environment) {
  sEnvName = environment ? environment : "";
  sEnvName.Trim();
  sEnvName.Upper();
  const int slash = sEnvName.Pos('/');
  // Without a slash sDatabase keeps its former value.
  if (slash > 0) sDatabase = sEnvName.Copy(0, slash);
}

msint16 tZIXClient::Connect(const char* server, const char* environment, const char* user, msint16 originPort,
                            msint lockType) {
  if (!server) server = "";
  if (!environment) environment = "";
  if (!user) user = "";
  // Kind and environment only: a connection string may carry a password.
  if (ClientLogEnable())
    skorvlog("tZIXClient", "Connect to Server %s Environment %s User %s Port %d Lock Type %d\n", server,
             EnvironmentDisplayName(environment).Str(), user, int(originPort), int(lockType));
  SetEnvironment(environment);

  DropSocket();
  isconnected = false;
  // Work areas belong to the server session of the last connection, which is
  // gone: a new session numbers its tables from 1 again.
  DestroyWorkAreas();
  connection = new tSSLSocket(AF_INET, server, PT_PORT(prefPort), SOCK_STREAM, 0);

  // The environment may carry a connection string with credentials: it goes
  // in the stored form unless the server is known to be too old for it.
  tString envText(environment);
  tString build;
  const bool known = GetTargetBuild(server, prefPort, build);
  // An unknown build counts as new enough. A known 20200606 gets the text as it is, a known
  // 20200607 the stored form.
  if (!known || BuildNumber(build.Str()) > kStoredEnvBuild) {
    tString stored;
    if (!WriteEncryptedPassword(envText, stored)) DoAssert(__FILE__, __LINE__, msTr("Internal Error"), false);
    envText = stored;
  }

  if (!ConnectToServer()) return NO_CONNECTION;
  if (SendSignatureToServer(envText, user) != 0) return NO_CONNECTION;
  msint replyLen = ReceiveFirstBuffer();
  if (replyLen == -1) return NO_CONNECTION;
  // Both the length and the marker bytes must fit. After the upgrade replyLen describes the second
  // reply, so the challenge test below works for either path.
  if (replyLen == kTlsMarkerLen && ServerUsingEncriptedConnection()) {
    replyLen = UpgradeConnectionToSSL(envText, user, server);
    if (replyLen < 0) {
      msprintf("%s", msTr("ssl: error in UpgradeConnectionToSSL)\n"));
      return NO_CONNECTION;
    }
  }
  if (replyLen == 4 + kChallengeBytes && !AnswerConnectChallenge(0)) return ConnectionFailure(COMM_PROGRAM_ERROR);
  msint16 code = 0;
  commbuffer->ReadInt16(code);
  if (commbuffer->ReadFailed()) return ConnectionFailure(COMM_PARAM_ERROR);
  isconnected = code == 0;
  if (!isconnected) {
    // A refusal may carry a text, which is kept as the local error; without one only the code
    // tells the reason.
    if (commbuffer->Available()) {
      tString text;
      commbuffer->ReadString(text);
      SetLocalError(code, text.Str());
    }
    return code;
  }
  commbuffer->ReadString(server_type);

  msint16 result = 0;
  if (GetBuild(velmorix_build) != 0) velmorix_build[0] = '\0';
  i_velmorix_build = BuildNumber(velmorix_build);
  // There is no return here: the settings below need a later build, so they are skipped, and
  // INVALID_BUILD is returned at the end.
  if (i_velmorix_build <= 20050900) {
    Disconnect();
    result = INVALID_BUILD;
  }
  if (i_velmorix_build > 20171117) bHasBlobRead2 = true;
  if (i_velmorix_build > 20150724) {
    char full[kShortTextMax] = "";
    // Both texts have the same fixed layout of digits, so comparing them as strings also puts them
    // in date order.
    if (GetBuild2(full) == 0 && strcmp(full, "20160402-20161125") >= 0) isReccount = true;
  }
  if (i_velmorix_build > kLargeRecnoBuild) commbuffer->SetCommLargeRecno(true);
  if (i_velmorix_build > kStoredEnvBuild && isconnected) {
    for (auto& o : aConfigs) {
      const msint16 r = SendConfig(msbyte(o.op), o.value.Str());
      // A setting the server refuses only gives a warning; the connection stands. The queue is
      // emptied afterwards either way, so a reconnect does not send it again.
      if (r != 1) {
        tString text;
        text.sprintf("SendConfig op %u value %s failed: ret %i", unsigned(o.op), o.value.Str(), int(r));
        msprintf("[WARN] %s\n", text.Str());
      }
    }
    aConfigs.clear();
  }
  if (isconnected) {
    char value[64] = {};
    msint got = 0;
    // got counts one more than the text, so 1 means an empty answer; "5000" gives 5.
    if (InternalF(')', value, 64, 64, got) == 0 && got > 1 && value[0]) {
      const msint max = atoi(value);
      SetServerStringSize(max);
      // The global limit only grows, so connecting to a server with a smaller size does not lower
      // it for the other clients.
      if (glbMaxStringSize < max) {
        glbMaxStringSize = max;
        tString text;
        text.sprintf("Set MaxStringSize to %i", int(max));
        msprintf("[INFO] %s\n", text.Str());
      }
    }
  }
  if (isconnected && i_velmorix_build >= kCipherBuild && !isFatClient()) {
    msint level = 0;
    // A server that does not answer the query asks for no cipher.
    if (GetSecurityLevel(level) == 0 && level != 0) {
      // A cipher left from an earlier connection of this client is replaced, not reused.
      delete cryptMeth;
      cryptMeth = tCrypto::make_crypto(eCL_OpenSSL, eKeyMessage);
      if (!cryptMeth) {
        Disconnect();
        return COMM_PARAM_ERROR;
      }
    }
  }
  AcquireEnvCache(server, sEnvName.Str(), prefPort);
  return result;
}
