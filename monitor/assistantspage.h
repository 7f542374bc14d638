// The Assistants page: its tools run from its buttons (the connection test,
// the index monitoring switch and the virtual index selection) over its
// form, the server link and the window's server, port and settings file.
#pragma once

#include <string>

#include "monitor/connection.h"
#include "monitor/pageforms.h"

class QWidget;
class tIniFile;

namespace monitor {

class tAssistantsPage {
 public:
  // The server name and port are the window's, followed across reconnections.
  tAssistantsPage(form::tAssistantsForm& form, QWidget* window, tServerLink& server, const std::string& serverName,
                  const int& port, tIniFile& ini)
      : f(form), fWindow(window), fServer(server), fServerName(serverName), fPort(port), fIni(ini) {}
  void testConnection();
  void indexMonitoring();
  void virtualIndexes();

 private:
  form::tAssistantsForm& f;
  QWidget* fWindow;
  tServerLink& fServer;
  const std::string& fServerName;
  const int& fPort;
  tIniFile& fIni;
};

}  // namespace monitor
