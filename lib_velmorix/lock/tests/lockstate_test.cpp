// Lock-state stream, clearing a location, and the repeat of changes on a
// mirror engine.
#include <cstring>
#include <string>
#include <vector>

#include "lib_base/memstream.h"
#include "lib_base/zixassert.h"
#include "lib_velmorix/lock/tests/lockfixture.h"

using velmorix::tString;

namespace {
// Everything the stream carries, spread over two locations.
void Populate(tRecordLockEngine& e) {
  // Two owners at two locations: ann is owner 1 at location 0, bob is owner 2 at location 6.
  // Several tests depend on these exact numbers.
  const char* t3 = "P02|STOCK";
  e.SetOwnerInfo(1, "ann|app", 0);
  e.SetOwnerInfo(2, "bob|app", 6);
  e.SetOpen(1, ZIX_hashfunc(kT1), kT1, false, 0);
  e.SetOpen(2, ZIX_hashfunc(kT1), kT1, false, 6);
  // Ann registers cache location 6, the same number as bob's own location. Clearing location 6
  // therefore touches ann's open instance too, though her registration stays.
  e.SetCacheNotify(1, ZIX_hashfunc(kT1), kT1, 6, 0);
  e.SetCacheNotify(2, ZIX_hashfunc(kT1), kT1, 9, 6);
  e.RLock(1, ZIX_hashfunc(kT1), kT1, 5, 0);
  e.RLock(2, ZIX_hashfunc(kT1), kT1, 6, 6);
  e.FLock(2, ZIX_hashfunc(kT2), kT2, 6);
  e.SetOpen(1, ZIX_hashfunc(t3), t3, true, 0);
  // Too large for 32 bits, so a count cut short on its way through the stream or the mirror would
  // show.
  e.SetRecCount(ZIX_hashfunc(kT2), kT2, 1234567890123LL);
  char def[] = "00FF";
  e.SetTableStruct(ZIX_hashfunc(t3), t3, def);
  tString info("ann's alter");
  e.VirtualLock(1, "#ALTERTABLE_X", 0, "P01", info);
  info = "bob's";
  e.VirtualLock(2, "JOB", 6, "P02", info);
}

// The report text serves as the measure of equal state: two engines count as the same when their
// reports match.
std::string ReportOf(tRecordLockEngine& e) {
  tString r;
  e.GetLockInfoStr(r);
  return r.Str();
}
}  // namespace

TEST_F(LockTest, EmptyServerStreamLayout) {
  srv->SetLockContextID("ABC");
  TMemoryStream m;
  srv->SaveLocks(m);
  // "ABC" with its closing zero takes 4 bytes, 512 empty buckets take a 4-byte count each, 2048 in
  // all, and two more 4-byte fields follow: 2060 bytes.
  EXPECT_EQ(m.DataSize(), 4u + 512 * 4 + 4 + 4);
  // A context ID alone does not count as lock data.
  EXPECT_FALSE(srv->HasLockContextData());
}

TEST_F(LockTest, SaveAndLoadGiveTheSameState) {
  srv->SetLockContextID("00112233AABBCCDD");
  Populate(*srv);
  ASSERT_TRUE(srv->HasLockContextData());
  TMemoryStream m;
  srv->SaveLocks(m);

  tRecordLockServer other(CapturingSettings(log));
  tString stale("x");
  other.VirtualLock(50, "OLD", 0, "P09", stale);  // replaced by the load
  other.RLock(50, H(kT2), kT2, 99, 0);
  // After the save the position is at the end, and loading reads from the current position.
  m.Position(0);
  other.LoadLocks(m);
  EXPECT_EQ(ReportOf(other), Report());

  // Same answers to lock, open and virtual-lock calls.
  EXPECT_FALSE(other.RLock(3, H(kT1), kT1, 5, 0));
  // Owner 50 held row 99 here before the load, so success shows that the old locks are gone. It
  // also shows that bob's file lock on this table does not stop row locks of others, only the file
  // lock tried next.
  EXPECT_TRUE(other.RLock(3, H(kT2), kT2, 99, 0));
  EXPECT_FALSE(other.FLock(3, H(kT2), kT2, 0));
  // Refused because ann and bob have the table open shared; the next call is refused for the
  // opposite reason, ann's exclusive open.
  EXPECT_FALSE(other.SetOpen(3, H(kT1), kT1, true, 0));
  EXPECT_FALSE(other.SetOpen(3, H("P02|STOCK"), "P02|STOCK", false, 0));
  EXPECT_EQ(other.RecCount(H(kT2), kT2), 1234567890123LL);
  tString info;
  EXPECT_FALSE(other.VirtualLock(3, "JOB", 0, "P02", info));
  // A refused virtual lock hands back the holder's info text.
  EXPECT_STREQ(info.Str(), "bob's");
  std::vector<char> buf(kTableStructBufferSize);
  EXPECT_TRUE(other.GetTableStruct(H("P02|STOCK"), "P02|STOCK", buf.data()));
  EXPECT_STREQ(buf.data(), "00FF");
  tString ctx;
  other.GetLockContextID(ctx);
  EXPECT_STREQ(ctx.Str(), "00112233AABBCCDD");
}

TEST_F(LockTest, CutOrBrokenStreamIsRefusedWhole) {
  Populate(*srv);
  TMemoryStream full;
  srv->SaveLocks(full);
  const std::string whole(static_cast<const char*>(full.DataBuffer()), full.DataSize());

  tRecordLockServer target(CapturingSettings(log));
  tString info("target's own");
  target.VirtualLock(40, "MINE", 0, "P01", info);
  target.RLock(40, H(kT1), kT1, 77, 0);
  const std::string before = ReportOf(target);

  std::string negative = whole;  // first bucket claims a huge table count
  const msint huge = 0x7fffffff;
  // The stream begins with the zero-terminated context ID, so the four bytes after the first zero
  // are the table count of the first bucket. They are overwritten with 2147483647, far more tables
  // than the stream holds.
  std::memcpy(&negative[whole.find('\0') + 1], &huge, 4);
  for (const std::string& bad :
       {whole.substr(0, 0), whole.substr(0, 10), whole.substr(0, whole.size() / 2), whole.substr(0, whole.size() - 1),
        negative}) {
    TMemoryStream m;
    m.Write(bad.data(), static_cast<msuint>(bad.size()), -1);
    m.Position(0);
    std::string why;
    EXPECT_FALSE(target.TryLoadLocks(m, why)) << bad.size();
    EXPECT_FALSE(why.empty());
    // Compared after every refusal, so a partly applied load is caught at the stream that caused
    // it.
    EXPECT_EQ(ReportOf(target), before) << bad.size();
  }
  TMemoryStream cut;
  cut.Write(whole.data(), static_cast<msuint>(whole.size() - 3), -1);
  cut.Position(0);
  // LoadLocks reports the same refusal by throwing a pointer, which the catcher owns and has to
  // delete.
  try {
    target.LoadLocks(cut);
    ADD_FAILURE() << "a cut stream was loaded";
  } catch (tAssertException* e) {
    delete e;
  }
  EXPECT_EQ(ReportOf(target), before);
}

// The stream's definition strings are copied by GetTableStruct into buffers
// of kTableStructBufferSize bytes: a longer one is no state this server keeps.
TEST_F(LockTest, StreamWithADefinitionLongerThanItsBufferIsRefused) {
  char def[] = "D";
  srv->SetTableStruct(H(kT1), kT1, def);
  TMemoryStream full;
  srv->SaveLocks(full);
  const std::string whole(static_cast<const char*>(full.DataBuffer()), full.DataSize());
  // Name, record count (8 bytes), exclusive mark (1 byte), then the definition.
  const size_t at = whole.find(std::string(kT1) + '\0') + strlen(kT1) + 1 + 8 + 1;
  // Stops the test if the layout differs, since the splicing below would then alter some other
  // field.
  ASSERT_EQ(whole.substr(at, 2), std::string("D\0", 2));
  tRecordLockServer target(CapturingSettings(log));
  char mine[] = "MINE";
  target.SetTableStruct(H(kT1), kT1, mine);
  // The closing zero needs a place too, so one less than the buffer size is the longest definition
  // accepted and the size itself is already refused.
  for (size_t len : {size_t(kTableStructBufferSize) - 1, size_t(kTableStructBufferSize), size_t(40000)}) {
    // Replaces the single "D" with len of them; the zero that ended it stays and ends the longer
    // string.
    const std::string stream = whole.substr(0, at) + std::string(len, 'D') + whole.substr(at + 1);
    TMemoryStream m;
    m.Write(stream.data(), static_cast<msuint>(stream.size()), -1);
    m.Position(0);
    std::string why;
    const bool fits = len < size_t(kTableStructBufferSize);
    EXPECT_EQ(target.TryLoadLocks(m, why), fits) << len << " " << why;
    std::vector<char> buf(40064, '#');  // room for what an unchecked copy would write
    ASSERT_TRUE(target.GetTableStruct(H(kT1), kT1, buf.data()));
    EXPECT_EQ(std::string(buf.data()), fits ? std::string(len, 'D') : std::string("MINE")) << len;
    EXPECT_EQ(buf[size_t(kTableStructBufferSize)], '#') << "written past the buffer";
    // An accepted stream has replaced the target's definition, so "MINE" is put back for the next,
    // refused length to be checked against.
    if (fits) target.SetTableStruct(H(kT1), kT1, mine);
  }
}

// Opens and definitions do not make HasLockContextData true, yet the stream still carries them, as
// the equal reports show.
TEST_F(LockTest, OpenOrDefinitionAloneIsNoLockContext) {
  srv->SetOpen(1, H(kT1), kT1, false, 0);
  char def[] = "AA";
  srv->SetTableStruct(H(kT2), kT2, def);
  EXPECT_FALSE(srv->HasLockContextData());
  TMemoryStream m;
  srv->SaveLocks(m);
  tRecordLockServer other(CapturingSettings(log));
  m.Position(0);
  other.LoadLocks(m);
  EXPECT_EQ(ReportOf(other), Report());
}

TEST_F(LockTest, ClearLocationRemovesThatLocationOnly) {
  Populate(*srv);
  tString got;
  srv->GetCacheNotifyCmd(got, 6);  // location 6 has a notice queue
  srv->ClearLocation(6);

  std::string rep = Report();
  // Location 0 keeps its open instance (which forgets cache location 6), its
  // lock and the registration it made; location 6's open, lock and
  // registration are gone.
  EXPECT_NE(rep.find("Table .... P01|CUSTOMERS\t(Shared)\t Record Count ... 0\n"
                     "1 Open Instance(s) -- Owner,Location,OpenCount,CacheLocation\n1,0,1,0\n"
                     "1 Active Locks -- Recno,Owner,Location\n5,1,0\n"
                     "1 Client Cache(s) -- Location,CacheLocation,OwnerCount\n0,6\n"
                     "1 Owner(s) Count -- Owner,Refs\n1,1\n\n"),
            std::string::npos)
      << rep;
  EXPECT_NE(rep.find("Table .... P01|ORDERS\t(Shared)\t Record Count ... 1234567890123\n"
                     "0 Open Instance(s) -- Owner,Location,OpenCount,CacheLocation\n"
                     "0 Active Locks -- Recno,Owner,Location\n"),
            std::string::npos)
      << rep;
  EXPECT_NE(rep.find("Table .... P02|STOCK\t(Exclusive)\t Record Count ... 0\n"
                     "1 Open Instance(s) -- Owner,Location,OpenCount,CacheLocation\n1,0,1,0\n"),
            std::string::npos)
      << rep;
  EXPECT_NE(rep.find("1 Owner List Element(s) -- Owner,Location,InfoStr\n1,0,ann|app\n"
                     "1 Virtual Locks -- Owner,Location,LockName,LockInfo,Elapsed\n"
                     "1,0,P01|#ALTERTABLE_X,ann's alter,0\n"),
            std::string::npos)
      << rep;
  // False because clearing the location also removed its notice queue.
  EXPECT_FALSE(srv->SendGLBCacheNotify(6, "FREETABLE|X|Y"));
  // Row 6 and the file lock were bob's, so another owner can take them only if they were really
  // released.
  EXPECT_TRUE(srv->RLock(9, H(kT1), kT1, 6, 0));
  EXPECT_TRUE(srv->FLock(9, H(kT2), kT2, 0));
}

TEST_F(LockTest, ChangesRepeatOnTheMirror) {
  auto mirror = std::make_unique<tRecordLockServer>(CapturingSettings(log));
  tRecordLockServer* m = mirror.get();
  srv->SetMirrorClient(std::move(mirror));
  ASSERT_TRUE(srv->HasMirror());
  ASSERT_TRUE(srv->IsMirrorOk());
  EXPECT_EQ(srv->GetMirrorClient(), m);
  Populate(*srv);
  EXPECT_EQ(srv->GetNextRecno(1, H(kT2), kT2, 5, 6), LOCK_FILE_IN_USE);
  // Bob holds the file lock and gets the count plus one, 1234567890123 + 1. The refused call
  // before it used up no number.
  EXPECT_EQ(srv->GetNextRecno(2, H(kT2), kT2, 5, 6), 1234567890124LL);
  srv->RUnLock(1, H(kT1), kT1, 5, 0);
  // Bob's virtual lock is removed before the reports are compared, which leaves ann's text as the
  // only one to blank out in the expected report.
  srv->VirtualUnLock(2, "JOB", 6, "P02");
  // Virtual locks reach the mirror without their info text.
  std::string want = Report();
  want.replace(want.find("ann's alter"), 11, "");
  EXPECT_EQ(ReportOf(*m), want);
  srv->ClearLocation(6);
  srv->FUnLock(1, 0, nullptr, 0);
  // The expected report is taken anew, since the clearing and the unlock changed the server, and
  // both changes must have reached the mirror.
  want = Report();
  want.replace(want.find("ann's alter"), 11, "");
  EXPECT_EQ(ReportOf(*m), want);
}
