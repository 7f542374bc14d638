// The Users page: the session list's columns, its rebuild at each refresh
// (rates from the previous totals, the selected row kept, columns as wide as
// their texts), the actions a selected row enables, ending its session
// (through the master for a slave's) and the all-connections switch; the
// page's form is the window's. The windows opened for a row are the
// window's (they stop its refresh).
#pragma once

#include <vector>

#include "monitor/compat.h"
#include "monitor/connection.h"
#include "monitor/logic.h"
#include "monitor/pageforms.h"

class QWidget;

// A row of the Users page: "IDLE (s)" and "Memória (Kb)" sort by number,
// the larger first; the other columns by their (padded) texts.
class tListViewItem : public q3::ListViewItem {
 public:
  using q3::ListViewItem::ListViewItem;
  int compare(q3::ListViewItem* other, int column, bool ascending) const override;
};

namespace monitor {

class tUsersPage {
 public:
  // The server mode, the speed and the all-connections flag are the
  // window's, followed as they change.
  tUsersPage(form::tUsersForm& form, QWidget* window, const tServerLink& server, const short& mode, const int& speed,
             bool& all)
      : f(form), fWindow(window), fServer(server), fMode(mode), fSpeed(speed), bAll(all) {}
  // The list emptied, its nineteen columns, sorted by the first.
  void prepare();
  void rebuild(const std::vector<tRecord>& records);
  void selected(q3::ListViewItem* item);
  // Asks, then ends the session of the current row; false without one.
  bool killCurrent();
  // Between every connection's sessions and the slaves' own list; the list
  // is emptied unless a refresh is running.
  void switchAll(bool refreshing);

 private:
  form::tUsersForm& f;
  QWidget* fWindow;
  const tServerLink& fServer;
  const short& fMode;
  const int& fSpeed;
  bool& bAll;
};

}  // namespace monitor
