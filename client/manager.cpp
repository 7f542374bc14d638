/*
 * Runs the monitor service's requests over the connection that tBasicClient keeps. Connect opens
 * the socket, sends the first packet and checks the server's build; after that each request method
 * starts a frame with Begin, writes its fields, exchanges it and reads the reply, all in the one
 * commbuffer. A reply must therefore be read out before the next request starts. Two macros carry
 * that pattern and return early from the method on failure. Request results are decoded into
 * locals and reach the caller's pointers after CheckReply has accepted them.
 */
#include "client/manager.h"

#include <strings.h>

#include <cstring>

#include "lib_base/hostinfo.h"
#include "lib_base/sslsocket.h"
#include "lib_common/bytecipher.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/storedpwd.h"

using velmorix::tString;

tManagerClient::~tManagerClient() {
  // A socket kept after a refused connect closes without request 254.
  CloseSocketQuietly();
}

msint16 tManagerClient::Connect(const char* server, const char*, const char*, msint16, msint) {
  msint16 rc = OpenSocket(server);
  if (rc) return rc;
  WriteFirstPacketStart(commbuffer, "\xAEZIX\xAE", '1');
  commbuffer->WriteString(GetZIXBuild());
  if ((rc = SendFirstPacket(kManagerWait))) return rc;
  msint16 code = 0;
  commbuffer->ReadInt16(code);
  if (commbuffer->ReadFailed()) return ConnectionFailure(COMM_PARAM_ERROR);
  isconnected = code == 0;
  if (!isconnected) return code;
  commbuffer->ReadString(server_type);
  if (commbuffer->Available()) commbuffer->ReadString(server_info);
  char build[kShortTextMax] = "";
  if (GetBuild(build) != 0) build[0] = '\0';
  // Build numbers up to and including 20050900 are disconnected and answered with INVALID_BUILD;
  // SetTargetBuild below still runs, so GetTargetBuild can tell which build was refused.
  if (BuildNumber(build) <= 20050900) {
    Disconnect();
    code = INVALID_BUILD;
  }
  SetTargetBuild(build);
  // The level and the call's result are both dropped, so a failure here does not change the code
  // that Connect answers.
  if (isconnected && BuildNumber(build) >= 20190101) {
    msint level = 0;
    (void)GetSecurityLevel(level);
  }
  return code;
}

namespace {

// ReadIniString and WriteIniString both ask here, so the two agree on which values are encrypted.
// The case of the key does not matter, and a null key is no password.
bool IsPasswordKey(const char* key) {
  return key && (strcasecmp(key, "password") == 0 || strcasecmp(key, "guestpassword") == 0);
}

// Copies text with its NUL, cut to max - 1 bytes.
void CopyCut(char* out, const tString& text, msint max) {
  // A text of 10 bytes with max 4 gives 3 bytes and the NUL. A null out or a max below 1 copies
  // nothing, so callers can pass optional buffers straight through.
  if (!out || max <= 0) return;
  msint n = text.Len();
  if (n > max - 1) n = max - 1;
  memcpy(out, text.Str(), size_t(n));
  out[n] = '\0';
}

// The block belongs to the caller from here on; this class does not keep the pointer.
char* HandOut(const tString& text) {
  char* p = static_cast<char*>(ZIXMALLOC(size_t(text.Len()) + 1, ZIX_Mem_ClientBuffer));
  memcpy(p, text.Str(), size_t(text.Len()) + 1);
  return p;
}

}  // namespace

// The pattern of every request: code and fields written by `fill`, the
// exchange with `wait` seconds for the reply to begin, then the int16 code.
#define MANAGER_REQUEST(op, wait, fill)       \
  msint16 rc = Begin(op);                     \
  if (rc) return rc;                          \
  fill;                                       \
  if ((rc = Exchange(wait))) return rc;       \
  msint16 code = 0

// Uses the rc and code that MANAGER_REQUEST declares, so it must follow it in the same scope.
// Because of those declarations MANAGER_REQUEST can stand only once per scope and not as the body
// of an if.
#define READ_MANAGER_CODE(what)               \
  commbuffer->ReadInt16(code);                \
  if ((rc = CheckReply(what))) return rc

// This reply starts with the count and has no code before it, so READ_MANAGER_CODE must not be
// used here. info needs room for kUserListMax + 1 = 786433 bytes.
msint16 tManagerClient::GetUserInfo(char* info, msint& count) {
  MANAGER_REQUEST(OP_INFO, kManagerWait, (void)0);
  (void)code;
  msint n = 0;
  commbuffer->ReadInt(n);
  if ((rc = CheckReply("OP_INFO"))) return rc;
  count = n;
  // The length is tested before the list is read; count is already set by then, also when the
  // answer is BUFFER_OVERFLOW.
  if (commbuffer->ReadStringLenght() > kUserListMax) return BUFFER_OVERFLOW;
  tString list;
  commbuffer->ReadString(list);
  if ((rc = CheckReply("OP_INFO"))) return rc;
  CopyCut(info, list, kUserListMax + 1);
  return 0;
}

// Same request as GetUserInfo, but the list comes in a block of its own size, so kUserListMax does
// not apply.
msint16 tManagerClient::GetUserInfo2(char** info, msint& count) {
  MANAGER_REQUEST(OP_INFO, kManagerWait, (void)0);
  (void)code;
  msint n = 0;
  commbuffer->ReadInt(n);
  tString list;
  commbuffer->ReadString(list);
  if ((rc = CheckReply("OP_INFO"))) return rc;
  count = n;
  if (info) *info = HandOut(list);
  return 0;
}

// A null slave is left out of the frame instead of being sent as an empty text, so it has to stay
// the last field.
msint16 tManagerClient::StartTrace(const char* id, const char* slave) {
  MANAGER_REQUEST(OP_STARTTRACE, kManagerWait, {
    commbuffer->WriteString(id);
    if (slave) commbuffer->WriteString(slave);
  });
  READ_MANAGER_CODE("OP_STARTTRACE");
  return code;
}

msint16 tManagerClient::StopTrace(const char* id, const char* slave, char* summary) {
  MANAGER_REQUEST(OP_STOPTRACE, kManagerWait, {
    commbuffer->WriteString(id);
    if (slave) commbuffer->WriteString(slave);
  });
  READ_MANAGER_CODE("OP_STOPTRACE");
  if (summary && commbuffer->Available()) {
    tString text;
    commbuffer->ReadString(text);
    if ((rc = CheckReply("OP_STOPTRACE"))) return rc;
    // A summary of 5000 characters becomes 4000 plus the 5 of "(...)", and with the NUL fills 4006
    // bytes: the room summary must have, and the kTraceSummaryMax + 6 given to CopyCut.
    if (text.Len() > kTraceSummaryMax) {
      text = text.Copy(0, kTraceSummaryMax);
      text << "(...)";
    }
    CopyCut(summary, text, kTraceSummaryMax + 6);
  }
  return code;
}

msint16 tManagerClient::TraceCount(const char* id, const char* slave) {
  MANAGER_REQUEST(OP_TRACECOUNT, kManagerWait, {
    commbuffer->WriteString(id);
    if (slave) commbuffer->WriteString(slave);
  });
  READ_MANAGER_CODE("OP_TRACECOUNT");
  return code;
}

// buffer must hold buffLen + 1 bytes: buffLen counts the text only, and the NUL comes on top. On a
// nonzero code buffer and time are left as they were.
msint16 tManagerClient::GetTrace(const char* id, const char* slave, char* buffer, msint buffLen, double* time) {
  MANAGER_REQUEST(OP_GETTRACE, kManagerWait, {
    commbuffer->WriteString(id);
    commbuffer->WriteInt(buffLen);
    if (slave) commbuffer->WriteString(slave);
  });
  READ_MANAGER_CODE("OP_GETTRACE");
  if (code != 0) return code;
  double t = 0;
  tString text;
  commbuffer->ReadDouble(t);
  commbuffer->ReadString(text);
  if ((rc = CheckReply("OP_GETTRACE"))) return rc;
  if (time) *time = t;
  CopyCut(buffer, text, buffLen + 1);
  return 0;
}

msint16 tManagerClient::KillUser(const char* id) {
  MANAGER_REQUEST(OP_KILLUSER, kManagerWait, commbuffer->WriteString(id));
  READ_MANAGER_CODE("OP_KILLUSER");
  return code;
}

msint16 tManagerClient::KillUser2(const char* id, const char* slave, msint slavePort) {
  MANAGER_REQUEST(153, kManagerWait, {
    commbuffer->WriteString(id);
    commbuffer->WriteString(slave);
    commbuffer->WriteInt(slavePort);
  });
  READ_MANAGER_CODE("KillUser2");
  return code;
}

msint16 tManagerClient::SetMonitorAll(msbyte flag) {
  MANAGER_REQUEST(154, kManagerWait, commbuffer->WriteByte(flag));
  READ_MANAGER_CODE("SetMonitorAll");
  return code;
}

// buffer comes without a size and must hold kLogTextMax bytes, NUL included, as it must for
// DiagLog and DiagFile. It is not written when the code is not 0.
msint16 tManagerClient::ErrorLog(char* buffer) {
  MANAGER_REQUEST(OP_READLOG, 0, (void)0);
  READ_MANAGER_CODE("OP_READLOG");
  if (code == 0) {
    tString text;
    commbuffer->ReadString(text);
    if ((rc = CheckReply("OP_READLOG"))) return rc;
    CopyCut(buffer, text, kLogTextMax);
  }
  return code;
}

// Answers the length with the NUL, held at 32767 to fit msint16, so 40000 characters answer 32767
// although the block holds them all. An empty report answers 1 and leaves *text alone, so callers
// should set it to null first.
msint16 tManagerClient::GetDBServerMemory(char** text) {
  MANAGER_REQUEST(65, 0, (void)0);
  (void)code;
  tString report;
  commbuffer->ReadString(report);
  if ((rc = CheckReply("GetDBServerMemory"))) return rc;
  if (report.Len() > 0 && text) *text = HandOut(report);
  return msint16(report.Len() + 1 > 32767 ? 32767 : report.Len() + 1);
}

msint16 tManagerClient::ClearLog() {
  MANAGER_REQUEST(OP_CLEARLOG, 0, (void)0);
  READ_MANAGER_CODE("OP_CLEARLOG");
  return code;
}

msint16 tManagerClient::ReadIniString(const char* section, const char* key, const char* def, char* buffer,
                                      msint buffLen) {
  MANAGER_REQUEST(OP_READINISTR, 0, {
    commbuffer->WriteString(section);
    commbuffer->WriteString(key);
  });
  READ_MANAGER_CODE("OP_READINISTR");
  // Cleared before the code is tested, so a refused request leaves an empty text and not old
  // content; def is used only for a success with an empty value.
  if (buffer && buffLen > 0) memset(buffer, 0, size_t(buffLen));
  if (code != 0) return code;
  tString value;
  commbuffer->ReadString(value);
  if ((rc = CheckReply("OP_READINISTR"))) return rc;
  if (!buffer || buffLen <= 0) return code;
  // The last byte stays 0, so the buffer always holds a terminated text.
  if (value.Len() == 0) {
    CopyCut(buffer, tString(def ? def : ""), buffLen);
  } else if (!IsPasswordKey(key)) {
    CopyCut(buffer, value, buffLen);
  } else if (!(value.Len() >= 2 && value[0] == '\\' && value[1] == '\\')) {
    // The form without the two leading backslashes is decrypted in place after the copy, so only
    // the bytes that fit the buffer are decrypted.
    CopyCut(buffer, value, buffLen);
    tCryptor(eKeyLegacyPassword).uncrypt(buffer, unsigned(strlen(buffer)));
  } else {
    tString clear;
    // Copy(2) drops the two marker backslashes. When the rest cannot be decrypted, the buffer
    // stays empty from the memset above while the code is still 0.
    const tString stored = value.Copy(2);
    if (stored.Len() > 0 && ReadEncryptedPassword(stored, clear)) CopyCut(buffer, clear, buffLen);
  }
  return code;
}

msint16 tManagerClient::WriteIniString(const char* section, const char* key, const char* value) {
  // Tested ahead of Begin because the password is encrypted first; without a connection that work
  // is skipped.
  if (!isconnected) return NO_CONNECTION;
  tString sent(value ? value : "");
  if (IsPasswordKey(key)) {
    if (strongpass) {
      tString stored;
      if (!WriteEncryptedPassword(sent, stored)) return COMMAND_FAILED;
      // The two backslashes mark this form for ReadIniString; an empty result is sent without
      // them.
      sent = stored.Len() > 0 ? tString("\\\\") << stored : stored;
    } else if (sent.Len() > 0) {
      tCryptor(eKeyLegacyPassword).crypt(sent.Str(), unsigned(sent.Len()));
    }
  }
  MANAGER_REQUEST(OP_WRITEINISTR, 0, {
    commbuffer->WriteString(section);
    commbuffer->WriteString(key);
    commbuffer->WriteString(sent);
  });
  READ_MANAGER_CODE("OP_WRITEINISTR");
  return code;
}

msint16 tManagerClient::DelSection(const char* section, const char* key) {
  MANAGER_REQUEST(OP_DELSECTION, 0, {
    commbuffer->WriteString(section);
    commbuffer->WriteString(key);
  });
  READ_MANAGER_CODE("OP_DELSECTION");
  return code;
}

msint16 tManagerClient::ReadIniInteger(const char* section, const char* key, msint def, msint& value) {
  MANAGER_REQUEST(OP_READINIINT, 0, {
    commbuffer->WriteString(section);
    commbuffer->WriteString(key);
  });
  READ_MANAGER_CODE("OP_READINIINT");
  if (code != 0) return code;
  msint v = 0;
  commbuffer->ReadInt(v);
  if ((rc = CheckReply("OP_READINIINT"))) return rc;
  // With def 15 a reply of 0 gives 15, also when the key really holds 0.
  value = v == 0 ? def : v;  // the service answers 0 for a missing key
  return code;
}

msint16 tManagerClient::WriteIniInteger(const char* section, const char* key, msint value) {
  MANAGER_REQUEST(OP_WRITEINIINT, 0, {
    commbuffer->WriteString(section);
    commbuffer->WriteString(key);
    commbuffer->WriteInt(value);
  });
  READ_MANAGER_CODE("OP_WRITEINIINT");
  return code;
}

msint16 tManagerClient::GetLockInfo(char* buffer, msint buffLen) {
  MANAGER_REQUEST(OP_LOCKINFO, 0, (void)0);
  READ_MANAGER_CODE("OP_LOCKINFO");
  if (buffer && buffLen > 0) memset(buffer, 0, size_t(buffLen));
  if (code == 0) {
    tString text;
    commbuffer->ReadString(text);
    if ((rc = CheckReply("OP_LOCKINFO"))) return rc;
    CopyCut(buffer, text, buffLen);
  }
  return code;
}

msint16 tManagerClient::SetConnectionEnable(msint16 state) {
  MANAGER_REQUEST(OP_SET_CONNECTION_ENABLE, 0, commbuffer->WriteInt16(state));
  READ_MANAGER_CODE("OP_SET_CONNECTION_ENABLE");
  return code;
}

msint16 tManagerClient::IsConnectionEnabled(msbyte* state) {
  MANAGER_REQUEST(OP_IS_CONNECTION_ENABLED, 0, (void)0);
  READ_MANAGER_CODE("OP_IS_CONNECTION_ENABLED");
  if (code == 0) {
    msbyte b = 0;
    commbuffer->ReadByte(b);
    if ((rc = CheckReply("OP_IS_CONNECTION_ENABLED"))) return rc;
    if (state) *state = b;
  }
  return code;
}

msint16 tManagerClient::GetZixMode(msint16* mode) {
  MANAGER_REQUEST(133, 0, (void)0);
  READ_MANAGER_CODE("GetZixMode");
  if (code == 0) {
    msint16 m = 0;
    commbuffer->ReadInt16(m);
    if ((rc = CheckReply("GetZixMode"))) return rc;
    if (mode) *mode = m;
  }
  return code;
}

msint16 tManagerClient::DiagLog(char* buffer) {
  MANAGER_REQUEST(OP_GETDIAGINFO, 0, (void)0);
  READ_MANAGER_CODE("OP_GETDIAGINFO");
  if (code == 0) {
    tString text;
    commbuffer->ReadString(text);
    if ((rc = CheckReply("OP_GETDIAGINFO"))) return rc;
    CopyCut(buffer, text, kLogTextMax);
  }
  return code;
}

msint16 tManagerClient::DiagFile(const char* file, char* buffer) {
  MANAGER_REQUEST(OP_GETDIAGLOG, 0, commbuffer->WriteString(file));
  READ_MANAGER_CODE("OP_GETDIAGLOG");
  if (code == 0) {
    tString text;
    commbuffer->ReadString(text);
    if ((rc = CheckReply("OP_GETDIAGLOG"))) return rc;
    CopyCut(buffer, text, kLogTextMax);
  }
  return code;
}

msint16 tManagerClient::DiagMiscInfo(double* memory, double* load, msint* processors) {
  MANAGER_REQUEST(130, 0, (void)0);
  READ_MANAGER_CODE("DiagMiscInfo");
  if (code != 0) return code;
  double m = 0, l = 0;
  msint n = 1;
  commbuffer->ReadDouble(m);
  commbuffer->ReadDouble(l);
  // The processor count is an optional last field; a reply without it gives 1.
  if (commbuffer->Available()) commbuffer->ReadInt(n);
  if ((rc = CheckReply("DiagMiscInfo"))) return rc;
  if (memory) *memory = m;
  if (load) *load = l;
  if (processors) *processors = n;
  return code;
}
