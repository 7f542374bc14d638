// The Information page: what each refresh shows of the server (its
// connections, open tables, input/output rate and its largest, the load
// figures), the graph of the rate and the load, and the caption of the
// button that blocks new connections; the page's form is the window's.
#pragma once

#include <vector>

#include "monitor/logic.h"
#include "monitor/pageforms.h"

namespace monitor {

class tInformationPage {
 public:
  explicit tInformationPage(form::tInformationForm& form) : f(form) {}
  // Adds the records' input/output and open tables to the sums.
  static void sum(const std::vector<tRecord>& records, long long& io, long long& tables);
  void showConnections(int count);
  // The refresh's tables and its rate from the input/output total at the
  // speed's divisor; the graph is made anew when the window was resized.
  void showTotals(long long tables, long long io, int divisor, bool resized);
  // The load figures, drawn with the rate.
  void showLoad(double memory, double figure, int processors, bool unixServer);
  // The rate and the largest; drawn without a load when none was asked.
  void showRate(bool withLoad);
  // The graph and the largest rate start again.
  void reset();
  void showConnectionsAccepted(bool accepted);

 private:
  form::tInformationForm& f;
  tIoRate fIo;
  int fRate = 0;
};

}  // namespace monitor
