/*
 * Writes connections and record locks as tab-separated text under starred headings. Locks are
 * walked twice: first in the order they arrive, each looked up among the rows by connection ID,
 * then sorted by environment and table. Those with no matching row are set aside in the first walk
 * and listed at the end. The caller's lock list is left in the second order.
 */
#include "monitor/snapshot.h"

#include "monitor/compat.h"
#include "monitor/lockinfo.h"

namespace monitor {

namespace {

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  // For "  42 " b is 2 and the last non-space is at 3, so two characters are kept.
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

void heading(std::string& out, const char* title, bool leadingBlank) {
  const std::string stars(45, '*');
  if (leadingBlank) out += "\n";
  out += stars + "\n\t" + title + "\n" + stars + "\n";
}

}  // namespace

std::string snapshotText(const std::vector<std::vector<QString>>& rows, tLockInfo& locks) {
  std::string out;
  heading(out, toC(QString::fromUtf8("Atividades dos usuários / conexões")).c_str(), false);
  out += "\n";
  out += toC(QString::fromUtf8(
      "ID\tUsuário\tTotal IOs\tIOs/Seg.\tTabelas\tProcedure\tComentários\tAmbiente\tDB Thread\tStart\n"));
  for (const auto& r : rows) {
    // Ten cells match the ten titles above; a short row is padded with empty ones.
    for (int c = 0; c < 10; ++c) out += toC(size_t(c) < r.size() ? r[size_t(c)] : QString()) + "\t";
    out += "\n";
  }
  heading(out, "Lock de Registros", true);

  // These pointers are used after the sort below, so setSortOrder must not move or free the rows.
  std::vector<const tLockRow*> unmatched;
  std::string last;
  bool first = true;
  for (size_t i = 0; i < locks.Count(); ++i) {
    const tLockRow& l = *locks[i];
    const std::string id = trim(l[0]);
    const std::vector<QString>* match = nullptr;
    for (const auto& r : rows) {
      QString listed = r.empty() ? QString() : r[0];
      listed.remove(' ');
      if (toC(listed) == id) {
        match = &r;
        break;
      }
    }
    if (!match) {
      unmatched.push_back(&l);
      continue;
    }
    // Only neighbouring locks share a header: IDs 5, 5, 7 give two headers, but 5, 7, 5 give
    // three.
    if (id != last) {
      last = id;
      if (!first) out += "\n";
      for (int c : {0, 1, 6}) out += toC(size_t(c) < match->size() ? (*match)[size_t(c)] : QString()) + "\t";
      out += "\n";
    }
    first = false;
    out += "\t";
    for (size_t c = 1; c < 8; ++c) out += l[c] + "\t";
    out += "\n";
  }

  heading(out, "Locks por ambientes e tabelas", true);
  locks.setSortOrder(tLockInfo::eSortByEnvTable);
  first = true;
  for (size_t i = 0; i < locks.Count(); ++i) {
    const tLockRow& l = *locks[i];
    const std::string key = l[1] + l[2];
    if (key != last) {
      last = key;
      if (!first) out += "\n";
      out += l[1] + "\t" + l[2] + "\t\n";
    }
    first = false;
    out += "\t" + l[0] + "\t" + l[3] + "\t\n";
  }
  // These locks also appear in the table section above, which does not look at the connections.
  if (!unmatched.empty()) {
    heading(out, "Locks pendentes", true);
    for (const tLockRow* l : unmatched) out += "\t" + (*l)[0] + "\t" + (*l)[1] + "\t" + (*l)[2] + "\t" + (*l)[3] + "\t\n";
  }
  return out;
}

}  // namespace monitor
