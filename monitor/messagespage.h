// The Messages page: the server's log listed, cleared after a question and
// saved to a file the operator picks; the page's form is the window's.
#pragma once

#include "monitor/connection.h"
#include "monitor/pageforms.h"

class QWidget;

namespace monitor {

class tMessagesPage {
 public:
  tMessagesPage(form::tMessagesForm& form, QWidget* window, const tServerLink& server)
      : f(form), fWindow(window), fServer(server) {}
  // The list emptied, its three columns, not sorted.
  void prepare();
  void load();
  void clear();
  void save();

 private:
  form::tMessagesForm& f;
  QWidget* fWindow;
  const tServerLink& fServer;
};

}  // namespace monitor
