#include "monitor/connection.h"

#include "client/skorv.h"

namespace monitor {

namespace {

// The client API takes texts it does not change as char*.
char* C(const char* s) { return const_cast<char*>(s ? s : ""); }
char* C(const std::string& s) { return const_cast<char*>(s.c_str()); }

}  // namespace

velmorix* velmorix::instance() {
  static velmorix* one = new velmorix;
  return one;
}

int velmorix::connect(const char* host, int port) {
  fHost = host ? host : "";
  fPort = port;
  fHandle = ZQ_GetManager(short(port));
  return int(ZQ_ConnectManager(fHandle, C(fHost)));
}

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
short tAdmin::deleteKey(const char* section, const char* key) const { return ZQ_DelSection(h, C(section), C(key)); }

short tAdmin::connectionsEnabled(unsigned char& state) const { return ZQ_IsConnectionEnabled(h, &state); }
short tAdmin::setConnectionsEnabled(bool on) const { return ZQ_SetConnectionEnable(h, on ? 1 : 0); }

short tAdmin::userList(std::optional<std::string>& text, int& count) const {
  char* list = nullptr;
  count = 0;
  const short rc = ZQ_InfoManager2(h, &list, &count);
  text.reset();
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
short tAdmin::lockInfo(char* buffer, int size) const { return ZQ_GetLockInfo(h, buffer, size); }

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

}  // namespace monitor
