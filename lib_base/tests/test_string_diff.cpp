// Differential test: random operation scripts run on a pool of tStrings that
// share bodies freely, and on std::string models. After every step each
// string must equal its model and every body must keep its invariants.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "lib_base/tstring.h"

using velmorix::tStrRef;
using velmorix::tString;

namespace {

// Applies the same random edits to tStrings and to std::strings and compares the two after each
// edit. RunScript picks a target slot and a second slot, changes both the string and its model,
// and hands the pool to CheckPool. That looks at each slot and not just the changed one, so a
// write that leaks through a shared body shows up in its other users. Copies between slots create
// the sharing. The seed alone drives a script, so a failing seed can be run again.
constexpr int kSlots = 6;

// s[i] and m[i] belong together: a step that changes one must change the other before CheckPool
// runs.
struct Pool {
  tString s[kSlots];
  std::string m[kSlots];
};

// The search text must not be empty, or an empty match with an empty replacement would never
// advance.
std::string ModelReplace(std::string t, const std::string& f, const std::string& r) {
  // C-text search: nothing after an embedded NUL is looked at.
  size_t limit = t.find('\0');
  for (size_t p = t.find(f); p != std::string::npos && p + f.size() <= limit;
       p = t.find(f, p)) {
    t.replace(p, f.size(), r);
    p += r.size();
    // For a shorter replacement the unsigned difference wraps, and the addition wraps back: limit
    // 10 with sizes 2 and 1 gives 9. Without a NUL the limit must stay npos.
    if (limit != std::string::npos) limit += r.size() - f.size();
  }
  return t;
}

void CheckPool(const Pool& p, int step) {
  std::map<const tStrRef*, int> users;
  for (int i = 0; i < kSlots; ++i) {
    const tString& s = p.s[i];
    ASSERT_EQ(std::string(s.Str(), size_t(s.Len())), p.m[i]) << "slot " << i << " step " << step;
    ASSERT_EQ(s.Str()[s.Len()], '\0');
    // Users of the shared empty body are not counted and its room is no multiple of 16, so the
    // checks below don't apply to it.
    if (s.ref == &tStrRef::nullref) {
      ASSERT_EQ(s.Len(), 0);
      continue;
    }
    ASSERT_GT(s.Size(), s.Len());
    ASSERT_EQ(s.Size() % 16, 0);
    ++users[s.ref];
  }
  // A count above the number of slots would mean a body that is never freed, one below it a body
  // freed too early.
  for (auto& [ref, n] : users) ASSERT_EQ(ref->nrefs, n) << "step " << step;
  ASSERT_EQ(tStrRef::nullref.nrefs, 1);
}

std::string RandomText(std::mt19937& rng, int maxLen) {
  // So few letters make matches frequent, and the blank gives Trim something to cut. The range 0
  // to 3 leaves out the literal's closing NUL.
  static const char kAlphabet[] = "ab c";
  std::uniform_int_distribution<int> len(0, maxLen), ch(0, 3);
  std::string t(size_t(len(rng)), ' ');
  for (char& c : t) c = kAlphabet[ch(rng)];
  return t;
}

void RunScript(unsigned seed, int steps) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  Pool p;
  for (int step = 0; step < steps; ++step) {
    // The two slots may be the same, which covers a string assigned, appended or inserted into
    // itself.
    int i = pick(kSlots), j = pick(kSlots);
    tString& s = p.s[i];
    std::string& m = p.m[i];
    int len = int(m.size());
    std::string t = RandomText(rng, 20);
    switch (pick(17)) {
      case 0: s = p.s[j]; m = p.m[j]; break;
      case 1: s = t.c_str(); m = t; break;
      case 2: s.Concat(t.c_str()); m += t; break;
      case 3: { std::string other = p.m[j]; s.Concat(p.s[j]); m += other; break; }
      // About one byte in three is a NUL, so code that measures by NUL instead of by length soon
      // differs from the model.
      case 4: { char c = char(pick(3) == 0 ? 0 : 'a' + pick(3)); s << c; m.push_back(c); break; }
      case 5: {
        // The position can be len + 1, where Insert must do nothing; the model skips it because
        // std::string would throw.
        int pos = pick(len + 2);
        s.Insert(pos, t.c_str());
        if (pos <= len) m.insert(size_t(pos), t);
        break;
      }
      case 6: {
        int pos = pick(len + 1);
        std::string other = p.m[j];
        s.Insert(pos, p.s[j]);
        m.insert(size_t(pos), other);
        break;
      }
      case 7: {
        int pos = pick(len + 2), n = pick(len + 2);
        s.Remove(pos, n);
        // A count of 0 means the rest of the text to Remove, but nothing to erase, hence npos.
        if (pos <= len) m.erase(size_t(pos), n == 0 ? std::string::npos : size_t(n));
        break;
      }
      case 8: {
        std::string f = RandomText(rng, 2), r = RandomText(rng, 3);
        if (f.empty()) f = "a";
        s.Replace(f.c_str(), r.c_str());
        m = ModelReplace(m, f, r);
        break;
      }
      case 9: s.Replace('a', 'c'); for (char& c : m) if (c == 'a') c = 'c'; break;
      case 10: s.Upper(); for (char& c : m) c = char(toupper((unsigned char)c)); break;
      case 11: {
        s.Trim();
        size_t a = m.find_first_not_of(' ');
        m = a == std::string::npos ? "" : m.substr(a, m.find_last_not_of(' ') - a + 1);
        break;
      }
      case 12: {
        int pos = pick(len + 1), n = pick(len + 1);
        std::string from = p.m[j];
        // The position was drawn from the target's length and may lie beyond a shorter source,
        // which GetSubStr would refuse.
        if (pos <= int(from.size())) {
          s.GetSubStr(p.s[j], pos, n);
          m = from.substr(size_t(pos), size_t(n));
        }
        break;
      }
      case 13: {
        int n = pick(len + 1);
        s.SetLen(n);
        m.resize(size_t(n));
        break;
      }
      case 14: {
        int pos = pick(len + 1), n = pick(len + 2);
        tString c = s.Copy(pos, n);
        std::string mc = m.substr(size_t(pos), size_t(n));
        p.s[j] = c;
        p.m[j] = mc;
        break;
      }
      case 15: {
        std::string f = RandomText(rng, 2);
        // Pos stops at a NUL and std::string::find does not, so such texts can't be compared.
        if (f.empty() || m.find('\0') != std::string::npos) break;
        ASSERT_EQ(s.Pos(f.c_str()), int(m.find(f) == std::string::npos ? -1 : int(m.find(f))));
        break;
      }
      case 16: { int n = pick(5); s.FillWith_S('z', n); m.append(size_t(n), 'z'); break; }
    }
    CheckPool(p, step);
    // A failed ASSERT only leaves CheckPool, so the script has to stop itself here.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace

TEST(StringDifferential, RandomScriptsMatchStdString) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    RunScript(seed, 400);
    if (::testing::Test::HasFatalFailure()) return;
  }
}
