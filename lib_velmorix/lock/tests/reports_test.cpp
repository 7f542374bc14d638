#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib_base/memstream.h"
#include "lib_velmorix/lock/lockfailure.h"
#include "lib_velmorix/lock/tests/lockfixture.h"

using velmorix::tString;

namespace {
std::vector<char> Buffer(const char* initial = "") {
  std::vector<char> b(kTableStructBufferSize, 0);
  std::strcpy(b.data(), initial);
  return b;
}
}  // namespace

TEST_F(LockTest, StructureStringsUpToTheirLimit) {
  std::string max(32767, 'A');
  EXPECT_TRUE(srv->SetTableStruct(H(kT1), kT1, max.data()));
  std::string over(32768, 'B');
  EXPECT_FALSE(srv->SetTableStruct(H(kT1), kT1, over.data()));
  EXPECT_TRUE(log->ConsoleHas("[tTableLocks][FATAL][STANDALONE] *** TABLE STRUCTURE STRING OVERFLOW ***\n"));
  auto buf = Buffer();
  EXPECT_TRUE(srv->GetTableStruct(H(kT1), kT1, buf.data()));
  EXPECT_EQ(std::string(buf.data()), max);  // the old string stayed

  char empty[] = "";
  EXPECT_TRUE(srv->SetTableStruct(H(kT1), kT1, empty));
  auto untouched = Buffer("keep");
  EXPECT_FALSE(srv->GetTableStruct(H(kT1), kT1, untouched.data()));
  EXPECT_STREQ(untouched.data(), "keep");

  // Unknown table: false, and an empty entry is left behind.
  EXPECT_FALSE(srv->GetTableStruct(H(kT2), kT2, untouched.data()));
  EXPECT_NE(Report().find("Table .... P01|ORDERS\t(Shared)\t Record Count ... 0\n0 Open Instance(s)"),
            std::string::npos);

  char def[] = "0A0B";
  srv->SetTableStruct(H(kT1), kT1, def);
  srv->SetTableStruct(H(kT2), kT2, def);
  EXPECT_TRUE(srv->GetTableStruct(H(kT1), kT1, buf.data()));  // over the long one
  EXPECT_STREQ(buf.data(), "0A0B");
  srv->RLock(1, H(kT1), kT1, 3, 0);
  EXPECT_TRUE(srv->FreeTableStruct());
  EXPECT_FALSE(srv->GetTableStruct(H(kT1), kT1, untouched.data()));
  EXPECT_FALSE(srv->GetTableStruct(H(kT2), kT2, untouched.data()));
  tString info;
  EXPECT_EQ(srv->LockOwnerInfo(H(kT1), kT1, 3, info), 1u);  // locks kept
}

TEST_F(LockTest, StructureStringRefusedDuringAlterOfThatTable) {
  tString info("alter");
  ASSERT_TRUE(srv->VirtualLock(9, srv->GetAlterLockName("CUSTOMERS").Str(), 0, "P01", info));
  char def[] = "0A0B";
  EXPECT_FALSE(srv->SetTableStruct(H(kT1), kT1, def));
  EXPECT_TRUE(log->ConsoleHas(
      "[SetTableStruct][WARN][STANDALONE] Unable to Set Table P01|CUSTOMERS Definition Cache due currently running "
      "Alter Table."));
  EXPECT_TRUE(srv->SetTableStruct(H(kT2), kT2, def));  // other table
  const char* otherEnv = "P02|CUSTOMERS";
  EXPECT_TRUE(srv->SetTableStruct(H(otherEnv), otherEnv, def));
  srv->VirtualUnLock(9, nullptr, 0, nullptr);
  EXPECT_TRUE(srv->SetTableStruct(H(kT1), kT1, def));
}

TEST_F(LockTest, LockOwnerInfoTexts) {
  tString info("stale");
  EXPECT_EQ(srv->LockOwnerInfo(H(kT1), kT1, 1, info), 0u);
  EXPECT_STREQ(info.Str(), "");
  srv->RLock(4, H(kT1), kT1, 1, 0);
  EXPECT_EQ(srv->LockOwnerInfo(H(kT1), kT1, 1, info), 4u);
  EXPECT_STREQ(info.Str(), "Internal|Lock owner not found.(4,0)");
  srv->SetOwnerInfo(4, "", 0);
  srv->LockOwnerInfo(H(kT1), kT1, 1, info);
  EXPECT_STREQ(info.Str(), "NULL|NULL");
  srv->SetOwnerInfo(4, "dan|report", 0);
  srv->LockOwnerInfo(H(kT1), kT1, 1, info);
  EXPECT_STREQ(info.Str(), "dan|report");
}

TEST_F(LockTest, InspectLocksByThresholdAndOwner) {
  srv->RLock(1, H(kT1), kT1, 10, 0);
  srv->RLock(2, H(kT1), kT1, 11, 0);
  const struct {
    double hold;
    mshandleT owner;
    int lines;
  } cases[] = {{0, 0, 2}, {0, 2, 1}, {60, 0, 0}};
  for (const auto& c : cases) {
    tString r("old text");
    srv->InspectLocks(r, c.hold, c.owner);
    std::string s = r.Str();
    EXPECT_EQ(static_cast<int>(std::count(s.begin(), s.end(), '\n')), c.lines) << s;
  }
  tString r;
  srv->InspectLocks(r, 0, 2);
  EXPECT_STREQ(r.Str(),
               "ID: 2\tTable: P01|CUSTOMERS\tRecno: 11\tOwn: Internal|Lock owner not found.(2,0)\tHeld: 0\tDeny: 0\n");
  // Each refusal of the record, alone or in a list, counts as a denial.
  EXPECT_FALSE(srv->RLock(3, H(kT1), kT1, 11, 0));
  EXPECT_FALSE(srv->RLock(3, H(kT1), kT1, 11, 0));
  tString holder;
  EXPECT_FALSE(srv->RMultLock(3, H(kT1), kT1, "12,11", holder, 0));
  srv->InspectLocks(r, 0, 2);
  EXPECT_NE(std::string(r.Str()).find("\tDeny: 3\n"), std::string::npos) << r.Str();
}

TEST_F(LockTest, FullReportLayout) {
  srv->SetLockContextID("0123456789ABCDEF");
  srv->SetOpen(3, H(kT1), kT1, false, 0);
  srv->SetCacheNotify(3, H(kT1), kT1, 8, 0);
  srv->RLock(3, H(kT1), kT1, 2, 0);
  srv->SetRecCount(H(kT1), kT1, 20);
  srv->SetOwnerInfo(3, "eve", 0);
  EXPECT_EQ(Report(),
            "Record Lock Context ID ... 0123456789ABCDEF\n"
            "Table .... P01|CUSTOMERS\t(Shared)\t Record Count ... 20\n"
            "1 Open Instance(s) -- Owner,Location,OpenCount,CacheLocation\n3,0,1,8\n"
            "1 Active Locks -- Recno,Owner,Location\n2,3,0\n"
            "1 Client Cache(s) -- Location,CacheLocation,OwnerCount\n0,8\n1 Owner(s) Count -- Owner,Refs\n3,1\n"
            "\n"
            "1 Table(s) on LockServer\n"
            "1 Owner List Element(s) -- Owner,Location,InfoStr\n3,0,eve\n"
            "0 Virtual Locks -- Owner,Location,LockName,LockInfo,Elapsed\n");
}

TEST_F(LockTest, StatisticsAndReset) {
  srv->RLock(1, H(kT1), kT1, 1, 0);
  srv->RLock(2, H(kT1), kT1, 1, 0);
  srv->RUnLock(1, H(kT1), kT1, 1, 0);
  srv->SetOpen(1, H(kT1), kT1, false, 0);
  srv->SetClose(1, H(kT1), kT1, 0);
  srv->GetNextRecno(1, H(kT1), kT1, 1, 0);
  srv->FLock(1, H(kT2), kT2, 0);
  srv->FUnLock(1, H(kT2), kT2, 0);
  tString got;
  srv->GetCacheNotifyCmd(got, 6);  // nothing queued: returns after its wait
  srv->InspectLocks(got, 0, 0);
  srv->LockOwnerInfo(H(kT1), kT1, 1, got);
  tString s;
  srv->LockStats(s, true);
  std::string text = s.Str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 24);
  for (const char* line :
       {"Record  Lock OK ..............: 1\n", "Record  Lock Failed ..........: 1\n",
        "Record  UnLock Op.............: 1\n", "Open Operation Count .........: 1\n",
        "Close Operation Count ........: 1\n", "Next Record Op Count .........: 1\n",
        "FLock Count ..................: 1\n", "FUnlock Count ................: 1\n",
        "GetCacheNotify ...............: 1\n", "Get Global Cache Notify ......: 1\n",
        "Inspect Locks Count ..........: 1\n", "Lock Owner Info Count ........: 1\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  tString zero;
  srv->LockStats(zero, true);
  std::string z = zero.Str();
  EXPECT_EQ(z.find(": 1"), std::string::npos) << z;
  EXPECT_EQ(std::count(z.begin(), z.end(), '0'), 24);
}

TEST_F(LockTest, InspectionIsCutPastItsLimit) {
  srv->SetOwnerInfo(1, std::string(100, 'o').c_str(), 0);
  tString none;
  std::string list;
  for (int i = 1; i <= 6000; ++i) list += std::to_string(i) + ",";
  ASSERT_TRUE(srv->RMultLock(1, H(kT1), kT1, list.c_str(), none, 0));
  ASSERT_TRUE(srv->RMultLock(1, H(kT2), kT2, list.c_str(), none, 0));
  tString r;
  srv->InspectLocks(r, 0, 0);
  EXPECT_GT(r.Len(), 786432);
  EXPECT_LT(r.Len(), 786432 + 400);  // stopped right after the line that passed the limit
  EXPECT_TRUE(log->ConsoleHas("InspectLocks ERROR -- TOO MANY LOCKS.\n"));
  EXPECT_TRUE(log->ConsoleHas("InspectLocks ERRROR -- TOO MANY LOCKS\n"));
  // Within a bucket the cut leaves one table: the next ones of the bucket
  // still give their first line before the report stops.
  const msint shared = H(kT1);
  srv->SetOwnerInfo(2, std::string(100, 'p').c_str(), 0);
  for (const char* t : {"CUTA", "CUTB", "CUTC"})
    ASSERT_TRUE(srv->RMultLock(2, shared, t, t[3] == 'A' ? list.c_str() : "9001,9002", none, 0));
  srv->InspectLocks(r, 0, 2);
  const std::string text = r.Str();
  EXPECT_GT(r.Len(), 786432);
  for (const char* t : {"Table: CUTB\tRecno: 9001\t", "Table: CUTC\tRecno: 9001\t"})
    EXPECT_NE(text.find(t), std::string::npos) << t;
  EXPECT_EQ(text.find("Recno: 9002\t"), std::string::npos);
}

// A whole-state report longer than the longest string a thread can make
// stops before the line that would not fit and ends with a line that says
// it was cut: the report never fails, nor does the verbose save that
// writes it before the state.
TEST_F(LockTest, WholeReportPastTheStringLimitIsCutAndSaysSo) {
  tLockServerSettings s = CapturingSettings(log);
  s.bVerbose = true;
  Rebuild(s);
  std::string list;
  for (int i = 100001; i <= 160000; ++i) list += std::to_string(i) + ",";
  tString none;
  for (const char* t : {kT1, kT2}) ASSERT_TRUE(srv->RMultLock(1, H(t), t, list.c_str(), none, 0));
  std::string report;
  ASSERT_NO_THROW(report = Report());
  const size_t note = std::strlen(kLockReportCut);
  ASSERT_GT(report.size(), 1000000u);
  EXPECT_LT(report.size(), size_t(glbMaxStringSize));
  EXPECT_EQ(report.find(kLockReportCut), report.size() - note) << "said once, at the end";
  EXPECT_EQ(report[report.size() - note - 1], '\n') << "no line is cut";
  EXPECT_TRUE(log->ConsoleHas("GetLockInfoStr ERROR -- REPORT TOO LONG, CUT\n"));

  TMemoryStream m;
  ASSERT_NO_THROW(srv->SaveLocks(m));
  tRecordLockServer copy(CapturingSettings(log));
  m.Position(0);
  copy.LoadLocks(m);
  tString info;
  for (const char* t : {kT1, kT2}) EXPECT_EQ(copy.LockOwnerInfo(H(t), t, 160000, info), 1u) << t;
}

// An inspection whose next line cannot be added to the string (the report
// would pass the string limit, or the line alone would) ends as at its own
// limit, with the same error lines and the lines it has.
TEST_F(LockTest, InspectionEndsAtALineThatCannotFit) {
  const struct {
    size_t text;
    int locks;
  } cases[] = {{600000, 2}, {size_t(glbMaxStringSize) - 20, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    log = std::make_shared<tCapturedLog>();
    SetUp();
    srv->SetOwnerInfo(1, std::string(c.text, 'o').c_str(), 0);
    for (int r = 1; r <= c.locks; ++r) ASSERT_TRUE(srv->RLock(1, H(kT1), kT1, r, 0));
    tString r;
    ASSERT_NO_THROW(srv->InspectLocks(r, 0, 0));
    EXPECT_GT(r.Len(), int(c.text));
    EXPECT_LT(r.Len(), glbMaxStringSize);
    EXPECT_EQ(std::string(r.Str()).rfind("ID: 1\t", 0), 0u);
    EXPECT_TRUE(log->ConsoleHas("InspectLocks ERROR -- TOO MANY LOCKS.\n"));
    EXPECT_TRUE(log->ConsoleHas("InspectLocks ERRROR -- TOO MANY LOCKS\n"));
  }
}

// Texts of the reports stop at the longest string this thread can make,
// whatever its limit: a formatted text is cut there, an appended one that
// would pass it is refused and leaves the report as it was.
TEST(LockText, FormatAndAppendStopAtTheStringLimit) {
  const int saved = glbMaxStringSize;
  for (const int limit : {saved, saved + 8}) {
    SCOPED_TRACE(limit);
    glbMaxStringSize = limit;
    const int room = limit / 16 * 16;
    EXPECT_EQ(LockFormat("%s", "").Len(), 0);
    for (const int n : {room - 1, room, room + 100}) {
      tString t;
      ASSERT_NO_THROW(t = LockFormat("%s", std::string(size_t(n), 'a').c_str())) << n;
      EXPECT_EQ(t.Len(), std::min(n, room - 1)) << n;
    }
    tString out(std::string(100, 'x').c_str());
    EXPECT_FALSE(LockAppend(out, std::string(size_t(room - 100), 'a').c_str()));
    EXPECT_EQ(out.Len(), 100);
    EXPECT_TRUE(LockAppend(out, std::string(size_t(room - 101), 'a').c_str()));
    EXPECT_EQ(out.Len(), room - 1);
    EXPECT_FALSE(LockAppend(out, "y"));
    EXPECT_EQ(out.Len(), room - 1);
  }
  glbMaxStringSize = saved;
}

// Once a line did not fit, no later one is taken even where it would, so
// the report has no gap: it ends at the last line that fitted and the note.
TEST_F(LockTest, WholeReportTakesNoLineAfterOneThatDidNotFit) {
  const std::string big(600000, 'o');
  for (mshandleT owner : {1u, 2u}) srv->SetOwnerInfo(owner, big.c_str(), 0);
  const std::string report = Report();
  EXPECT_NE(report.find("2 Owner List Element(s) -- Owner,Location,InfoStr\n1,0," + big + "\n"), std::string::npos);
  EXPECT_EQ(report.find("2,0,"), std::string::npos);
  EXPECT_EQ(report.find("Virtual Locks"), std::string::npos);
  EXPECT_EQ(report.substr(report.size() - std::strlen(kLockReportCut)), kLockReportCut);
}

// An inspection of exactly 768 KiB is not past its limit: the next lock of
// the table, or of the next bucket, is still listed; one character more
// ends the inspection before it.
TEST_F(LockTest, InspectionOfExactlyItsLimitGoesOn) {
  const struct {
    const char* what;
    msint hash;
    const char* table;
  } cases[] = {{"same table", 10, kT1}, {"next bucket", 20, kT2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ASSERT_TRUE(srv->RLock(1, 10, kT1, 1, 0));
    ASSERT_TRUE(srv->RLock(2, c.hash, c.table, 2, 0));
    srv->SetOwnerInfo(1, "x", 0);
    tString r;
    srv->InspectLocks(r, 0, 0);
    const size_t others = std::string(r.Str()).find('\n');  // the first line but its one-character info
    for (const size_t extra : {0, 1}) {
      srv->SetOwnerInfo(1, std::string(786432 - others + extra, 'o').c_str(), 0);
      srv->InspectLocks(r, 0, 0);
      const std::string text = r.Str();
      EXPECT_EQ(text.find('\n'), 786431 + extra);
      EXPECT_EQ(text.find("ID: 2\t") != std::string::npos, extra == 0) << extra;
    }
  }
}
