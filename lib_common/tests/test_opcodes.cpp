/*
 * Checks the functions that turn operation and return codes into names, by samples and by a sweep
 * over a range of numbers, and compares the host byte order probe with the compiler's own macros.
 * The sweep ties the tables to fixed totals, so adding or removing a named code means changing the
 * counts here too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "lib_common/opcodes.h"

TEST(OpCodes, NamesOfKnownAndUnknownOperations) {
  // Besides the named codes, the list holds gaps inside the range (12, 243), the neighbours of its
  // ends (0, 256) and the lowest 16-bit value.
  struct Case { msint16 op; const char* name; } cases[] = {
      {1, "OP_STRCMTCTL"}, {8, "OP_OPEN"}, {28, "OP_SEEK"}, {43, "OP_GETERROR"},
      {82, "OP_SET_CONNECTION_ENABLE"}, {175, "OP_STRUCT"}, {240, "OP_BUILD"},
      {241, "OP_BUILD2"}, {246, "OP_VERSION"}, {249, "OP_SECLEVEL"},
      {254, "OP_DISCONNECT"}, {255, "OP_NULL"},
      {0, "OP_UNKNOWN"}, {12, "OP_UNKNOWN"}, {-1, "OP_UNKNOWN"},
      {256, "OP_UNKNOWN"}, {243, "OP_UNKNOWN"}, {-32768, "OP_UNKNOWN"}};
  for (const auto& c : cases) EXPECT_STREQ(GetOperationStr(c.op), c.name) << c.op;
}

TEST(OpCodes, NamesOfKnownAndUnknownReturnCodes) {
  struct Case { msint code; const char* name; } cases[] = {
      {0, "ZQ_NO_ERROR"}, {-2, "NO_CONNECTION"}, {-31, "RECORD_LOCKED"},
      {-45, "OP_STILL_RUNNING"}, {-86, "COMM_PARAM_ERROR"},
      {-88, "COMM_PROGRAM_ERROR"}, {-100, "INVALID_ZIXAPI"},
      {1, "UNKNOW_STATUS"}, {-3, "UNKNOW_STATUS"}, {-101, "UNKNOW_STATUS"},
      {-87, "UNKNOW_STATUS"}, {100000, "UNKNOW_STATUS"}};
  for (const auto& c : cases) EXPECT_STREQ(GetZixErrorStr(c.code), c.name) << c.code;
}

// Every named code is distinct and the name tables agree with the constants.
TEST(OpCodes, TablesAreCompleteAndConsistent) {
  std::set<std::string> opNames;
  int named = 0;
  for (int op = -300; op <= 300; ++op) {
    const char* n = GetOperationStr(static_cast<msint16>(op));
    if (std::strcmp(n, "OP_UNKNOWN") == 0) continue;
    ++named;
    EXPECT_EQ(std::strncmp(n, "OP_", 3), 0) << n;
    // Two codes sharing a name would raise the count but not the set, so both totals must come to
    // 138.
    opNames.insert(n);
  }
  EXPECT_EQ(named, 138);
  EXPECT_EQ(opNames.size(), 138u);

  std::set<std::string> retNames;
  // The counter is shared with the operation sweep and has to start again from zero.
  named = 0;
  for (int code = -300; code <= 300; ++code) {
    if (std::strcmp(GetZixErrorStr(code), "UNKNOW_STATUS") == 0) continue;
    ++named;
    retNames.insert(GetZixErrorStr(code));
  }
  EXPECT_EQ(named, 46);
  EXPECT_EQ(retNames.size(), 46u);

  EXPECT_EQ(OP_OPEN, 8);
  EXPECT_EQ(OP_SEEK, 28);
  EXPECT_EQ(COMM_PARAM_ERROR, -86);
  EXPECT_EQ(INVALID_ZIXAPI, -100);
}

TEST(OpCodes, ByteOrderProbeMatchesHost) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  EXPECT_TRUE(BytesInverted());
#else
  EXPECT_FALSE(BytesInverted());
#endif
}
