// Cookies of an HTTP connection: those received with the current request
// (parsed from its "Cookie" fields) and those to send with the next response
// (one "Set-Cookie" field each).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libraries/kov/source/kov/lock.h"

struct HTTP_Cookie_s {
  enum SAME_SITE { SAME_SITE_LAX = 0, SAME_SITE_STRICT = 1, SAME_SITE_NONE = 2 };

  HTTP_Cookie_s() { defaultValues(); }
  void defaultValues();
  // The text of a "Set-Cookie" field value.
  std::string valueStr() const;

  std::string name;
  std::string value;
  std::string expires;
  std::string domain;
  uint32_t maxAge = 0;  // 0: not set
  std::string path;
  SAME_SITE sameSite = SAME_SITE_LAX;
  bool secure = false;
  bool httpOnly = true;
};

// Owns its cookies.
class HTTP_Cookies_s : public std::vector<HTTP_Cookie_s*> {
 public:
  HTTP_Cookies_s() = default;
  HTTP_Cookies_s(const HTTP_Cookies_s&) = delete;
  HTTP_Cookies_s& operator=(const HTTP_Cookies_s&) = delete;
  virtual ~HTTP_Cookies_s();

  void reset();
  // Appends the cookies of the given "Cookie" field values; the empty text
  // on success, else the error (cookies found before it stay).
  std::string parse(const std::vector<std::string>& values);

  void handleWithoutEqualChar(const std::string& item, HTTP_Cookie_s* cookie, std::string& ret);
  bool handleWithEqualChar(const std::string& name, const std::string& value, HTTP_Cookie_s* cookie, std::string& ret);
  bool handleSameSite(const std::string& value, HTTP_Cookie_s* cookie, std::string& ret);
  static bool isNumber(const std::string& text);
  static std::string trim(const std::string& text);

  SRW__Lock_t lock;

 private:
  HTTP_Cookie_s* newCookie();
  void clearAll();
};
