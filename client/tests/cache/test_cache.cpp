// The client caches' own rules, on the objects themselves: table cache
// bookkeeping, environment keys, query clearing and the time-out job's
// passes (the end-to-end behaviour is in tests/pg/skorv_cache_e2e.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "client/cacheenv.h"
#include "client/querycache.h"
#include "client/tablecache.h"
#include "client/workarea.h"
#include "lib_common/commbuffer.h"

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

// A work area of one 'C' field of `len` bytes, built from an open reply.
std::unique_ptr<tClientWorkArea> WorkArea(tCommBuffer& buf, msint len) {
  buf.Reset();
  buf.WriteInt16(1);
  buf.WriteString("NAME");
  buf.WriteByte('C');
  buf.WriteInt16(msint16(len));
  buf.WriteInt16(0);
  for (int i = 0; i < 3; ++i) buf.WriteByte(0);
  buf.WriteInt(0);
  auto wa = std::make_unique<tClientWorkArea>(1, len, &buf, false);
  EXPECT_TRUE(wa->Valid());
  return wa;
}

std::string Image(tClientWorkArea& wa) { return std::string(wa.GetInternalRec(), size_t(wa.GetInternalRecLen())); }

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
    memset(wa->GetInternalRec(), '-', 4);
    wa->SetRecno(0);
    wa->SetResync(false);
    ASSERT_TRUE(c.RetrieveRecord(rrn, wa.get())) << rrn;
    EXPECT_EQ(Image(*wa), img) << rrn;
    EXPECT_EQ(wa->RecNo(), rrn);
    EXPECT_TRUE(wa->GetResync()) << "a cached image is read again before it is changed";
  }
  for (msrecno missing : {1, 3, 9, 11}) {
    ASSERT_TRUE(c.RetrieveRecord(2, wa.get()));  // the hint stands before the number asked
    EXPECT_FALSE(c.RetrieveRecord(missing, wa.get())) << missing;
  }
  EXPECT_NE(Info(c).find("records:4;record_hit:14;"), std::string::npos) << Info(c);

  // A changed image replaces the old one; a freed one is gone.
  memcpy(wa->GetInternalRec(), "FIVE", 4);
  c.UpdateRecord(5, wa.get());
  c.FreeOneRecord(8);
  c.FreeOneRecord(9);
  ASSERT_TRUE(c.RetrieveRecord(5, wa.get()));
  EXPECT_EQ(Image(*wa), "FIVE");
  EXPECT_FALSE(c.RetrieveRecord(8, wa.get()));
  ASSERT_TRUE(c.RetrieveRecord(10, wa.get()));

  // The table's record grew: the old image is not shown and is dropped.
  tCommBuffer buf6;
  auto wide = WorkArea(buf6, 6);
  EXPECT_FALSE(c.RetrieveRecord(2, wide.get()));
  EXPECT_FALSE(c.RetrieveRecord(2, wa.get())) << "the image of the old structure went";
  EXPECT_NE(Info(c).find("records:2;"), std::string::npos) << Info(c);
  c.FreeRecordCache("TEST");
  EXPECT_FALSE(c.RetrieveRecord(10, wa.get()));
  EXPECT_NE(Info(c).find("records:0;record_hit:0;"), std::string::npos) << Info(c);
  EXPECT_NE(Info(c).find("clears:0,1\n"), std::string::npos) << Info(c);
}

TEST(TableCache, StepsFirstAndLastRecordsPerOrder) {
  tISAMFileCache c("ENV", "T");
  for (msrecno r = 1; r <= 6; ++r) c.AddSkipNext(0, r * 10, r * 10 + 10);
  c.AddSkipNext(0, 70, 1);  // record 1 may follow in another order's sense
  msrecno to = 0;
  for (msrecno r : {10, 20, 30, 50, 40, 60, 10, 70}) {
    to = 0;
    ASSERT_TRUE(c.FindSkipNext(0, r, to)) << r;
    EXPECT_EQ(to, r == 70 ? 1 : r + 10) << r;
  }
  EXPECT_FALSE(c.FindSkipNext(0, 15, to));
  EXPECT_FALSE(c.FindSkipNext(0, 80, to));
  EXPECT_FALSE(c.FindSkipNext(1, 10, to)) << "an order without steps";
  EXPECT_FALSE(c.FindSkipNext(-1, 10, to));
  EXPECT_NE(Info(c).find("order_hit:0,8,0;"), std::string::npos) << Info(c);
  // Both directions of one record share its entry; a later step replaces.
  c.AddSkipPrev(0, 30, 25);
  c.AddSkipNext(0, 30, 35);
  ASSERT_TRUE(c.FindSkipPrev(0, 30, to));
  EXPECT_EQ(to, 25);
  ASSERT_TRUE(c.FindSkipNext(0, 30, to));
  EXPECT_EQ(to, 35);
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
