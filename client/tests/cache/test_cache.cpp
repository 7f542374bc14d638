// The client caches' own rules, on the objects themselves: table cache
// bookkeeping, environment keys, query clearing and the time-out job's
// passes (the end-to-end behaviour is in tests/pg/skorv_cache_e2e.cpp).
#include <gtest/gtest.h>

#include <string>

#include "client/cacheenv.h"
#include "client/querycache.h"
#include "client/tablecache.h"

namespace {

using velmorix::tString;

std::string Info(const tISAMFileCache& c) {
  tString s;
  c.GetIsamCacheInfo(s);
  return s.Str();
}

TEST(TableCache, StepsAreKeptPerOrderAndDirection) {
  tISAMFileCache c("prod", " customers ");
  EXPECT_STREQ(c.TableName(), "CUSTOMERS");
  msrecno to = 0;
  EXPECT_FALSE(c.FindSkipNext(5, 1, to));
  EXPECT_EQ(c.OrderCount(), 0) << "a lookup creates no order entry";
  c.AddSkipNext(3, 1, 2);
  EXPECT_EQ(c.OrderCount(), 4);
  c.AddSkipNext(0, 10, 11);
  c.AddSkipPrev(0, 11, 10);
  EXPECT_TRUE(c.FindSkipNext(0, 10, to));
  EXPECT_EQ(to, 11);
  EXPECT_TRUE(c.FindSkipPrev(0, 11, to));
  EXPECT_EQ(to, 10);
  EXPECT_FALSE(c.FindSkipPrev(0, 10, to)) << "(10, 11, 0): no step back from 10 is known";
  EXPECT_FALSE(c.FindSkipNext(0, 11, to));
  // Record numbers past 32 bits stay apart.
  c.AddSkipNext(0, 4294967296LL + 1, 7);
  c.AddSkipNext(0, 1, 8);
  EXPECT_TRUE(c.FindSkipNext(0, 4294967296LL + 1, to));
  EXPECT_EQ(to, 7);
  EXPECT_TRUE(c.FindSkipNext(0, 1, to));
  EXPECT_EQ(to, 8);
}

TEST(TableCache, SeeksKeepTheirOutcomeAndMemoryIsCounted) {
  tISAMFileCache c("ENV", "T");
  c.UpdateSeek(1, tString("C00009"), false, 9, -25);
  c.UpdateSeek(1, tString("C00004"), false, 4, -28);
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
  EXPECT_NE(Info(c).find("order_data:1,0,3;order_hit:1,0,2;"), std::string::npos) << Info(c);
  EXPECT_GT(c.GetMemSize(), 3 * 48);
}

TEST(TableCache, EmptyingCountsOnlyWhatWasThere) {
  tISAMFileCache c("ENV", "T");
  c.FreeRecordCache("TEST");
  c.FreeSkipCache("TEST");
  EXPECT_NE(Info(c).find("clears:0,0\n"), std::string::npos) << Info(c);
  c.SetTopRecord(0, 1);
  c.FreeSkipCache("TEST");
  EXPECT_NE(Info(c).find("clears:1,0\n"), std::string::npos) << Info(c);
  msrecno top = 0;
  EXPECT_FALSE(c.GetTopRecord(0, top));
}

TEST(TableCache, LastRecordLookupLeavesTheUseWatch) {
  tISAMFileCache c("ENV", "T");
  c.SetIsamTimers(0, 60);
  c.SetBottomRecord(0, 9);
  c.LastUsedWatch().Backdate(61);
  msrecno last = 0;
  EXPECT_TRUE(c.GetBottomRecord(0, last));
  EXPECT_TRUE(c.TimedOut()) << "going to the last record does not count as use";
  EXPECT_FALSE(c.GetTopRecord(0, last));  // a first-record lookup is use, found or not
  EXPECT_FALSE(c.TimedOut());
  c.SetIsamTimers(600, 0);
  c.CreatedWatch().Backdate(600.5);
  EXPECT_TRUE(c.Expired());
  c.ResetTimers();
  EXPECT_FALSE(c.Expired());
}

TEST(QueryCache, KeysTimersAndExclusiveEntries) {
  tQueryCache a("SELECT 1|x", false), b("SELECT 1|y", false);
  EXPECT_STRNE(a.GetHash(), b.GetHash());
  EXPECT_EQ(std::string(tQueryCache("", false).GetHash()), "d41d8cd98f00b204e9800998ecf8427e");
  a.SetQueryTimers(600, 0);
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
  delete x;
  delete y;
}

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
  EXPECT_EQ(a->GetIsamFileCache("CUSTOMERS", 5, 5), t1);
  EXPECT_EQ(t1->Refs(), 2);
  EXPECT_EQ(t1->GetExpires(), 600) << "the open that made the cache gives its limits";
  EXPECT_EQ(t1->GetTimeout(), 60);
  a->ReleaseIsamFileCache(t1);
  a->ReleaseIsamFileCache(t1);
  list.ReleaseEnvCache(a);
  list.ReleaseEnvCache(b);
  list.ReleaseEnvCache(nullptr);
}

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
    q->DecRef();
    q->DecRef();
  }
  tQueryCache* used = env.GetQueryFileCache("SELECT d", false);
  used->DecRef();
  ASSERT_EQ(used->Refs(), 1);
  tString out;
  env.ClearOneQuery(used->GetHash(), out);
  EXPECT_STREQ(out.Str(), "QUERY_IN_USE");
  out = "";
  env.ClearOneQuery("0123", out);
  EXPECT_STREQ(out.Str(), "QUERY_NOT_FOUND");
  out = "";
  env.ClearAllQueryCache(out);
  EXPECT_STREQ(out.Str(), "clear:3;remain:1");
  used->DecRef();
  out = "";
  env.ClearOneQuery(used->GetHash(), out);
  EXPECT_STREQ(out.Str(), "OK");
}

TEST(EnvCache, MemoryPassesEndAndKeepTheLimit) {
  tZixClientEnvCache env("h", 1, "E");
  // Query caches all in use: nothing goes, the pass ends.
  tQueryCache* q = env.GetQueryFileCache("SELECT q", false);
  env.PutQueryFileCache(q);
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
  EXPECT_EQ(old->GetMemSize(), 2400);
  env.CheckIsamMemory(2400);
  EXPECT_EQ(old->GetMemSize(), 0);
  EXPECT_EQ(fresh->GetMemSize(), 2400);
  env.CheckIsamMemory(0);
  EXPECT_EQ(fresh->GetMemSize(), 0) << "caches in use are emptied too";
  env.CheckIsamMemory(0);  // nothing left to choose: ends
  env.ReleaseIsamFileCache(old);
  env.ReleaseIsamFileCache(fresh);
}

}  // namespace
