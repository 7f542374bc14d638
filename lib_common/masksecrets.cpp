#include "lib_common/masksecrets.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

using velmorix::tString;

namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Case-insensitive search from `from`.
size_t FindNoCase(const std::string& hay, const char* needle, size_t from) {
  size_t n = std::strlen(needle);
  for (size_t i = from; i + n <= hay.size(); ++i)
    if (strncasecmp(hay.c_str() + i, needle, n) == 0) return i;
  return std::string::npos;
}

// End of `words` matched at `at` (case-insensitive, each space in `words`
// standing for any run of white space, as SQL reads keywords), or npos.
size_t WordsEndAt(const std::string& s, size_t at, const char* words) {
  size_t i = at;
  for (const char* w = words; *w; ++w) {
    if (*w == ' ') {
      if (i >= s.size() || !std::isspace(static_cast<unsigned char>(s[i]))) return std::string::npos;
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    } else {
      if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) !=
                               std::tolower(static_cast<unsigned char>(*w)))
        return std::string::npos;
      ++i;
    }
  }
  return i;
}

// First match of `words` from `from`: its start, and its end in *end.
size_t FindWords(const std::string& s, const char* words, size_t from, size_t* end) {
  for (size_t i = from; i < s.size(); ++i)
    if ((*end = WordsEndAt(s, i, words)) != std::string::npos) return i;
  return std::string::npos;
}

// Masks the value of key=value pairs (connection strings), up to ";" or the end.
void MaskPairs(std::string& s, const char* key) {
  size_t from = 0;
  size_t klen = std::strlen(key);
  while ((from = FindNoCase(s, key, from)) != std::string::npos) {
    if (from > 0 && IsWordChar(s[from - 1])) {
      from += klen;
      continue;
    }
    size_t v = from + klen;
    size_t end = v;
    if (end < s.size() && s[end] == '{') {
      // A braced value runs to its closing brace; "}}" inside it is one "}".
      ++end;
      while (end < s.size() && !(s[end] == '}' && (end + 1 >= s.size() || s[end + 1] != '}')))
        end += s[end] == '}' ? 2 : 1;
      end = end < s.size() ? end + 1 : s.size();
    } else {
      while (end < s.size() && s[end] != ';' && s[end] != '\n') ++end;
    }
    s.replace(v, end - v, "****");
    from = v + 4;
  }
}

// Masks the quoted or bare word that follows a keyword (SQL login statements).
void MaskAfterWord(std::string& s, const char* word) {
  size_t from = 0;
  size_t v = 0;
  while ((from = FindWords(s, word, from, &v)) != std::string::npos) {
    bool whole = (from == 0 || !IsWordChar(s[from - 1])) && v < s.size() &&
                 std::isspace(static_cast<unsigned char>(s[v]));
    if (!whole) {
      from = v;
      continue;
    }
    while (v < s.size() && std::isspace(static_cast<unsigned char>(s[v]))) ++v;
    // "SET PASSWORD [FOR account] = 'x'", "WITH PASSWORD = 'x'": the secret
    // is the literal after the "=", not the account or the sign.
    size_t afterFor = WordsEndAt(s, v, "FOR ");
    size_t sign = afterFor == std::string::npos ? v : afterFor;
    if (sign != v) {
      while (sign < s.size() && !std::isspace(static_cast<unsigned char>(s[sign])) && s[sign] != '=')
        ++sign;
      while (sign < s.size() && std::isspace(static_cast<unsigned char>(s[sign]))) ++sign;
    }
    if (sign < s.size() && s[sign] == '=') {
      v = sign + 1;
      while (v < s.size() && std::isspace(static_cast<unsigned char>(s[v]))) ++v;
    }
    if (v < s.size() && s[v] == '?') {  // a bind mark: its value is masked in the list
      from = v;
      continue;
    }
    size_t end = v;
    if (v < s.size() && (s[v] == '\'' || s[v] == '"')) {
      char q = s[v];
      end = v + 1;
      while (end < s.size()) {
        if (s[end] == q && end + 1 < s.size() && s[end + 1] == q) {
          end += 2;
          continue;
        }
        if (s[end] == q) break;
        ++end;
      }
      if (end < s.size()) ++end;
    } else {
      while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end])) && s[end] != ';')
        ++end;
    }
    if (end > v) s.replace(v, end - v, "****");
    from = v + 4;
  }
}

// A login statement's bound values are all treated as secrets: each
// "#n [t] [value]" line after the parameter list header loses its value.
void MaskLoginParams(std::string& s) {
  const char* header = "-- Binded Parameters List --";
  size_t h = s.find(header);
  if (h == std::string::npos) return;
  std::string head = s.substr(0, h);
  size_t unused;
  if (FindNoCase(head, "PASSWORD", 0) == std::string::npos &&
      FindWords(head, "IDENTIFIED BY", 0, &unused) == std::string::npos)
    return;
  // Values are shown as they are, line breaks and all: one ends at the last
  // "]" before the next parameter's line ("#n+1 [") or the end of the text.
  size_t pos = h;
  for (int n = 1;; ++n) {
    pos = s.find("\n#" + std::to_string(n) + " [", pos);
    if (pos == std::string::npos) return;
    size_t next = s.find("\n#" + std::to_string(n + 1) + " [", pos + 1);
    size_t open = s.find("] [", pos);
    if (open == std::string::npos || open >= next) return;
    size_t v = open + 3;
    size_t close = s.rfind(']', next == std::string::npos ? std::string::npos : next - 1);
    if (close != std::string::npos && close >= v) s.replace(v, close - v, "****");
    pos = v;
  }
}

}  // namespace

void MaskSecrets(tString& text) {
  if (text.Len() == 0) return;
  std::string s(text.Str(), size_t(text.Len()));
  MaskLoginParams(s);
  MaskPairs(s, "PWD=");
  MaskPairs(s, "PASSWORD=");
  MaskAfterWord(s, "PASSWORD");
  MaskAfterWord(s, "OLD_PASSWORD");  // a login's change names the old one too
  MaskAfterWord(s, "IDENTIFIED BY");
  if (s.size() != size_t(text.Len()) || s.compare(0, s.size(), text.Str()) != 0) text = s.c_str();
}

