/*
 * Hands out sequence values per key, keeps each one in the key's used list until its owner
 * confirms or returns it, and offers returned values again before moving the sequence on. Command
 * splits a comma-separated request and calls the public operations, which enter csNumbering, find
 * the key by binary search in the sorted keys_ and change it in place. Those operations move
 * seqId_ through Bump, while AddLoadedKey sets it back to zero after start-up loading. SaveStream
 * and LoadStream copy the keys together with their reservations. Name locks form a separate sorted
 * list under csLockedNames and are not checked against the keys.
 */
#include "lib_velmorix/numbering/numbering.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib_base/memstream.h"
#include "lib_base/thread.h"
#include "lib_base/zixassert.h"
#include "lib_velmorix/lock/lockengine.h"

namespace {

using schar = signed char;

// Empty text answers false although std::all_of would accept it; otherwise an empty value would
// count as exhausted.
bool AllOf(const std::string& s, char c) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [c](char x) { return x == c; });
}

// A value made of '*' alone is the end mark that Successor stores in `next`; GetNum refuses on it.
bool Exhausted(const std::string& next) { return AllOf(next, '*'); }

// This is the order of keys_. memcmp compares bytes as unsigned, and when one name is a prefix of
// the other the shorter comes first, so "DB|A" sorts before "DB|AB".
int Compare(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  const int r = memcmp(a.data(), b.data(), n);
  if (r) return r;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Without a '|' the find gives npos and the whole name comes back.
std::string DataSourceOf(const std::string& name) { return name.substr(0, name.find('|')); }

// The value file needs a data source (no '/': it names the file) and a key.
bool SavableName(const std::string& name) {
  const size_t bar = name.find('|');
  // The '/' test holds when there is none (npos is above any position) or when the first one
  // follows the bar: "DB|A/B" passes, "D/B|A" does not.
  return !name.empty() && name.size() <= kNumberingNameMax && bar != 0 && bar != std::string::npos &&
         bar + 1 != name.size() && name.find('/') > bar;
}

bool SameFolded(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The cast matters for bytes above 127: toupper is undefined for a negative char value.
  for (size_t i = 0; i < a.size(); ++i)
    if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Comma-separated fields; runs of commas count as one, as the commands have
// always been parsed.
std::vector<std::string> Fields(const std::string& args) {
  // An empty field cannot be passed: "a,,b" gives two fields, so what follows a gap moves one
  // place to the left.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < args.size()) {
    while (i < args.size() && args[i] == ',') ++i;
    if (i >= args.size()) break;
    size_t j = args.find(',', i);
    if (j == std::string::npos) j = args.size();
    out.push_back(args.substr(i, j - i));
    i = j;
  }
  return out;
}

// A data source of `keys` that differs from `dsn` only in case (the two
// would share one value file), or empty.
std::string CaseTwin(const std::vector<tNumberKey>& keys, const std::string& dsn) {
  // An exact match is no twin, since several keys of one data source are normal; "Sales" against
  // "SALES" is.
  for (const tNumberKey& k : keys) {
    std::string other = DataSourceOf(k.name);
    if (other != dsn && SameFolded(other, dsn)) return other;
  }
  return {};
}

// The next value after `next` handed out. A successor of another length
// (from blanks only, or past 'z'), or one holding a NUL (past '\xff'), could
// not be stored beside the key's other values: like a wrap, it ends the
// sequence.
std::string Successor(const std::string& next) {
  // "099" gives "100". "ZZ" wraps and two blanks would shrink to "1", so both become "**", which
  // keeps the length and marks the end.
  std::string succ;
  if (NumberingIncrement(next, succ) || succ.size() != next.size() || succ.find('\0') != std::string::npos)
    succ.assign(next.size(), '*');
  return succ;
}

std::string ThreadTag() { return "[Thread " + std::to_string(CurrentThreadID()) + "]"; }

// A missing argument reads as empty text, which leaves the refusal to the operation that receives
// it.
std::string Field(const std::vector<std::string>& f, size_t i) { return i < f.size() ? f[i] : std::string(); }

long Number(const std::string& s) { return strtol(s.c_str(), nullptr, 10); }

}  // namespace

// Works from the last character leftwards. `r` collects the finished right-hand part, and `carry`
// says whether the position to the left must still be raised. Most branches finish at once by
// joining the untouched left part, the raised character and `r`. The result can differ in length
// from `value`, so callers that need a fixed width go through Successor.
bool NumberingIncrement(const std::string& value, std::string& out, bool lowAfterZ) {
  if (value.find_first_not_of(' ') == std::string::npos) {
    out = "1";
    return false;
  }
  if (AllOf(value, '*')) {
    out = value;
    return false;
  }
  const bool allLowZ = AllOf(value, 'z');
  std::string r;  // built right to left
  bool carry = true, blankSeen = false;
  int p = int(value.size()) - 1;
  auto before = [&](int upto) { return value.substr(0, size_t(upto)); };
  auto dropLast = [&] {
    if (!r.empty()) r.pop_back();
  };
  for (; carry && p >= 0; --p) {
    carry = false;
    // Signed on purpose of the comparisons below: bytes from 128 up are negative, so they take the
    // "<= '8'" branch and are simply raised by one.
    const schar c = schar(value[size_t(p)]);
    // Trailing blanks are stepped over but remembered, since a number that grows can use one of
    // them: "1 " becomes "2 ", while "9 " becomes "10".
    if (c == ' ') {
      r.insert(r.begin(), ' ');
      carry = blankSeen = true;
    } else if (allLowZ) {
      out.assign(value.size(), '*');
      return false;
    } else if (c <= '8') {
      r = before(p) + char(c + 1) + r;
      out = r;
      return false;
    } else if (c == '9' && p > 0) {
      // What '9' turns into depends on its left neighbour. After a digit it becomes '0' and
      // carries ("A19" gives "A20"), after a blank it spreads into it (" 9" gives "10"), and after
      // a letter it goes on to 'A' ("B9" gives "BA"). The index is valid because p is above zero
      // here.
      const schar b = schar(value[size_t(p) - 1]);
      if (b <= '9' && b != ' ') {
        r.insert(r.begin(), '0');
        carry = true;
      } else if (b == ' ') {
        r = before(p - 1) + "10" + r;
        out = r;
        return false;
      } else {
        r = before(p) + 'A' + r;
        out = r;
        return false;
      }
    } else if (c == '9') {
      // The first position has no neighbour to carry into. With a blank passed on the right, one
      // is given up so the width stays: "99 " gives "100". Without one the digit goes on to a
      // letter: "99" gives "A0".
      if (blankSeen) {
        dropLast();
        r = "10" + r;
      } else {
        r = "A" + r;
      }
      out = r;
      return false;
    } else if ((c >= ':' && c <= 'Y') || (c >= '[' && c <= 'y')) {
      r = before(p) + char(c + 1) + r;
      out = r;
      return false;
    } else if (c == 'Z' && lowAfterZ) {
      r = before(p) + 'a' + r;
      out = r;
      return false;
    } else if ((c == 'z' || c == 'Z') && blankSeen) {
      // The blank to the right becomes a new position instead of carrying left: "AZ " gives "AZ0".
      dropLast();
      r = before(p + 1) + '0' + r;
      out = r;
      return false;
    } else if (c == 'z' || c == 'Z') {
      // With no blank to use, the letter restarts at '0' and carries: "AZ" gives "B0". If this
      // happens at the first position the loop ends with `carry` still set, so "ZZ" gives "00" and
      // answers true.
      r.insert(r.begin(), '0');
      carry = true;
    }
    // Above 'z': nothing is put in front and the scan ends.
  }
  out = r;
  return carry;
}

bool tNumberKey::HasReserved() const {
  return std::any_of(used.begin(), used.end(), [](const tNumberUsed& u) { return !u.Free(); });
}

// Binary search over keys_, so it is right only while the vector stays sorted by Compare. When the
// name is absent the result is the index where it must be inserted to keep that order. The caller
// holds csNumbering, and the index is good only until keys_ next changes.
int tNumbering::Find(const std::string& name, bool& found) const {
  int lo = 0, hi = int(keys_.size());
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const int c = Compare(keys_[size_t(mid)].name, name);
    if (c == 0) {
      found = true;
      return mid;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  found = false;
  return lo;
}

// The caller holds csNumbering, which lets ChangeFreeNum, ChangeUsedNum and AddLoadedKey look up,
// create and fill a key as one step. `index` may be null and is written only on NUM_OK.
msint16 tNumbering::CreateLocked(const std::string& name, const std::string& initial, int* index) {
  if (name.empty()) {
    Report("NUMBERING][ERROR", "CreateNum - LS_ERR_PARAMETERSERROR - Invalid EMPTY KEY NAME");
    return NUM_PARAMETERS;
  }
  if (initial.empty()) {
    Report("NUMBERING][ERROR", "CreateNum - LS_ERR_PARAMETERSERROR - Empty Value on Key [" + name + "] ***");
    return NUM_PARAMETERS;
  }
  if (name.size() > kNumberingNameMax) {
    Report("NUMBERING][ERROR", "CreateNum - LS_ERR_PARAMETERSERROR - Key name longer than " +
                                   std::to_string(kNumberingNameMax) + " characters");
    return NUM_PARAMETERS;
  }
  if (!SavableName(name)) return NUM_PARAMETERS;
  const std::string dsn = DataSourceOf(name);
  bool found = false;
  const int at = Find(name, found);
  if (found) {
    Report("NUMBERING][WARN", ThreadTag() + "CreateNum [" + name + "] - Key already exists.");
    PrintNumberingStatus("CreateNum new (no)");
    // A duplicate moves the sequence number too, so a changed SeqId does not prove that the keys
    // changed.
    Bump();
    return NUM_EXISTS;
  }
  // Data sources that differ only in case would share one value file.
  const std::string other = CaseTwin(keys_, dsn);
  if (!other.empty()) {
    Report("NUMBERING][ERROR", "CreateNum - LS_ERR_PARAMETERSERROR - Data source [" + dsn + "] differs from [" +
                                   other + "] only in case");
    return NUM_PARAMETERS;
  }
  tNumberKey k;
  k.name = name;
  k.next = initial;
  // Find's position is still valid, as nothing has touched keys_ since. The insert shifts later
  // keys and may reallocate, so references into keys_ taken earlier must not be used after this
  // call.
  keys_.insert(keys_.begin() + at, std::move(k));
  if (index) *index = at;
  Status("Create Num", initial);
  Bump();
  return NUM_OK;
}

msint16 tNumbering::CreateNum(const std::string& name, const std::string& initial) {
  ZIXWAIT(csNumbering);
  return CreateLocked(name, initial, nullptr);
}

msint16 tNumbering::GetNum(const tNumberOwner& owner, const std::string& name, std::string& value) {
  ZIXWAIT(csNumbering);
  bool found = false;
  const int at = Find(name, found);
  if (!found) return NUM_NOT_FOUND;
  Bump();
  tNumberKey& k = keys_[size_t(at)];
  tNumberOwner o = owner;
  // Keeps the stored IP within the 15 characters tNumberOwner allows; LoadStream cuts to the same
  // length.
  if (o.ip.size() > 15) o.ip.resize(15);
  for (tNumberUsed& u : k.used) {
    // Returned values go first, in list order. With 5, 6 and 7 handed out and 6 rolled back, the
    // next call gives 6 and the one after it 8. This also works once the sequence has run out.
    if (u.Free()) {
      u.owner = o;
      value = u.value;
      Status("GetNum Used", value);
      return NUM_OK;
    }
  }
  // A sequence that ran out refuses rather than repeat or wrap.
  PrintNumberingStatus("GetNum Used");  // none was free
  if (Exhausted(k.next)) return NUM_EXHAUSTED;
  tNumberUsed u;
  u.value = k.next;
  u.owner = o;
  k.used.push_back(u);
  // The old `next` is the value given out, and only its successor is stored. From "ZZ" the caller
  // still receives "ZZ", `next` becomes "**", and the following call answers NUM_EXHAUSTED unless
  // a value is free by then.
  k.next = Successor(k.next);
  value = u.value;
  Status("GetNum new", value);
  return NUM_OK;
}

msint16 tNumbering::ConfirmNum(const tNumberOwner& owner, const std::string& name, const std::string& value) {
  ZIXWAIT(csNumbering);
  bool found = false;
  const int at = Find(name, found);
  Bump();
  if (!found) {
    Report("NUMBERING][WARN", ThreadTag() + " LS_ConfirmNum: Nothing to confirm");
    Status("ConfirmNum Error", value);
    return NUM_NOT_FOUND;
  }
  auto& used = keys_[size_t(at)].used;
  // Confirming drops the entry, so the value can no longer be rolled back. Only an entry reserved
  // by this same owner matches; when none does, nothing is removed and the answer is still NUM_OK.
  used.erase(std::remove_if(used.begin(), used.end(),
                            [&](const tNumberUsed& u) { return u.value == value && !u.Free() && u.owner.Same(owner); }),
             used.end());
  Status("ConfirmNum Ok", value);
  return NUM_OK;
}

msint16 tNumbering::RollBackNum(const tNumberOwner& owner, const std::string& name, const std::string& value) {
  ZIXWAIT(csNumbering);
  bool found = false;
  const int at = Find(name, found);
  Bump();
  if (!found) {
    Report("NUMBERING][WARN", ThreadTag() + "LS_RollBackNum: Nothing to RollBack");
    Status("RollBackNum Error", value);
    return NUM_NOT_FOUND;
  }
  // Clearing the IP alone frees the entry, because Free tests nothing else. The entry keeps its
  // place in the list, and its old port and thread stay until the next reservation overwrites
  // them.
  for (tNumberUsed& u : keys_[size_t(at)].used)
    if (u.value == value && !u.Free() && u.owner.Same(owner)) u.owner.ip.clear();
  Status("RollBackNum OK", value);
  return NUM_OK;
}

msint16 tNumbering::ReleaseNumbering(const tNumberOwner& owner) {
  {
    // The inner block ends this lock before csLockedNames is entered, which keeps the rule that
    // the two are never held together.
    ZIXWAIT(csNumbering);
    for (tNumberKey& k : keys_)
      for (tNumberUsed& u : k.used)
        if (!u.Free() && u.owner.Same(owner)) u.owner.ip.clear();
    PrintNumberingStatus("ReleaseNumbering");
    Bump();
  }
  ZIXWAIT(csLockedNames);
  lockedNames_.erase(std::remove_if(lockedNames_.begin(), lockedNames_.end(),
                                    [&](const rLockReg& l) { return l.owner.Same(owner); }),
                     lockedNames_.end());
  return NUM_OK;
}

// Lists free and reserved values alike. The match is on the start of the key name: an empty `dsn`
// takes in every key, and "DB1" also takes in "DB10|K".
void tNumbering::GetUsedNum(const std::string& dsn, std::vector<std::string>& out) {
  ZIXWAIT(csNumbering);
  for (const tNumberKey& k : keys_)
    if (k.name.compare(0, dsn.size(), dsn) == 0)
      for (const tNumberUsed& u : k.used) out.push_back(k.name + "=" + u.value);
}

// Gives the `next` value of each matching key, not the returned entries waiting in `used`.
void tNumbering::GetFreeNum(const std::string& dsn, std::vector<std::string>& out) {
  ZIXWAIT(csNumbering);
  for (const tNumberKey& k : keys_)
    if (k.name.compare(0, dsn.size(), dsn) == 0) out.push_back(k.name + "=" + k.next);
}

msint16 tNumbering::ChangeFreeNum(const std::string& name, const std::string& value) {
  if (value.empty()) {
    Report("NUMBERING][WARN",
           ThreadTag() + " ChangeFreeNum - LS_ERR_PARAMETERSERROR - Empty Value on Key [" + name + "]***");
    return NUM_PARAMETERS;
  }
  ZIXWAIT(csNumbering);
  bool found = false;
  const int at = Find(name, found);
  // An unknown key is created with `value` as its first number, under the lock already held, so no
  // other thread can create it in between.
  if (!found) {
    Status("ChangeFreeNum (Num NotFound)", value);
    return CreateLocked(name, value, nullptr);
  }
  tNumberKey& k = keys_[size_t(at)];
  // The value file keeps one length per key: the entries must keep theirs.
  if (!k.used.empty() && value.size() != k.next.size()) return NUM_PARAMETERS;
  Bump();
  Status("ChangeFreeNum", value);  // shown before the change, as for ChangeUsedNum
  k.next = value;
  return NUM_OK;
}

msint16 tNumbering::ChangeUsedNum(const std::string& name, const std::string& value, const std::string& newValue) {
  if (newValue.empty()) {
    Report("NUMBERING][WARN",
           ThreadTag() + " ChangeUsedNum - LS_ERR_PARAMETERSERROR - Empty Value on Key [" + name + "]***");
    return NUM_PARAMETERS;
  }
  ZIXWAIT(csNumbering);
  bool found = false;
  int at = Find(name, found);
  if (!found) {
    Status("ChangeUsedNum (Num NotFound)", value);
    const msint16 rc = CreateLocked(name, newValue, &at);
    if (rc != NUM_OK) return rc;
    // Taken only now, since the insert inside CreateLocked may have moved the keys; `at` was set
    // by that call.
    tNumberKey& k = keys_[size_t(at)];
    // The new key starts with `newValue` as a free entry and `next` one step beyond it. For "0005"
    // the list holds a free "0005" and `next` is "0006", so GetNum gives "0005" first.
    k.next = Successor(k.next);
    k.used.push_back(tNumberUsed{newValue, {}});
    Bump();
    return NUM_OK;
  }
  tNumberKey& k = keys_[size_t(at)];
  if (newValue.size() != k.next.size()) return NUM_PARAMETERS;
  PrintNumberingStatus("ChangeUsedNum", value.c_str(), newValue.c_str());
  Bump();
  // Checked before anything is altered, so no value is listed twice. Asking to change a listed
  // value into itself also ends here.
  for (const tNumberUsed& u : k.used)
    if (u.value == newValue) return NUM_VALUE_EXISTS;
  for (tNumberUsed& u : k.used) {
    if (u.value == value) {
      // A reserved entry keeps its value, because its owner will confirm or roll back by that
      // text.
      if (!u.Free()) return NUM_HELD;
      u.value = newValue;
      return NUM_OK;
    }
  }
  // The old value is not listed, so the new one is simply added as free, to be handed out before
  // `next`.
  k.used.push_back(tNumberUsed{newValue, {}});
  return NUM_OK;
}

void tNumbering::PrintNumberingStatus(const char* oper, const char* value, const char* newValue) {
  if (!showStatus_) return;
  // Callers such as GetNum already hold csNumbering, so the same thread enters it a second time
  // here. The log function runs with the lock held and should not wait for another thread that
  // needs the numbering.
  ZIXWAIT(csNumbering);
  if (keys_.empty()) return;
  const std::string op = oper ? oper : "";
  if (!value)
    Report("NUMBERING", "-------- " + op + " --------");
  else if (!newValue)
    Report("NUMBERING", "-------- " + op + " [" + value + "] --------");
  else
    Report("NUMBERING", "-------- " + op + " [" + value + "] -> [" + newValue + "] ------");
  constexpr size_t kShown = 1024;
  for (const tNumberKey& k : keys_) {
    Report("NUMBERING", "Key: " + k.name + " Next: " + k.next);
    for (size_t i = 0; i < k.used.size(); ++i) {
      // The limit counts positions in the list, reserved entries included, so fewer than 1024
      // values may be shown before it is reached.
      if (i == kShown) {
        Report("NUMBERING][WARN", "SHOW FIRST 1024 VALUES OF  " + std::to_string(k.used.size()));
        break;
      }
      const tNumberUsed& u = k.used[i];
      // Reserved values are not shown: they are an owner's, not the sequence's.
      if (u.Free())
        Report("NUMBERING", "Value: " + u.value + " Conn:  " + std::to_string(u.owner.port) + " " +
                                std::to_string(u.owner.thread) + " \n");
    }
  }
}

msint16 tNumbering::DeleteNum(const std::string& name) {
  if (name.empty()) {
    Report("NUMBERING][ERROR", "DeleteNum - LS_ERR_PARAMETERSERROR - Invalid EMPTY KEY NAME");
    return NUM_PARAMETERS;
  }
  ZIXWAIT(csNumbering);
  bool found = false;
  const int at = Find(name, found);
  Bump();
  if (!found) return NUM_NOT_FOUND;
  // One reserved value is enough to keep the key. Free entries do not hold it back and go with it.
  if (keys_[size_t(at)].HasReserved()) return NUM_HELD;
  keys_.erase(keys_.begin() + at);
  return NUM_OK;
}

msint16 tNumbering::LockName(const tNumberOwner& owner, const std::string& name) {
  ZIXWAIT(csLockedNames);
  // The search must use the same comparison that placed the entries, or the list would lose its
  // order.
  auto it = std::lower_bound(lockedNames_.begin(), lockedNames_.end(), name,
                             [](const rLockReg& l, const std::string& n) {
                               return tRecordLockEngine::CompareLockNamesStr(&l, n.c_str(), nullptr) < 0;
                             });
  // Locking again by the same owner succeeds without a second entry, so a single UnlockName frees
  // the name however often it was locked.
  if (it != lockedNames_.end() && it->name == name) return it->owner.Same(owner) ? NUM_OK : NUM_HELD;
  rLockReg l{name, owner};
  if (l.owner.ip.size() > 15) l.owner.ip.resize(15);
  // `it` is the first entry not below the name, so inserting there keeps the list sorted.
  lockedNames_.insert(it, l);
  return NUM_OK;
}

msint16 tNumbering::UnlockName(const tNumberOwner& owner, const std::string& name) {
  ZIXWAIT(csLockedNames);
  auto it = std::lower_bound(lockedNames_.begin(), lockedNames_.end(), name,
                             [](const rLockReg& l, const std::string& n) {
                               return tRecordLockEngine::CompareLockNamesStr(&l, n.c_str(), nullptr) < 0;
                             });
  // lower_bound may stop at the next larger name, hence the test for equality before the owner is
  // looked at.
  if (it == lockedNames_.end() || it->name != name) return NUM_NOT_FOUND;
  if (!it->owner.Same(owner)) return NUM_HELD;
  lockedNames_.erase(it);
  return NUM_OK;
}

void tNumbering::IsLockName(const std::string& name, std::string& holder) {
  ZIXWAIT(csLockedNames);
  for (const rLockReg& l : lockedNames_)
    if (l.name == name) {
      holder += l.owner.ip + "\n" + std::to_string(l.owner.port) + "\n" + std::to_string(l.owner.thread) + "\n";
      return;
    }
}

msint tNumbering::SeqId() {
  ZIXWAIT(csNumbering);
  return seqId_;
}

std::vector<tNumberKey> tNumbering::Snapshot() {
  ZIXWAIT(csNumbering);
  return keys_;
}

size_t tNumbering::KeyCount() {
  ZIXWAIT(csNumbering);
  return keys_.size();
}

msint16 tNumbering::AddLoadedKey(const std::string& name, const std::string& next,
                                 const std::vector<std::string>& freeValues) {
  ZIXWAIT(csNumbering);
  int at = 0;
  const msint16 rc = CreateLocked(name, next, &at);
  if (rc != NUM_OK) return rc;
  // The entries have an empty owner and are therefore free; GetNum gives them out in this order
  // before it uses `next`.
  for (const std::string& v : freeValues) keys_[size_t(at)].used.push_back(tNumberUsed{v, {}});
  // What was read is what is on disk: no save is due for it.
  seqId_ = 0;
  return NUM_OK;
}

// A known command answers 0 even when the operation refuses; the operation's own code is in the
// reply text. Commands made for an owner take IP, port and thread as the first three fields, then
// the name and, for 16 and 17, the value.
msint16 tNumbering::Command(msint16 cmd, const std::string& args, std::string& reply) {
  const std::vector<std::string> f = Fields(args);
  auto owner = [&] {
    tNumberOwner o;
    o.ip = Field(f, 0);
    o.port = msuint16(Number(Field(f, 1)));
    // strtoul keeps thread numbers above 2147483647 intact where long has 32 bits; strtol would
    // cut them to its maximum.
    o.thread = msuint(strtoul(Field(f, 2).c_str(), nullptr, 10));
    return o;
  };
  auto code = [](msint16 c) { return std::to_string(c); };
  std::vector<std::string> list;
  switch (cmd) {
    case 14:
      reply = code(CreateNum(Field(f, 0), Field(f, 1)));
      return 0;
    case 15: {
      std::string v;
      const msint16 rc = GetNum(owner(), Field(f, 3), v);
      // The comma is there on refusal too: an exhausted sequence replies "-13,".
      reply = code(rc) + "," + (rc == NUM_OK ? v : std::string());
      return 0;
    }
    case 16:
      reply = code(ConfirmNum(owner(), Field(f, 3), Field(f, 4)));
      return 0;
    case 17:
      reply = code(RollBackNum(owner(), Field(f, 3), Field(f, 4)));
      return 0;
    case 18:
    case 19:
      if (cmd == 18)
        GetUsedNum(Field(f, 0), list);
      else
        GetFreeNum(Field(f, 0), list);
      // This reply is appended to, unlike the single-code ones, so text already in `reply` stays
      // in front.
      reply += "0\n";
      for (const std::string& s : list) reply += s + "\n";
      return 0;
    case 20:
      reply = code(ChangeFreeNum(Field(f, 0), Field(f, 1)));
      return 0;
    case 21:
      reply = code(ChangeUsedNum(Field(f, 0), Field(f, 1), Field(f, 2)));
      return 0;
    case 22:
      reply = code(ReleaseNumbering(owner()));
      return 0;
    case 23:
      reply = code(LockName(owner(), Field(f, 3)));
      return 0;
    case 24:
      reply = code(UnlockName(owner(), Field(f, 3)));
      return 0;
    case 25:
      reply = code(DeleteNum(Field(f, 0)));
      return 0;
    case 26:
      // The name is still the fourth field although the owner fields are not used. A name that is
      // not locked leaves `reply` as it was.
      IsLockName(Field(f, 3), reply);
      return 0;
    default:
      reply = "UNKNOW LOCKCOMMAND " + std::to_string(cmd);
      return NUM_UNKNOWN_COMMAND;
  }
}

// The order and types of these writes must match the reads in LoadStream one for one. Reservations
// go along with their owners; name locks are not written.
void tNumbering::SaveStream(TMemoryStream& m) {
  ZIXWAIT(csNumbering);
  m.WriteMSInt(msint(keys_.size()));
  for (const tNumberKey& k : keys_) {
    m.WriteMSString(k.name.c_str());
    m.WriteMSString(k.next.c_str());
    m.WriteMSInt(msint(k.used.size()));
    for (const tNumberUsed& u : k.used) {
      m.WriteMSString(u.owner.ip.c_str());
      m.WriteMSInt(msint(u.owner.port));
      m.WriteMSHandleT(mshandleT(u.owner.thread));
      m.WriteMSString(u.value.c_str());
    }
  }
}

namespace {
// Reads of a stream from a peer: every length is checked before it is used.
struct tStreamReader {
  TMemoryStream& m;
  // Once a read fails this stays false and later reads give zero or empty text without touching
  // the stream, so a caller can make several reads and test once.
  bool ok = true;
  msint Int() {
    if (!ok || m.Remain() < sizeof(msint)) return ok = false, 0;
    return m.ReadMSInt();
  }
  mshandleT Handle() {
    if (!ok || m.Remain() < sizeof(mshandleT)) return ok = false, 0;
    return m.ReadMSHandleT();
  }
  // Finds the NUL in place: reading a stream of n strings stays linear.
  std::string Str() {
    if (!ok) return {};
    const msuint pos = m.Position();
    const msuint left = m.Remain();
    // The search is bounded by what remains, so a string without its NUL fails instead of running
    // past the buffer.
    const char* at = static_cast<const char*>(m.DataBuffer()) + pos;
    const void* nul = left ? memchr(at, '\0', left) : nullptr;
    if (!nul) return ok = false, std::string();
    const size_t len = size_t(static_cast<const char*>(nul) - at);
    std::string s(at, len);
    // One more than the length steps over the NUL; an empty string still takes one byte.
    m.Position(pos + msuint(len) + 1);
    return s;
  }
};
}  // namespace

// Builds the new keys in a local vector without the lock and moves them in only after the last
// check, so an early return leaves the present keys alone. A stream with zero keys is valid and
// empties the numbering.
bool tNumbering::LoadStream(TMemoryStream& m) {
  tStreamReader r{m};
  std::vector<tNumberKey> keys;
  const msint n = r.Int();
  if (n < 0) return false;
  // The count is only a loop limit and reserves no memory: a huge one ends as soon as the stream
  // runs dry.
  for (msint i = 0; r.ok && i < n; ++i) {
    tNumberKey k;
    k.name = r.Str();
    k.next = r.Str();
    const msint u = r.Int();
    // What a peer sends is saved to the value files as this process's own:
    // only names and values those files can hold.
    if (u < 0 || !SavableName(k.name) || k.next.empty() || !CaseTwin(keys, DataSourceOf(k.name)).empty())
      return false;
    for (msint j = 0; r.ok && j < u; ++j) {
      tNumberUsed e;
      e.owner.ip = r.Str();
      if (e.owner.ip.size() > 15) e.owner.ip.resize(15);
      e.owner.port = msuint16(r.Int());
      e.owner.thread = msuint(r.Handle());
      e.value = r.Str();
      // Free and reserved values alike must be as long as `next`. The `r.ok` test leaves a failed
      // read, which gives empty text, to the checks on `r.ok`.
      if (r.ok && e.value.size() != k.next.size()) return false;
      k.used.push_back(std::move(e));
    }
    // Find's binary search depends on this order. Equality is refused as well, which rules out
    // duplicate names.
    if (!keys.empty() && Compare(keys.back().name, k.name) >= 0) return false;  // sorted and unique
    keys.push_back(std::move(k));
  }
  if (!r.ok) return false;
  ZIXWAIT(csNumbering);
  keys_ = std::move(keys);
  Bump();  // the value files follow the loaded state
  return true;
}
