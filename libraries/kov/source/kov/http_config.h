// Configuration containers of the HTTP layer: string sets with their
// matching rules, dynamic requests, cross-origin permissions, the status and
// content-type tables and the extensions that are never compressed. They are
// filled by the caller before the first handle uses them and only read
// afterwards; the lists that are searched while the server runs carry a
// read/write lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "libraries/kov/source/kov/lock.h"

// An ordered list of strings with the rules that turn a text into items and
// intersect two lists.
class STRING_V : public std::vector<std::string> {
 public:
  char separator = 0;
  char wildcard = 0;
  bool classified = false;
  bool lrTrim = false;
  bool noEmpty = false;
  bool firstNotEmpty = false;
  bool caseInsensitive = false;

  STRING_V() = default;
  STRING_V(const STRING_V& o);
  virtual ~STRING_V() = default;

  virtual STRING_V& operator=(const std::string& text);
  virtual STRING_V& operator&=(const STRING_V& other);
  virtual STRING_V operator&(const STRING_V& other);

  STRING_V& operator=(const char* text) { return operator=(std::string(text ? text : "")); }
  STRING_V& operator=(const STRING_V& other);

  void copyCtrl(const STRING_V& other);
  void add(const char* text) { add(std::string(text ? text : "")); }
  void add(char* text) { add(static_cast<const char*>(text)); }
  void add(const std::string& text);
  std::string toString() const;
  void sort();
  bool haveWildcard() const;
  bool exists(const char* text) const { return exists(std::string(text ? text : "")); }
  bool exists(char* text) const { return exists(static_cast<const char*>(text)); }
  bool exists(const std::string& text) const;
  STRING_V match(const STRING_V& other, STRING_V& ret) const;
  void matchClassified(const STRING_V& other, STRING_V& ret) const;
  void matchScrambled(const STRING_V& other, STRING_V& ret) const;

  static std::string trim(const std::string& text);
  static std::string toUpper(const std::string& text);
};

class METHODS_V : public STRING_V {
 public:
  METHODS_V();
  METHODS_V(const METHODS_V& o) = default;
  ~METHODS_V() override = default;
  STRING_V& operator=(const std::string& text) override { return STRING_V::operator=(text); }
  STRING_V& operator=(const char* text) { return STRING_V::operator=(text); }
  METHODS_V& operator=(const METHODS_V& other) {
    STRING_V::operator=(static_cast<const STRING_V&>(other));
    return *this;
  }
  using STRING_V::operator&=;
  METHODS_V& operator&=(const METHODS_V& other) {
    STRING_V::operator&=(static_cast<const STRING_V&>(other));
    return *this;
  }
};

// The segments of a path.
class URL_V : public STRING_V {
 public:
  URL_V();
  ~URL_V() override = default;
  STRING_V& operator=(const std::string& text) override { return STRING_V::operator=(text); }
  STRING_V& operator=(const char* text) { return STRING_V::operator=(text); }
};

// File extensions of server pages ("php, asp"): comma separated, trimmed.
class SRVPAGEEXT_V : public STRING_V {
 public:
  SRVPAGEEXT_V();
  ~SRVPAGEEXT_V() override = default;
  STRING_V& operator=(const std::string& text) override { return STRING_V::operator=(text); }
  STRING_V& operator=(const char* text) { return STRING_V::operator=(text); }
};

// Default page names of a site ("index.html, index.htm"): comma separated, trimmed.
class DEFPAGE_V : public STRING_V {
 public:
  DEFPAGE_V();
  ~DEFPAGE_V() override = default;
  STRING_V& operator=(const std::string& text) override { return STRING_V::operator=(text); }
  STRING_V& operator=(const char* text) { return STRING_V::operator=(text); }
};

// A path served by the application.
struct HTTP_DYN_REQ {
  std::string path;
  URL_V pathSegments;  // "*" as a segment matches any one segment
  METHODS_V methods;
  void* userData = nullptr;
};

class HTTP_DYN_REQ_V : public std::vector<HTTP_DYN_REQ*> {
 public:
  virtual ~HTTP_DYN_REQ_V() = default;
  // The entry whose segments fit the path best (exact segments weigh more
  // than wildcards, earlier ones more than later ones), or null.
  HTTP_DYN_REQ* isDynamicReq(const std::string& path);
  SRW__Lock_t lock;
};

struct HTTP_CORS {
  std::string domain;  // "*" matches every origin
  METHODS_V methods;
};

class HTTP_CORS_V : public std::vector<HTTP_CORS*> {
 public:
  virtual ~HTTP_CORS_V() = default;
  HTTP_CORS* getCORS(const std::string& domain);
  SRW__Lock_t lock;
};

struct HTTP_SD_s {
  const char* message = "";
  size_t messageSize = 0;
  const char* description = "";
  size_t descriptionSize = 0;
};

class HTTP_Status_t : public std::map<int, HTTP_SD_s*> {
 public:
  virtual ~HTTP_Status_t() = default;
  HTTP_SD_s* get(int status) const;
  HTTP_SD_s* m_unknowStatus = nullptr;
};

class Content_Types_s : public std::map<std::string, std::string> {
 public:
  virtual ~Content_Types_s() = default;
  std::string get(const char* extension) const { return get(std::string(extension ? extension : "")); }
  std::string get(const std::string& extension) const;
  std::string defaultContentType;
};

using dont_zip_map = std::map<std::string, void*>;

// Extensions of files that are already compressed.
class DONT_ZIP_FILES_s {
 public:
  DONT_ZIP_FILES_s();
  virtual ~DONT_ZIP_FILES_s() = default;
  bool find(const std::string& extension);
  static std::string makeKey(const std::string& text);

  Lock_t locker;
  dont_zip_map fileTypes;
};

using STR_KEY_VALUE_MAP = std::map<std::string, std::string>;
