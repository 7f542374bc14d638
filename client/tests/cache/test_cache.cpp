// The client caches' own rules, on the objects themselves: table cache
// bookkeeping, environment keys, query clearing and the time-out job's
// passes (the end-to-end behaviour is in tests/pg/skorv_cache_e2e.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/cacheenv.h"
#include "client/querycache.h"
#include "client/tablecache.h"
#include "client/workarea.h"
#include "lib_common/commbuffer.h"

namespace {

using velmorix::tString;

// The report is one text of name:values fields, so the tests search it for fragments such as
// "records:4;" and print it whole when a check fails.
std::string Info(const tISAMFileCache& c) {
  tString s;
  c.GetIsamCacheInfo(s);
  return s.Str();
}

// Steps are stored under an order number and a starting record, with the next and the previous
// record kept separately. A step learned forwards says nothing about the way back until that is
// added too.
TEST(TableCache, StepsAreKeptPerOrderAndDirection) {
  tISAMFileCache c("prod", " customers ");
  // The name given with blanks and in lower case is kept trimmed and in upper case, which lets
  // differently spelled opens meet in one cache.
  EXPECT_STREQ(c.TableName(), "CUSTOMERS");
  msrecno to = 0;
  EXPECT_FALSE(c.FindSkipNext(5, 1, to));
  EXPECT_EQ(c.OrderCount(), 0) << "a lookup creates no order entry";
  c.AddSkipNext(3, 1, 2);
  // Storing under order 3 makes entries for orders 0 to 3, hence 4, although only the last one
  // holds a step.
  EXPECT_EQ(c.OrderCount(), 4);
  c.AddSkipNext(0, 10, 11);
  c.AddSkipPrev(0, 11, 10);
  EXPECT_TRUE(c.FindSkipNext(0, 10, to));
  EXPECT_EQ(to, 11);
  EXPECT_TRUE(c.FindSkipPrev(0, 11, to));
  EXPECT_EQ(to, 10);
  EXPECT_FALSE(c.FindSkipPrev(0, 10, to)) << "(10, 11, 0): no step back from 10 is known";
  // Record 11 has an entry from the backward step, but its forward side is still unset and must
  // read as unknown.
  EXPECT_FALSE(c.FindSkipNext(0, 11, to));
  // Record numbers past 32 bits stay apart.
  c.AddSkipNext(0, 4294967296LL + 1, 7);
  // Cut to 32 bits, 4294967297 would be 1, and this step to 8 would overwrite the step to 7 stored
  // just before.
  c.AddSkipNext(0, 1, 8);
  EXPECT_TRUE(c.FindSkipNext(0, 4294967296LL + 1, to));
  EXPECT_EQ(to, 7);
  EXPECT_TRUE(c.FindSkipNext(0, 1, to));
  EXPECT_EQ(to, 8);
}

// A seek is found again by order, key and the soft flag together, and gives back both a record
// number and a return code.
TEST(TableCache, SeeksKeepTheirOutcomeAndMemoryIsCounted) {
  tISAMFileCache c("ENV", "T");
  // Record 9 is passed in together with -25, yet the lookup below gives record 0: this code marks
  // a miss, and the number that came with it is not kept. With -28 the record 4 survives.
  c.UpdateSeek(1, tString("C00009"), false, 9, -25);
  c.UpdateSeek(1, tString("C00004"), false, 4, -28);
  // The same seek stored twice counts twice in the report below, so the caller is expected to look
  // first and store only after a miss.
  c.UpdateSeek(1, tString("C00004"), false, 4, -28);
  msrecno rrn = -1;
  msint16 ret = 0;
  EXPECT_TRUE(c.GetSeek(1, tString("C00009"), false, rrn, ret));
  EXPECT_EQ(rrn, 0) << "a miss keeps no record";
  EXPECT_EQ(ret, -25);
  EXPECT_TRUE(c.GetSeek(1, tString("C00004"), false, rrn, ret));
  EXPECT_EQ(rrn, 4);
  EXPECT_EQ(ret, -28);
  EXPECT_FALSE(c.GetSeek(1, tString("C00004"), true, rrn, ret)) << "soft seeks are kept apart";
  // The fields are order, steps, seeks. Order 1 has no steps and three stored seeks, and two of
  // the three lookups answered; the failed soft lookup is not a hit.
  EXPECT_NE(Info(c).find("order_data:1,0,3;order_hit:1,0,2;"), std::string::npos) << Info(c);
  EXPECT_GT(c.GetMemSize(), 3 * 48);
  // Orders without data are left out of the report; one step and one seek are data.
  c.AddSkipNext(2, 1, 2);
  c.UpdateSeek(2, tString("X"), true, 1, 0);
  // Order 0 exists only because orders 1 and 2 were stored, so it is empty and must not appear.
  // Order 2 shows one step and one seek.
  EXPECT_EQ(Info(c).find("order_data:0,"), std::string::npos) << Info(c);
  EXPECT_NE(Info(c).find("order_data:2,1,1;"), std::string::npos) << Info(c);
  // A soft seek weighs what a plain one does.
  tISAMFileCache plain("ENV", "T"), soft("ENV", "T");
  plain.UpdateSeek(0, tString("KEY"), false, 1, 0);
  soft.UpdateSeek(0, tString("KEY"), true, 1, 0);
  EXPECT_GT(soft.GetMemSize(), 48);
  EXPECT_EQ(soft.GetMemSize(), plain.GetMemSize());
}

// The first number after "clears:" counts emptied step caches and the second emptied record
// caches. Emptying something that held nothing must leave both alone, or the report would show
// clears that had no effect.
TEST(TableCache, EmptyingCountsOnlyWhatWasThere) {
  tISAMFileCache c("ENV", "T");
  c.FreeRecordCache("TEST");
  c.FreeSkipCache("TEST");
  EXPECT_NE(Info(c).find("clears:0,0\n"), std::string::npos) << Info(c);
  // A known first record alone makes the step cache non-empty, so the next call counts as a clear
  // and also forgets that record.
  c.SetTopRecord(0, 1);
  c.FreeSkipCache("TEST");
  EXPECT_NE(Info(c).find("clears:1,0\n"), std::string::npos) << Info(c);
  msrecno top = 0;
  EXPECT_FALSE(c.GetTopRecord(0, top));
}

TEST(TableCache, LastRecordLookupLeavesTheUseWatch) {
  tISAMFileCache c("ENV", "T");
  // The arguments are the expiry and the time-out in seconds, and 0 switches a limit off. Here
  // only the time-out of 60 applies, so 61 seconds without use is just too long.
  c.SetIsamTimers(0, 60);
  c.SetBottomRecord(0, 9);
  c.LastUsedWatch().Backdate(61);
  msrecno last = 0;
  EXPECT_TRUE(c.GetBottomRecord(0, last));
  EXPECT_TRUE(c.TimedOut()) << "going to the last record does not count as use";
  EXPECT_FALSE(c.GetTopRecord(0, last));  // a first-record lookup is use, found or not
  EXPECT_FALSE(c.TimedOut());
  // Now only the expiry applies. It runs from the creation watch, which lookups do not restart;
  // ResetTimers does.
  c.SetIsamTimers(600, 0);
  c.CreatedWatch().Backdate(600.5);
  EXPECT_TRUE(c.Expired());
  c.ResetTimers();
  EXPECT_FALSE(c.Expired());
}

// A work area of one 'C' field of `len` bytes, built from an open reply.
std::unique_ptr<tClientWorkArea> WorkArea(tCommBuffer& buf, msint len) {
  // The values must be written in the order in which the work area reads them: the field count,
  // then the field's description. The length goes out as a 16-bit number, so len must fit one.
  buf.Reset();
  buf.WriteInt16(1);
  buf.WriteString("NAME");
  buf.WriteByte('C');
  buf.WriteInt16(msint16(len));
  buf.WriteInt16(0);
  for (int i = 0; i < 3; ++i) buf.WriteByte(0);
  buf.WriteInt(0);
  auto wa = std::make_unique<tClientWorkArea>(1, len, &buf, false);
  // This is EXPECT and not ASSERT because a fatal check returns without a value, which a function
  // with a result cannot do.
  EXPECT_TRUE(wa->Valid());
  return wa;
}

// The length is passed explicitly because the tests fill the record completely, four characters in
// four bytes, and copy no terminating zero.
std::string Image(tClientWorkArea& wa) { return std::string(wa.GetInternalRec(), size_t(wa.GetInternalRecLen())); }

// Every lookup counts as use (the time-out pass spares the table) except
// going to the last record; each one that answers is a hit (the memory pass
// empties the table hit longest ago first).
TEST(TableCache, LookupsRestartTheUseAndHitWatches) {
  tCommBuffer buf;
  auto wa = WorkArea(buf, 4);
  struct tCase {
    const char* what;
    std::function<bool(tISAMFileCache&)> lookup;
    bool use;
  };
  // Each row names one kind of lookup and tells whether it counts as use. The lookups all ask for
  // record 5 or key K in order 0, so one way of filling the cache serves every row.
  const tCase cases[] = {
      {"record", [&](tISAMFileCache& c) { return c.RetrieveRecord(5, wa.get()); }, true},
      {"step", [](tISAMFileCache& c) { msrecno to = 0; return c.FindSkipNext(0, 5, to); }, true},
      {"seek",
       [](tISAMFileCache& c) {
         msrecno r = 0;
         msint16 ret = 0;
         return c.GetSeek(0, tString("K"), false, r, ret);
       },
       true},
      {"first", [](tISAMFileCache& c) { msrecno r = 0; return c.GetTopRecord(0, r); }, true},
      {"last", [](tISAMFileCache& c) { msrecno r = 0; return c.GetBottomRecord(0, r); }, false},
  };
  for (const tCase& k : cases) {
    for (bool present : {true, false}) {
      tISAMFileCache c("ENV", "T");
      // With a time-out of 60, a use watch set back by 100 seconds means timed out unless the
      // lookup restarts it.
      c.SetIsamTimers(0, 60);
      if (present) {
        memcpy(wa->GetInternalRec(), "five", 4);
        c.UpdateRecord(5, wa.get());
        c.AddSkipNext(0, 5, 6);
        c.UpdateSeek(0, tString("K"), false, 5, 0);
        c.SetTopRecord(0, 5);
        c.SetBottomRecord(0, 5);
      } else {
        c.AddSkipNext(0, 7, 8);  // the order is known, record 5 is not
      }
      // The watches are set back after the filling, so only the lookup under test can bring them
      // forward again.
      c.LastUsedWatch().Backdate(100);
      c.LastHitWatch().Backdate(100);
      const std::string what = std::string(k.what) + (present ? " found" : " missed");
      EXPECT_EQ(k.lookup(c), present) << what;
      // The hit watch reads about 100 if left alone and about 0 if restarted; 50 tells the two
      // apart without depending on how fast the test runs.
      EXPECT_EQ(c.LastHit() < 50, present) << what;
      // Use does not depend on the outcome: a missed lookup spares the table just as a found one
      // does, except for the last record.
      EXPECT_EQ(c.TimedOut(), !k.use) << what;
    }
  }
}

// Reading starts from a hint left by the last record found, so the reads are ordered to go
// forwards, backwards and across gaps. A wrong use of the hint would show as a neighbour's image.
TEST(TableCache, RecordImagesComeBackByTheirOwnNumber) {
  tCommBuffer buf;
  auto wa = WorkArea(buf, 4);
  tISAMFileCache c("ENV", "T");
  // Stored out of order; 8 stands before 10, 9 is never stored.
  for (auto [rrn, img] : {std::pair<msrecno, const char*>{10, "ten "}, {2, "two "}, {8, "eigh"}, {5, "five"}}) {
    memcpy(wa->GetInternalRec(), img, 4);
    c.UpdateRecord(rrn, wa.get());
  }
  EXPECT_EQ(c.GetMemSize(), 16) << "four images of four bytes";
  // In order, backwards, and jumps past the last one found: each read must
  // find its own image, never the neighbour the last read left beside it.
  const std::pair<msrecno, const char*> reads[] = {{2, "two "}, {5, "five"}, {8, "eigh"}, {10, "ten "}, {8, "eigh"},
                                                   {5, "five"}, {2, "two "}, {8, "eigh"}, {2, "two "}, {10, "ten "}};
  for (auto [rrn, img] : reads) {
    // The image, record number and resync flag are spoiled before each read, so values left from
    // the previous read cannot pass for a correct answer.
    memset(wa->GetInternalRec(), '-', 4);
    wa->SetRecno(0);
    wa->SetResync(false);
    ASSERT_TRUE(c.RetrieveRecord(rrn, wa.get())) << rrn;
    EXPECT_EQ(Image(*wa), img) << rrn;
    EXPECT_EQ(wa->RecNo(), rrn);
    EXPECT_TRUE(wa->GetResync()) << "a cached image is read again before it is changed";
  }
  // The missing numbers cover each position: 1 lies before the first record, 3 and 9 lie in gaps,
  // and 11 lies after the last.
  for (msrecno missing : {1, 3, 9, 11}) {
    ASSERT_TRUE(c.RetrieveRecord(2, wa.get()));  // the hint stands before the number asked
    EXPECT_FALSE(c.RetrieveRecord(missing, wa.get())) << missing;
  }
  // The 14 hits are the ten reads above plus the four reads of record 2 in the loop; the four
  // failed lookups add none.
  EXPECT_NE(Info(c).find("records:4;record_hit:14;"), std::string::npos) << Info(c);

  // A changed image replaces the old one; a freed one is gone.
  memcpy(wa->GetInternalRec(), "FIVE", 4);
  c.UpdateRecord(5, wa.get());
  c.FreeOneRecord(8);
  // Record 9 was never stored. Freeing it must do nothing, and above all not remove 10, the next
  // record in order, which is read again below.
  c.FreeOneRecord(9);
  ASSERT_TRUE(c.RetrieveRecord(5, wa.get()));
  EXPECT_EQ(Image(*wa), "FIVE");
  EXPECT_FALSE(c.RetrieveRecord(8, wa.get()));
  ASSERT_TRUE(c.RetrieveRecord(10, wa.get()));

  // The table's record grew: the old image is not shown and is dropped.
  tCommBuffer buf6;
  auto wide = WorkArea(buf6, 6);
  // The stored image has four bytes and this work area six, so copying it would leave part of the
  // record unfilled. The lookup fails and removes the image, which is why the old-sized work area
  // misses it too.
  EXPECT_FALSE(c.RetrieveRecord(2, wide.get()));
  EXPECT_FALSE(c.RetrieveRecord(2, wa.get())) << "the image of the old structure went";
  // Of the four records, 8 was freed and 2 was dropped for its size, which leaves 5 and 10.
  EXPECT_NE(Info(c).find("records:2;"), std::string::npos) << Info(c);
  c.FreeRecordCache("TEST");
  EXPECT_FALSE(c.RetrieveRecord(10, wa.get()));
  // Emptying the records also sets their hit count back to 0, so the count describes only the
  // current contents.
  EXPECT_NE(Info(c).find("records:0;record_hit:0;"), std::string::npos) << Info(c);
  EXPECT_NE(Info(c).find("clears:0,1\n"), std::string::npos) << Info(c);
}

// This covers the step lookups within one order, the first and last record kept beside them, and
// the order numbers that have no data or are negative.
TEST(TableCache, StepsFirstAndLastRecordsPerOrder) {
  tISAMFileCache c("ENV", "T");
  // The chain runs 10 to 20, 20 to 30 and so on up to 60 to 70; the next line closes it with 70 to
  // 1.
  for (msrecno r = 1; r <= 6; ++r) c.AddSkipNext(0, r * 10, r * 10 + 10);
  c.AddSkipNext(0, 70, 1);  // record 1 may follow in another order's sense
  msrecno to = 0;
  // The starting records go forwards, jump, step back and return to the beginning, so a lookup may
  // not rely on being asked in ascending order.
  for (msrecno r : {10, 20, 30, 50, 40, 60, 10, 70}) {
    to = 0;
    ASSERT_TRUE(c.FindSkipNext(0, r, to)) << r;
    EXPECT_EQ(to, r == 70 ? 1 : r + 10) << r;
  }
  // 15 lies between two stored records and 80 after the last; neither may answer with the step of
  // the nearest entry.
  EXPECT_FALSE(c.FindSkipNext(0, 15, to));
  EXPECT_FALSE(c.FindSkipNext(0, 80, to));
  EXPECT_FALSE(c.FindSkipNext(1, 10, to)) << "an order without steps";
  EXPECT_FALSE(c.FindSkipNext(-1, 10, to));
  // Eight found steps were counted in order 0, one for each pass of the loop. The four failed
  // lookups are not hits.
  EXPECT_NE(Info(c).find("order_hit:0,8,0;"), std::string::npos) << Info(c);
  // Both directions of one record share its entry; a later step replaces.
  c.AddSkipPrev(0, 30, 25);
  c.AddSkipNext(0, 30, 35);
  ASSERT_TRUE(c.FindSkipPrev(0, 30, to));
  EXPECT_EQ(to, 25);
  ASSERT_TRUE(c.FindSkipNext(0, 30, to));
  EXPECT_EQ(to, 35);
  // There are still seven entries, for records 10 to 70: the backward step joined the entry of 30,
  // and the new forward step replaced 40 by 35 there.
  EXPECT_NE(Info(c).find("order_data:0,7,0;"), std::string::npos) << Info(c);

  msrecno rrn = 0;
  c.SetTopRecord(0, 10);
  c.SetBottomRecord(0, 70);
  EXPECT_TRUE(c.GetTopRecord(0, rrn));
  EXPECT_EQ(rrn, 10);
  EXPECT_TRUE(c.GetBottomRecord(0, rrn));
  EXPECT_EQ(rrn, 70);
  EXPECT_FALSE(c.GetBottomRecord(2, rrn)) << "no last record known in order 2";
  EXPECT_FALSE(c.GetTopRecord(-1, rrn));
  EXPECT_FALSE(c.GetBottomRecord(-1, rrn));
  // No order (-1) stores nothing and leaves the orders' data alone.
  c.AddSkipNext(-1, 10, 99);
  c.AddSkipPrev(-1, 10, 99);
  c.SetTopRecord(-1, 99);
  c.UpdateSeek(-1, tString("K"), false, 99, 0);
  ASSERT_TRUE(c.FindSkipNext(0, 10, to));
  EXPECT_EQ(to, 20);
  ASSERT_TRUE(c.GetTopRecord(0, rrn));
  EXPECT_EQ(rrn, 10);
}

// A query cache is identified by the hash of its whole text, so the part after the bar separates a
// from b as well.
TEST(QueryCache, KeysTimersAndExclusiveEntries) {
  tQueryCache a("SELECT 1|x", false), b("SELECT 1|y", false);
  EXPECT_STRNE(a.GetHash(), b.GetHash());
  EXPECT_EQ(std::string(tQueryCache("", false).GetHash()), "d41d8cd98f00b204e9800998ecf8427e");
  a.SetQueryTimers(600, 0);
  // The limit is 600 seconds: an age of 599 is still valid and 600.5 is not.
  a.CreatedWatch().Backdate(599);
  EXPECT_FALSE(a.Expired());
  a.CreatedWatch().Backdate(600.5);
  EXPECT_TRUE(a.Expired());
  a.LastHitWatch().Backdate(100000);
  EXPECT_FALSE(a.TimedOut()) << "time-out 0 never times out";

  tZixClientEnvCache env("host", 7890, "PROD");
  tQueryCache* x = env.GetQueryFileCache("SELECT 2", true);
  EXPECT_TRUE(x->isCacheExclusive());
  tQueryCache* y = env.GetQueryFileCache("SELECT 2", false);
  EXPECT_NE(x, y) << "an exclusive entry is never found";
  // Neither entry was handed to PutQueryFileCache, so the environment does not hold them and the
  // test must delete both itself.
  delete x;
  delete y;
}

// Environments are shared by reference count under server, port and the trimmed, upper-case name.
// Each lookup adds a reference that the caller gives back with ReleaseEnvCache.
TEST(EnvCache, KeyedByServerPortAndEnvironment) {
  tZixClientEnvCacheList list;
  tZixClientEnvCache* a = list.GetEnvCache("h1", 7890, "prod");
  tZixClientEnvCache* b = list.GetEnvCache("h1", 7890, " PROD ");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->Refs(), 2);
  EXPECT_STREQ(a->EnvName(), "PROD");
  EXPECT_NE(list.GetEnvCache("h2", 7890, "PROD"), a) << "another server's PROD is another environment";
  EXPECT_NE(list.GetEnvCache("h1", 7891, "PROD"), a);
  EXPECT_EQ(a->GetLocation(), -1) << "no notification thread yet";
  tISAMFileCache* t1 = a->GetIsamFileCache("customers", 600, 60);
  // The second open finds the same cache and adds a reference; its own limits of 5 and 5 are
  // ignored in favour of 600 and 60.
  EXPECT_EQ(a->GetIsamFileCache("CUSTOMERS", 5, 5), t1);
  EXPECT_EQ(t1->Refs(), 2);
  EXPECT_EQ(t1->GetExpires(), 600) << "the open that made the cache gives its limits";
  EXPECT_EQ(t1->GetTimeout(), 60);
  // There is one release for each of the two opens. After the second one t1 must not be used.
  a->ReleaseIsamFileCache(t1);
  a->ReleaseIsamFileCache(t1);
  list.ReleaseEnvCache(a);
  list.ReleaseEnvCache(b);
  list.ReleaseEnvCache(nullptr);
}

// A registered query cache may be removed only when its reference count is 0. Registering it does
// not add a reference, so the count tells who is still loading or replaying it.
TEST(EnvCache, QueryClearingSparesWhatIsInUse) {
  tZixClientEnvCache env("h", 1, "E");
  const char* texts[] = {"SELECT a", "SELECT b", "SELECT c", "SELECT d"};
  for (const char* t : texts) {
    tQueryCache* q = env.GetQueryFileCache(t, false);
    q->SetFirstRecord(tString("x"));
    env.PutQueryFileCache(q);  // one reference: the loader's
  }
  // The loaders of a, b and c give theirs back; d stays replayed.
  for (const char* t : {"SELECT a", "SELECT b", "SELECT c"}) {
    tQueryCache* q = env.GetQueryFileCache(t, false);
    ASSERT_EQ(q->Refs(), 2) << "a lookup finds the registered entry";
    // Two references go back: the one this lookup just added and the one the loader has held since
    // the first loop. The entry then has none but stays registered.
    q->DecRef();
    q->DecRef();
  }
  tQueryCache* used = env.GetQueryFileCache("SELECT d", false);
  // Only the lookup's reference is returned, so the loader's remains and d counts as in use.
  used->DecRef();
  ASSERT_EQ(used->Refs(), 1);
  tString out;
  env.ClearOneQuery(used->GetHash(), out);
  EXPECT_STREQ(out.Str(), "QUERY_IN_USE");
  out = "";
  env.ClearOneQuery("0123", out);
  EXPECT_STREQ(out.Str(), "QUERY_NOT_FOUND");
  out = "";
  // The three entries without references go, and d is counted as remaining rather than removed
  // under its user.
  env.ClearAllQueryCache(out);
  EXPECT_STREQ(out.Str(), "clear:3;remain:1");
  used->DecRef();
  out = "";
  // With the last reference returned the same request succeeds. The entry is gone afterwards, so
  // used must not be touched again.
  env.ClearOneQuery(used->GetHash(), out);
  EXPECT_STREQ(out.Str(), "OK");
}

// Both passes work down to a limit in bytes but choose differently: query caches in use are
// spared, while table caches are emptied even when in use, since their objects stay and only the
// data goes.
TEST(EnvCache, MemoryPassesEndAndKeepTheLimit) {
  tZixClientEnvCache env("h", 1, "E");
  // Query caches all in use: nothing goes, the pass ends.
  tQueryCache* q = env.GetQueryFileCache("SELECT q", false);
  env.PutQueryFileCache(q);
  // The limit 0 cannot be met while the only entry is in use. The pass must notice that nothing is
  // left to remove, or it would loop forever.
  env.CheckQueryMemory(0);
  tString info;
  long long mem = 0;
  env.GetQueryCacheInfo(info, mem);
  EXPECT_NE(std::string(info.Str()).find("refs:1;"), std::string::npos) << info.Str();
  q->DecRef();
  env.CheckQueryMemory(0);
  info = "";
  mem = 0;
  env.GetQueryCacheInfo(info, mem);
  EXPECT_EQ(info.Len(), 0) << "an unused query cache goes when its kind may hold nothing";

  // Table caches: the least recently hit is emptied first, until the sum fits.
  tISAMFileCache* old = env.GetIsamFileCache("OLD", 0, 0);
  tISAMFileCache* fresh = env.GetIsamFileCache("FRESH", 0, 0);
  for (int i = 1; i <= 100; ++i) {
    old->AddSkipNext(0, i, i + 1);
    fresh->AddSkipNext(0, i, i + 1);
  }
  old->LastHitWatch().Backdate(50);
  // One hundred steps weigh 2400 bytes, so 24 bytes each, and the two tables together 4800.
  EXPECT_EQ(old->GetMemSize(), 2400);
  // Emptying the table hit 50 seconds ago brings the sum from 4800 to 2400, which meets the limit
  // exactly, so the other table keeps its data.
  env.CheckIsamMemory(2400);
  EXPECT_EQ(old->GetMemSize(), 0);
  EXPECT_EQ(fresh->GetMemSize(), 2400);
  env.CheckIsamMemory(0);
  EXPECT_EQ(fresh->GetMemSize(), 0) << "caches in use are emptied too";
  env.CheckIsamMemory(0);  // nothing left to choose: ends
  env.ReleaseIsamFileCache(old);
  env.ReleaseIsamFileCache(fresh);
}


// Records and steps in a table cache, so that emptying shows.
void Fill(tISAMFileCache* c, tClientWorkArea* wa) {
  // The cache's own lock is held over both updates, so the record and its step are stored as one
  // change. The shared work area is overwritten on the way.
  std::lock_guard<std::recursive_mutex> g(c->Lock());
  memcpy(wa->GetInternalRec(), "rec1", 4);
  c->UpdateRecord(1, wa);
  c->AddSkipNext(0, 1, 2);
}
bool HasRecords(tISAMFileCache* c) { return c->RecordCount() > 0; }
// This check is itself a lookup: when it finds the step it restarts the use and hit watches, so
// any check that depends on those has to come first.
bool HasSteps(tISAMFileCache* c) {
  msrecno to = 0;
  return c->FindSkipNext(0, 1, to);
}

// A notice reaches a table by its trimmed, upper-case name. The other tables must keep their
// records and steps, and the emptied cache object stays valid for the opens that hold it.
TEST(EnvCache, ANoticeForOneTableEmptiesThatTableAlone) {
  tCommBuffer buf;
  auto wa = WorkArea(buf, 4);
  tZixClientEnvCache env("h", 1, "E");
  // Made out of name order: each is still found by its own name.
  std::vector<tISAMFileCache*> caches;
  for (const char* t : {"DELTA", "ALPHA", "CHARLIE", "BRAVO", "ECHO"}) caches.push_back(env.GetIsamFileCache(t, 0, 0));
  const char* again[] = {" delta", "alpha ", "Charlie", "bravo", "echo"};
  for (size_t i = 0; i < caches.size(); ++i) {
    EXPECT_EQ(env.GetIsamFileCache(again[i], 0, 0), caches[i]) << again[i];
    // The repeated lookup added a reference, which is returned at once; the one from the first
    // lookup is kept until the end of the test.
    env.ReleaseIsamFileCache(caches[i]);
    Fill(caches[i], wa.get());
  }
  env.ClearTableCache(" charlie ", "NOTIFY_FREETABLE");
  for (tISAMFileCache* c : caches) {
    const bool gone = strcmp(c->TableName(), "CHARLIE") == 0;
    EXPECT_EQ(HasRecords(c), !gone) << c->TableName();
    EXPECT_EQ(HasSteps(c), !gone) << c->TableName();
  }
  // No cache exists for this name, so the notice must neither empty another table nor fail.
  env.ClearTableCache("FOXTROT", "NOTIFY_FREETABLE");
  env.ClearTableCache("", "NOTIFY_FREETABLE");
  for (tISAMFileCache* c : caches) EXPECT_EQ(HasRecords(c), strcmp(c->TableName(), "CHARLIE") != 0) << c->TableName();

  // After a lost connection every table is emptied, yet the report still lists all five, because
  // the test still holds a reference to each.
  env.ClearAllTablesCache("NOTIFY_LOST_CONNECTION");
  tString info;
  long long mem = 0;
  env.GetIsamCacheInfo(info, mem);
  EXPECT_EQ(mem, 0);
  for (tISAMFileCache* c : caches) {
    EXPECT_FALSE(HasRecords(c) || HasSteps(c)) << c->TableName();
    EXPECT_NE(std::string(info.Str()).find(std::string("table:") + c->TableName() + ";"), std::string::npos)
        << "emptied caches stay: " << info.Str();
  }
  for (tISAMFileCache* c : caches) env.ReleaseIsamFileCache(c);
}

// The table caches are counted by open. Data is shared while at least one open remains, and the
// last release removes the cache together with its data and limits.
TEST(EnvCache, TheLastCloseOfATableDropsItsCache) {
  tCommBuffer buf;
  auto wa = WorkArea(buf, 4);
  tZixClientEnvCache env("h", 1, "E");
  tISAMFileCache* keep = env.GetIsamFileCache("KEEP", 0, 0);
  Fill(keep, wa.get());
  tISAMFileCache* t = env.GetIsamFileCache("T", 600, 60);
  Fill(t, wa.get());
  EXPECT_EQ(env.GetIsamFileCache("T", 1, 1), t);
  env.ReleaseIsamFileCache(t);
  EXPECT_TRUE(HasRecords(t)) << "another open still uses it";
  // This returns the second of two references and destroys the cache, so from here on t must not
  // be used and the report is searched by name instead.
  env.ReleaseIsamFileCache(t);
  tString info;
  long long mem = 0;
  env.GetIsamCacheInfo(info, mem);
  EXPECT_EQ(std::string(info.Str()).find("table:T;"), std::string::npos) << info.Str();
  EXPECT_EQ(mem, keep->GetMemSize());
  // The open makes a new cache, so this time its own limits 5 and 6 apply and not the earlier 600
  // and 60.
  tISAMFileCache* fresh = env.GetIsamFileCache("T", 5, 6);
  EXPECT_EQ(fresh->Refs(), 1);
  EXPECT_FALSE(HasRecords(fresh)) << "a new open sees nothing of the old one's data";
  EXPECT_EQ(fresh->GetExpires(), 5);
  EXPECT_EQ(fresh->GetTimeout(), 6);
  env.ReleaseIsamFileCache(fresh);
  env.ReleaseIsamFileCache(keep);
  env.ReleaseIsamFileCache(nullptr);
}

// The time-out job's expiry pass over table and query caches.
TEST(EnvCache, ExpiryPassDropsWhatIsDueAndSparesTheRest) {
  tCommBuffer buf;
  auto wa = WorkArea(buf, 4);
  tZixClientEnvCache env("h", 1, "E");
  // Each table has its own case: IDLE can only time out, OLD can only expire, FRESH has both
  // limits but is not due, and STEPS is due both ways but gets no record.
  tISAMFileCache* idle = env.GetIsamFileCache("IDLE", 0, 60);
  tISAMFileCache* old = env.GetIsamFileCache("OLD", 600, 0);
  tISAMFileCache* fresh = env.GetIsamFileCache("FRESH", 600, 60);
  tISAMFileCache* steps = env.GetIsamFileCache("STEPS", 600, 60);
  for (tISAMFileCache* c : {idle, old, fresh}) Fill(c, wa.get());
  steps->AddSkipNext(0, 1, 2);
  idle->LastUsedWatch().Backdate(61);
  old->CreatedWatch().Backdate(601);
  steps->LastUsedWatch().Backdate(61);
  steps->CreatedWatch().Backdate(601);

  // Query caches: registered, given back by their loaders unless in use.
  auto query = [&](const char* text, msint expires, msint timeout, bool inUse) {
    tQueryCache* q = env.GetQueryFileCache(text, false);
    q->SetFirstRecord(tString("x"));
    q->SetQueryTimers(expires, timeout);
    env.PutQueryFileCache(q);
    if (!inUse) q->DecRef();
    return std::string(q->GetHash());
  };
  const std::string qIdle = query("SELECT idle", 0, 60, false), qOld = query("SELECT old", 600, 0, false),
                    qUsed = query("SELECT used", 600, 60, true), qFresh = query("SELECT fresh", 600, 60, false);
  tQueryCache* used = env.GetQueryFileCache("SELECT used", false);
  used->DecRef();
  // This entry is overdue by both limits, so its remaining reference is the only thing that can
  // keep it.
  used->LastHitWatch().Backdate(61);
  used->CreatedWatch().Backdate(601);
  for (const char* text : {"SELECT idle", "SELECT old"}) {
    tQueryCache* q = env.GetQueryFileCache(text, false);
    // The reference is returned before the watches are set back. The pointer stays usable because
    // nothing removes entries until CheckTimeOut runs.
    q->DecRef();
    q->LastHitWatch().Backdate(61);
    q->CreatedWatch().Backdate(601);
  }

  env.CheckTimeOut();
  EXPECT_FALSE(HasRecords(idle) || HasSteps(idle)) << "timed out";
  EXPECT_FALSE(HasRecords(old) || HasSteps(old)) << "expired";
  EXPECT_TRUE(HasRecords(fresh) && HasSteps(fresh));
  EXPECT_TRUE(HasSteps(steps)) << "a cache without records is not examined";
  // Without the restart, a table filled again after expiry would still be too old and would be
  // emptied on every following pass.
  EXPECT_FALSE(old->Expired()) << "an expired cache starts its time again";
  EXPECT_TRUE(idle->TimedOut()) << "a time-out alone restarts nothing";
  tString info;
  long long mem = 0;
  env.GetQueryCacheInfo(info, mem);
  const std::string left = info.Str();
  EXPECT_EQ(left.find(qIdle), std::string::npos) << left;
  EXPECT_EQ(left.find(qOld), std::string::npos) << left;
  EXPECT_NE(left.find(qUsed), std::string::npos) << "a query cache in use stays: " << left;
  EXPECT_NE(left.find(qFresh), std::string::npos) << left;
  used->DecRef();
  for (tISAMFileCache* c : {idle, old, fresh, steps}) env.ReleaseIsamFileCache(c);
}

TEST(EnvCache, QueryMemoryPassRemovesTheLeastRecentlyHitFirst) {
  tZixClientEnvCache env("h", 1, "E");
  struct {
    const char* text;
    double idle;
    std::string hash;
  } qs[] = {{"SELECT a", 30, ""}, {"SELECT b", 10, ""}, {"SELECT c", 20, ""}};
  long long each = 0;
  for (auto& k : qs) {
    tQueryCache* q = env.GetQueryFileCache(k.text, false);
    q->SetFirstRecord(tString("x"));
    for (int i = 0; i < 10; ++i) q->AddOneRecord(tString("0123456789"));
    env.PutQueryFileCache(q);
    q->DecRef();
    q->LastHitWatch().Backdate(k.idle);
    k.hash = q->GetHash();
    // The three texts and their rows have equal lengths, so the caches weigh the same and one size
    // serves for all the limits below.
    each = q->GetMemSize();
  }
  // Gives one digit for each query in the order a, b, c, with 1 for still listed, together with
  // the reported memory. "011" means that only a is gone.
  auto present = [&] {
    tString info;
    long long mem = 0;
    env.GetQueryCacheInfo(info, mem);
    std::string s;
    for (auto& k : qs) s += std::string(info.Str()).find(k.hash) != std::string::npos ? '1' : '0';
    return std::pair<std::string, long long>(s, mem);
  };
  EXPECT_EQ(present(), std::make_pair(std::string("111"), 3 * each));
  env.CheckQueryMemory(3 * each);
  EXPECT_EQ(present().first, "111") << "within the limit nothing goes";
  // One byte below the total is enough to force a removal. The entry idle for 30 seconds goes, and
  // the remaining two sizes fit, so the pass stops there.
  env.CheckQueryMemory(3 * each - 1);
  EXPECT_EQ(present().first, "011") << "the one idle longest goes, and only it";
  // Room is left for one. Of b, idle for 10 seconds, and c, idle for 20, the pass removes c.
  env.CheckQueryMemory(each);
  EXPECT_EQ(present(), std::make_pair(std::string("010"), each));
}


TEST(EnvCache, ClearingOneQueryRemovesThatOneAlone) {
  tZixClientEnvCache env("h", 1, "E");
  std::vector<std::string> hashes;
  for (const char* t : {"SELECT 1", "SELECT 2", "SELECT 3", "SELECT 4"}) {
    tQueryCache* q = env.GetQueryFileCache(t, false);
    q->SetFirstRecord(tString("x"));
    env.PutQueryFileCache(q);
    q->DecRef();
    hashes.push_back(q->GetHash());
  }
  // The queries are removed by their place in hash order, not in the order they were made, so that
  // a lookup landing beside the right entry would remove a visible neighbour.
  std::vector<std::string> sorted = hashes;
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& gone : {sorted[2], sorted[1], sorted[0]}) {
    tString out;
    env.ClearOneQuery(gone.c_str(), out);
    EXPECT_STREQ(out.Str(), "OK");
    tString info;
    long long mem = 0;
    env.GetQueryCacheInfo(info, mem);
    for (const std::string& h : hashes) {
      // The removal goes downwards from the third hash, so the cleared ones are those from gone up
      // to sorted[2]: one in the first round, two in the second, three in the third. The largest
      // hash, sorted[3], must survive all rounds.
      const bool cleared = h <= sorted[2] && h >= gone;
      EXPECT_EQ(std::string(info.Str()).find(h) == std::string::npos, cleared) << h << "\n" << info.Str();
    }
  }
}

}  // namespace
