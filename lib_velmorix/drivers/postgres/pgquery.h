// The PostgreSQL query rewriting, as plain functions of the driver: result
// columns that come back in types the record model carries, and string
// concatenation with "||" turned into CONCAT(...). Text inside single-quoted
// literals (and double-quoted identifiers) is never changed.
#pragma once

#include <string>

namespace pgquery {

// Upper case outside single-quoted literals and double-quoted identifiers;
// the length is kept, so positions in the copy are positions in the text.
std::string toSpecialUpper(const std::string& text);
// True when pos lies inside a single-quoted literal (the opening quote
// counts as inside, its closing one as outside; an unclosed quote opens none).
bool isValue(size_t pos, const std::string& text);
// Removes blanks and tabs right before every '(' outside literals.
void adjustParentheses(std::string& text);
// Rewrites one select list; false on an unclosed literal or unbalanced
// parentheses in an item.
bool GetAsFields(const std::string& list, std::string& out);
// "||" chains become CONCAT(...); a text without "||" is left as it was.
void AdjustConcat(std::string& text);
// Aggregates to float8, character functions to bpchar, and every select
// list through GetAsFields; false when a select list cannot be rewritten.
bool RewriteQuery(std::string& query);

}  // namespace pgquery
