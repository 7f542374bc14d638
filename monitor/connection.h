// monitor::velmorix: the one administration connection of the process;
// monitor::tAdmin: the typed calls of an administration client;
// monitor::tData: a data client of the dialogs that need table data;
// monitor::tServerLink: the main window's server, which reports each
// refresh by signals. These are the only part of the monitor that calls
// libskorv.so: every page, dialog, window and wizard goes through them.
#pragma once

#include <QObject>

#include <optional>
#include <string>
#include <vector>

#include "monitor/logic.h"

namespace monitor {

class velmorix {
 public:
  virtual ~velmorix() = default;
  static velmorix* instance();
  // A new administration client for the port, connected to host; the
  // client API's code. The earlier client is the caller's to release.
  int connect(const char* host, int port);
  void* hwnd() const { return fHandle; }
  // Back to the main window's client after an abandoned reconnection.
  void setHwnd(void* h) { fHandle = h; }

 private:
  void* fHandle = nullptr;
  std::string fHost;
  int fPort = 0;
};

// One administration client's requests. Each answers the client API's code
// (0 done, negative refused or failed, -88 the connection broke); buffers
// are the caller's, with the sizes the client API fills.
class tAdmin {
 public:
  explicit tAdmin(void* handle) : h(handle) {}
  void* handle() const { return h; }
  // Disconnects and releases the client.
  void close() const;

  // 0 administrator, 1 monitoring user, negative refused.
  short login(const char* user, const char* password) const;
  short securityLevel(int& level) const;
  short build(char* text) const;
  short build2(char* text) const;
  short version(char* text) const;
  short serverType(char* text) const;
  short serverInfo(char* text) const;
  short mode(short& mode) const;

  // The server's configuration; an empty key deletes the whole section.
  short readString(const char* section, const char* key, const char* def, char* buffer, int size) const;
  short readInteger(const char* section, const char* key, int def, int& value) const;
  short writeString(const char* section, const char* key, const char* value) const;
  short writeInteger(const char* section, const char* key, int value) const;
  short deleteKey(const char* section, const char* key) const;

  // New data connections, the sessions and their load.
  short connectionsEnabled(unsigned char& state) const;
  short setConnectionsEnabled(bool on) const;
  // The session list text (none when the client library handed none) and
  // its record count.
  short userList(std::optional<std::string>& text, int& count) const;
  short kill(const std::string& id) const;
  short killOnSlave(const std::string& id, const std::string& address, int port) const;
  short setMonitorAll(bool all) const;
  short load(double& memory, double& figure, int& processors) const;

  // Messages, diagnosis, locks.
  short errorLog(char* buffer) const;
  short clearLog() const;
  short diagLog(char* buffer) const;
  short diagFile(const char* file, char* buffer) const;
  // size counts the closing zero: a text of size - 1 characters fills it;
  // the buffer holds an empty text after a failed request.
  short lockInfo(char* buffer, int size) const;

  // A session's trace, on this server or (slave not empty) on its slave.
  short startTrace(const std::string& id, const std::string& slave) const;
  short stopTrace(const std::string& id, const std::string& slave, char* summary) const;
  short traceCount(const std::string& id, const std::string& slave) const;
  short trace(const std::string& id, const std::string& slave, char* buffer, int size, double* time) const;

 private:
  void* h;
};

// The main window's server: one refresh asks its client (the window's
// handle, whichever it is at that moment) for the state of new connections,
// the session list and, when asked, the load figures, and reports each by a
// signal, in that order. A broken exchange (-88) is reported by lost() and
// ends the refresh; so does a session list refused for another reason.
class tServerLink : public QObject {
  Q_OBJECT
 public:
  tServerLink(void* const& handle, QObject* parent) : QObject(parent), fHandle(handle) {}
  tAdmin admin() const { return tAdmin(fHandle); }
  void refresh(bool withLoad);
  // The server's configuration; a broken exchange is reported by lost(),
  // any other failure keeps the default.
  int readInteger(const char* section, const char* key, int def);
  void writeInteger(const char* section, const char* key, int value);
  // A text setting of at most size - 1 characters; empty when the request
  // failed otherwise.
  std::string readString(const char* section, const char* key, const char* def, int size = 254);
  void writeString(const char* section, const char* key, const char* value);
  // An empty key forgets the whole section.
  void deleteKey(const char* section, const char* key);

 signals:
  // answered false: the request failed, the state is not known.
  void connectionState(bool answered, bool accepted);
  // listed false: the client library handed no list text.
  void sessions(const std::vector<monitor::tRecord>& records, bool listed, int count);
  void sessionsFailed(short code);
  // Zero figures when the request failed.
  void load(double memory, double figure, int processors);
  void lost();

 private:
  void* const& fHandle;
};

// A data client of the monitor's own (connection kind '0', user
// "Tarnwicke") to one environment of the server; disconnected and released
// with the object. Work areas are the client API's: above 0, or a code.
class tData {
 public:
  explicit tData(int port);
  ~tData();
  tData(const tData&) = delete;
  tData& operator=(const tData&) = delete;
  // The environment text is kind "/" name; the client API's code.
  short connect(const std::string& server, const std::string& environment);

  // A query with the values bound to its markers (parameter-list form).
  short query(const std::string& sql, const std::string& parameters) const;
  // A table opened read-only, not exclusive.
  short open(const char* table) const;
  void first(short area) const;
  bool eof(short area) const;
  void skip(short area) const;
  void close(short area) const;
  // The current record's field by number (from 1) or by name; null when none.
  const char* field(short area, short number) const;
  const char* field(short area, const char* name) const;

  // A statement run once per row of the parameter list.
  short execute(const std::string& sql, int rows, const std::string& parameters) const;
  short beginTransaction() const;
  short rollback() const;
  short endTransaction() const;
  // An internal function: text in, answer (of answerSize bytes) in text.
  short internal(short code, char* text, short length, short answerSize) const;

 private:
  void* h;
};

}  // namespace monitor
