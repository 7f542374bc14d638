// Values at their edges, through libskorv.so and the server program, on
// PostgreSQL and on MariaDB: texts of 8-bit bytes (a local code page),
// blanks, quotes, backslashes, percent and underscore, memos around the
// read block, numbers at the ends of their width, logical values and dates
// at their ends. Each is written on every write path and read back on every
// read path (the bulk insert, SQL with bound parameters and query results
// among them); what a session's encoding cannot carry is refused whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/skorv.h"
#include "client/tests/both/bothdb.h"
#include "client/tests/skorv_conn.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/server_fixture.h"

namespace {

using velmorix::testing::Db;
using velmorix::testing::EnvOnFixture;
using velmorix::testing::IsPg;
using velmorix::testing::Section;
using velmorix::testing::ServerIniFor;
using velmorix::testing::tConn;
using velmorix::testing::tField;

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char ch : s) {
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}

class SkorvEdges : public velmorix::testing::tServerSuite<SkorvEdges> {
 protected:
  static void SetUpTestSuite() {
    const std::string s = Section();
    // TXT and TXTLIT carry texts in a local 8-bit code page: PostgreSQL's
    // session takes it as its client encoding, MariaDB's as the
    // connection's character set (its columns are latin1). VMX keeps the
    // database's own settings.
    auto latin1 = [&](const char* name, const std::string& extra) {
      if (IsPg()) return EnvOnFixture(Db(), s, name, "CODEPAGE=LATIN1\n" + extra);
      std::string env = EnvOnFixture(Db(), s, name, extra);
      const std::string pwd = ";PWD=" + Db().password;
      return env.insert(env.find(pwd) + pwd.size(), ";CHARSET=latin1");
    };
    // W1252: the code page of the recommended server encodings, five of
    // whose bytes are no characters.
    StartSuiteServer(Db(), ServerIniFor(s, EnvOnFixture(Db(), s, "VMX") + latin1("TXT", "") +
                                               latin1("TXTLIT", "UseBind=0\n") +
                                               EnvOnFixture(Db(), s, "W1252", "CODEPAGE=WIN1252\n") +
                                               latin1("MEMOTEXT", "MemoAsByte=0\n")));
  }
  void TearDown() override { tables.DropAll(); }
  static std::string Env(const char* e) { return Section() + "/" + e; }
  std::string Name(const std::string& tag) { return tables.Name(tag); }
  static std::string Sql(const std::string& sql) { return velmorix::testing::BothSql(sql); }
  static std::string Count(const std::string& t) { return Sql("SELECT count(*) FROM " + t); }
  // A column's bytes in the local code page, as the database holds them,
  // lower-case hex, trailing blanks left out.
  static std::string Latin1Hex(const std::string& column) {
    return IsPg() ? "encode(convert_to(rtrim(" + column + "), 'LATIN1'), 'hex')"
                  : "lower(hex(convert(rtrim(" + column + ") using latin1)))";
  }

  // A text of the local code page as an SQL value of the database.
  static std::string Latin1Value(const std::string& bytes) {
    return IsPg() ? "convert_from('\\x" + Hex(bytes) + "'::bytea, 'LATIN1')"
                  : "convert(unhex('" + Hex(bytes) + "') using latin1)";
  }
  // The codes of the rows the condition keeps, in record order.
  static std::vector<std::string> CodesWhere(const std::string& t, const std::string& condition) {
    std::vector<std::string> codes;
    std::string out = Sql("SELECT trim(code) FROM " + t + " WHERE " + condition + " ORDER BY r_e_c_n_o_");
    for (size_t at = 0; !out.empty() && at != std::string::npos;) {
      size_t nl = out.find('\n', at);
      codes.push_back(out.substr(at, nl == std::string::npos ? nl : nl - at));
      at = nl == std::string::npos ? nl : nl + 1;
    }
    return codes;
  }

  velmorix::testing::tTestTables tables{"SKE_"};
};

// A field of the record image as the application sees it: a text the row
// holds shorter than the field ends in 0 bytes, which count as blanks.
std::string Blanked(const char* p, size_t n) {
  std::string s(p, n);
  for (size_t i = s.size(); i > 0 && s[i - 1] == '\0'; --i) s[i - 1] = ' ';
  return s;
}

std::string RTrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A string literal of the database's SQL.
std::string Literal(const std::string& s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') out += '\'';
    if (ch == '\\' && !IsPg()) out += '\\';
    out += ch;
  }
  return out + "'";
}

// Rows of the bulk insert: row and column counts, then per value its length and bytes.
std::string BulkRows(const std::vector<std::string>& values, int cols) {
  std::string data;
  auto put = [&](int32_t v) { data.append(reinterpret_cast<const char*>(&v), 4); };
  put(int32_t(values.size()) / cols);
  put(cols);
  for (const std::string& v : values) {
    put(int32_t(v.size()));
    data += v;
  }
  return data;
}

constexpr short kNameLen = 16;

// The field's whole width, as an application fills it: the value and blanks.
std::string Padded(const std::string& v) { return v + std::string(size_t(kNameLen) - v.size(), ' '); }
const std::vector<tField> kTexts = {{"CODE", 'C', 4, 0, 0}, {"NAME", 'C', kNameLen, 0, 0}};

struct tText {
  const char* code;
  std::string name;
};

std::vector<tText> TextCases() {
  std::vector<tText> cases = {
      {"E1", "\xE9t\xE9"},
      {"E2", std::string(kNameLen, '\xE9')},  // the whole width of 8-bit bytes
      {"E3", "  lead"},
      {"E4", "trail  "},
      {"E5", "O'Neil"},
      {"E6", "a\\b"},
      {"E7", "50%_x"},
      {"E8", ""},
      {"E9", "\\'\xC9"},
  };
  static const char* codes[] = {"H0", "H1", "H2", "H3", "H4", "H5", "H6", "H7"};
  for (int k = 0; k < 8; ++k) {
    std::string bytes;
    for (int b = 0; b < 16; ++b) bytes += char(0x80 + k * 16 + b);
    cases.push_back({codes[k], bytes});
  }
  return cases;
}

// Every write path, each into a table of its own: appends with bound values
// and with literals, full updates of both kinds, a sparse update under a
// soft lock, the bulk insert and an SQL statement. Every read path gives
// back what was written.
TEST_F(SkorvEdges, TextsOfEightBitBytesAndSpecialCharactersRoundTripOnEveryPath) {
  const std::vector<tText> cases = TextCases();
  struct tPath {
    const char* what;
    const char* env;
    std::function<void(tConn&, H_File, const std::string&)> write;
  };
  // Appends every case, or placeholders for the updates to overwrite.
  auto append = [&](tConn& c, H_File w, bool placeholders) {
    for (const tText& k : cases) {
      v40ZQ_InitRecord(c.h, w, nullptr);
      c.Set(w, "CODE", k.code);
      c.Set(w, "NAME", Padded(placeholders ? "placeholder" : k.name));
      ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << k.code << ": " << c.Error();
    }
  };
  auto update = [&](tConn& c, H_File w) {
    append(c, w, true);
    for (int r = 1; r <= int(cases.size()) && !::testing::Test::HasFatalFailure(); ++r) {
      ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, r, 0), 0) << c.Error();
      ASSERT_EQ(v40ZQ_Lock(c.h, w, r), 0) << c.Error();
      c.Set(w, "NAME", Padded(cases[size_t(r - 1)].name));
      ASSERT_EQ(v40ZQ_UpdateR(c.h, w, nullptr, r), 0) << r << ": " << c.Error();
      ASSERT_EQ(v40ZQ_UnLock(c.h, w, r), 0);
    }
  };
  const std::vector<tPath> paths = {
      {"append bound", "TXT", [&](tConn& c, H_File w, const std::string&) { append(c, w, false); }},
      {"append literal", "TXTLIT", [&](tConn& c, H_File w, const std::string&) { append(c, w, false); }},
      {"update bound", "TXT", [&](tConn& c, H_File w, const std::string&) { update(c, w); }},
      {"update literal", "TXTLIT", [&](tConn& c, H_File w, const std::string&) { update(c, w); }},
      {"sparse update", "TXT",
       [&](tConn& c, H_File w, const std::string&) {
         append(c, w, true);
         for (int r = 1; r <= int(cases.size()) && !::testing::Test::HasFatalFailure(); ++r) {
           ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, r, 0), 0) << c.Error();
           ASSERT_EQ(v40ZQ_SoftLock(c.h, w, r, 0), 0) << c.Error();
           c.Set(w, "NAME", Padded(cases[size_t(r - 1)].name));
           ASSERT_EQ(v40ZQ_UpdateRDbl(c.h, w, nullptr, double(r)), 0) << r << ": " << c.Error();
           char* report = nullptr;
           char* released = nullptr;
           EXPECT_EQ(v40ZQ_SoftFlush(c.h, w, 0, 0, &report, &released), 0) << (report ? report : "");
           v40ZQ_FreeMem(report);
           v40ZQ_FreeMem(released);
         }
       }},
      {"bulk insert", "TXT",
       [&](tConn& c, H_File, const std::string& t) {
         std::vector<std::string> values;
         for (const tText& k : cases) {
           values.push_back(k.code);
           values.push_back(k.name);
         }
         std::string data = BulkRows(values, 2);
         ASSERT_EQ(v40ZQ_DBInsert(c.h, const_cast<char*>(t.c_str()), const_cast<char*>("code,name"), data.data(),
                                  int(data.size())),
                   0)
             << c.Error();
       }},
      {"SQL statement", "TXT",
       [&](tConn& c, H_File, const std::string& t) {
         for (size_t i = 0; i < cases.size(); ++i) {
           std::string sql = "INSERT INTO " + t + " (code, name, r_e_c_n_o_) VALUES (" + Literal(cases[i].code) +
                             ", " + Literal(cases[i].name) + ", " + std::to_string(i + 1) + ")";
           ASSERT_EQ(v40ZQ_Execute(c.h, sql.data(), int(sql.size())), 0) << cases[i].code << ": " << c.Error();
         }
       }},
  };
  for (const tPath& p : paths) {
    SCOPED_TRACE(p.what);
    tConn c(server->port, Env(p.env));
    ASSERT_EQ(c.rc, 0) << server->Output();
    const std::string t = Name(std::string("t") + std::to_string(&p - paths.data()));
    ASSERT_EQ(c.Create(t, kTexts), 0) << c.Error();
    const H_File w = c.Open(t);
    ASSERT_GT(w, 0) << c.Error();
    p.write(c, w, t);
    if (HasFatalFailure()) return;

    // As the database holds them: the same characters, none lost or converted.
    std::string want, wantWalk;
    for (const tText& k : cases) want += std::string(want.empty() ? "" : "\n") + k.code + "=" + Hex(RTrim(k.name));
    EXPECT_EQ(Sql("SELECT concat(trim(code), '=', " + Latin1Hex("name") + ") FROM " + t + " ORDER BY r_e_c_n_o_"),
              want);

    // A read of the record, its field and its image.
    for (int r = 1; r <= int(cases.size()); ++r) {
      const tText& k = cases[size_t(r - 1)];
      SCOPED_TRACE(k.code);
      ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, r, 0), 0) << c.Error();
      const char* image = v40ZQ_GetInternalRec(c.h, w);
      const char* field = v40ZQ_GetInternalFld(c.h, w, "NAME");
      ASSERT_NE(field, nullptr);
      const std::string padded = Padded(k.name);
      EXPECT_EQ(Hex(Blanked(field, size_t(kNameLen))), Hex(padded));
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(Hex(Blanked(image + (field - image), size_t(kNameLen))), Hex(padded));
    }
    // A query's rows.
    const std::string sel = "SELECT code, name FROM " + t + " ORDER BY r_e_c_n_o_";
    const H_File q = v40ZQ_Query(c.h, const_cast<char*>(sel.c_str()));
    ASSERT_GT(q, 0) << c.Error();
    size_t n = 0;
    for (short rc = v40ZQ_First(c.h, q, nullptr, 0); rc == 0 && n < cases.size();
         rc = v40ZQ_Skip(c.h, q, nullptr, 1, 0), ++n)
      EXPECT_EQ(Hex(c.Field(q, "NAME", kNameLen)), Hex(RTrim(cases[n].name))) << cases[n].code;
    EXPECT_EQ(n, cases.size());
    v40ZQ_Close(c.h, q);
    char* structure = nullptr;
    char* rows = nullptr;
    int size = 0;
    ASSERT_EQ(v40ZQ_SqlToArr(c.h, sel.c_str(), "", &structure, &rows, &size), 0) << c.Error();
    const size_t width = 4 + kNameLen;
    ASSERT_EQ(size_t(size), cases.size() * width) << structure;
    for (size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(Hex(RTrim(std::string(rows + i * width + 4, kNameLen))), Hex(RTrim(cases[i].name))) << cases[i].code;
    v40ZQ_FreeMem(structure);
    v40ZQ_FreeMem(rows);

    // A filter for each value keeps its record, and those the database's
    // collation holds equal to it (latin1_swedish_ci folds case and accents).
    for (const tText& k : cases) {
      SCOPED_TRACE(k.code);
      const std::string filter = "'NAME *EQ \"" + k.name + "\"'";
      ASSERT_EQ(v40ZQ_ChgQuery(c.h, w, filter.c_str()), 0) << c.Error();
      std::vector<std::string> seen;
      for (short rc = v40ZQ_First(c.h, w, nullptr, 0); rc == 0 && seen.size() < 20;
           rc = v40ZQ_Skip(c.h, w, nullptr, 1, 0))
        seen.push_back(c.Field(w, "CODE", 4));
      EXPECT_EQ(seen, CodesWhere(t, "name = " + Latin1Value(RTrim(k.name))));
      EXPECT_NE(std::find(seen.begin(), seen.end(), k.code), seen.end());
    }
    // A filter for a piece of a value keeps the records the database finds
    // the piece in: percent and underscore are no wildcards.
    const std::vector<std::pair<std::string, const char*>> pieces = {
        {"%_", "E7"}, {"_", "E7"}, {"\\", "E6"}, {"'N", "E5"}, {"\xE9t", "E1"}, {" l", "E3"}};
    for (const auto& [piece, code] : pieces) {
      SCOPED_TRACE(Hex(piece));
      const std::string filter = "'NAME *CT \"" + piece + "\"'";
      ASSERT_EQ(v40ZQ_ChgQuery(c.h, w, filter.c_str()), 0) << c.Error();
      std::vector<std::string> seen;
      for (short rc = v40ZQ_First(c.h, w, nullptr, 0); rc == 0 && seen.size() < 20;
           rc = v40ZQ_Skip(c.h, w, nullptr, 1, 0))
        seen.push_back(c.Field(w, "CODE", 4));
      const std::string v = Latin1Value(piece);
      EXPECT_EQ(seen, CodesWhere(t, IsPg() ? "position(" + v + " in name) > 0" : "locate(" + v + ", name) > 0"));
      EXPECT_NE(std::find(seen.begin(), seen.end(), code), seen.end());
    }
    ASSERT_EQ(v40ZQ_ChgQuery(c.h, w, ""), 0) << c.Error();

    // A seek for each value on an index of the field finds its record.
    ASSERT_EQ(v40ZQ_CreateIndex(c.h, w, const_cast<char*>((t + "1").c_str()), const_cast<char*>("NAME")), 0)
        << c.Error();
    for (const tText& k : cases) {
      SCOPED_TRACE(k.code);
      EXPECT_EQ(c.SeekText(w, 2, "NAME", Padded(k.name), kNameLen), 0) << c.Error();
      EXPECT_EQ(c.Field(w, "CODE", 4), k.code);
      std::string key = Padded(k.name);
      EXPECT_EQ(v40ZQ_Seek2(c.h, w, key.data(), kNameLen, 0), 0) << c.Error();
      EXPECT_EQ(c.Field(w, "CODE", 4), k.code);
    }
  }
}

// With the fixtures' own settings (UTF8 client encoding on PostgreSQL,
// utf8mb4 on MariaDB's ODBC connection), or a code page without the byte
// (0x81 in WIN1252), a byte that is no character of the session's encoding
// is refused by the database with its own error, on every write path, and
// nothing is written.
TEST_F(SkorvEdges, BytesTheSessionsEncodingCannotCarryAreRefusedWhole) {
  struct {
    const char *env, *text, *why;
  } cases[] = {
      {"VMX", "\xE9t\xE9", IsPg() ? "invalid byte sequence" : "Incorrect string value"},
      {"W1252", "x\x81", IsPg() ? "has no equivalent" : nullptr},
  };
  for (const auto& k : cases) {
    if (!k.why) continue;  // MariaDB's driver reads no code page
    SCOPED_TRACE(k.env);
    tConn c(server->port, Env(k.env));
    ASSERT_EQ(c.rc, 0) << server->Output();
    const std::string t = Name(std::string("enc") + k.env);
    ASSERT_EQ(c.Create(t, kTexts), 0) << c.Error();
    const H_File w = c.Open(t);
    ASSERT_GT(w, 0) << c.Error();
    v40ZQ_InitRecord(c.h, w, nullptr);
    c.Set(w, "CODE", "U1");
    c.Set(w, "NAME", Padded(k.text));
    EXPECT_LT(v40ZQ_Write(c.h, w, nullptr), 0);
    EXPECT_NE(c.Error().find(k.why), std::string::npos) << c.Error();
    EXPECT_EQ(Count(t), "0");
    std::string data = BulkRows({"U2", k.text}, 2);
    EXPECT_LT(v40ZQ_DBInsert(c.h, const_cast<char*>(t.c_str()), const_cast<char*>("code,name"), data.data(),
                             int(data.size())),
              0);
    EXPECT_NE(c.Error().find(k.why), std::string::npos) << c.Error();
    EXPECT_EQ(Count(t), "0");
    // The session goes on.
    v40ZQ_InitRecord(c.h, w, nullptr);
    c.Set(w, "CODE", "U3");
    c.Set(w, "NAME", Padded("plain"));
    EXPECT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << c.Error();
    EXPECT_EQ(Count(t), "1");
  }
}

double Number(tConn& c, H_File w, const char* field) {
  double v = 0;
  const char* p = v40ZQ_GetInternalFld(c.h, w, field);
  if (p) std::memcpy(&v, p, sizeof v);
  return v;
}

// Memos of 8-bit bytes, of NUL bytes (bytea and blob columns hold any
// byte), empty, and of lengths about the server's read block of 4,096 bytes.
TEST_F(SkorvEdges, MemosRoundTripByteExact) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  std::vector<std::pair<const char*, std::string>> cases = {
      {"M1", "\xE9t\xE9"},
      {"M2", all},
      {"M3", std::string("a\0b\0", 4)},
      {"M4", std::string(1, '\0')},
      {"M5", ""},
  };
  for (size_t len : {4094, 4095, 4096, 4097, 8191, 8192, 8193, 65537}) {
    std::string v(len, ' ');
    for (size_t i = 0; i < len; ++i) v[i] = char(0x80 + (i * 7) % 128);
    cases.push_back({"L", v});
  }
  for (const char* env : {"TXT", "TXTLIT"}) {
    SCOPED_TRACE(env);
    tConn c(server->port, Env(env));
    ASSERT_EQ(c.rc, 0) << server->Output();
    const std::string t = Name(std::string("memo") + env);
    ASSERT_EQ(c.Create(t, {{"CODE", 'C', 4, 0, 0}, {"MEMO", 'M', 10, 0, 0}}), 0) << c.Error();
    const H_File w = c.Open(t);
    ASSERT_GT(w, 0) << c.Error();
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(i);
      // Odd rows on the append, even ones on an update of the appended row.
      v40ZQ_InitRecord(c.h, w, nullptr);
      c.Set(w, "CODE", cases[i].first);
      std::string& v = cases[i].second;
      if (i % 2) {
        ASSERT_EQ(v40ZQ_Blob_Write(c.h, w, 2, v.data(), int(v.size())), 0) << c.Error();
      }
      ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << c.Error();
      if (i % 2 == 0) {
        const int r = int(i + 1);
        ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, r, 0), 0) << c.Error();
        ASSERT_EQ(v40ZQ_Lock(c.h, w, r), 0) << c.Error();
        ASSERT_EQ(v40ZQ_Blob_Write(c.h, w, 2, v.data(), int(v.size())), 0) << c.Error();
        ASSERT_EQ(v40ZQ_UpdateR(c.h, w, nullptr, r), 0) << c.Error();
        ASSERT_EQ(v40ZQ_UnLock(c.h, w, r), 0);
      }
    }
    std::string want;
    for (const auto& k : cases) want += std::string(want.empty() ? "" : "\n") + std::to_string(k.second.size());
    EXPECT_EQ(Sql("SELECT coalesce(length(memo), 0) FROM " + t + " ORDER BY r_e_c_n_o_"),
              want);
    EXPECT_EQ(Sql("SELECT " + std::string(IsPg() ? "encode(memo, 'hex')" : "lower(hex(memo))") + " FROM " + t +
                  " WHERE r_e_c_n_o_ = 2"),
              Hex(all));
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, int(i + 1), 0), 0) << c.Error();
      const int length = v40ZQ_Blob_Length(c.h, w, 2, 0);
      ASSERT_EQ(length, int(cases[i].second.size()));
      std::string back(size_t(length) + 1, 'x');
      ASSERT_EQ(v40ZQ_Blob_Read(c.h, w, 2, 0, back.data(), length), 0);
      back.resize(size_t(length));
      EXPECT_TRUE(back == cases[i].second) << Hex(back.substr(0, 64));
    }
  }
}

// A memo held as text (PostgreSQL's text column, MemoAsByte off) carries the
// 8-bit bytes of the session's code page, long and empty values; a NUL byte,
// which the ODBC driver would end the text at, is refused and nothing is
// written.
TEST_F(SkorvEdges, TextMemosCarryCodePageBytesAndRefuseNulBytes) {
  if (!IsPg()) GTEST_SKIP() << "MariaDB describes every memo with one length";
  std::string high;
  for (int b = 0x80; b < 0x100; ++b) high += char(b);
  std::vector<std::string> cases = {"\xE9t\xE9", high, std::string(4095, '\xE9') + "x", std::string(8193, 'a'), ""};
  tConn c(server->port, Env("MEMOTEXT"));
  ASSERT_EQ(c.rc, 0) << server->Output();
  const std::string t = Name("tmemo");
  ASSERT_EQ(c.Create(t, {{"CODE", 'C', 4, 0, 0}, {"MEMO", 'M', 10, 0, 0}}), 0) << c.Error();
  ASSERT_EQ(Sql("SELECT data_type FROM information_schema.columns WHERE table_name = lower('" + t +
                "') AND column_name = 'memo'"),
            "text");
  const H_File w = c.Open(t);
  ASSERT_GT(w, 0) << c.Error();
  for (size_t i = 0; i < cases.size(); ++i) {
    v40ZQ_InitRecord(c.h, w, nullptr);
    c.Set(w, "CODE", "T" + std::to_string(i));
    if (!cases[i].empty()) {
      ASSERT_EQ(v40ZQ_Blob_Write(c.h, w, 2, cases[i].data(), int(cases[i].size())), 0);
    }
    ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << i << ": " << c.Error();
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Sql("SELECT coalesce(" + Latin1Hex("memo") + ", '') FROM " + t + " WHERE r_e_c_n_o_ = " +
                  std::to_string(i + 1)),
              Hex(cases[i]));
    ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, int(i + 1), 0), 0) << c.Error();
    const int length = v40ZQ_Blob_Length(c.h, w, 2, 0);
    ASSERT_EQ(length, int(cases[i].size()));
    std::string back(size_t(length) + 1, 'x');
    ASSERT_EQ(v40ZQ_Blob_Read(c.h, w, 2, 0, back.data(), length), 0);
    back.resize(size_t(length));
    EXPECT_TRUE(back == cases[i]) << Hex(back.substr(0, 64));
  }
  // A NUL byte would end the text there: the memo write is refused before
  // anything reaches the database, and the row keeps its memo.
  ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, 1, 0), 0) << c.Error();
  std::string nul("a\0b", 3);
  EXPECT_EQ(v40ZQ_Blob_Write(c.h, w, 2, nul.data(), int(nul.size())), -19);
  EXPECT_NE(c.Error().find("NUL BYTE"), std::string::npos) << c.Error();
  ASSERT_EQ(v40ZQ_Lock(c.h, w, 1), 0) << c.Error();
  EXPECT_EQ(v40ZQ_UpdateR(c.h, w, nullptr, 1), 0) << c.Error();
  v40ZQ_UnLock(c.h, w, 1);
  EXPECT_EQ(Sql("SELECT " + Latin1Hex("memo") + " FROM " + t + " WHERE r_e_c_n_o_ = 1"), Hex(cases[0]));
}

// Numbers at the ends of an N(8,2) field (eight places, the point among
// them, the sign beside them), negative zero, rounding at the last decimal
// and values with more decimals: bound and literal values agree, and what is
// read back is the value rounded half up to the field's decimals (1.005 is
// 1.00499... as a double: it rounds down); what does not fit is refused.
TEST_F(SkorvEdges, NumbersAtTheirEdgesAreStoredRoundedOrRefused) {
  struct {
    double value;
    const char* stored;  // as the database holds it; null: refused
  } cases[] = {
      {99999.99, "99999.99"},  {-9999.99, "-9999.99"}, {-99999.99, "-99999.99"}, {100000, nullptr},
      {-100000, nullptr},      {-0.0, "0.00"},         {1.005, "1.00"},          {2.675, "2.68"},
      {-2.675, "-2.68"},       {1.239, "1.24"},        {1.2349, "1.23"},         {0.005, "0.01"},
      {-0.004, "0.00"},        {99999.994, "99999.99"}, {99999.995, nullptr},    {0.1 + 0.2, "0.30"},
  };
  for (const char* env : {"TXT", "TXTLIT"}) {
    SCOPED_TRACE(env);
    tConn c(server->port, Env(env));
    ASSERT_EQ(c.rc, 0) << server->Output();
    const std::string t = Name(std::string("num") + env);
    ASSERT_EQ(c.Create(t, {{"CODE", 'C', 4, 0, 0}, {"AMT", 'N', 8, 8, 2}}), 0) << c.Error();
    const H_File w = c.Open(t);
    ASSERT_GT(w, 0) << c.Error();
    std::string want;
    int r = 0;
    for (const auto& k : cases) {
      char code[8];
      std::snprintf(code, sizeof code, "N%d", int(&k - cases));
      SCOPED_TRACE(std::string(code) + " " + std::to_string(k.value));
      v40ZQ_InitRecord(c.h, w, nullptr);
      c.Set(w, "CODE", code);
      c.SetNumber(w, "AMT", k.value);
      const short rc = v40ZQ_Write(c.h, w, nullptr);
      if (!k.stored) {
        EXPECT_EQ(rc, -19);
        EXPECT_NE(c.Error().find("[AMT]"), std::string::npos) << c.Error();
        continue;
      }
      ASSERT_EQ(rc, 0) << c.Error();
      ++r;
      want += std::string(want.empty() ? "" : "\n") + code + "=" + k.stored;
      ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, r, 0), 0) << c.Error();
      EXPECT_EQ(Number(c, w, "AMT"), std::strtod(k.stored, nullptr));
      EXPECT_FALSE(std::signbit(Number(c, w, "AMT")) && std::strtod(k.stored, nullptr) == 0) << "negative zero";
    }
    EXPECT_EQ(Sql(std::string("SELECT concat(trim(code), '=', cast(amt as ") + (IsPg() ? "numeric" : "decimal") +
                  "(12,2))) FROM " + t + " ORDER BY r_e_c_n_o_"),
              want);
  }
  // The bulk insert and an SQL statement take the numbers as texts.
  const std::vector<const char*> texts = {"99999.99", "-99999.99", "-0", "0.30", "-0.01"};
  tConn c(server->port, Env("TXT"));
  ASSERT_EQ(c.rc, 0) << server->Output();
  {
    // A one-digit field leaves no digit to spare: each value is checked
    // whole (the sign, as above, needs no digit of its own).
    const std::string t = Name("numone");
    ASSERT_EQ(c.Create(t, {{"CODE", 'C', 4, 0, 0}, {"ONE", 'N', 1, 1, 0}}), 0) << c.Error();
    const H_File w = c.Open(t);
    ASSERT_GT(w, 0) << c.Error();
    for (double v : {7.0, 10.0, -1.0, -10.0}) {
      SCOPED_TRACE(v);
      v40ZQ_InitRecord(c.h, w, nullptr);
      c.Set(w, "CODE", "ONE");
      c.SetNumber(w, "ONE", v);
      EXPECT_EQ(v40ZQ_Write(c.h, w, nullptr), std::fabs(v) < 10 ? 0 : -19) << c.Error();
    }
    EXPECT_EQ(Sql("SELECT concat(count(*), '/', min(one), '/', max(one)) FROM " + t), "2/-1/7");
    EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
  }
  for (const char* path : {"bulk", "sql"}) {
    SCOPED_TRACE(path);
    const std::string t = Name(std::string("num") + path);
    ASSERT_EQ(c.Create(t, {{"CODE", 'C', 4, 0, 0}, {"AMT", 'N', 8, 8, 2}}), 0) << c.Error();
    if (std::string(path) == "bulk") {
      std::vector<std::string> values;
      for (const char* v : texts) {
        values.push_back("B");
        values.push_back(v);
      }
      std::string data = BulkRows(values, 2);
      ASSERT_EQ(v40ZQ_DBInsert(c.h, const_cast<char*>(t.c_str()), const_cast<char*>("code,amt"), data.data(),
                               int(data.size())),
                0)
          << c.Error();
    } else {
      for (size_t i = 0; i < texts.size(); ++i) {
        std::string sql = "INSERT INTO " + t + " (code, amt, r_e_c_n_o_) VALUES ('S', " + texts[i] + ", " +
                          std::to_string(i + 1) + ")";
        ASSERT_EQ(v40ZQ_Execute(c.h, sql.data(), int(sql.size())), 0) << c.Error();
      }
    }
    const H_File w = c.Open(t);
    ASSERT_GT(w, 0) << c.Error();
    for (size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(texts[i]);
      ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, int(i + 1), 0), 0) << c.Error();
      EXPECT_EQ(Number(c, w, "AMT"), std::strtod(texts[i], nullptr));
      EXPECT_FALSE(std::signbit(Number(c, w, "AMT")) && Number(c, w, "AMT") == 0) << "negative zero";
    }
    v40ZQ_Close(c.h, w);
  }
}

// Logical values and dates at their ends, as the record image carries them.
TEST_F(SkorvEdges, LogicalsAndDatesAtTheirEndsRoundTrip) {
  struct {
    const char *ok, *dd, *dt;
    const char *okBack, *ddBack, *dtBack, *stored;
  } cases[] = {
      {"T", "20240229", "20240229", "T", "20240229", "20240229", "T=20240229=20240229"},
      {"F", "", "", "F", "", "", "F==null"},
      {"", "00010101", "00010101", "F", "00010101", "00010101", "F=00010101=00010101"},
      {"T", "99991231", "99991231", "T", "99991231", "99991231", "T=99991231=99991231"},
  };
  for (const char* env : {"TXT", "TXTLIT"}) {
    SCOPED_TRACE(env);
    tConn c(server->port, Env(env));
    ASSERT_EQ(c.rc, 0) << server->Output();
    const std::string t = Name(std::string("ld") + env);
    ASSERT_EQ(c.Create(t, {{"OK", 'L', 1, 0, 0}, {"DD", 'D', 8, 0, 0}, {"DT", 'J', 8, 0, 0}}), 0) << c.Error();
    const H_File w = c.Open(t);
    ASSERT_GT(w, 0) << c.Error();
    std::string want;
    for (const auto& k : cases) {
      SCOPED_TRACE(k.stored);
      v40ZQ_InitRecord(c.h, w, nullptr);
      c.Set(w, "OK", k.ok);
      c.Set(w, "DD", k.dd);
      c.Set(w, "DT", k.dt);
      ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << c.Error();
      want += std::string(want.empty() ? "" : "\n") + k.stored;
    }
    const std::string dt = IsPg() ? "coalesce(to_char(dt, 'YYYYMMDD'), 'null')"
                                  : "coalesce(date_format(dt, '%Y%m%d'), 'null')";
    EXPECT_EQ(Sql("SELECT concat(ok, '=', trim(dd), '=', " + dt + ") FROM " + t + " ORDER BY r_e_c_n_o_"), want);
    int r = 0;
    for (const auto& k : cases) {
      SCOPED_TRACE(k.stored);
      ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, ++r, 0), 0) << c.Error();
      EXPECT_EQ(c.Field(w, "OK", 1), k.okBack);
      EXPECT_EQ(c.Field(w, "DD", 8), k.ddBack);
      EXPECT_EQ(c.Field(w, "DT", 8), k.dtBack);
    }
  }
}

// Seeks on an order over a date field, as text of eight digits ('D') and as a
// date column ('J'), bound and as literals: an exact key finds its record, a
// soft one the next date, a missing one nothing.
TEST_F(SkorvEdges, DateKeysAreSoughtLikeTheirText) {
  for (const char* env : {"TXT", "TXTLIT"}) {
    SCOPED_TRACE(env);
    tConn c(server->port, Env(env));
    ASSERT_EQ(c.rc, 0) << server->Output();
    const std::string t = Name(std::string("dk") + env);
    ASSERT_EQ(c.Create(t, {{"CODE", 'C', 4, 0, 0}, {"DD", 'D', 8, 0, 0}, {"DT", 'J', 8, 0, 0}}), 0) << c.Error();
    const H_File w = c.Open(t);
    ASSERT_GT(w, 0) << c.Error();
    for (const char* d : {"20240101", "20240315", "20241231"}) {
      v40ZQ_InitRecord(c.h, w, nullptr);
      c.Set(w, "CODE", std::string("K") + (d + 6));
      c.Set(w, "DD", d);
      c.Set(w, "DT", d);
      ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << c.Error();
    }
    ASSERT_EQ(v40ZQ_CreateIndex(c.h, w, const_cast<char*>((t + "1").c_str()), const_cast<char*>("DD")), 0)
        << c.Error();
    ASSERT_EQ(v40ZQ_CreateIndex(c.h, w, const_cast<char*>((t + "2").c_str()), const_cast<char*>("DT")), 0)
        << c.Error();
    const struct {
      const char* key;
      short soft, rc;
      const char* code;
    } cases[] = {{"20240315", 0, 0, "K15"}, {"20240101", 0, 0, "K01"}, {"20240316", 1, -28, "K31"},
                 {"20240316", 0, -25, ""},  {"20250101", 1, -25, ""}};
    for (short order : {2, 3}) {
      const char* field = order == 2 ? "DD" : "DT";
      for (const auto& k : cases) {
        SCOPED_TRACE(std::string(field) + " " + k.key + (k.soft ? " soft" : ""));
        v40ZQ_SetKey(c.h, w, order);
        v40ZQ_InitRecord(c.h, w, nullptr);
        c.Set(w, field, k.key);
        EXPECT_EQ(v40ZQ_Seek(c.h, w, nullptr, 1, 0, k.soft, 8, 0), k.rc) << c.Error();
        if (k.rc != -25) EXPECT_EQ(c.Field(w, "CODE", 3), k.code);
      }
    }
  }
}

// An index over a character field of mixed case and 8-bit bytes: the walk
// in both directions follows the database's own order of the column, and a
// seek for every key finds a record of that key.
TEST_F(SkorvEdges, IndexOrderAndSeeksOverEightBitAndMixedCaseKeys) {
  const std::vector<std::string> keys = {"abc", "ABC", "Abd", "\xE9t\xE9", "eta", "Eta", "zz", "\xC9T\xC9",
                                         "\xE9ta", "e", "E", "\xFF", "\x80x", "a b", "a_b", "a%b"};
  tConn c(server->port, Env("TXT"));
  ASSERT_EQ(c.rc, 0) << server->Output();
  const std::string t = Name("ord");
  ASSERT_EQ(c.Create(t, kTexts), 0) << c.Error();
  const H_File w = c.Open(t);
  ASSERT_GT(w, 0) << c.Error();
  for (size_t i = 0; i < keys.size(); ++i) {
    v40ZQ_InitRecord(c.h, w, nullptr);
    c.Set(w, "CODE", "K" + std::to_string(i));
    c.Set(w, "NAME", Padded(keys[i]));
    ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << c.Error();
  }
  ASSERT_EQ(v40ZQ_CreateIndex(c.h, w, const_cast<char*>((t + "1").c_str()), const_cast<char*>("NAME")), 0)
      << c.Error();
  ASSERT_EQ(v40ZQ_SetKey(c.h, w, 2), 0) << c.Error();
  // The database's order of the column, ties in record order.
  std::string dbOrder = Sql("SELECT trim(code) FROM " + t + " ORDER BY name, r_e_c_n_o_");
  std::string forward, backward;
  for (short rc = v40ZQ_First(c.h, w, nullptr, 0); rc == 0 && forward.size() < 200;
       rc = v40ZQ_Skip(c.h, w, nullptr, 1, 0))
    forward += std::string(forward.empty() ? "" : "\n") + c.Field(w, "CODE", 4);
  for (short rc = v40ZQ_Last(c.h, w, nullptr, 0); rc == 0 && backward.size() < 200;
       rc = v40ZQ_Skip(c.h, w, nullptr, -1, 0))
    backward = c.Field(w, "CODE", 4) + (backward.empty() ? "" : "\n") + backward;
  EXPECT_EQ(forward, dbOrder);
  EXPECT_EQ(backward, dbOrder);
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(Hex(keys[i]));
    EXPECT_EQ(c.SeekText(w, 2, "NAME", Padded(keys[i]), kNameLen), 0) << c.Error();
    const std::string code = c.Field(w, "CODE", 4);
    EXPECT_EQ(code, "K" + std::to_string(i));
  }
}

// A memo as the record path reads it back: its length, then its bytes.
std::string MemoOf(tConn& c, H_File w, short id, int recno) {
  const int length = v40ZQ_Blob_Length(c.h, w, id, recno);
  if (length < 0) return "<error " + std::to_string(length) + ">";
  std::string back(size_t(length) + 1, 'x');
  if (length > 0 && v40ZQ_Blob_Read(c.h, w, id, recno, back.data(), length) != 0) return "<read failed>";
  back.resize(size_t(length));
  return back;
}

// The memo column's bytes as the database holds them, hex, one line per row.
std::string MemoHexRows(const std::string& t) {
  return velmorix::testing::BothSql(
      "SELECT " + std::string(IsPg() ? "coalesce(encode(memo, 'hex'), 'null')" : "coalesce(lower(hex(memo)), 'null')") +
      " FROM " + t + " ORDER BY r_e_c_n_o_");
}

std::vector<std::pair<const char*, std::string>> MemoCases() {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  std::string longer(8193, ' ');
  for (size_t i = 0; i < longer.size(); ++i) longer[i] = char(0x80 + (i * 7) % 128);
  return {{"M1", "\xE9t\xE9"},    {"M2", all},   {"M3", std::string("a\0b\0", 4)}, {"M4", ""},
          {"M5", "O'Neil \\ %_"}, {"M6", longer}};
}

// The bulk insert carries memos byte for byte (an empty one is NULL), and a
// text memo with a NUL byte, which the driver would cut there, is refused
// with the whole batch.
TEST_F(SkorvEdges, BulkInsertMemosRoundTripOrAreRefusedWhole) {
  const auto cases = MemoCases();
  const std::vector<tField> fields = {{"CODE", 'C', 4, 0, 0}, {"MEMO", 'M', 10, 0, 0}};
  std::vector<std::string> values;
  for (const auto& k : cases) {
    values.push_back(k.first);
    values.push_back(k.second);
  }
  const std::string data = BulkRows(values, 2);
  {
    tConn c(server->port, Env("TXT"));
    ASSERT_EQ(c.rc, 0) << server->Output();
    const std::string t = Name("bulkmemo");
    ASSERT_EQ(c.Create(t, fields), 0) << c.Error();
    std::string d = data;
    ASSERT_EQ(
        v40ZQ_DBInsert(c.h, const_cast<char*>(t.c_str()), const_cast<char*>("code,memo"), d.data(), int(d.size())), 0)
        << c.Error();
    std::string want;
    for (const auto& k : cases)
      want += std::string(want.empty() ? "" : "\n") + (k.second.empty() ? "null" : Hex(k.second));
    EXPECT_EQ(MemoHexRows(t), want);
    const H_File w = c.Open(t);
    ASSERT_GT(w, 0) << c.Error();
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].first);
      ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, int(i + 1), 0), 0) << c.Error();
      EXPECT_EQ(Hex(MemoOf(c, w, 2, 0)), Hex(cases[i].second));
    }
  }
  if (!IsPg()) return;  // MariaDB describes every memo with one length
  tConn c(server->port, Env("MEMOTEXT"));
  ASSERT_EQ(c.rc, 0) << server->Output();
  const std::string t = Name("bulktmemo");
  ASSERT_EQ(c.Create(t, fields), 0) << c.Error();
  std::vector<std::string> texts;
  for (const auto& k : cases) {
    if (k.second.find('\0') != std::string::npos) continue;
    texts.push_back(k.first);
    texts.push_back(k.second);
  }
  std::string d = BulkRows(texts, 2);
  ASSERT_EQ(v40ZQ_DBInsert(c.h, const_cast<char*>(t.c_str()), const_cast<char*>("code,memo"), d.data(), int(d.size())),
            0)
      << c.Error();
  std::string want;
  for (size_t i = 1; i < texts.size(); i += 2)
    want += std::string(want.empty() ? "" : "\n") + (texts[i].empty() ? "null" : Hex(texts[i]));
  EXPECT_EQ(Sql("SELECT coalesce(" + Latin1Hex("memo") + ", 'null') FROM " + t + " ORDER BY r_e_c_n_o_"), want);
  // One NUL byte in the last row refuses the batch: nothing is written.
  std::string bad = BulkRows({"N1", "plain", "N2", std::string("a\0b", 3)}, 2);
  EXPECT_EQ(
      v40ZQ_DBInsert(c.h, const_cast<char*>(t.c_str()), const_cast<char*>("code,memo"), bad.data(), int(bad.size())),
      -19);
  EXPECT_NE(c.Error().find("NUL byte"), std::string::npos) << c.Error();
  EXPECT_NE(c.Error().find("(Row 2 Col 2)"), std::string::npos) << c.Error();
  EXPECT_EQ(Count(t), std::to_string(texts.size() / 2));
}

// A number's text with three decimals, as numeric(12,3) shows it.
std::string Fixed3(const char* text) {
  char out[64];
  std::snprintf(out, sizeof out, "%.3f", std::strtod(text, nullptr));
  return out;
}

// The bulk insert checks a number's text against the field: request 248
// refuses more decimals than the field has, request 103 rounds them half
// away from zero (option 1) or takes them unchecked (option 2); too many
// integer digits are refused unless unchecked. A refused batch writes nothing.
TEST_F(SkorvEdges, BulkInsertChecksNumbersAgainstTheFieldsDecimals) {
  struct {
    const char* text;
    const char *opt0, *opt1, *opt2;  // as the database holds it; null: refused
  } cases[] = {
      {"99999.99", "99999.99", "99999.99", "99999.99"},
      {"-99999.99", "-99999.99", "-99999.99", "-99999.99"},
      {"1.2300", "1.23", "1.23", "1.23"},
      {"1.239", nullptr, "1.24", "1.239"},
      {"2.675", nullptr, "2.68", "2.675"},
      {"-2.675", nullptr, "-2.68", "-2.675"},
      {"100000", nullptr, nullptr, "100000"},
      {"99999.995", nullptr, nullptr, "99999.995"},
  };
  tConn c(server->port, Env("TXT"));
  ASSERT_EQ(c.rc, 0) << server->Output();
  for (int option = 0; option <= 2; ++option) {
    SCOPED_TRACE(option);
    for (const auto& k : cases) {
      SCOPED_TRACE(k.text);
      const char* stored = option == 0 ? k.opt0 : option == 1 ? k.opt1 : k.opt2;
      const std::string t = Name("bulknum" + std::to_string(option) + "_" + std::to_string(&k - cases));
      ASSERT_EQ(c.Create(t, {{"CODE", 'C', 4, 0, 0}, {"AMT", 'N', 8, 8, 2}}), 0) << c.Error();
      std::string data = BulkRows({"OK", "1.5", "X", k.text}, 2);
      const short rc = option == 0 ? v40ZQ_DBInsert(c.h, const_cast<char*>(t.c_str()), const_cast<char*>("code,amt"),
                                                    data.data(), int(data.size()))
                                   : v40ZQ_DBInsert2(c.h, const_cast<char*>(t.c_str()), const_cast<char*>("code,amt"),
                                                     data.data(), int(data.size()), option);
      if (!stored) {
        EXPECT_EQ(rc, -19);
        EXPECT_NE(c.Error().find("(AMT)"), std::string::npos) << c.Error();
        EXPECT_EQ(Count(t), "0");
        continue;
      }
      ASSERT_EQ(rc, 0) << c.Error();
      EXPECT_EQ(Sql("SELECT concat(trim(code), '=', cast(amt as " + std::string(IsPg() ? "numeric" : "decimal") +
                    "(12,3))) FROM " + t + " ORDER BY r_e_c_n_o_"),
                "OK=1.500\nX=" + Fixed3(stored));
    }
  }
}

// A memo written on one record stays with that record: a full update of
// another record, whether the cursor moved there or the update moves it,
// writes none of it; the written record's own update stores it.
TEST_F(SkorvEdges, AMemoWrittenOnOneRecordLandsOnNoOther) {
  struct tScenario {
    const char* what;
    std::function<void(tConn&, H_File)> run;
    const char* memos;  // the three records' memos afterwards
  };
  char memo[] = "X";
  // Locks are taken first: a lock reads its record again, which drops a
  // memo written before it.
  auto lock = [](tConn& c, H_File w, int r) { ASSERT_EQ(v40ZQ_Lock(c.h, w, r), 0) << c.Error(); };
  auto update = [](tConn& c, H_File w, int r) { ASSERT_EQ(v40ZQ_UpdateR(c.h, w, nullptr, r), 0) << c.Error(); };
  auto write = [&](tConn& c, H_File w, int r) {
    ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, r, 0), 0) << c.Error();
    ASSERT_EQ(v40ZQ_Blob_Write(c.h, w, 2, memo, 1), 0) << c.Error();
  };
  const std::vector<tScenario> scenarios = {
      {"update of another record by its number, then of the written one",
       [&](tConn& c, H_File w) {
         lock(c, w, 1);
         lock(c, w, 2);
         write(c, w, 1);
         update(c, w, 2);
         update(c, w, 1);
       },
       "m1,m2,m3"},
      {"update after a read of another record",
       [&](tConn& c, H_File w) {
         lock(c, w, 3);
         write(c, w, 1);
         ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, 3, 0), 0) << c.Error();
         update(c, w, 3);
       },
       "m1,m2,m3"},
      {"update of the written record, then of another",
       [&](tConn& c, H_File w) {
         lock(c, w, 3);
         lock(c, w, 2);
         write(c, w, 2);
         update(c, w, 2);
         update(c, w, 3);
       },
       "m1,X,m3"},
      {"sparse update of another record",
       [&](tConn& c, H_File w) {
         ASSERT_EQ(v40ZQ_SoftLock(c.h, w, 2, 0), 0) << c.Error();
         write(c, w, 1);
         ASSERT_EQ(v40ZQ_UpdateRDbl(c.h, w, nullptr, 2.0), 0) << c.Error();
         char* report = nullptr;
         char* released = nullptr;
         EXPECT_EQ(v40ZQ_SoftFlush(c.h, w, 0, 0, &report, &released), 0) << (report ? report : "");
         v40ZQ_FreeMem(report);
         v40ZQ_FreeMem(released);
       },
       "m1,m2,m3"},
  };
  tConn c(server->port, Env("TXT"));
  ASSERT_EQ(c.rc, 0) << server->Output();
  for (const tScenario& k : scenarios) {
    SCOPED_TRACE(k.what);
    const std::string t = Name("memoupd" + std::to_string(&k - scenarios.data()));
    ASSERT_EQ(c.Create(t, {{"CODE", 'C', 4, 0, 0}, {"MEMO", 'M', 10, 0, 0}}), 0) << c.Error();
    const H_File w = c.Open(t);
    ASSERT_GT(w, 0) << c.Error();
    for (int r = 1; r <= 3; ++r) {
      std::string m = "m" + std::to_string(r);
      v40ZQ_InitRecord(c.h, w, nullptr);
      c.Set(w, "CODE", "R" + std::to_string(r));
      ASSERT_EQ(v40ZQ_Blob_Write(c.h, w, 2, m.data(), int(m.size())), 0) << c.Error();
      ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << c.Error();
    }
    k.run(c, w);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Sql("SELECT " +
                  std::string(IsPg() ? "string_agg(convert_from(memo, 'LATIN1'), ',' ORDER BY r_e_c_n_o_)"
                                     : "group_concat(memo ORDER BY r_e_c_n_o_)") +
                  " FROM " + t),
              k.memos);
    std::string read;
    for (int r = 1; r <= 3; ++r) {
      ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, r, 0), 0) << c.Error();
      read += (r > 1 ? "," : "") + MemoOf(c, w, 2, 0);
    }
    EXPECT_EQ(read, k.memos);
    v40ZQ_Close(c.h, w);
  }
}

// Memo columns of a query's result: a work area walked record by record
// and the whole result as an array give every memo back byte for byte,
// beside the other columns.
TEST_F(SkorvEdges, QueryResultsCarryMemosByteExact) {
  auto cases = MemoCases();
  const std::vector<tField> fields = {{"CODE", 'C', 4, 0, 0}, {"NAME", 'C', kNameLen, 0, 0}, {"MEMO", 'M', 10, 0, 0}};
  for (const char* env : {"TXT", "MEMOTEXT"}) {
    if (std::string(env) == "MEMOTEXT" && !IsPg()) continue;  // MariaDB describes every memo with one length
    SCOPED_TRACE(env);
    std::vector<std::pair<const char*, std::string>> rows;
    for (const auto& k : cases)
      if (std::string(env) == "TXT" || k.second.find('\0') == std::string::npos) rows.push_back(k);
    tConn c(server->port, Env(env));
    ASSERT_EQ(c.rc, 0) << server->Output();
    const std::string t = Name(std::string("qmemo") + env);
    ASSERT_EQ(c.Create(t, fields), 0) << c.Error();
    const H_File w = c.Open(t);
    ASSERT_GT(w, 0) << c.Error();
    for (const auto& k : rows) {
      v40ZQ_InitRecord(c.h, w, nullptr);
      c.Set(w, "CODE", k.first);
      c.Set(w, "NAME", Padded("\xE9" + std::string(k.first)));
      if (!k.second.empty()) {
        ASSERT_EQ(v40ZQ_Blob_Write(c.h, w, 3, const_cast<char*>(k.second.data()), int(k.second.size())), 0)
            << c.Error();
      }
      ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << c.Error();
    }
    v40ZQ_Close(c.h, w);
    const std::string sel = "SELECT code, name, memo FROM " + t + " ORDER BY r_e_c_n_o_";
    const H_File q = v40ZQ_Query(c.h, const_cast<char*>(sel.c_str()));
    ASSERT_GT(q, 0) << c.Error();
    size_t n = 0;
    for (short rc = v40ZQ_First(c.h, q, nullptr, 0); rc == 0 && n < rows.size();
         rc = v40ZQ_Skip(c.h, q, nullptr, 1, 0), ++n) {
      SCOPED_TRACE(rows[n].first);
      EXPECT_EQ(c.Field(q, "CODE", 4), rows[n].first);
      EXPECT_EQ(Hex(c.Field(q, "NAME", kNameLen)), Hex("\xE9" + std::string(rows[n].first)));
      EXPECT_EQ(Hex(MemoOf(c, q, 3, 0)), Hex(rows[n].second));
    }
    EXPECT_EQ(n, rows.size());
    v40ZQ_Close(c.h, q);

    char* structure = nullptr;
    char* array = nullptr;
    int size = 0;
    ASSERT_EQ(v40ZQ_SqlToArr(c.h, sel.c_str(), "", &structure, &array, &size), 0) << c.Error();
    ASSERT_NE(structure, nullptr);
    EXPECT_EQ(std::string(structure).substr(0, 25), "CODE,C,4,0;NAME,C,16,0;ME") << structure;
    size_t at = 0;
    for (const auto& k : rows) {
      SCOPED_TRACE(k.first);
      ASSERT_LE(at + 4 + kNameLen + 4, size_t(size));
      EXPECT_EQ(RTrim(std::string(array + at, 4)), k.first);
      EXPECT_EQ(Hex(RTrim(std::string(array + at + 4, kNameLen))), Hex("\xE9" + std::string(k.first)));
      int32_t len = 0;
      std::memcpy(&len, array + at + 4 + kNameLen, 4);
      at += 4 + kNameLen + 4;
      ASSERT_EQ(len, int32_t(k.second.size()));
      ASSERT_LE(at + size_t(len), size_t(size));
      EXPECT_EQ(Hex(std::string(array + at, size_t(len))), Hex(k.second));
      at += size_t(len);
    }
    EXPECT_EQ(at, size_t(size));
    v40ZQ_FreeMem(structure);
    v40ZQ_FreeMem(array);
  }
}

// Values bound to an SQL statement's markers (one statement over rows of
// parameters, a query with parameters, a query to an array with them):
// 8-bit texts, quotes, backslashes, blanks, numbers and dates at their ends
// are written and found as given. A row wider than the first one is refused
// and nothing of the batch is written.
TEST_F(SkorvEdges, SqlParametersCarryEdgeValuesAsGiven) {
  struct tRow {
    const char *code, *amt, *dd;
    std::string name;
  };
  std::vector<tRow> rows = {
      {"P1", "99999.99", "99991231", std::string(kNameLen, '\xE9')},
      {"P2", "-99999.99", "00010101", "O'Neil"},
      {"P3", "-0.01", "20240229", "a\\b"},
      {"P4", "0", "19991231", "50%_x"},
      {"P5", "0.3", "20000101", "\\'\xC9"},
      {"P6", "1", "20240101", "  lead"},
      {"P7", "2", "20240102", "\xE9t\xE9"},
  };
  static const char* high[] = {"H0", "H1", "H2", "H3", "H4", "H5", "H6", "H7"};
  for (int k = 0; k < 8; ++k) {
    std::string bytes;
    for (int b = 0; b < 16; ++b) bytes += char(0x80 + k * 16 + b);
    rows.push_back({high[k], "3", "20240103", bytes});
  }
  tConn c(server->port, Env("TXT"));
  ASSERT_EQ(c.rc, 0) << server->Output();
  const std::string t = Name("sqlparm");
  ASSERT_EQ(
      c.Create(t, {{"CODE", 'C', 4, 0, 0}, {"NAME", 'C', kNameLen, 0, 0}, {"AMT", 'N', 8, 8, 2}, {"DD", 'D', 8, 0, 0}}),
      0)
      << c.Error();
  std::string ins = "INSERT INTO " + t + " (code, name, amt, dd, r_e_c_n_o_) VALUES (?, ?, ?, ?, ?)";
  // The first nine rows each as a statement of its own, the rest (as wide
  // as one another in every column) in one batch.
  auto row = [&](size_t i) {
    return std::string(rows[i].code) + "\x02" + rows[i].name + "\x02" + rows[i].amt + "\x02" + rows[i].dd + "\x02" +
           std::to_string(i + 1);
  };
  std::string batch;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i + 1 >= 10) {
      batch += (batch.empty() ? "" : "\x01") + row(i);
      continue;
    }
    std::string one = row(i);
    ASSERT_EQ(v40ZQ_Execute2(c.h, ins.data(), 1, one.data()), 0) << rows[i].code << ": " << c.Error();
  }
  ASSERT_EQ(v40ZQ_Execute2(c.h, ins.data(), int(rows.size() - 9), batch.data()), 0) << c.Error();
  // A later row wider than the first: refused whole.
  std::string wider =
      "W1\x02short\x02"
      "1\x02"
      "20240101\x02"
      "100\x01W2\x02longer name\x02"
      "2\x02"
      "20240101\x02"
      "101";
  EXPECT_EQ(v40ZQ_Execute2(c.h, ins.data(), 2, wider.data()), -19);
  EXPECT_NE(c.Error().find("Invalid bind parameter size"), std::string::npos) << c.Error();
  EXPECT_EQ(Count(t), std::to_string(rows.size()));

  {
    std::string got = Sql("SELECT concat(trim(code), '=', " + Latin1Hex("name") + ", '=', cast(amt as " +
                          (IsPg() ? "numeric" : "decimal") + "(12,2)), '=', dd) FROM " + t + " ORDER BY r_e_c_n_o_");
    std::string expect;
    for (const tRow& r : rows) {
      char amt[32];
      std::snprintf(amt, sizeof amt, "%.2f", std::strtod(r.amt, nullptr));
      expect += std::string(expect.empty() ? "" : "\n") + r.code + "=" + Hex(RTrim(r.name)) + "=" + amt + "=" + r.dd;
    }
    EXPECT_EQ(got, expect);
  }
  // The record path reads them back as written.
  const H_File w = c.Open(t);
  ASSERT_GT(w, 0) << c.Error();
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].code);
    ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, int(i + 1), 0), 0) << c.Error();
    EXPECT_EQ(Hex(Blanked(v40ZQ_GetInternalFld(c.h, w, "NAME"), size_t(kNameLen))), Hex(Padded(rows[i].name)));
    EXPECT_EQ(Number(c, w, "AMT"), std::strtod(rows[i].amt, nullptr));
    EXPECT_EQ(c.Field(w, "DD", 8), rows[i].dd);
  }
  v40ZQ_Close(c.h, w);
  // A query with each value as its parameter finds the records the
  // database holds equal to it; the array form finds the same.
  struct tFind {
    const char* column;
    std::string value;
    std::string condition;
  };
  std::vector<tFind> finds;
  for (const tRow& r : rows) finds.push_back({"name", r.name, "name = " + Latin1Value(RTrim(r.name))});
  finds.push_back({"amt", "99999.99", "amt = 99999.99"});
  finds.push_back({"amt", "-99999.99", "amt = -99999.99"});
  finds.push_back({"dd", "99991231", "dd = '99991231'"});
  finds.push_back({"dd", "00010101", "dd = '00010101'"});
  for (const tFind& f : finds) {
    SCOPED_TRACE(std::string(f.column) + " " + Hex(f.value));
    const std::vector<std::string> expect = CodesWhere(t, f.condition);
    ASSERT_FALSE(expect.empty());
    const std::string sel = "SELECT code FROM " + t + " WHERE " + f.column + " = ? ORDER BY r_e_c_n_o_";
    std::string parm = f.value;
    const H_File q = v40ZQ_Query2(c.h, const_cast<char*>(sel.c_str()), parm.data());
    ASSERT_GT(q, 0) << c.Error();
    std::vector<std::string> seen;
    for (short rc = v40ZQ_First(c.h, q, nullptr, 0); rc == 0 && seen.size() < 20;
         rc = v40ZQ_Skip(c.h, q, nullptr, 1, 0))
      seen.push_back(c.Field(q, "CODE", 4));
    EXPECT_EQ(seen, expect);
    v40ZQ_Close(c.h, q);
    char* structure = nullptr;
    char* array = nullptr;
    int size = 0;
    ASSERT_EQ(v40ZQ_SqlToArr(c.h, sel.c_str(), parm.c_str(), &structure, &array, &size), 0) << c.Error();
    std::vector<std::string> arrayed;
    for (int at = 0; array && at + 4 <= size; at += 4) arrayed.push_back(RTrim(std::string(array + at, 4)));
    EXPECT_EQ(arrayed, expect);
    v40ZQ_FreeMem(structure);
    v40ZQ_FreeMem(array);
  }
}

// A query's result over NULLs and values at their ends, as the SQL wrote
// them: a NULL reads as an empty field (blanks, zero, no date, no memo),
// numbers and dates at their ends as written, negative zero as zero.
TEST_F(SkorvEdges, QueryResultsReadNullsAndValuesAtTheirEnds) {
  tConn c(server->port, Env("TXT"));
  ASSERT_EQ(c.rc, 0) << server->Output();
  const std::string t = Name("qnull");
  ASSERT_EQ(c.Create(t, {{"CODE", 'C', 4, 0, 0},
                         {"NAME", 'C', kNameLen, 0, 0},
                         {"AMT", 'N', 8, 8, 2},
                         {"DD", 'D', 8, 0, 0},
                         {"DT", 'J', 8, 0, 0},
                         {"MEMO", 'M', 10, 0, 0}}),
            0)
      << c.Error();
  struct {
    const char *code, *name, *amt, *dd, *dt;  // SQL values
    std::string nameBack;
    double amtBack;
    const char *ddBack, *dtBack;
  } cases[] = {
      {"Q1", "'x'", "1", "'20240101'", "NULL", "", 0, "", ""},  // a NULL in every column of the join
      {"Q2", "'\xE9t\xE9'", "99999.99", "'99991231'", "'9999-12-31'", "\xE9t\xE9", 99999.99, "99991231", "99991231"},
      {"Q3", "'O''Neil'", "-99999.99", "'00010101'", "'0001-01-01'", "O'Neil", -99999.99, "00010101", "00010101"},
      {"Q4", "''", "-0.0", "''", "NULL", "", 0, "", ""},
  };
  int r = 0;
  for (const auto& k : cases) {
    std::string sql = "INSERT INTO " + t + " (code, name, amt, dd, dt, r_e_c_n_o_) VALUES ('" + k.code + "', " +
                      k.name + ", " + k.amt + ", " + k.dd + ", " + k.dt + ", " + std::to_string(++r) + ")";
    ASSERT_EQ(v40ZQ_Execute(c.h, sql.data(), int(sql.size())), 0) << sql << ": " << c.Error();
  }
  const std::string sel = "SELECT a.code, b.name, b.amt, b.dd, b.dt, b.memo FROM " + t + " a LEFT JOIN " + t +
                          " b ON b.r_e_c_n_o_ = a.r_e_c_n_o_ AND a.code <> 'Q1' ORDER BY a.r_e_c_n_o_";
  const H_File q = v40ZQ_Query(c.h, const_cast<char*>(sel.c_str()));
  ASSERT_GT(q, 0) << c.Error();
  size_t n = 0;
  for (short rc = v40ZQ_First(c.h, q, nullptr, 0); rc == 0 && n < std::size(cases);
       rc = v40ZQ_Skip(c.h, q, nullptr, 1, 0), ++n) {
    const auto& k = cases[n];
    SCOPED_TRACE(k.code);
    EXPECT_EQ(c.Field(q, "CODE", 4), k.code);
    EXPECT_EQ(Hex(c.Field(q, "NAME", kNameLen)), Hex(k.nameBack));
    EXPECT_EQ(Number(c, q, "AMT"), k.amtBack);
    EXPECT_FALSE(std::signbit(Number(c, q, "AMT")) && k.amtBack == 0) << "negative zero";
    EXPECT_EQ(c.Field(q, "DD", 8), k.ddBack);
    EXPECT_EQ(c.Field(q, "DT", 8), k.dtBack);
    EXPECT_EQ(MemoOf(c, q, 6, 0), "");
  }
  EXPECT_EQ(n, std::size(cases));
  v40ZQ_Close(c.h, q);
}

}  // namespace
