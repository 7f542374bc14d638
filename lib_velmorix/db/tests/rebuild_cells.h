// One cell of a driver's rebuild fault table: the script rules that make
// one statement fail, and what the journal and the answer must show then.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct tRebuildCell {
  const char* name;
  std::string rules;                // before the driver's base script
  bool tableMissing;                // the catalogue no longer knows the table
  std::vector<const char*> ran;     // statements that must have run, in order
  std::vector<const char*> notRan;  // statements that must not have run
  const char* error;                // part of the answered error
  bool autoNumbered = false;        // the database numbers the records
};

// The statements of `ran` in the journal in that order, none of `notRan`.
inline void ExpectSteps(const std::string& journal, const std::vector<const char*>& ran,
                        const std::vector<const char*>& notRan) {
  size_t at = 0;
  for (const char* step : ran) {
    const size_t found = journal.find(step, at);
    EXPECT_NE(found, std::string::npos) << step << "\n--- after " << at << " in ---\n" << journal;
    if (found != std::string::npos) at = found + 1;
  }
  for (const char* step : notRan)
    EXPECT_EQ(journal.find(step), std::string::npos) << step << "\n" << journal;
}
