// The monitor's parsers and rules, as case tables.
#include <gtest/gtest.h>

#include "monitor/lockinfo.h"
#include "monitor/logic.h"
#include "monitor/snapshot.h"

using namespace monitor;

// A marker may stand inside an argument, but the value is cut from the argument's own third
// character, not from behind the marker: "x-syz" gives "syz". When a marker is repeated, the later
// argument wins, so "-sa", "-sb" ends with "b".
TEST(StartArgs, MarkersAnywhereValueFromTheThirdCharacter) {
  struct {
    std::vector<std::string> args;
    std::string server;
    int port;
    std::string language;
  } cases[] = {
      {{}, "localhost", 7890, ""},
      {{"-sdbserver", "-p7891"}, "dbserver", 7891, ""},
      {{"x-syz"}, "syz", 7890, ""},
      {{"-sdev-prod"}, "dev-prod", 0, ""},  // it also holds "-p" without digits
      {{"-sa", "-sb"}, "b", 7890, ""},
      {{"-lru"}, "localhost", 7890, "ru"},
  };
  for (const auto& c : cases) {
    const tStartArgs a = parseArgs(c.args);
    EXPECT_EQ(a.server, c.server);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.language, c.language);
  }
  // The second argument overrides the locale for "ru" and "en"; an empty or unknown language such
  // as "de" falls back to the locale given first.
  EXPECT_EQ(translationName("pt_br", "ru"), "monitor_ru_ru");
  EXPECT_EQ(translationName("pt_br", "en"), "monitor_en_us");
  EXPECT_EQ(translationName("pt_br", ""), "monitor_pt_br");
  EXPECT_EQ(translationName("pt_br", "de"), "monitor_pt_br");
}

// The match ignores letter case and looks behind the last slash, so a folder called "trelm" does
// not change the result.
TEST(Branding, OnlyTheFileNameCounts) {
  EXPECT_EQ(getCompany(QStringLiteral("/x/TrelmTarnwicke")), tCompany::eTrelm);
  EXPECT_EQ(getCompany(QStringLiteral("trelmtarnwicke")), tCompany::eTrelm);
  EXPECT_EQ(getCompany(QStringLiteral("/trelm/tarnwicke")), tCompany::eQuvar);
  EXPECT_EQ(getCompany(QStringLiteral("tarnwicke")), tCompany::eQuvar);
}

TEST(UserList, RecordsKeepEmptyFieldsAsBlanks) {
  // The literal is split before "3" because a hex escape takes in every hex digit that follows:
  // "\x023" would be one character. 0x02 ends a field and 0x01 a record; the doubled 0x01 makes an
  // empty record, which is dropped, hence two records.
  const char text[] = "12\x02u1\x02\x02" "3\x02\x01\x01" "7\x02u2\x02\x01";
  const auto r = splitUserList(text);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (tRecord{"12", "u1", " ", "3"}));
  EXPECT_EQ(r[1], (tRecord{"7", "u2"}));
  // Reading past the last field gives an empty string, which lets callers handle short records
  // without checking the size.
  EXPECT_EQ(field(r[1], 9), "");
  EXPECT_TRUE(splitUserList(nullptr).empty());
  // The last record may lack its 0x01, its last field its 0x02.
  EXPECT_EQ(splitUserList("1\x02" "a\x01" "2\x02" "b"), (std::vector<tRecord>{{"1", "a"}, {"2", "b"}}));
}

TEST(UserList, EachColumnShowsItsOwnField) {
  // Every field distinct, so a column fed from its neighbour shows.
  tRecord r;
  // Eighteen fields are numbered 0 to 17. Field 5 gets its own text because it is the state, and
  // field 12 must be numeric because its column shows it divided by 1024: 3072 becomes "3.00".
  for (int i = 0; i < 18; ++i) r.push_back("f" + std::to_string(i));
  r[5] = "p";
  r[12] = "3072";
  const auto c = userRow(r, -1, 1);
  const struct {
    size_t column;
    const char* text;
  } want[] = {{1, "f1"}, {2, "f2"}, {4, "f3"}, {5, "p"}, {6, "f4"}, {7, "f6"}, {8, "f7"}, {9, "f8"}, {10, "f9"},
              {11, "f10"}, {12, "f11"}, {13, "3.00"}, {14, "f13"}, {15, "f14"}, {16, "f16"}, {17, "f17"}};
  // Columns are trimmed here because several are padded to a width. Column 3 is missing from the
  // table since it holds a computed rate; from there on, column and field numbers differ, as with
  // column 4 showing field 3.
  for (const auto& w : want) EXPECT_EQ(c[w.column].trimmed(), QString::fromLatin1(w.text)) << w.column;
  EXPECT_EQ(c[0], QStringLiteral("           f0  "));
}

TEST(UserList, RowColumnsAndRates) {
  tRecord r(18, "x");
  r[0] = "12";
  r[2] = "1500";
  r[3] = "2";
  r[5] = "1";
  r[10] = "-";
  r[12] = "2048";
  // The rate is the growth of field 2 since the previous value, over the divisor: (1500 - 1000) /
  // 2 = 250, padded with zeros to six characters.
  auto c = userRow(r, 1000, divisorOf(1));
  EXPECT_EQ(c[0], QStringLiteral("           12  "));
  EXPECT_EQ(c[2].size(), 16);
  EXPECT_EQ(c[3], QStringLiteral("000250"));
  EXPECT_EQ(c[4], QStringLiteral("   2"));
  EXPECT_EQ(c[5], QStringLiteral("Executando..."));
  EXPECT_EQ(c[11], QStringLiteral("            -"));
  EXPECT_EQ(c[13], QStringLiteral("2.00"));
  EXPECT_EQ(c[18], QString());
  // A previous value of -1 means there is no earlier sample, so dashes stand in for a rate.
  EXPECT_EQ(userRow(r, -1, 1)[3], QStringLiteral("---"));
  r[2] = "980";
  // A falling counter keeps its sign here, and the sign counts toward the six characters: 980 -
  // 1000 = -20 gives "-00020".
  EXPECT_EQ(userRow(r, 1000, divisorOf(2))[3], QStringLiteral("-00020"));
  // An older server's short record: blanks for 7..14, nothing for 15..17.
  const auto shortRow = userRow(tRecord{"1", "u", "0", "0", "c", "0"}, -1, 1);
  EXPECT_EQ(shortRow[5], QStringLiteral(" "));
  for (size_t c = 7; c <= 14; ++c) EXPECT_EQ(shortRow[c], QStringLiteral(" ")) << c;
  for (size_t c = 15; c <= 17; ++c) EXPECT_EQ(shortRow[c], QString()) << c;
}

TEST(Refresh, RatesSpeedsAndProcessorFigures) {
  // Interval and divisor must change together: the divisor is the interval over 1000, which keeps
  // rates comparable between speeds. An unknown speed such as 7 gets the slowest setting.
  EXPECT_EQ(intervalOf(2), 1000);
  EXPECT_EQ(intervalOf(1), 2000);
  EXPECT_EQ(intervalOf(0), 3000);
  EXPECT_EQ(intervalOf(7), 3000);
  EXPECT_EQ(divisorOf(2), 1);
  EXPECT_EQ(divisorOf(1), 2);
  EXPECT_EQ(divisorOf(0), 3);
  EXPECT_EQ(divisorOf(7), 3);
  tIoRate io;
  // The object remembers the last counter, so the order of these calls matters: 3000 sets the
  // base, then (6000 - 3000) / 3 = 1000, then the drop back to 3000 is shown as 0 and leaves the
  // maximum at 1000.
  EXPECT_EQ(io.feed(3000, divisorOf(0)), 0);  // the first refresh shows 0
  EXPECT_EQ(io.feed(6000, divisorOf(0)), 1000);
  EXPECT_EQ(io.feed(3000, divisorOf(0)), 0);  // a drop is never negative
  EXPECT_EQ(io.maxRate, 1000);
  EXPECT_DOUBLE_EQ(cpuShown(150, true), 1.5);
  // With the flag set, the sample is half the raw figure shared among the processors and
  // truncated: 150 / 2 / 4 = 18.75 gives 18. A count of 0 works as 1, which avoids a division by
  // zero and gives 75.
  EXPECT_EQ(cpuSample(150, true, 4), 18);
  EXPECT_EQ(cpuSample(150, true, 0), 75);
  // Without the flag the count has no effect and the fraction is just cut off.
  EXPECT_EQ(cpuSample(42.9, false, 4), 42);
}

TEST(Trace, EntriesSplitIntoRoutineAndQuery) {
  struct {
    const char* text;
    const char* routine;
    const char* query;
  } cases[] = {{"(Seek) SELECT 1", "Seek", "SELECT 1"},
               {"(abc", "", "(abc"},
               {"SELECT 2", "", "SELECT 2"},
               {"(Open)", "Open", ""},
               {"(Skip [mine]) x", "Skip [mine]", "x"}};
  // The routine is the text between a leading "(" and its ")", and the blank after it is dropped.
  // With no closing bracket the whole entry is kept as the query, so nothing is lost.
  for (const auto& c : cases) {
    std::string r, q;
    splitTrace(c.text, r, q);
    EXPECT_EQ(r, c.routine) << c.text;
    EXPECT_EQ(q, c.query) << c.text;
  }
  EXPECT_EQ(traceSeq(12), QStringLiteral("     12"));
  // Seven characters is a minimum width, not a limit: 1234.5 takes eight.
  EXPECT_EQ(traceTime(0.25), QStringLiteral("  0.250"));
  EXPECT_EQ(traceTime(1234.5), QStringLiteral("1234.500"));
}

TEST(ErrorLog, LinesWithTheServersPrefixFillThreeColumns) {
  // The prefix, up to the blank after the second " : ", is 22 characters long, and a line must be
  // longer than that to be split. Empty lines are skipped, so four lines give three entries.
  const auto l = splitLog("14/12/2024 10:11:12 : x\ncontinued\n\n14/12/2024 10:11:12 : \n");
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].date, "14/12/2024");
  EXPECT_EQ(l[0].time, "10:11:12");
  EXPECT_EQ(l[0].message, "x");
  EXPECT_EQ(l[1].message, "continued");
  EXPECT_EQ(l[1].date, "");
  EXPECT_EQ(l[2].message, "14/12/2024 10:11:12 : ");  // 22 characters stay whole
}

TEST(FileNames, ServerTextsCannotLeaveTheFolder) {
  // Each "/" and each dot of a ".." pair becomes one underscore, while the single dot of the
  // extension stays. The six characters of "../../" thus turn into six underscores behind the one
  // already there.
  EXPECT_EQ(safeFileName(QStringLiteral("DBTrace_12_../../etc/x.trc")), QStringLiteral("DBTrace_12_______etc_x.trc"));
  EXPECT_EQ(safeFileName(QStringLiteral("DBLocks_1_a\\b\n.lck")), QStringLiteral("DBLocks_1_a_b_.lck"));
  EXPECT_EQ(safeFileName(QStringLiteral("DBTrace_12_adm.trc")), QStringLiteral("DBTrace_12_adm.trc"));
  EXPECT_EQ(todayStamp().size(), 8);
}

TEST(Locks, LinesParseIntoEightColumns) {
  tLockRow r;
  // Values keep the blank after their colon, hence " 12", while the parts around "|" come without
  // it. Table and owner each fill two columns, so six labelled parts make eight.
  ASSERT_TRUE(r.FillRow("ID: 12\tTable: ENV1|SA1\tRecno: 55\tOwn: U1|C1\tHeld: 3\tDeny: 0"));
  ASSERT_EQ(r.Count(), 8u);
  const char* want[] = {" 12", "ENV1", "SA1", " 55", "U1", "C1", " 3", " 0"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(r[i], want[i]) << i;
  ASSERT_TRUE(r.FillRow("ID: 1\tTable: E|T\tRecno: 2\tOwn: NULL|NULL\tHeld: 0\tDeny: 0"));
  EXPECT_EQ(r[4], "NULL");
  EXPECT_EQ(r[5], "NULL");
  // A part without a colon makes the whole line fail.
  EXPECT_FALSE(r.FillRow("ID: 1\tTable E|T\tRecno: 2"));
  // An owner without a user name keeps its comment in place; a value with
  // no blank before its "|" stays whole.
  ASSERT_TRUE(r.FillRow("ID: 1\tTable: E|T\tRecno: 2\tOwn: |C (h:1)\tHeld: 0\tDeny: 0"));
  ASSERT_EQ(r.Count(), 8u);
  EXPECT_EQ(r[4], "");
  EXPECT_EQ(r[5], "C (h:1)");
  EXPECT_EQ(r[6], " 0");
  // The slave that a slave's session came through stays in the comment.
  ASSERT_TRUE(r.FillRow("ID: 3\tTable: E|T\tRecno: 9\tOwn: U|C (h:1)\tSlave: 127.0.0.1:42977,5\tHeld: 4\tDeny: 2"));
  ASSERT_EQ(r.Count(), 8u);
  EXPECT_EQ(r[5], "C (h:1) Slave: 127.0.0.1:42977,5");
  EXPECT_EQ(r[6], " 4");
  EXPECT_EQ(r[7], " 2");
  // The row is reused from the fill above, so a count of 2 also shows that filling discards the
  // previous columns.
  ASSERT_TRUE(r.FillRow("ID:1\tTable:|T"));
  EXPECT_EQ(r.Count(), 2u);
  EXPECT_EQ(r[1], "|T");
  // Lines that do not parse, and empty ones, are left out without stopping the load: two of the
  // four become rows.
  tLockInfo info("ID: 1\tTable: E|T\tRecno: 2\tOwn: a|b\tHeld: 0\tDeny: 0\nbroken line\n\n"
                 "ID: 2\tTable: E|T\tRecno: 3\tOwn: a|b\tHeld: 0\tDeny: 0\n",
                 tLockInfo::eSortByID);
  EXPECT_EQ(info.Count(), 2u);
}

TEST(Locks, OrderByInsertionThenByCompare) {
  const char* text =
      "ID: 1\tTable: B|T\tRecno: 9\tOwn: a|b\tHeld: 0\tDeny: 0\n"
      "ID: 3\tTable: A|T\tRecno: 5\tOwn: a|b\tHeld: 0\tDeny: 0\n"
      "ID: 2\tTable: A|T\tRecno: 7\tOwn: a|b\tHeld: 0\tDeny: 0\n"
      "ID: 3\tTable: A|T\tRecno: 1\tOwn: a|b\tHeld: 0\tDeny: 0\n";
  tLockInfo info(text, tLockInfo::eSortByID);
  // Binary insertion keeps a descending key order.
  std::vector<std::string> ids;
  for (size_t i = 0; i < info.Count(); ++i) ids.push_back((*info[i])[0] + "/" + (*info[i])[3]);
  EXPECT_EQ(ids, (std::vector<std::string>{" 3/ 5", " 3/ 1", " 2/ 7", " 1/ 9"}));
  // The same type changes nothing; the other sorts ascending by its key.
  info.setSortOrder(tLockInfo::eSortByID);
  // Record 5 still comes first, which shows that asking for the current order returns without
  // sorting.
  EXPECT_EQ((*info[0])[3], " 5");
  info.setSortOrder(tLockInfo::eSortByEnvTable);
  std::vector<std::string> keys;
  for (size_t i = 0; i < info.Count(); ++i) keys.push_back((*info[i])[1] + (*info[i])[3]);
  EXPECT_EQ(keys, (std::vector<std::string>{"A 1", "A 5", "A 7", "B 9"}));
  // The comparison takes its key from the list passed as the third argument, now in environment
  // order: "A 1" stands before "B 9", so the result is -1.
  EXPECT_EQ(tLockInfo::SortCompare(info[0], info[3], &info), -1);
  EXPECT_EQ(tLockInfo::SortCompare(info[3], info[0], &info), 1);
  EXPECT_EQ(tLockInfo::SortCompare(info[1], info[1], &info), 0);
  // Back to the ID order: ascending by the connection.
  info.setSortOrder(tLockInfo::eSortByID);
  ids.clear();
  for (size_t i = 0; i < info.Count(); ++i) ids.push_back((*info[i])[0]);
  EXPECT_EQ(ids, (std::vector<std::string>{" 1", " 2", " 3", " 3"}));
}

TEST(Locks, EnvironmentOrderIgnoresTheConnectionAndFindTellsTheKeysPlace) {
  const char* text =
      "ID: 9\tTable: A|T\tRecno: 5\tOwn: c|d\tHeld: 0\tDeny: 0\n"
      "ID: 1\tTable: A|T\tRecno: 5\tOwn: a|b\tHeld: 0\tDeny: 0\n"
      "ID: 5\tTable: B|T\tRecno: 2\tOwn: e|f\tHeld: 0\tDeny: 0\n";
  tLockInfo info(text, tLockInfo::eSortByEnvTable);
  // Descending by environment, table and record; an equal key goes before
  // the rows already there, whatever its connection.
  std::vector<std::string> owners;
  for (size_t i = 0; i < info.Count(); ++i) owners.push_back((*info[i])[4]);
  EXPECT_EQ(owners, (std::vector<std::string>{"e", "a", "c"}));
  tLockRow probe;
  ASSERT_TRUE(probe.FillRow("ID: 7\tTable: A|T\tRecno: 5\tOwn: x|y\tHeld: 0\tDeny: 0"));
  // The odd start value shows whether Find really writes the position.
  size_t pos = 99;
  EXPECT_TRUE(info.Find(&probe, pos));
  EXPECT_EQ(pos, 1u);
  ASSERT_TRUE(probe.FillRow("ID: 7\tTable: A|T\tRecno: 6\tOwn: x|y\tHeld: 0\tDeny: 0"));
  // On a miss the position is where the key would be inserted. Record 6 belongs before record 5 in
  // the descending order, so it gets 1; table S sorts below T and goes to the end, at 3.
  EXPECT_FALSE(info.Find(&probe, pos));
  EXPECT_EQ(pos, 1u);
  ASSERT_TRUE(probe.FillRow("ID: 7\tTable: A|S\tRecno: 1\tOwn: x|y\tHeld: 0\tDeny: 0"));
  EXPECT_FALSE(info.Find(&probe, pos));
  EXPECT_EQ(pos, 3u);
  // A null row is refused and the count stays as it was.
  EXPECT_EQ(info.Add(nullptr), nullptr);
  EXPECT_EQ(info.Count(), 3u);
  info.setSortOrder(tLockInfo::eSortByID);
  owners.clear();
  for (size_t i = 0; i < info.Count(); ++i) owners.push_back((*info[i])[4]);
  EXPECT_EQ(owners, (std::vector<std::string>{"a", "e", "c"}));
}

TEST(Locks, AFullBufferKeepsOnlyWholeLines) {
  std::string line = "ID: 1\tTable: E|T\tRecno: 2\tOwn: a|b\tHeld: 0\tDeny: 0\n";
  std::string text;
  while (text.size() < size_t(kLockTextMax)) text += line;
  // The loop overshoots the limit, so this trims the text to exactly the size of a full buffer,
  // which is what marks it as possibly cut off.
  text.resize(size_t(kLockTextMax));
  EXPECT_TRUE(cutToWholeLines(text));
  EXPECT_EQ(text.back(), '\n');
  // The text is copies of one line, so a zero remainder means that no partial line is left.
  EXPECT_EQ(text.size() % line.size(), 0u);
  std::string small = line;
  EXPECT_FALSE(cutToWholeLines(small));
  EXPECT_EQ(small, line);
}

TEST(Snapshot, ConnectionsLocksByConnectionByTableAndPending) {
  std::vector<std::vector<QString>> rows = {
      {QStringLiteral("            5  "), QStringLiteral("u5"), QString(), QString(), QString(), QString(),
       QStringLiteral("c5"), QStringLiteral("E"), QString(), QString()},
      {QStringLiteral("            9  "), QStringLiteral("u9"), QString(), QString(), QString(), QString(),
       QStringLiteral("c9"), QStringLiteral("E"), QString(), QString()}};
  tLockInfo locks(
      "ID: 5\tTable: E|T\tRecno: 2\tOwn: a|b\tHeld: 1\tDeny: 0\n"
      "ID: 5\tTable: E|T\tRecno: 1\tOwn: a|b\tHeld: 1\tDeny: 0\n"
      "ID: 9\tTable: E|T\tRecno: 3\tOwn: c|d\tHeld: 1\tDeny: 0\n"
      "ID: 77\tTable: E|U\tRecno: 4\tOwn: e|f\tHeld: 1\tDeny: 0\n",
      tLockInfo::eSortByID);
  // Connections are matched to locks by ID despite their different padding. Connection 77 has
  // locks but no row here, so it must turn up in the pending section.
  const std::string s = snapshotText(rows, locks);
  const std::string stars(45, '*');
  EXPECT_EQ(s.rfind(stars + "\n\tAtividades dos usu", 0), 0u);
  // Connections follow the descending order of the locks, 9 before 5, and not the order of the
  // rows.
  EXPECT_NE(s.find("\n\n" + stars + "\n\tLock de Registros\n" + stars + "\n" +
                   "            9  \tu9\tc9\t\n\tE\tT\t 3\tc\td\t 1\t 0\t\n\n"
                   "            5  \tu5\tc5\t\n\tE\tT\t 2\ta\tb\t 1\t 0\t\n\tE\tT\t 1\ta\tb\t 1\t 0\t\n"),
            std::string::npos)
      << s;
  // Locks are regrouped by environment and table, with records now ascending 1, 2, 3 although the
  // list was loaded by ID.
  EXPECT_NE(s.find("\tLocks por ambientes e tabelas\n" + stars + "\nE\tT\t\n\t 5\t 1\t\n\t 5\t 2\t\n\t 9\t 3\t\n\n"
                   "E\tU\t\n\t 77\t 4\t\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\tLocks pendentes\n" + stars + "\n\t 77\tE\tU\t 4\t\n"), std::string::npos) << s;
  tLockInfo none("", tLockInfo::eSortByID);
  const std::string empty = snapshotText(rows, none);
  // Without unmatched locks the pending heading is left out, whereas the table heading is written
  // even when it has nothing below it.
  EXPECT_EQ(empty.find("Locks pendentes"), std::string::npos);
  EXPECT_NE(empty.find("Locks por ambientes e tabelas"), std::string::npos);
}
