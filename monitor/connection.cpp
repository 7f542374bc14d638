/*
 * Turns the client library's handle-based C calls into typed methods and, for the main window,
 * into signals. velmorix::connect() makes an administration handle; tAdmin only borrows one, so
 * dropping a tAdmin releases nothing and close() has to be called explicitly. tServerLink builds a
 * new tAdmin for each call from a reference to the window's handle, so a replaced handle is used
 * from the next call on. tAdmin and tData pass the library's codes back unchanged, while
 * tServerLink interprets them and emits lost() on -88. tData owns its handle and gives it up in
 * its destructor.
 */
#include "monitor/connection.h"

#include <vector>

#include "client/skorv.h"

namespace monitor {

namespace {

// The client API takes texts it does not change as char*.
char* C(const char* s) { return const_cast<char*>(s ? s : ""); }
// The pointer is borrowed from the string, so it is good only while that string lives unchanged.
// Use it for arguments the library just reads.
char* C(const std::string& s) { return const_cast<char*>(s.c_str()); }

}  // namespace

// Created on the first call and never deleted, so the pointer stays valid until the process ends,
// even during the destruction of other static objects.
velmorix* velmorix::instance() {
  static velmorix* one = new velmorix;
  return one;
}

// fHandle is replaced before the connection is tried, so after a failure hwnd() is already the new
// client. A caller that may need the earlier one must keep hwnd() beforehand, to restore it with
// setHwnd() or to release it.
int velmorix::connect(const char* host, int port) {
  fHost = host ? host : "";
  fPort = port;
  fHandle = ZQ_GetManager(short(port));
  return int(ZQ_ConnectManager(fHandle, C(fHost)));
}

// h keeps its value afterwards, so neither this object nor another tAdmin made from the same
// handle may be used again.
void tAdmin::close() const {
  ZQ_DisconnectManager(h);
  ZQ_ReleaseManager(h);
}

short tAdmin::login(const char* user, const char* password) const { return ZQ_SetAuthentication(h, user, password); }
short tAdmin::securityLevel(int& level) const { return v40ZQ_GetSecurityLevel(h, &level); }
short tAdmin::build(char* text) const { return v40ZQ_GetBuild(h, text); }
short tAdmin::build2(char* text) const { return v40ZQ_GetBuild2(h, text); }
short tAdmin::version(char* text) const { return v40ZQ_Version(h, text); }
short tAdmin::serverType(char* text) const { return v40ZQ_GetServerType(h, text); }
short tAdmin::serverInfo(char* text) const { return v40ZQ_GetServerInfo(h, text); }
short tAdmin::mode(short& mode) const { return ZQ_GetZixMode(h, &mode); }

short tAdmin::readString(const char* section, const char* key, const char* def, char* buffer, int size) const {
  return ZQ_ReadIniString(h, C(section), C(key), C(def), buffer, size);
}
short tAdmin::readInteger(const char* section, const char* key, int def, int& value) const {
  return ZQ_ReadIniInteger(h, C(section), C(key), def, &value);
}
short tAdmin::writeString(const char* section, const char* key, const char* value) const {
  return ZQ_WriteIniString(h, C(section), C(key), C(value));
}
short tAdmin::writeInteger(const char* section, const char* key, int value) const {
  return ZQ_WriteIniInteger(h, C(section), C(key), value);
}
// C() turns a null key into an empty one, and an empty key removes the whole section; a caller
// that means a single key must make sure it has one.
short tAdmin::deleteKey(const char* section, const char* key) const { return ZQ_DelSection(h, C(section), C(key)); }

short tAdmin::connectionsEnabled(unsigned char& state) const { return ZQ_IsConnectionEnabled(h, &state); }
short tAdmin::setConnectionsEnabled(bool on) const { return ZQ_SetConnectionEnable(h, on ? 1 : 0); }

short tAdmin::userList(std::optional<std::string>& text, int& count) const {
  char* list = nullptr;
  count = 0;
  const short rc = ZQ_InfoManager2(h, &list, &count);
  text.reset();
  // The text is copied before the library's memory is freed below. The optional keeps "no list
  // handed over" apart from a list that is empty.
  if (list) text = std::string(list);
  v40ZQ_FreeMem(list);
  return rc;
}

short tAdmin::kill(const std::string& id) const { return ZQ_KillUser(h, C(id)); }
short tAdmin::killOnSlave(const std::string& id, const std::string& address, int port) const {
  return ZQ_KillUser2(h, C(id), C(address), port);
}
short tAdmin::setMonitorAll(bool all) const { return ZQ_SetMonitorAll(h, all ? 1 : 0); }
short tAdmin::load(double& memory, double& figure, int& processors) const {
  return ZQ_DiagMiscInfo(h, &memory, &figure, &processors);
}

short tAdmin::errorLog(char* buffer) const { return ZQ_ErrorLog(h, buffer); }
short tAdmin::clearLog() const { return ZQ_ClearLog(h); }
short tAdmin::diagLog(char* buffer) const { return ZQ_DiagLog(h, buffer); }
short tAdmin::diagFile(const char* file, char* buffer) const { return ZQ_DiagFile(h, C(file), buffer); }
short tAdmin::lockInfo(char* buffer, int size) const {
  // The client library clears the buffer only when a reply arrives: a failed
  // request would leave the last refresh's locks to be listed again.
  if (buffer && size > 0) buffer[0] = '\0';
  return ZQ_GetLockInfo(h, buffer, size);
}

// An empty slave selects the call for this server. The other trace methods choose the same way, so
// one trace needs the same slave value from start to stop.
short tAdmin::startTrace(const std::string& id, const std::string& slave) const {
  return slave.empty() ? ZQ_StartTraceManager(h, C(id)) : ZQ_StartTraceManager2(h, C(id), C(slave));
}
short tAdmin::stopTrace(const std::string& id, const std::string& slave, char* summary) const {
  return slave.empty() ? ZQ_StopTraceManager(h, C(id), summary) : ZQ_StopTraceManager2(h, C(id), C(slave), summary);
}
short tAdmin::traceCount(const std::string& id, const std::string& slave) const {
  return slave.empty() ? ZQ_GetTraceCount(h, C(id)) : ZQ_GetTraceCount2(h, C(id), C(slave));
}
short tAdmin::trace(const std::string& id, const std::string& slave, char* buffer, int size, double* time) const {
  return slave.empty() ? ZQ_GetTrace(h, C(id), buffer, size, time) : ZQ_GetTrace2(h, C(id), C(slave), buffer, size, time);
}

void tServerLink::refresh(bool withLoad) {
  const tAdmin client = admin();
  unsigned char state = 0;
  const short stateRc = client.connectionsEnabled(state);
  // Only -88 stops here. Another failure is reported as answered false, and the session list is
  // still requested.
  if (stateRc == -88) return emit lost();
  emit connectionState(stateRc == 0, state != 0);
  std::optional<std::string> text;
  int count = 0;
  const short rc = client.userList(text, count);
  if (rc == -88) return emit lost();
  // A code such as -5 ends the refresh with sessionsFailed(-5); the load figures are then not
  // requested, even if withLoad is set.
  if (rc < 0) return emit sessionsFailed(rc);
  // count is the library's own figure, passed on beside the records and not checked against how
  // many splitUserList() returned.
  emit sessions(text ? splitUserList(text->c_str()) : std::vector<tRecord>{}, text.has_value(), count);
  if (!withLoad) return;
  double memory = 0, figure = 0;
  int processors = 0;
  // The figures start at zero, so a request that fails without filling them, other than with -88,
  // still reports zeros.
  if (client.load(memory, figure, processors) == -88) return emit lost();
  emit load(memory, figure, processors);
}

int tServerLink::readInteger(const char* section, const char* key, int def) {
  // Starting from def means a failed request that leaves value alone returns the default. This
  // also holds after lost(), if its receivers return here.
  int value = def;
  if (admin().readInteger(section, key, def, value) == -88) emit lost();
  return value;
}

void tServerLink::writeInteger(const char* section, const char* key, int value) {
  if (admin().writeInteger(section, key, value) == -88) emit lost();
}

std::string tServerLink::readString(const char* section, const char* key, const char* def, int size) {
  // Filled with zeros, so a request that writes nothing gives an empty string, not def. size must
  // be at least 1 and includes the closing zero: the default 254 leaves room for 253 characters.
  std::vector<char> buffer(size_t(size), '\0');
  if (admin().readString(section, key, def, buffer.data(), size) == -88) emit lost();
  return buffer.data();
}

void tServerLink::writeString(const char* section, const char* key, const char* value) {
  if (admin().writeString(section, key, value) == -88) emit lost();
}

void tServerLink::deleteKey(const char* section, const char* key) {
  if (admin().deleteKey(section, key) == -88) emit lost();
}

// Only obtains the handle; connect() has to follow before the object can be used for data.
tData::tData(int port) : h(v40ZQ_GetZixConn(0, short(port))) {}

// A client that never connected, or whose connect() failed, skips the disconnect but is still
// released. Disconnecting comes first because it needs the handle.
tData::~tData() {
  if (v40ZQ_IsConnected(h)) v40ZQ_DisConnect(h);
  v40ZQ_Release(h);
}

short tData::connect(const std::string& server, const std::string& environment) {
  return v40ZQ_Connect(h, C(server), C(environment), C("Tarnwicke"));
}

// A result above 0 is the work area to hand to first(), eof(), field() and skip(), and finally to
// close(); any other result is a code, not an area.
short tData::query(const std::string& sql, const std::string& parameters) const {
  return v40ZQ_Query2(h, C(sql), C(parameters));
}
short tData::open(const char* table) const { return v40ZQ_Open(h, C(table), true, false); }
void tData::first(short area) const { v40ZQ_First(h, area, nullptr, 0); }
bool tData::eof(short area) const { return v40ZQ_Eof(h, area) != 0; }
void tData::skip(short area) const { v40ZQ_Skip(h, area, nullptr, 1, 0); }
void tData::close(short area) const { v40ZQ_Close(h, area); }
const char* tData::field(short area, short number) const { return v40ZQ_GetInternalFldN(h, area, number); }
const char* tData::field(short area, const char* name) const { return v40ZQ_GetInternalFld(h, area, name); }

// rows tells the library how many times to run the statement, so parameters must carry values for
// that many rows.
short tData::execute(const std::string& sql, int rows, const std::string& parameters) const {
  return v40ZQ_Execute2(h, C(sql), rows, C(parameters));
}
short tData::beginTransaction() const { return v40ZQ_StrCmtCtl(h); }
short tData::rollback() const { return v40ZQ_Rollbk(h); }
short tData::endTransaction() const { return v40ZQ_EndCmtCtl(h); }
// text is both input and output, so the buffer must hold the larger of the two sizes: a 10-byte
// request with an answerSize of 256 needs 256 bytes.
short tData::internal(short code, char* text, short length, short answerSize) const {
  return v40ZQ_InternalF(h, code, text, length, answerSize);
}

}  // namespace monitor
