// Many sessions at once on one table, through libskorv.so and the server
// program, on PostgreSQL and on MariaDB: each session draws ISAM work at
// random (appends, locked increments, deletes and recalls, writes without a
// lock, seeks, skips, record-number reads, table locks, transactions that
// commit or roll back, numbers from the numbering service, filters), a
// client process is killed holding locks inside a transaction, and what must
// always hold is checked while they run and at the end against the database.
//
// The model: a session enters a lock in it after the server granted it and
// takes it out before it asks for the release, so the model's holder truly
// holds the lock all the while it is entered. A change to a record is entered
// while its lock is held (a transaction's at its commit), so the model is the
// table's content in the order the locks give.
//
// Default: a few sessions for a few seconds. VELMORIX_STRESS_SESSIONS,
// VELMORIX_STRESS_SECONDS and VELMORIX_STRESS_SEED run another.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/skorv.h"
#include "client/tests/both/bothdb.h"
#include "client/tests/otherprocess.h"
#include "client/tests/skorv_conn.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/server_fixture.h"

namespace {

namespace vt = velmorix::testing;
using vt::Db;
using vt::IsPg;
using vt::Section;
using vt::tConn;

std::string Env() { return Section() + "/VMX"; }

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

class SkorvStress : public vt::tServerSuite<SkorvStress> {
 protected:
  static void SetUpTestSuite() {
    fixture = &Db();
    if (!Db().ok) return;
    const std::string s = Section();
    server = new vt::tServerProcess("", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    std::ofstream(server->dir + "velmorix.ini")
        << vt::ServerIniFor(s, vt::EnvOnFixture(Db(), s, "VMX"), "ThreadMin=6\n")
        << "[NUMBERINGSERVER]\nDBNUMBERPATH=" << server->dir << "\n";
    started = server->Start();
  }
  void TearDown() override { tables.DropAll(); }

  vt::tTestTables tables{"SKST_"};
};

const std::vector<vt::tField> kFields = {{"CODE", 'C', 6, 0, 0}, {"QTY", 'N', 10, 10, 0}};
constexpr int kChild = 99;  // the killed process's session number in the model

double Qty(tConn& c, H_File w) {
  double d = 0;
  if (const char* p = v40ZQ_GetInternalFld(c.h, w, "QTY")) std::memcpy(&d, p, sizeof d);
  return d;
}
bool MarkedDeleted(tConn& c, H_File w) { return c.Field(w, "D_E_L_E_T_", 1) == "*"; }

struct tRow {
  std::string code;
  double qty = 0;
  bool deleted = false;
};

// What the sessions did, as far as their answers tell.
struct tModel {
  std::mutex m;
  std::map<int, tRow> rows;              // committed rows
  std::map<int, std::string> given;      // every record number an append got, with its code
  std::map<int, int> appender;           // and its session
  std::set<int> rolledBack;              // appended in a transaction that was rolled back
  std::set<int> everDeleted;
  std::map<int, int> holder;             // record lock -> session
  int tableHolder = -1;
  long long tableSince = 0;
  std::set<long long> numbersHeld, numbersConfirmed;
  std::vector<std::string> faults;
  std::map<std::string, int> counts;     // operation and answer -> times
  std::vector<long long> increments;     // per session, committed

  void Fault(int s, const std::string& what) {
    if (faults.size() < 50) faults.push_back("session " + std::to_string(s) + ": " + what);
  }
  void Count(const std::string& what, short rc) { ++counts[what + " " + std::to_string(rc)]; }
  // Under m: who holds r's lock and the table lock, for a fault's text.
  std::string Holder(int r) const {
    auto it = holder.find(r);
    std::string h = it == holder.end() ? "" : "session " + std::to_string(it->second) + " (" + how.at(r) + ")";
    if (tableHolder >= 0) h += " table lock of session " + std::to_string(tableHolder);
    return h;
  }
  std::map<int, std::string> how;        // what the holder took the lock for
  std::map<int, long long> since;        // when it was entered, by `entries`
  long long entries = 0;
  void Hold(int r, int s, const std::string& why) {
    holder[r] = s;
    how[r] = why;
    since[r] = ++entries;
  }
  // Under m: another session holds r's lock. (Another's table lock keeps
  // out table locks and appends, not record locks.)
  bool OtherHolds(int s, int r) const {
    auto it = holder.find(r);
    return it != holder.end() && it->second != s;
  }
};

// A record image answered to session s, checked at the end: a record that
// was appended with that code, committed or appended by s itself.
struct tSeen {
  int session, recno;
  std::string code, how;
  bool deletedWhileHidden = false;
};

class tSession {
 public:
  tSession(int id, int port, const std::string& table, tModel& model, unsigned seed,
           std::chrono::steady_clock::time_point end)
      : id(id), port(port), table(table), model(model), rng(seed), end(end) {}

  bool Connect() {
    c = std::make_unique<tConn>(port, Env());
    if (c->rc != 0) return Fault("connect " + std::to_string(c->rc) + " " + c->Error()), false;
    w = c->Open(table);
    if (w <= 0) return Fault("open " + c->Error()), false;
    if (v40ZQ_SetKey(c->h, w, 2) != 0) return Fault("set key " + c->Error()), false;
    return true;
  }

  void Run() {
    if (!Connect()) return;
    num = v40ZQ_GetNumberClient(short(port));
    bool alive = v40ZQ_ConnectNumberClient(num, const_cast<char*>("127.0.0.1"), short(2000 + id),
                                           const_cast<char*>("DSN"), id) == 0;
    if (!alive) Fault("numbering connect");
    while (alive && std::chrono::steady_clock::now() < end) {
      switch (rng() % 14) {
        case 0: case 1: Append(); break;
        case 2: case 3: LockedChange(); break;
        case 4: WriteWithoutLock(); break;
        case 5: ProbeHeld(); break;
        case 6: Seek(); break;
        case 7: Skip(); break;
        case 8: Go(); break;
        case 9: TableLock(); break;
        case 10: Transaction(); break;
        case 11: Numbers(); break;
        case 12: Filter(); break;
        case 13:
          if (rng() % 4 == 0) alive = Leave();
          break;
      }
    }
    v40ZQ_DisconnectNumberClient(num);
    v40ZQ_ReleaseNumberClient(num);
    c.reset();
  }

  std::vector<tSeen> seen;
  long long increments = 0;

 private:
  void Fault(const std::string& what) {
    std::lock_guard<std::mutex> g(model.m);
    model.Fault(id, what);
  }
  void Count(const std::string& what, short rc) {
    std::lock_guard<std::mutex> g(model.m);
    model.Count(what, rc);
  }
  std::string NextCode() {
    char code[8];
    std::snprintf(code, sizeof code, "%c%05d", 'A' + id, ++serial);
    return code;
  }
  // A committed record, or 0 when there is none yet.
  int AnyRecord() {
    std::lock_guard<std::mutex> g(model.m);
    if (model.rows.empty()) return 0;
    auto it = model.rows.begin();
    std::advance(it, rng() % model.rows.size());
    return it->first;
  }
  void See(const char* how) {
    const int r = v40ZQ_RecNo(c->h, w);
    seen.push_back({id, r, c->Field(w, "CODE", 6), how, false});
  }

  // Takes r's lock; true when granted and entered in the model. The image
  // read again under the lock must be the model's row.
  // A third of the locks come from a seek of the record's code with the lock
  // flag.
  bool Lock(int r, bool inTransaction) {
    std::string code;
    if (rng() % 3 == 0) {
      std::lock_guard<std::mutex> g(model.m);
      code = model.rows[r].code;
    }
    short rc;
    if (code.empty()) {
      rc = v40ZQ_Lock(c->h, w, r);
      Count("lock", rc);
    } else {
      v40ZQ_InitRecord(c->h, w, nullptr);
      c->Set(w, "CODE", code);
      rc = v40ZQ_Seek(c->h, w, nullptr, 1, 1, 0, 6, 0);
      Count("seek with lock", rc);
    }
    if (rc == -31) return false;
    std::lock_guard<std::mutex> g(model.m);
    if (rc != 0) {
      model.Fault(id, (code.empty() ? "lock of record " : "seek with lock of record ") + std::to_string(r) +
                          " answered " + std::to_string(rc));
      return false;
    }
    if (v40ZQ_RecNo(c->h, w) != r) {
      model.Fault(id, "seek with lock of " + code + " reached record " + std::to_string(v40ZQ_RecNo(c->h, w)) +
                          ", not " + std::to_string(r));
      return false;
    }
    if (model.OtherHolds(id, r))
      model.Fault(id, "lock of record " + std::to_string(r) + " granted while held by " + model.Holder(r));
    model.Hold(r, id, inTransaction ? "transaction" : "change");
    const tRow& row = model.rows[r];
    const double q = Qty(*c, w);
    if (q != row.qty || c->Field(w, "CODE", 6) != row.code || MarkedDeleted(*c, w) != row.deleted)
      model.Fault(id, "record " + std::to_string(r) + " read under its lock is " + c->Field(w, "CODE", 6) + "/" +
                          std::to_string(q) + "/" + (MarkedDeleted(*c, w) ? "*" : " ") + ", the model has " +
                          row.code + "/" + std::to_string(row.qty) + "/" + (row.deleted ? "*" : " ") +
                          (inTransaction ? " (in a transaction)" : ""));
    return true;
  }
  void Unlock(int r) {
    {
      std::lock_guard<std::mutex> g(model.m);
      model.holder.erase(r);
    }
    const short rc = v40ZQ_UnLock(c->h, w, r);
    if (rc != 0) Fault("unlock of " + std::to_string(r) + " answered " + std::to_string(rc));
  }

  // A new record; it comes locked for this session. In a transaction the
  // row is entered at the commit.
  int AppendOne(bool inTransaction) {
    const std::string code = NextCode();
    long long asked;
    {
      std::lock_guard<std::mutex> g(model.m);
      asked = model.entries;
    }
    v40ZQ_InitRecord(c->h, w, nullptr);
    c->Set(w, "CODE", code);
    c->SetNumber(w, "QTY", 0);
    const short rc = v40ZQ_Write(c->h, w, nullptr);
    Count("append", rc);
    if (rc == -27 && c->Error().find("Error -15 ") != std::string::npos) return 0;  // another's table lock
    if (rc != 0) {
      Fault("append answered " + std::to_string(rc) + " " + c->Error());
      return 0;
    }
    const int r = v40ZQ_RecNo(c->h, w);
    std::lock_guard<std::mutex> g(model.m);
    if (model.given.count(r))
      model.Fault(id, "append got record number " + std::to_string(r) + ", given before to session " +
                          std::to_string(model.appender[r]));
    if (model.OtherHolds(id, r))
      model.Fault(id, "appended record " + std::to_string(r) + " while another session holds its lock");
    if (model.tableHolder >= 0 && model.tableHolder != id && model.tableSince <= asked)
      model.Fault(id, "append granted record " + std::to_string(r) + " under the table lock of session " +
                          std::to_string(model.tableHolder));
    model.given[r] = code;
    model.appender[r] = id;
    model.Hold(r, id, inTransaction ? "append in a transaction" : "append");
    if (!inTransaction) model.rows[r] = tRow{code, 0, false};
    return r;
  }
  void Append() {
    if (const int r = AppendOne(false)) Unlock(r);
  }

  // Lock, then increment, delete or recall, then unlock.
  void LockedChange() {
    const int r = AnyRecord();
    if (!r || !Lock(r, false)) return;
    bool deleted;
    {
      std::lock_guard<std::mutex> g(model.m);
      deleted = model.rows[r].deleted;
    }
    const int what = int(rng() % 4);
    if (what == 0 && !deleted) {
      const short rc = v40ZQ_DeleteR(c->h, w, r);
      Count("delete", rc);
      if (rc == 0) {
        std::lock_guard<std::mutex> g(model.m);
        model.rows[r].deleted = true;
        model.everDeleted.insert(r);
      } else {
        Fault("delete of locked " + std::to_string(r) + " answered " + std::to_string(rc) + " " + c->Error());
      }
    } else if (what == 0) {
      const short rc = v40ZQ_RecallR(c->h, w, r, nullptr);
      Count("recall", rc);
      if (rc == 0) {
        std::lock_guard<std::mutex> g(model.m);
        model.rows[r].deleted = false;
      } else {
        Fault("recall of locked " + std::to_string(r) + " answered " + std::to_string(rc) + " " + c->Error());
      }
    } else {
      Increment(r, false);
    }
    Unlock(r);
  }
  // QTY + 1 on the record the cursor holds; true when written.
  bool Increment(int r, bool staged) {
    const double q = Qty(*c, w) + 1;
    c->SetNumber(w, "QTY", q);
    const short rc = v40ZQ_UpdateR(c->h, w, nullptr, r);
    Count("update", rc);
    if (rc != 0) {
      Fault("update of held " + std::to_string(r) + " answered " + std::to_string(rc) + " " + c->Error());
      return false;
    }
    if (!staged) {
      std::lock_guard<std::mutex> g(model.m);
      model.rows[r].qty = q;
      ++increments;
    }
    return true;
  }

  // A write or delete of a record this session does not hold is refused.
  void WriteWithoutLock() {
    const int r = AnyRecord();
    if (!r) return;
    if (v40ZQ_ChainR(c->h, w, nullptr, r, 0) != 0) return;
    See("read");
    c->SetNumber(w, "QTY", -1000);
    short rc = v40ZQ_UpdateR(c->h, w, nullptr, r);
    Count("update without lock", rc);
    if (rc != -31) Fault("update of " + std::to_string(r) + " without its lock answered " + std::to_string(rc));
    rc = v40ZQ_DeleteR(c->h, w, r);
    Count("delete without lock", rc);
    if (rc != -31) Fault("delete of " + std::to_string(r) + " without its lock answered " + std::to_string(rc));
  }

  // While the model says another session holds a record (it cannot let go
  // while the model's lock is ours), a lock and a table lock are refused.
  void ProbeHeld() {
    std::lock_guard<std::mutex> g(model.m);
    int r = 0;
    for (const auto& [rec, s] : model.holder)
      if (s != id && model.rows.count(rec)) {
        r = rec;
        break;
      }
    const bool tableHeld = model.tableHolder >= 0 && model.tableHolder != id;
    if (!r && !tableHeld) return;
    short rc;
    if (r) {
      rc = v40ZQ_Lock(c->h, w, r);
      model.Count("lock of a held record", rc);
      if (rc != -31) {
        model.Fault(id, "lock of record " + std::to_string(r) + " held by " + model.Holder(r) + " answered " +
                            std::to_string(rc));
        if (rc == 0) v40ZQ_UnLock(c->h, w, r);
      }
      // A list of locks that holds it is refused; its release by another
      // (which the lock engine answers as done) leaves it held.
      const int other = model.rows.rbegin()->first;
      char owner[SKORV_KEYS_TEXT] = "";
      rc = v40ZQ_MultLock(c->h, w, (std::to_string(other) + "," + std::to_string(r)).c_str(), owner);
      model.Count("lock of a list holding a held record", rc);
      if (rc != -31) {
        model.Fault(id, "lock of a list holding record " + std::to_string(r) + " held by " + model.Holder(r) +
                            " answered " + std::to_string(rc));
        if (rc == 0) v40ZQ_UnLock(c->h, w, 0);
      }
      rc = v40ZQ_UnLock(c->h, w, r);
      model.Count("unlock of another's record", rc);
      rc = v40ZQ_Lock(c->h, w, r);
      if (rc != -31) {
        model.Fault(id, "record " + std::to_string(r) + " held by " + model.Holder(r) +
                            " came free by another's unlock: lock answered " + std::to_string(rc));
        if (rc == 0) v40ZQ_UnLock(c->h, w, r);
      }
    }
    rc = v40ZQ_FLock(c->h, w, 1);
    model.Count("table lock while another holds a record", rc);
    if (rc != -31) {
      model.Fault(id, "table lock while " + model.Holder(r) + " holds record " + std::to_string(r) + " answered " +
                          std::to_string(rc));
      if (rc == 0) v40ZQ_FUnLock(c->h, w);
    }
  }

  void Seek() {
    std::string code;
    int r = AnyRecord();
    if (r) {
      std::lock_guard<std::mutex> g(model.m);
      code = model.rows[r].code;
    }
    if (rng() % 4 == 0) {
      r = 0;
      code = "ZZ" + std::to_string(rng() % 9000 + 1000);  // never written
    }
    if (code.empty()) return;
    const short rc = c->SeekText(w, 2, "CODE", code, 6);
    Count("seek", rc);
    if (r && rc != 0) Fault("seek of " + code + " (record " + std::to_string(r) + ") answered " + std::to_string(rc));
    if (!r && rc != -25) Fault("seek of absent " + code + " answered " + std::to_string(rc));
    if (rc == 0) {
      See("seek");
      if (c->Field(w, "CODE", 6) != code || (r && v40ZQ_RecNo(c->h, w) != r))
        Fault("seek of " + code + " answered record " + std::to_string(v40ZQ_RecNo(c->h, w)) + " " +
              c->Field(w, "CODE", 6));
    }
  }

  // Half of the walks hide deleted records: none of them may show.
  void Skip() {
    const bool hide = rng() % 2;
    if (hide && v40ZQ_SetDeleted(c->h, w, 1) != 0) return Fault("set deleted " + c->Error());
    short rc = rng() % 2 ? v40ZQ_First(c->h, w, nullptr, 0) : v40ZQ_Last(c->h, w, nullptr, 0);
    Count("first/last", rc);
    // A record deleted by another after the window of records was read
    // shows with its mark; one never deleted may not.
    const auto shown = [&](const char* how) {
      See(how);
      if (hide && MarkedDeleted(*c, w)) seen.back().deletedWhileHidden = true;
    };
    if (rc == 0) shown("first/last");
    for (int i = 0, n = int(rng() % 6); rc == 0 && i < n; ++i) {
      const int by = int(rng() % 5) - 2;
      rc = v40ZQ_Skip(c->h, w, nullptr, by, 0);
      Count("skip", rc);
      if (rc != 0 && rc != -25) Fault("skip " + std::to_string(by) + " answered " + std::to_string(rc));
      if (rc != 0 || v40ZQ_Eof(c->h, w) || v40ZQ_Bof(c->h, w)) break;
      shown("skip");
    }
    if (hide && v40ZQ_SetDeleted(c->h, w, 0) != 0) Fault("show deleted " + c->Error());
  }

  void Go() {
    int top;
    {
      std::lock_guard<std::mutex> g(model.m);
      top = model.given.empty() ? 0 : model.given.rbegin()->first;
    }
    const int r = int(rng() % (top + 20)) + 1;
    bool committed;
    {
      std::lock_guard<std::mutex> g(model.m);
      committed = model.rows.count(r) > 0;
    }
    const short rc = v40ZQ_ChainR(c->h, w, nullptr, r, 0);
    Count("go", rc);
    if (rc == 0) {
      See("go");
      if (v40ZQ_RecNo(c->h, w) != r) Fault("go to " + std::to_string(r) + " answered " + std::to_string(v40ZQ_RecNo(c->h, w)));
    } else if (rc != -25) {
      Fault("go to " + std::to_string(r) + " answered " + std::to_string(rc));
    } else if (committed) {
      Fault("go to committed record " + std::to_string(r) + " answered -25");
    }
  }

  // The table lock, a write under it, the release.
  void TableLock() {
    const int r = AnyRecord();
    if (!r) return;
    long long asked;
    {
      std::lock_guard<std::mutex> g(model.m);
      asked = model.entries;
    }
    const short rc = v40ZQ_FLock(c->h, w, 1);
    Count("table lock", rc);
    if (rc == -31 || rc == -25) return;  // another session holds a lock; -25: no current record yet
    {
      std::lock_guard<std::mutex> g(model.m);
      if (rc != 0) return model.Fault(id, "table lock answered " + std::to_string(rc));
      // Record locks may come meanwhile; one held since before the request
      // was held all through it.
      for (const auto& [rec, s] : model.holder)
        if (s != id && model.since[rec] <= asked) model.Fault(id, "table lock granted while " + model.Holder(rec) + " holds record " +
                                         std::to_string(rec));
      if (model.tableHolder >= 0) model.Fault(id, "table lock granted twice");
      model.tableHolder = id;
      model.tableSince = ++model.entries;
    }
    // A table lock does not keep out another's record lock, and a write
    // under it needs none: the record's own lock keeps its count whole.
    const bool locked = Lock(r, false);
    if (locked) Increment(r, false);
    {
      std::lock_guard<std::mutex> g(model.m);
      model.tableHolder = -1;
      if (locked) model.holder.erase(r);
    }
    if (v40ZQ_FUnLock(c->h, w) != 0) Fault("table unlock failed");
  }

  // Ends the session holding a lock, perhaps inside a transaction with a
  // change and an append, and connects again: the end gives the lock back
  // and takes the transaction's work back first.
  bool Leave() {
    const bool inTransaction = rng() % 2;
    if (inTransaction && v40ZQ_StrCmtCtl(c->h) != 0) return Fault("begin transaction " + c->Error()), false;
    std::vector<int> held, appended;
    if (const int r = AnyRecord(); r && Lock(r, inTransaction)) {
      held.push_back(r);
      if (inTransaction) Increment(r, true);
    }
    if (inTransaction)
      if (const int a = AppendOne(true)) {
        held.push_back(a);
        appended.push_back(a);
      }
    {
      std::lock_guard<std::mutex> g(model.m);
      for (int r : held) model.holder.erase(r);
      for (int r : appended) model.rolledBack.insert(r);
      model.Count(inTransaction ? "leave in a transaction" : "leave holding a lock", short(held.size()));
    }
    c.reset();
    return Connect();
  }

  // Begin; locked increments and an append; commit or roll back; unlock.
  void Transaction() {
    if (v40ZQ_StrCmtCtl(c->h) != 0) return Fault("begin transaction " + c->Error());
    std::map<int, double> changed;  // record -> new QTY
    std::vector<int> held, appended;
    for (int i = 0, n = 1 + int(rng() % 3); i < n; ++i) {
      if (rng() % 3 == 0) {
        if (const int r = AppendOne(true)) {
          held.push_back(r);
          appended.push_back(r);
        }
        continue;
      }
      const int r = AnyRecord();
      if (!r || changed.count(r) || std::find(held.begin(), held.end(), r) != held.end()) continue;
      if (!Lock(r, true)) continue;
      held.push_back(r);
      if (Increment(r, true)) changed[r] = Qty(*c, w);
    }
    const bool commit = rng() % 2;
    const short rc = commit ? v40ZQ_Commit(c->h, const_cast<char*>("stress")) : v40ZQ_Rollbk(c->h);
    Count(commit ? "commit" : "rollback", rc);
    if (rc != 0) Fault(std::string(commit ? "commit" : "rollback") + " answered " + std::to_string(rc) + " " + c->Error());
    {
      std::lock_guard<std::mutex> g(model.m);
      if (commit && rc == 0) {
        for (const auto& [r, q] : changed) model.rows[r].qty = q;
        increments += long(changed.size());
        for (int r : appended) model.rows[r] = tRow{model.given[r], 0, false};
      } else {
        for (int r : appended) model.rolledBack.insert(r);
      }
    }
    v40ZQ_EndCmtCtl(c->h);
    for (int r : held) Unlock(r);
  }

  // Reserve a number, then confirm it or give it back.
  void Numbers() {
    char* answer = nullptr;
    short rc = v40ZQ_NumberCommand(num, 15, "DSN|STRESS", &answer);
    const std::string got = answer ? answer : "";
    v40ZQ_FreeMem(answer);
    Count("number", rc);
    if (rc != 0 || got.rfind("0,", 0) != 0) return Fault("number reserve answered " + std::to_string(rc) + " " + got);
    const std::string value = got.substr(2);
    const long long n = std::atoll(value.c_str());
    const bool confirm = rng() % 2;
    {
      std::lock_guard<std::mutex> g(model.m);
      if (model.numbersHeld.count(n)) model.Fault(id, "number " + value + " reserved by two sessions at once");
      if (model.numbersConfirmed.count(n)) model.Fault(id, "confirmed number " + value + " handed out again");
      model.numbersHeld.insert(n);
    }
    // Held a moment, so that others ask meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 3));
    {
      // Out of the model before its release, so that the next to get it
      // does not find it still here.
      std::lock_guard<std::mutex> g(model.m);
      model.numbersHeld.erase(n);
      if (confirm) model.numbersConfirmed.insert(n);
    }
    const std::string parm = "DSN|STRESS," + value;
    answer = nullptr;
    rc = v40ZQ_NumberCommand(num, confirm ? 16 : 17, parm.c_str(), &answer);
    const std::string reply = answer ? answer : "";
    v40ZQ_FreeMem(answer);
    Count(confirm ? "number confirm" : "number give back", rc);
    if (rc != 0 || reply != "0") Fault("number release answered " + std::to_string(rc) + " " + reply);
  }

  // Every record a filter answers passes it (QTY never goes down).
  void Filter() {
    const int floor = int(rng() % 3);
    const std::string f = "'QTY *GT " + std::to_string(floor) + "'";
    short rc = v40ZQ_ChgQuery(c->h, w, f.c_str());
    if (rc != 0) return Fault("filter " + f + " answered " + std::to_string(rc));
    rc = v40ZQ_First(c->h, w, nullptr, 0);
    Count("filtered first", rc);
    for (int i = 0; rc == 0 && i < 4 && !v40ZQ_Eof(c->h, w); ++i) {
      See("filter");
      // MariaDB's sessions read uncommitted: the filter's select may have
      // seen another's increment that its rollback took back by the read of
      // the image (the killed client's on records 1 and 2 by any amount).
      const int r = v40ZQ_RecNo(c->h, w);
      if (Qty(*c, w) <= floor - (IsPg() ? 0 : 1) && (IsPg() || r > 2))
        Fault("filter " + f + " answered record " + std::to_string(v40ZQ_RecNo(c->h, w)) + " with QTY " +
              std::to_string(Qty(*c, w)));
      rc = v40ZQ_Skip(c->h, w, nullptr, 1, 0);
      Count("filtered skip", rc);
    }
    if (rc != 0 && rc != -25) Fault("filtered navigation answered " + std::to_string(rc));
    if (v40ZQ_ChgQuery(c->h, w, "") != 0) Fault("filter cleared failed");
  }

  int id, port;
  std::string table;
  tModel& model;
  std::mt19937 rng;
  std::chrono::steady_clock::time_point end;
  std::unique_ptr<tConn> c;
  H_File w = 0;
  H_Zix num = nullptr;
  int serial = 0;
};

// A client to be killed inside a transaction, in a process of its own: told
// 'g', it takes the locks of records 1 to n of the table, sets their QTY to
// 1000, runs the statement when there is one, appends a row "KILLED" when
// asked, says 'h' (or 'e' when something failed) and waits to be killed.
void DoomedClient(vt::tOtherProcess& self, int port, const std::string& table, int records, bool append,
                  const std::string& sql) {
  if (self.Hear() != 'g') return;
  tConn c(port, Env());
  const H_File w = c.rc == 0 ? c.Open(table) : H_File(-1);
  bool ok = w > 0 && v40ZQ_StrCmtCtl(c.h) == 0;
  for (int r = 1; r <= records; ++r) {
    ok = ok && v40ZQ_Lock(c.h, w, r) == 0;
    c.SetNumber(w, "QTY", 1000);
    ok = ok && v40ZQ_UpdateR(c.h, w, nullptr, r) == 0;
  }
  if (!sql.empty()) ok = ok && v40ZQ_Execute(c.h, const_cast<char*>(sql.c_str()), int(sql.size())) == 0;
  if (append) {
    v40ZQ_InitRecord(c.h, w, nullptr);
    c.Set(w, "CODE", "KILLED");
    ok = ok && v40ZQ_Write(c.h, w, nullptr) == 0;
  }
  self.Say(ok ? 'h' : 'e');
  self.Hear();  // killed while waiting
}

TEST_F(SkorvStress, ManySessionsKeepTheIsamGuarantees) {
  const std::string t = tables.Name("race");
  const int port = server->port;
  vt::tOtherProcess doomed([=](vt::tOtherProcess& self) { DoomedClient(self, port, t, 2, true, ""); });
  ASSERT_GT(doomed.pid, 0);
  const int sessions = EnvInt("VELMORIX_STRESS_SESSIONS", 4);
  const int seconds = EnvInt("VELMORIX_STRESS_SECONDS", 3);
  const unsigned seed = unsigned(EnvInt("VELMORIX_STRESS_SEED", int(std::random_device{}() & 0x7fffffff)));
  std::cout << "sessions " << sessions << ", seconds " << seconds << ", seed " << seed << std::endl;

  tConn me(server->port, Env());
  ASSERT_EQ(me.rc, 0) << server->Output();
  ASSERT_EQ(me.Create(t, kFields), 0) << me.Error();
  H_File w = me.Open(t);
  ASSERT_GT(w, 0) << me.Error();
  ASSERT_EQ(v40ZQ_CreateIndex(me.h, w, const_cast<char*>((t + "1").c_str()), const_cast<char*>("CODE")), 0)
      << me.Error();
  tModel model;
  for (int i = 1; i <= 8; ++i) {
    const std::string code = "SEED0" + std::to_string(i);
    v40ZQ_InitRecord(me.h, w, nullptr);
    me.Set(w, "CODE", code);
    me.SetNumber(w, "QTY", 0);
    ASSERT_EQ(v40ZQ_Write(me.h, w, nullptr), 0) << me.Error();
    const int r = v40ZQ_RecNo(me.h, w);
    ASSERT_EQ(v40ZQ_UnLock(me.h, w, r), 0);
    model.rows[r] = tRow{code, 0, false};
    model.given[r] = code;
    model.appender[r] = -1;
  }
  ASSERT_EQ(model.rows.begin()->first, 1);
  {
    H_Zix num = v40ZQ_GetNumberClient(short(server->port));
    ASSERT_EQ(v40ZQ_ConnectNumberClient(num, const_cast<char*>("127.0.0.1"), 1999, const_cast<char*>("DSN"), 1), 0);
    char* answer = nullptr;
    EXPECT_EQ(v40ZQ_NumberCommand(num, 14, "DSN|STRESS,000001", &answer), 0);
    v40ZQ_FreeMem(answer);
    v40ZQ_DisconnectNumberClient(num);
    v40ZQ_ReleaseNumberClient(num);
  }

  // The doomed client takes records 1 and 2 before the sessions start.
  ASSERT_TRUE(doomed.Tell('g') && doomed.Listen() == 'h') << server->Output();
  // The log is read from here: the check-up before may have raced another
  // server's on the same database and logged the index it found made.
  const size_t logFrom = server->Output().size();
  model.Hold(1, kChild, "killed client");
  model.Hold(2, kChild, "killed client");

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<std::unique_ptr<tSession>> all;
  std::vector<std::thread> threads;
  for (int i = 0; i < sessions; ++i)
    all.push_back(std::make_unique<tSession>(i, server->port, t, model, seed + unsigned(i) * 7919u, end));
  for (auto& s : all) threads.emplace_back([&s] { s->Run(); });

  // Half-way the client dies; its locks come free for the others.
  std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 500));
  {
    std::lock_guard<std::mutex> g(model.m);
    model.holder.erase(1);
    model.holder.erase(2);
  }
  doomed.Kill();
  for (int r : {1, 2}) {
    bool got = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!got && std::chrono::steady_clock::now() < until) {
      const short rc = v40ZQ_Lock(me.h, w, r);
      got = rc == 0;
      if (rc != 0 && rc != -31) ADD_FAILURE() << "lock of " << r << " answered " << rc;
      if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(got) << "record " << r << " stayed locked after its holder was killed";
    if (!got) continue;
    {
      std::lock_guard<std::mutex> g(model.m);
      if (model.OtherHolds(-2, r)) model.Fault(-2, "lock of " + std::to_string(r) + " granted while held");
      EXPECT_EQ(Qty(me, w), model.rows[r].qty) << "the killed client's change of " << r << " stayed";
    }
    EXPECT_EQ(v40ZQ_UnLock(me.h, w, r), 0);
  }
  for (auto& th : threads) th.join();

  // Everything was given back: the whole table can be locked.
  bool whole = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!whole && std::chrono::steady_clock::now() < until) {
    whole = v40ZQ_FLock(me.h, w, 1) == 0;
    if (!whole) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(whole) << "a lock outlived its session";
  if (whole) {
    EXPECT_EQ(v40ZQ_FUnLock(me.h, w), 0);
  }

  for (const auto& f : model.faults) ADD_FAILURE() << f;
  std::ostringstream counts;
  for (const auto& [what, n] : model.counts) counts << "  " << what << ": " << n << "\n";
  std::cout << counts.str();

  // The table as the database holds it is the model's.
  const std::string deleted = "CASE WHEN d_e_l_e_t_ = '*' THEN 1 ELSE 0 END";
  const std::string rows =
      vt::BothSql("SELECT r_e_c_n_o_, trim(code), CAST(qty AS DECIMAL(12,0)), " + deleted + " FROM " + t +
                  " ORDER BY r_e_c_n_o_");
  std::ostringstream want;
  long long sum = 0, incs = 0, nDeleted = 0;
  for (const auto& [r, row] : model.rows) {
    if (want.tellp() > 0) want << "\n";
    want << r << "\t" << row.code << "\t" << row.qty << "\t" << (row.deleted ? 1 : 0);
    sum += (long long)row.qty;
    nDeleted += row.deleted;
  }
  for (const auto& s : all) incs += s->increments;
  EXPECT_EQ(rows, want.str()) << "the database differs from what the sessions were answered";
  EXPECT_EQ(sum, incs) << "increments were lost or made up";
  EXPECT_EQ(vt::BothSql("SELECT count(*) FROM " + t + " WHERE d_e_l_e_t_ = '*'"), std::to_string(nDeleted));
  for (int r : model.rolledBack)
    EXPECT_EQ(model.rows.count(r), 0u) << "rolled-back record " << r << " in the model";

  // Every record answered to a session was there: appended with that code,
  // committed or the session's own. MariaDB's sessions read uncommitted:
  // there another's append shows before its end, the killed client's too.
  const bool dirtyReads = !IsPg();
  size_t checked = 0, deletedShown = 0;
  for (const auto& s : all)
    for (const tSeen& v : s->seen) {
      ++checked;
      deletedShown += v.deletedWhileHidden;
      if (dirtyReads && v.code == "KILLED") continue;
      auto it = model.given.find(v.recno);
      if (it == model.given.end() || it->second != v.code) {
        ADD_FAILURE() << "session " << v.session << " was answered record " << v.recno << " " << v.code << " ("
                      << v.how << "), never appended so";
        continue;
      }
      if (v.deletedWhileHidden && !model.everDeleted.count(v.recno))
        ADD_FAILURE() << "session " << v.session << " was answered record " << v.recno
                      << " marked deleted with deleted records hidden, never deleted (" << v.how << ")";
      if (!dirtyReads && model.rolledBack.count(v.recno) && model.appender[v.recno] != v.session)
        ADD_FAILURE() << "session " << v.session << " saw record " << v.recno << " of another's rolled-back append ("
                      << v.how << ")";
    }
  // The server's log holds the refusals the sessions asked for, no other error.
  {
    std::istringstream out(server->Output().substr(logFrom));
    int shown = 0;
    for (std::string line; std::getline(out, line);) {
      const bool error = line.find("ERR") != std::string::npos || line.find("rror") != std::string::npos ||
                         line.find("FATAL") != std::string::npos || line.find("CRITICAL") != std::string::npos ||
                         line.find("xception") != std::string::npos;
      const bool expected = line.find("WITHOUT LOCK in Table") != std::string::npos ||
                            line.find("GetNextRecno FAILED.") != std::string::npos ||
                            line.find("Errors Diagnostic") != std::string::npos;
      if (error && !expected && shown++ < 20) ADD_FAILURE() << "server log: " << line;
    }
  }
  std::cout << model.rows.size() << " rows, " << incs << " increments, " << nDeleted << " deleted, " << checked
            << " images checked (" << deletedShown << " deleted meanwhile while hidden), " << model.numbersConfirmed.size() << " numbers confirmed" << std::endl;
}

// A client that dies inside a transaction: its changes are rolled back
// before its locks come free. Else the next holder of a record reads the
// dead client's change (MariaDB's sessions read uncommitted), and its own
// write, made from that, keeps it once the rollback comes. The client changes
// every row of a large table, so that its rollback lasts, record 1 first (a
// rollback takes it back last).
TEST_F(SkorvStress, ADeadClientsChangeIsGoneBeforeItsLockIs) {
  constexpr int kRows = 30000;
  const std::string t = tables.Name("dead");
  const int port = server->port;
  vt::tOtherProcess doomed(
      [=](vt::tOtherProcess& self) { DoomedClient(self, port, t, 1, false, "UPDATE " + t + " SET qty = 1000"); });
  ASSERT_GT(doomed.pid, 0);
  tConn me(server->port, Env());
  ASSERT_EQ(me.rc, 0) << server->Output();
  ASSERT_EQ(me.Create(t, kFields), 0) << me.Error();
  const std::string rows = IsPg() ? "generate_series(1, " + std::to_string(kRows) + ") AS s(seq)"
                                  : "seq_1_to_" + std::to_string(kRows);
  vt::BothSql("INSERT INTO " + t + " (code, qty, d_e_l_e_t_, r_e_c_n_o_) SELECT 'R', 0, ' ', seq FROM " + rows);
  H_File w = me.Open(t);
  ASSERT_GT(w, 0) << me.Error();

  ASSERT_TRUE(doomed.Tell('g') && doomed.Listen() == 'h') << server->Output();
  doomed.Kill();
  bool got = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!got && std::chrono::steady_clock::now() < until) got = v40ZQ_Lock(me.h, w, 1) == 0;
  ASSERT_TRUE(got) << "the dead client's lock stayed";
  EXPECT_EQ(Qty(me, w), 0) << "the dead client's uncommitted change was read under the lock";
  me.SetNumber(w, "QTY", Qty(me, w) + 1);
  ASSERT_EQ(v40ZQ_UpdateR(me.h, w, nullptr, 1), 0) << me.Error();
  ASSERT_EQ(v40ZQ_UnLock(me.h, w, 1), 0);
  EXPECT_EQ(vt::BothSql("SELECT CAST(qty AS DECIMAL(12,0)) FROM " + t + " WHERE r_e_c_n_o_ = 1"), "1");
  EXPECT_EQ(vt::BothSql("SELECT count(*) FROM " + t + " WHERE qty <> 0"), "1");
}

}  // namespace
