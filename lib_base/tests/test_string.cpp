// tString: capacities, sharing, limits and the operations' edge cases.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib_base/tstring.h"
#include "lib_base/zixassert.h"

// Checks tString from outside and, for sharing, by looking at the body behind ref and its nrefs
// count. Most tests build a string, often with a second one on the same body, run one operation,
// then compare text, length and capacity through S. Operations that must be refused run inside
// AssertText, whose result is compared with the expected message, and the string is then checked
// to be unchanged. Longer lists of edge cases sit in tables, one row per call, with a fresh string
// for each row where the call changes it.
std::string AssertText(const std::function<void()>& fn);

using velmorix::tStrRef;
using velmorix::tString;

namespace {
// Takes the length from Len and not from a NUL, so a NUL byte inside the text, or a wrong length,
// makes a comparison fail.
std::string S(const tString& s) { return std::string(s.Str(), size_t(s.Len())); }
}  // namespace

TEST(String, EmptyFormsUseTheSharedEmptyBody) {
  tString a;
  tString b(0, '\0');
  tString c(static_cast<const char*>(nullptr));
  tString d("text");
  // Assigning an empty text goes back to the shared body, whereas constructing from "" gives a
  // body of 16 bytes of its own, as the capacity table below shows.
  d = "";
  tString e(-5, 'x');
  for (tString* s : {&a, &b, &c, &d, &e}) {
    EXPECT_EQ(s->ref, &tStrRef::nullref);
    EXPECT_EQ(s->Len(), 0);
    // The one byte of room is the NUL.
    EXPECT_EQ(s->Size(), 1);
    EXPECT_STREQ(s->Str(), "");
  }
  // Five strings refer to this body and the count is still 1: users of nullref are not counted, so
  // it can never drop to zero and be freed.
  EXPECT_EQ(tStrRef::nullref.nrefs, 1);
  { tString f(a); }
  EXPECT_EQ(tStrRef::nullref.nrefs, 1);
}

TEST(String, ConstructorCapacities) {
  struct Case {
    tString s;
    const char* text;
    int size;
  };
  // Room is a multiple of 16 that also holds the NUL: 15 characters fit in 16 bytes, 16 characters
  // need 32. A count given to a constructor includes the NUL, so (10, 'x') yields nine characters
  // and ("abcdef", 3) yields "ab". With no text the count still sets the room: 20 gives (20 / 16 +
  // 1) * 16 = 32.
  Case cases[] = {
      {tString(10, 'x'), "xxxxxxxxx", 16},
      {tString(15, '\0'), "", 32},  // ((15 + 1) / 16 + 1) * 16
      {tString("0123456789abcdef"), "0123456789abcdef", 32},
      {tString("0123456789abcde"), "0123456789abcde", 16},
      {tString(""), "", 16},
      {tString("abcdef", 3), "ab", 16},
      {tString(nullptr, 20), "", 32},
      {tString(nullptr, 0), "", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S(c.s), c.text);
    EXPECT_EQ(c.s.Size(), c.size) << c.text;
  }
}

TEST(String, CopyOnWrite) {
  tString a("hello");
  tString b(a);
  EXPECT_EQ(a.ref, b.ref);
  EXPECT_EQ(a.ref->nrefs, 2);
  // The body has two users here, so the append must first give b its own copy; a keeps its text
  // and its count falls back to 1.
  b << " world";
  EXPECT_EQ(S(a), "hello");
  EXPECT_EQ(S(b), "hello world");
  EXPECT_EQ(a.ref->nrefs, 1);

  tString c;
  c = a;
  EXPECT_EQ(c.ref, a.ref);
  // Self-assignment must neither release the body nor count it twice: a and c remain its two
  // users.
  c = c;
  EXPECT_EQ(a.ref->nrefs, 2);
  c.Upper();
  EXPECT_EQ(S(a), "hello");
  EXPECT_EQ(S(c), "HELLO");

  tString big(101, 'z');
  tString other(big);
  // Un-sharing while shortening makes a body that fits the new length, (3 / 16 + 1) * 16 = 16, and
  // leaves the 100 characters to the other user.
  big.SetLen(3);
  EXPECT_EQ(big.Size(), 16);
  EXPECT_EQ(S(big), "zzz");
  EXPECT_EQ(other.Len(), 100);
}

// Threads that copy one string, change their copies and drop them at once
// (a setting read by every session, a record's text read by the monitor):
// the body's count stays right, so no body is freed while another string
// holds it, and each change stays with its own copy.
TEST(String, CopiesMadeAndDroppedOnManyThreadsAtOnceKeepTheCount) {
  const tString shared("a text every thread copies");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50000; ++i) {
        tString copy(shared);
        tString other;
        other = copy;
        // The append un-shares other, so the count also falls through copy-on-write, not only
        // through destructors, while other threads are copying.
        if (i % 8 == 0) other << '!';  // gives it a body of its own
        if (strcmp(copy.Str(), "a text every thread copies") != 0) ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  // The joins come first: only then have the copies gone, leaving shared as the single user.
  EXPECT_EQ(shared.ref->nrefs, 1);
  EXPECT_STREQ(shared.Str(), "a text every thread copies");
}

TEST(String, GrowthLimitIsPerThread) {
  ASSERT_EQ(glbMaxStringSize, 1048576 + 1024);
  tString s;
  // The limit of 1049600 bytes includes the NUL, so the longest text that can be grown is 1049599.
  // This fills one less, and the next append lands exactly on the limit.
  s.FillWith_S('a', 1049599 - 1);
  s << 'b';
  EXPECT_EQ(s.Len(), 1049599);
  // One more character would need 1049601 bytes. The refusal comes before any change, so length
  // and last byte stay as they were.
  EXPECT_EQ(AssertText([&] { s << 'c'; }), "String size overflow!");
  EXPECT_EQ(s.Len(), 1049599);
  EXPECT_EQ(s[1049598], 'b');

  // A constructor takes a longer text; it fails only once it must grow or un-share.
  std::string longText(2000000, 'q');
  tString big(longText.c_str());
  EXPECT_EQ(big.Len(), 2000000);
  big.Replace('q', 'r');  // private and large enough: no new body
  tString shared(big);
  // The body now has two users, so Upper needs a private copy of 2000001 bytes, which is over the
  // limit. The failed attempt must leave both strings on the same body.
  EXPECT_EQ(AssertText([&] { big.Upper(); }), "String size overflow!");
  EXPECT_EQ(big.ref, shared.ref);

  int otherThreadLen = 0;
  // The raised limit belongs to the new thread alone; the last check of this test reads the
  // unchanged value on the first thread.
  std::thread t([&] {
    RaiseMaxStringSize(3);
    RaiseMaxStringSize(1);  // lower values are ignored
    tString x;
    x.FillWith_S('x', 2000000);
    otherThreadLen = x.Len();
  });
  t.join();
  EXPECT_EQ(otherThreadLen, 2000000);
  EXPECT_EQ(glbMaxStringSize, 1048576 + 1024);
}

TEST(String, IndexAndSubstringFailures) {
  tString s("abcd");
  struct Case {
    std::function<void()> op;
    const char* text;
  };
  // Index 4 equals the length and is refused in both the const and the plain form, so the closing
  // NUL can't be reached by index. GetSubStr gets s as its own source and must refuse before it
  // touches the text.
  Case cases[] = {
      {[&] { s[4]; }, "string index out of bounds"},
      {[&] { s[-1]; }, "string index out of bounds"},
      {[&] { std::as_const(s)[4]; }, "string index out of bounds"},
      {[&] { std::as_const(s)[-1]; }, "string index out of bounds"},
      {[&] { s.Copy(-1); }, "invalid apos on tString::Copy()"},
      {[&] { s.Copy(5); }, "invalid nb on tString::Copy()"},
      {[&] { s.Copy(-1, 2); }, "invalid apos on tString::Copy()"},
      {[&] { s.Copy(5, 1); }, "invalid len on tString::Copy()"},
      {[&] { s.Copy(1, -2); }, "invalid len on tString::Copy()"},
      {[&] { s.GetSubStr(s, -1, 1); }, "invalid pos on tString::GetSubStr()"},
      {[&] { s.GetSubStr(s, 6, 1); }, "invalid len on tString::GetSubStr()"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AssertText(c.op), c.text);
    EXPECT_EQ(S(s), "abcd");
  }
  // A start equal to the length is still valid and gives an empty text; only a start beyond it is
  // refused.
  EXPECT_EQ(S(s.Copy(4)), "");
  // A length beyond the end is cut to what is left: two characters from position 2.
  EXPECT_EQ(S(s.Copy(2, 100)), "cd");
  EXPECT_EQ(S(s(1, 2)), "bc");
  // The flag blocks even an assignment of an empty text, and the old text stays.
  s.isConstant = true;
  EXPECT_EQ(AssertText([&] { s = ""; }), "Cannot update a constant string");
  EXPECT_EQ(S(s), "abcd");
}

TEST(String, SearchEdges) {
  tString s("abcabc");
  EXPECT_EQ(s.Pos('c'), 2);
  EXPECT_EQ(s.Pos('c', 3), 5);
  // A start at the length finds nothing and raises no assertion, unlike an index at the same
  // place.
  EXPECT_EQ(s.Pos('c', 6), -1);
  // The match at 1 lies before the start, so the result is 4, counted from the beginning of the
  // text and not from the start position.
  EXPECT_EQ(s.Pos("bc", 2), 4);
  EXPECT_EQ(s.Pos("bc", 6), -1);
  EXPECT_EQ(s.Pos("", 0), 0);
  EXPECT_EQ(s.Pos("zz"), -1);
  EXPECT_EQ(s.RPos('a'), 3);
  EXPECT_EQ(s.RPos('z'), -1);
  // The backward scan must include position 0.
  EXPECT_EQ(tString("abc").RPos('a'), 0);
  tString nul;
  nul << "ab" << '\0' << "cd";
  EXPECT_EQ(nul.Len(), 5);
  EXPECT_EQ(nul.Pos('d'), 4);      // a byte search crosses the NUL
  EXPECT_EQ(nul.Pos("cd"), -1);    // a text search stops at it
  EXPECT_TRUE(tString("   ").IsEmptyString());
  EXPECT_TRUE(tString().IsEmptyString());
  EXPECT_FALSE(tString(" x ").IsEmptyString());
  EXPECT_FALSE(tString("x  ").IsEmptyString());
}

TEST(String, RemoveInsertTables) {
  struct Case {
    const char* what;
    std::function<void(tString&)> op;
    const char* result;
  };
  // A count of 0 makes Remove cut through to the end. Move overwrites in place and keeps the
  // length, while FillChar replaces the whole text. FillChar with 16 is ignored because the 16
  // bytes of room must also hold the NUL. The sprintf row reads the string's own old text as an
  // argument, so the result has to be formatted before that text is replaced.
  Case cases[] = {
      {"remove to end", [](tString& s) { s.Remove(1, 0); }, "a"},
      {"remove at len", [](tString& s) { s.Remove(4, 1); }, "abcd"},
      {"remove past len", [](tString& s) { s.Remove(5); }, "abcd"},
      {"remove middle", [](tString& s) { s.Remove(1, 2); }, "ad"},
      {"remove over end", [](tString& s) { s.Remove(2, 10); }, "ab"},
      {"insert at len", [](tString& s) { s.Insert(4, "xy"); }, "abcdxy"},
      {"insert past len", [](tString& s) { s.Insert(5, "xy"); }, "abcd"},
      {"insert front", [](tString& s) { s.Insert(0, "xyz", 2); }, "xyabcd"},
      {"insert self", [](tString& s) { s.Insert(2, s); }, "ababcdcd"},
      {"append self", [](tString& s) { s.Concat(s); }, "abcdabcd"},
      {"move inside", [](tString& s) { s.Move(1, "XY"); }, "aXYd"},
      {"fillchar", [](tString& s) { s.FillChar('z', 3); }, "zzz"},
      {"fillchar nul", [](tString& s) { s.FillChar('\0', 3); }, ""},
      // Positions and lengths outside the text change nothing.
      {"insert before start", [](tString& s) { s.Insert(-1, "xy"); }, "abcd"},
      {"insert negative length", [](tString& s) { s.Insert(1, "xy", -1); }, "abcd"},
      {"insert string before start", [](tString& s) { s.Insert(-1, tString("xy")); }, "abcd"},
      {"insert string past len", [](tString& s) { s.Insert(5, tString("xy")); }, "abcd"},
      {"insert no text", [](tString& s) { s.Insert(1, static_cast<const char*>(nullptr)); }, "abcd"},
      {"move before start", [](tString& s) { s.Move(-1, "XY"); }, "abcd"},
      {"fillchar negative", [](tString& s) { s.FillChar('z', -1); }, "abcd"},
      {"fillchar whole room", [](tString& s) { s.FillChar('z', 16); }, "abcd"},
      {"replace nul", [](tString& s) { s.Replace('\0', 'x'); }, "abcd"},
      {"lower", [](tString& s) { s = "AbC1"; s.Lower(); }, "abc1"},
      {"trim", [](tString& s) { s = "  a b  "; s.Trim(); }, "a b"},
      {"ltrim all", [](tString& s) { s = "   "; s.LTrim(); }, ""},
      {"substr self", [](tString& s) { s.GetSubStr(s, 1, s.Len() - 2); }, "bc"},
      {"substr other", [](tString& s) { s.GetSubStr(tString("0123"), 2, 9); }, "23"},
      {"sprintf", [](tString& s) { s.sprintf("%s-%d", s.Str(), 7); }, "abcd-7"},
      {"fillwith", [](tString& s) { s.FillWith_S('.', 3); }, "abcd..."},
  };
  for (const Case& c : cases) {
    tString s("abcd");
    tString holder(s);  // every change must leave a sharer alone
    c.op(s);
    EXPECT_EQ(S(s), c.result) << c.what;
    // Reading at Len shows that the NUL moved along with the new length, which S alone would not
    // notice.
    EXPECT_EQ(s.Str()[s.Len()], '\0') << c.what;
    EXPECT_EQ(S(holder), "abcd") << c.what;
  }
}

TEST(String, ReplaceStrTranXml) {
  struct Case {
    const char* text;
    const char* find;
    const char* repl;
    const char* replaced;
    const char* trans;
  };
  // The search goes left to right and resumes behind the inserted text: "aa" with "a" to "ab"
  // gives "abab", and "a" to "aa" comes to an end instead of matching its own output again.
  Case cases[] = {
      {"aaaa", "aa", "b", "bb", "bb"},
      {"aba", "a", "aa", "aabaa", "aabaa"},
      {"xxxxbaa", "ba", "bb", "xxxxbba", "xxxxbba"},
      {"aa", "a", "ab", "abab", "abab"},
      {"abc", "zz", "q", "abc", "abc"},
      {"a.b.c", ".", "", "abc", "abc"},
  };
  for (const Case& c : cases) {
    tString r(c.text), t(c.text);
    r.Replace(c.find, c.repl);
    t.StrTran(c.find, c.repl);
    EXPECT_EQ(S(r), c.replaced) << c.text << " " << c.find;
    EXPECT_EQ(S(t), c.trans) << c.text << " " << c.find;
  }
  tString e("abc");
  // An empty search text is a quiet no-op for Replace, whereas StrTran below takes it as a request
  // to replace the whole text.
  EXPECT_EQ(AssertText([&] { e.Replace("", "x"); }), "<no assertion>");
  EXPECT_EQ(S(e), "abc");
  e.StrTran("", "whole");
  EXPECT_EQ(S(e), "whole");
  e.Replace('o', '0');
  EXPECT_EQ(S(e), "wh0le");

  tString x("pre:");
  // Only the appended part is escaped; what the string already held stays raw.
  x.ConcatXml("<a&b>'\"");
  EXPECT_EQ(S(x), "pre:&lt;a&amp;b&gt;&apos;&quot;");
  tString self("<&");
  // The source is the string being grown, so just the original two characters may be escaped, not
  // the output as it arrives.
  self.ConcatXml(self);
  EXPECT_EQ(S(self), "<&&lt;&amp;");
}

TEST(String, Comparisons) {
  using velmorix::_stricmp;
  using velmorix::scmp;
  // _stricmp orders byte E9 as a negative value, -23, below 'z' and even below the closing NUL.
  // scmp orders it as 233, above both. Sorted data depends on which of the two was used.
  EXPECT_LT(_stricmp("\xE9", "z"), 0);
  EXPECT_LT(_stricmp("a\xE9", "a"), 0);
  EXPECT_GT(scmp("\xE9", "z"), 0);
  EXPECT_GT(scmp("a\xE9", "a"), 0);
  EXPECT_EQ(_stricmp("HeLLo", "hello"), 0);
  EXPECT_LT(scmp("abc", "abd"), 0);
  EXPECT_EQ(scmp("abc", "abc"), 0);
  tString a("abc"), b("abd");
  EXPECT_TRUE(a == "abc");
  EXPECT_TRUE("abc" == a);
  EXPECT_TRUE("abd" != a);
  EXPECT_FALSE(a == "ab");
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(a < tString("abc"));  // strict: sorting and maps need it
  EXPECT_EQ(S("x" + a), "xabc");
  EXPECT_EQ(S(a + "!"), "abc!");
  EXPECT_EQ(S(a), "abc");
  EXPECT_EQ(S(itostrz(-42)), "-42");
  // A writable array is needed because both calls change the text in place and return it.
  char text[] = "MiXeD";
  EXPECT_STREQ(velmorix::_strlwr(text), "mixed");
  EXPECT_STREQ(velmorix::_strupr(text), "MIXED");
}

// SameText: the same bytes and length only; a text that ends at a page's
// last byte, before an unreadable page, is read no further than its NUL.
TEST(String, SameTextByLength) {
  struct {
    const char* kept;
    int keptLen;  // -1: strlen
    const char* other;
    bool same;
  } cases[] = {
      {"H9_BENCH", -1, "H9_BENCH", true}, {"H9_BENCH", -1, "H9_BENC", false},
      {"H9_BENCH", -1, "H9_BENCHX", false}, {"H9_BENCH", -1, "h9_bench", false},
      {"", -1, "", true},                 {"", -1, "A", false},
      {"AB\0CD", 5, "AB", false},        // a NUL inside the kept text never matches
  };
  for (const auto& c : cases) {
    tString kept;
    // The length is passed explicitly so that the row with a NUL inside keeps its five bytes.
    kept.Concat(c.kept, c.keptLen < 0 ? int(std::strlen(c.kept)) : c.keptLen);
    ASSERT_EQ(kept.Len(), c.keptLen < 0 ? int(std::strlen(c.kept)) : c.keptLen);
    EXPECT_EQ(kept.SameText(c.other), c.same) << c.kept << " / " << c.other;
  }
  const long page = sysconf(_SC_PAGESIZE);
  char* area = static_cast<char*>(
      mmap(nullptr, size_t(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  // From here on, reading a single byte past the first page stops the process, so an overrun can't
  // go unnoticed.
  ASSERT_EQ(mprotect(area + page, size_t(page), PROT_NONE), 0);
  for (const char* text : {"", "A", "SOME_TABLE_NAME", "INSERT INTO H9_BENCH(CODE,NAME,VAL,D_E_L_E_T_,R_E_C_N_O_)"}) {
    const size_t n = std::strlen(text);
    // Puts the NUL on the page's last byte: for "A" the letter goes to offset page - 2 and the NUL
    // to page - 1.
    char* at = area + page - long(n) - 1;
    std::memcpy(at, text, n + 1);
    EXPECT_TRUE(tString(text).SameText(at)) << text;
    // This kept text has 15 characters. Against a shorter text, a comparison that trusted the kept
    // length would run into the unreadable page; against SOME_TABLE_NAME only the last byte
    // differs.
    EXPECT_FALSE(tString("SOME_TABLE_NAMF").SameText(at)) << text;
  }
  munmap(area, size_t(2 * page));
}

TEST(String, SprintfBufferLimit) {
  tString s("old");
  std::string fits(10239, 'f');
  // 10239 characters and the NUL fill 10240 bytes; one character more is refused below, and t
  // keeps its old text.
  s.sprintf("%s", fits.c_str());
  EXPECT_EQ(s.Len(), 10239);
  s.sprintf("%s", "");  // an empty result is no formatting error
  EXPECT_EQ(s.Len(), 0);
  std::string over(10240, 'o');
  tString t("old");
  EXPECT_EQ(AssertText([&] { t.sprintf("%s", over.c_str()); }),
            "Insufficient Buffer on tString::sprintf()");
  EXPECT_EQ(S(t), "old");
}

TEST(String, BytesGrowInSixteenSteps) {
  tString s;
  std::string model;
  for (int i = 0; i < 100; ++i) {
    char c = char(i % 7);  // NUL bytes included
    s << c;
    model.push_back(c);
    // Room grows only when the NUL would no longer fit: length 15 has 16 bytes, length 16 has 32.
    ASSERT_EQ(s.Size(), (s.Len() / 16 + 1) * 16) << i;
  }
  EXPECT_EQ(S(s), model);
  tString* heap = new tString("on the heap");
  EXPECT_EQ(S(*heap), "on the heap");
  delete heap;
}

TEST(String, ArgumentsPointingIntoTheOwnBody) {
  // Private bodies that must grow: the argument text moves with the body.
  tString a("abcd");
  // The search text is the "cd" inside a itself. The result has 22 characters, more than the 16
  // bytes of room, so the body is replaced while the argument still points into it.
  a.Replace(a.Str() + 2, "zzzzzzzzzzzzzzzzzzzz");
  EXPECT_EQ(S(a), "ab" + std::string(20, 'z'));
  tString b("abcd");
  b.StrTran(b.Str() + 3, "XYZXYZXYZXYZXYZXYZ");
  EXPECT_EQ(S(b), "abcXYZXYZXYZXYZXYZXYZ");
  tString c("hello");
  // The old body must not be given up before its tail has been copied.
  c = c.Str() + 1;
  EXPECT_EQ(S(c), "ello");
  tString d("abcdefghijklmn");
  d.Concat(d.Str() + 10, 4);
  EXPECT_EQ(S(d), "abcdefghijklmnklmn");
  tString e("abcdefghijklmno");
  // The source "abc" straddles the insert position: "a" stays where it is while "bc" shifts by
  // three. 15 + 3 characters also force a larger body.
  e.Insert(1, e.Str(), 3);
  EXPECT_EQ(S(e), "aabcbcdefghijklmno");
  tString f("abcd");
  f.Replace(f, tString("x"));
  EXPECT_EQ(S(f), "x");
}

TEST(String, RawAccessThroughStr) {
  tString none;
  EXPECT_EQ(none.SetSize(0), 16);  // room is never less than 16
  tString s;
  EXPECT_EQ(s.SetSize(40), 48);
  // Writing through Str bypasses the length, which stays 0 until AdjLen counts up to the NUL.
  // SetSize has to come first to provide the room.
  strcpy(s.Str(), "written directly");
  EXPECT_EQ(s.Len(), 0);
  EXPECT_EQ(s.AdjLen(), 16);
  EXPECT_EQ(S(s), "written directly");
  s._SetLen(7);
  EXPECT_EQ(S(s), "written");
  tString other(s);
  // Unlink gives up the share in the old body and moves s to the body it is given, so other
  // becomes the only user.
  s.Unlink(tStrRef::nullref);
  EXPECT_EQ(s.ref, &tStrRef::nullref);
  EXPECT_EQ(other.ref->nrefs, 1);
  other.mpCleanUp();
  EXPECT_EQ(other.ref, &tStrRef::nullref);
}
