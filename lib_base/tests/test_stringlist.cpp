// String lists, the piece parser, token lists and the linked list.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib_base/stringlist.h"

// Covers the list of owned texts, the functions that cut pieces out of a buffer, the token list
// and the linked list with its iterator. Tokens and Order turn a list into a plain vector and
// check on the way that the node count or the backward links agree with the forward walk. The
// parser tests fill buffers with known bytes beforehand, so both emptying on refusal and writing
// past the end can be seen. The threaded tests compare the final count with the number of adds and
// deletes made.
std::string AssertText(const std::function<void()>& fn);

using velmorix::tString;

namespace {
// Copies each token out, so the result outlives the list, which is gone on return. it++ hands over
// the current token before it moves on.
std::vector<std::string> Tokens(const char* text, const char* sep) {
  tTokList list(text, sep);
  std::vector<std::string> out;
  tIterator it(list);
  while (!it.EOL()) out.emplace_back(it++->Str());
  EXPECT_EQ(out.size(), list.NumNodes());
  return out;
}
}  // namespace

TEST(StringList, AddFindDelete) {
  tStringList l;
  // Empty and null texts are refused and leave the count at 0.
  EXPECT_FALSE(l.AddString(""));
  EXPECT_FALSE(l.AddString(nullptr));
  EXPECT_EQ(l.GetCount(), 0);
  std::string source = "ABCD";
  EXPECT_TRUE(l.AddString(source.c_str()));
  source[0] = 'Z';  // the list holds its own copy
  EXPECT_TRUE(l.AddString("XBC"));
  int pos = -1;
  // Finds the first item that contains the text anywhere and returns the whole item. pos gets the
  // offset inside that item, not the item's index: "BC" starts at 1 in "ABCD".
  EXPECT_STREQ(l.GetString("BC", &pos), "ABCD");
  EXPECT_EQ(pos, 1);
  EXPECT_STREQ(l.GetString("XB", nullptr), "XBC");
  EXPECT_EQ(l.GetString("bc", &pos), nullptr);  // with regard to case
  EXPECT_EQ(l.GetString(nullptr, &pos), nullptr);
  EXPECT_TRUE(l.Exists("XBC"));
  // Exists wants the whole item, so a mere beginning of "XBC" does not count.
  EXPECT_FALSE(l.Exists("XB"));
  EXPECT_FALSE(l.Exists(nullptr));
  EXPECT_STREQ(l[1], "XBC");
  EXPECT_EQ(l.GetString(2), nullptr);
  EXPECT_EQ(l.GetString(-1), nullptr);
  EXPECT_FALSE(l.DeleteString(2));
  // Later items move down by one, so "XBC" is at index 0 afterwards.
  EXPECT_TRUE(l.DeleteString(0));
  EXPECT_STREQ(l.GetString(0), "XBC");
  EXPECT_TRUE(l.DeleteString(0));
  EXPECT_EQ(l.GetCount(), 0);
  EXPECT_EQ(l.GetString(0), nullptr);
  EXPECT_TRUE(l.AddString("again"));  // the chain is sound after emptying
  EXPECT_STREQ(l.GetString(0), "again");
}

TEST(StringList, CopyAssignAndMiddleDelete) {
  tStringList l;
  for (const char* s : {"a", "b", "c", "d"}) l.AddString(s);
  // Removes "c", as the index counts from 0. The add that follows shows that the chain still ends
  // properly, giving "abde".
  EXPECT_TRUE(l.DeleteString(2));
  EXPECT_TRUE(l.AddString("e"));
  tStringList copy(l);
  tStringList assigned;
  assigned.AddString("old");
  assigned = l;
  // Assigning a list to itself must not clear the items it is about to copy.
  l = l;
  for (tStringList* x : {&l, &copy, &assigned}) {
    ASSERT_EQ(x->GetCount(), 4);
    std::string joined;
    for (int i = 0; i < 4; ++i) joined += x->GetString(i);
    EXPECT_EQ(joined, "abde");
  }
  // The copy has its own items and keeps its four when the source is emptied.
  EXPECT_TRUE(l.ClearList());
  EXPECT_EQ(copy.GetCount(), 4);
}

TEST(StringList, ConcurrentAdds) {
  tStringList l;
  auto work = [&] {
    for (int i = 0; i < 200; ++i) l.AddString("item");
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(l.GetCount(), 400);
  // Index 399 is the last item, so reaching it needs the chain as well as the count to be
  // complete.
  EXPECT_TRUE(l.DeleteString(399));
}

// Adds, look-ups and deletes from several threads at once leave a list
// whose count matches its nodes.
TEST(StringList, ConcurrentChangesKeepTheListWhole) {
  tStringList l;
  const int kThreads = 4, kAdds = 1500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const std::string mine = "thread " + std::to_string(t);
      for (int i = 0; i < kAdds; ++i) {
        l.AddString(mine.c_str());
        // Each thread has added more than it has deleted when it gets here, so the list holds at
        // least one item and the delete takes effect. The item removed may be another thread's.
        if (i % 3 == 0) l.DeleteString(0);
        l.Exists(mine.c_str());
        l.GetString("thread", nullptr);
      }
    });
  for (auto& t : threads) t.join();
  // Each thread deletes at i = 0, 3, 6 and so on, (1500 + 2) / 3 = 500 times, which leaves 4 *
  // 1000 = 4000 items.
  const int expected = kThreads * (kAdds - (kAdds + 2) / 3);
  ASSERT_EQ(l.GetCount(), expected);
  // Walks by index until null, so a node lost from the chain or left over shows up against the
  // count.
  int walked = 0;
  while (l.GetString(walked)) ++walked;
  EXPECT_EQ(walked, expected);
}

TEST(StrFuncs, ParseStringPieces) {
  char buf[10];
  struct Case {
    const char* text;
    const char* sep;
    int index;
    int result;
    const char* piece;
  };
  // Runs of separators count as one and those at the start are skipped, so piece 1 of "a,,b" is
  // "b" and there is no piece 2. The separator text is a set of characters: " ;" splits at either.
  // The result is 0 when the piece was found and fits, otherwise 1.
  Case cases[] = {
      {"a,,b", ",", 0, 0, "a"},
      {"a,,b", ",", 1, 0, "b"},
      {"a,,b", ",", 2, 1, ""},
      {",,a,", ",", 0, 0, "a"},
      {"123456789,x", ",", 0, 0, "123456789"},  // 9 characters fit in 10 bytes
      {"1234567890,x", ",", 0, 1, ""},          // 10 do not
      {"a b;c", " ;", 2, 0, "c"},
      {"", ",", 0, 1, ""},
  };
  for (const Case& c : cases) {
    // Old content in the buffer shows that a refused call empties it rather than leaving it alone.
    strcpy(buf, "junk");
    EXPECT_EQ(tStrFuncs::ParseString(c.text, c.sep, c.index, buf, sizeof buf), c.result) << c.text;
    EXPECT_STREQ(buf, c.piece) << c.text << " " << c.index;
  }
  EXPECT_EQ(tStrFuncs::ParseString(nullptr, ",", 0, buf, sizeof buf), 1);
  EXPECT_EQ(tStrFuncs::ParseString("a", nullptr, 0, buf, sizeof buf), 1);
  // No buffer, or one of no room: refused, nothing written.
  char none = '#';
  EXPECT_EQ(tStrFuncs::ParseString("a", ",", 0, nullptr, 10), 1);
  EXPECT_EQ(tStrFuncs::ParseString("a", ",", 0, &none, 0), 1);
  EXPECT_EQ(tStrFuncs::ParseStringFull("a b", " ", 1, nullptr, 10), 1);
  EXPECT_EQ(tStrFuncs::ParseStringFull("a b", " ", 1, &none, 0), 1);
  EXPECT_EQ(none, '#');
  // A one-byte buffer holds only the NUL: refused, but emptied.
  strcpy(buf, "junk");
  EXPECT_EQ(tStrFuncs::ParseString("a", ",", 0, buf, 1), 1);
  EXPECT_STREQ(buf, "");

  int value = -1;
  EXPECT_EQ(tStrFuncs::ParseString("10,42", ",", 1, &value), 0);
  EXPECT_EQ(value, 42);
  // Unlike the text form, the number form leaves its output untouched when the piece is missing.
  EXPECT_EQ(tStrFuncs::ParseString("10,42", ",", 2, &value), 1);
  EXPECT_EQ(value, 42);

  EXPECT_EQ(tStrFuncs::GetParseStringPieces(",a,,b,", ","), 2);
  EXPECT_EQ(tStrFuncs::GetParseStringPieces("a b c", " "), 3);
  EXPECT_EQ(tStrFuncs::GetParseStringPieces("", ","), 0);
  EXPECT_EQ(tStrFuncs::GetParseStringPieces(nullptr, ","), 0);
}

TEST(StrFuncs, ParseStringFullNeverOverruns) {
  char big[64];
  EXPECT_EQ(tStrFuncs::ParseStringFull("cmd one two three", " ", 1, big, sizeof big), 0);
  EXPECT_STREQ(big, "one two three");
  EXPECT_EQ(tStrFuncs::ParseStringFull("cmd one two three", " ", 0, big, sizeof big), 0);
  EXPECT_STREQ(big, "cmdone two three");
  EXPECT_EQ(tStrFuncs::ParseStringFull("cmd", " ", 1, big, sizeof big), 1);
  EXPECT_STREQ(big, "");
  EXPECT_EQ(tStrFuncs::ParseStringFull("cmd", " ", 0, big, sizeof big), 1);

  // Each word fits alone; joined they would not: refused, nothing written past the end.
  char small[12 + 4];
  memset(small, '#', sizeof small);
  // The three words and two blanks make 17 characters, too many for 12 bytes, although each word
  // alone would fit.
  EXPECT_EQ(tStrFuncs::ParseStringFull("x aaaaa bbbbb ccccc", " ", 1, small, 12), 1);
  EXPECT_STREQ(small, "");
  for (size_t i = 12; i < sizeof small; ++i) EXPECT_EQ(small[i], '#');
  EXPECT_EQ(tStrFuncs::ParseStringFull("x aaaaa bbbbb", " ", 1, small, 12), 0);
  EXPECT_STREQ(small, "aaaaa bbbbb");  // 11 characters and the NUL: exactly full
  memset(small, '#', sizeof small);
  EXPECT_EQ(tStrFuncs::ParseStringFull("x aaaaa bbbbb", " ", 1, small, 11), 1);  // one short
  EXPECT_STREQ(small, "");
  for (size_t i = 11; i < sizeof small; ++i) EXPECT_EQ(small[i], '#');
}

TEST(StrFuncs, LineEndsAndSpaces) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The text is cut at the first line end, so whatever follows it goes too: "a\nb" becomes "a".
  for (Case c : {Case{"ab\r\n", "ab"}, Case{"a\nb", "a"}, Case{"ab\n", "ab"}, Case{"\n", ""},
                 Case{"abc", "abc"}, Case{"ab\r", "ab"}, Case{"\r\n", ""}}) {
    char buf[16];
    strcpy(buf, c.in);
    tStrFuncs::RemoveCRLF(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  tStrFuncs::RemoveCRLF(nullptr);
  EXPECT_FALSE(tStrFuncs::IsWithCRLF(""));
  EXPECT_FALSE(tStrFuncs::IsWithCRLF(nullptr));
  EXPECT_TRUE(tStrFuncs::IsWithCRLF("x\r"));
  // Only a line end that closes the text counts, not one in the middle.
  EXPECT_FALSE(tStrFuncs::IsWithCRLF("x\ry"));
  // Blanks alone are trimmed: a tab stays, and so do blanks between words.
  for (Case c : {Case{"  a b  ", "a b"}, Case{"   ", ""}, Case{"a", "a"}, Case{"\ta ", "\ta"}}) {
    char buf[16];
    strcpy(buf, c.in);
    tStrFuncs::RemoveSpaces(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  tStrFuncs::RemoveSpaces(nullptr);
  // Only the text's own bytes are trimmed, even when spaces lie before it.
  char padded[] = "   ";
  // The text handed over is the last two blanks. Cutting from the end must stop at its first byte,
  // or the blank in front, which belongs to the caller, would be lost.
  tStrFuncs::RemoveSpaces(padded + 1);
  EXPECT_EQ(std::string(padded, 3), std::string(" \0\0", 3));
}

TEST(TokList, SplitsWithoutEmptyTokens) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Tokens(",a,,b,", ","), (V{"a", "b"}));
  EXPECT_EQ(Tokens("", ","), V{});
  EXPECT_EQ(Tokens(",,,", ","), V{});
  EXPECT_EQ(Tokens("mydb/prod", "/"), (V{"mydb", "prod"}));
  EXPECT_EQ(Tokens("single", ","), V{"single"});
  EXPECT_EQ(Tokens("p1/e1,p2/e2", ","), (V{"p1/e1", "p2/e2"}));
  EXPECT_EQ(Tokens(nullptr, ","), V{});
  EXPECT_EQ(Tokens("a,b", nullptr), V{"a,b"});  // no delimiters: one token
}

TEST(TokList, IteratorPositions) {
  tTokList list("a b c", " ");
  tIterator it(&list);
  EXPECT_EQ(it.NumNodes(), 3u);
  EXPECT_STREQ(it[2]->Str(), "c");
  EXPECT_STREQ(it[0]->Str(), "a");
  // An index past the last node puts the iterator at the end, where Current and it++ give null
  // instead of failing. GoFirst makes it usable again.
  it.GoIndex(5);
  EXPECT_TRUE(it.EOL());
  EXPECT_EQ(it.Current(), nullptr);
  EXPECT_EQ(it++, nullptr);
  it.GoFirst();
  it.GoNext(1);
  EXPECT_STREQ(it.Current()->Str(), "b");
  EXPECT_EQ(AssertText([] { tBaseIterator bad(nullptr); }), "");
}

namespace {
// Writes its id to the log when destroyed, which makes the order of deletion visible and would
// show a double delete as a repeated id. The log must outlive the objects.
struct Tracked {
  Tracked(int aid, std::vector<int>* alog) : id(aid), log(alog) {}
  ~Tracked() { log->push_back(id); }
  int id;
  std::vector<int>* log;
};
std::vector<int> Order(tBaseList& l) {
  std::vector<int> ids;
  for (tRefNode* n = l.FirstNode(); n; n = n->Next()) ids.push_back(static_cast<Tracked*>(n->Obj())->id);
  std::vector<int> back;
  // Inserting at the front turns the backward walk into forward order, so a broken Prev link shows
  // as a difference.
  for (tRefNode* n = l.LastNode(); n; n = n->Prev()) back.insert(back.begin(), static_cast<Tracked*>(n->Obj())->id);
  EXPECT_EQ(ids, back);  // both directions agree
  return ids;
}
}  // namespace

TEST(LinkedList, LinkUnlinkAndOwningDestroy) {
  std::vector<int> log;
  {
    tList<Tracked> l;
    // Each + appends an object and gives the list back, so the calls can be chained; the list then
    // owns the objects.
    l + new Tracked(1, &log) + new Tracked(3, &log);
    tNode<Tracked>* two = new tNode<Tracked>(new Tracked(2, &log));
    // Link takes the new node and the two neighbours it goes between.
    l.Link(two, l.FirstNode(), l.FirstNode()->Next());
    tNode<Tracked>* zero = new tNode<Tracked>(new Tracked(0, &log));
    // A null left neighbour makes the node the new first one.
    l.Link(zero, nullptr, l.FirstNode());
    EXPECT_EQ(Order(l), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(l.NumNodes(), 4u);
    // Unlink takes the node out and clears its links but does not delete it; that falls to the
    // caller, and the log stays empty until then.
    l.Unlink(two);
    EXPECT_EQ(two->Next(), nullptr);
    EXPECT_EQ(two->Prev(), nullptr);
    delete two;  // the node owns its object
    EXPECT_EQ(log, (std::vector<int>{2}));
    // This is the node with object 3, so the log reads 2, 3 before the list itself goes at the end
    // of the block.
    tRefNode* last = l.LastNode();
    l.Unlink(last);
    delete last;
    EXPECT_EQ(Order(l), (std::vector<int>{0, 1}));
  }
  // Destroy goes from the last node to the first.
  EXPECT_EQ(log, (std::vector<int>{2, 3, 1, 0}));
}
