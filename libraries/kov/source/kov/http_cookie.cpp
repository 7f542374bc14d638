/*
 * Turns cookie field texts into cookie objects and a cookie object back into field text. parse()
 * cuts each text at ';' and hands every non-empty item to one of the handlers, depending on
 * whether it has a '='; a handler sets an attribute, fills the cookie or reports an error through
 * ret. parse() and reset() take the write lock, and the private helpers rely on that.
 */
#include "libraries/kov/source/kov/http_cookie.h"

#include <strings.h>

#include <cstdlib>
#include <exception>
#include <iostream>

#include "libraries/kov/source/kov/http_config.h"

namespace {
bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }
}  // namespace

// Cookies built by the application start with HttpOnly on; newCookie() turns it off again, so a
// parsed cookie has it only if the text says so.
void HTTP_Cookie_s::defaultValues() {
  secure = false;
  httpOnly = true;
  sameSite = SAME_SITE_LAX;
  maxAge = 0;
}

// Unset attributes are left out, and so is SameSite for Lax. With name "id", value "7", path "/",
// maxAge 60 and the other defaults the result is "id=7;Path=/;Max-Age=60;HttpOnly".
std::string HTTP_Cookie_s::valueStr() const {
  std::string s = name + "=" + value;
  if (!expires.empty()) s += ";Expires=" + expires;
  if (!domain.empty()) s += ";Domain=" + domain;
  if (secure) s += ";Secure";
  if (!path.empty()) s += ";Path=" + path;
  if (maxAge != 0) s += ";Max-Age=" + std::to_string(maxAge);
  if (sameSite == SAME_SITE_STRICT) s += ";SameSite=Strict";
  if (sameSite == SAME_SITE_NONE) s += ";SameSite=None";
  if (httpOnly) s += ";HttpOnly";
  return s;
}

HTTP_Cookies_s::~HTTP_Cookies_s() { clearAll(); }

// Takes no lock itself, because reset() already holds it when calling.
void HTTP_Cookies_s::clearAll() {
  for (HTTP_Cookie_s* c : *this) delete c;
  clear();
}

void HTTP_Cookies_s::reset() {
  SRW__Locker_t hold(&lock);
  clearAll();
}

HTTP_Cookie_s* HTTP_Cookies_s::newCookie() {
  auto* c = new HTTP_Cookie_s;
  c->httpOnly = false;
  push_back(c);
  return c;
}

std::string HTTP_Cookies_s::trim(const std::string& text) { return STRING_V::trim(text); }

// The empty text passes as a number; the Max-Age branch still refuses it, since it reads as 0.
bool HTTP_Cookies_s::isNumber(const std::string& text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

void HTTP_Cookies_s::handleWithoutEqualChar(const std::string& item, HTTP_Cookie_s* cookie, std::string& ret) {
  if (same(item, "Secure"))
    cookie->secure = true;
  else if (same(item, "HttpOnly"))
    cookie->httpOnly = true;
  else
    ret = "invalid cookie directive : " + item;
}

bool HTTP_Cookies_s::handleSameSite(const std::string& value, HTTP_Cookie_s* cookie, std::string& ret) {
  if (same(value, "Lax"))
    cookie->sameSite = HTTP_Cookie_s::SAME_SITE_LAX;
  else if (same(value, "None"))
    cookie->sameSite = HTTP_Cookie_s::SAME_SITE_NONE;
  else if (same(value, "Strict"))
    cookie->sameSite = HTTP_Cookie_s::SAME_SITE_STRICT;
  else {
    ret = std::string("invalid cookie directive, ") + "SameSite" + ", value: " + value;
    return false;
  }
  return true;
}

// Attribute names are tested first, so a pair called "Path" or "Domain" is never stored as a
// cookie. Any other pair fills the given cookie while that has no name, and otherwise opens a new
// one: "a=1; b=2" gives two cookies.
bool HTTP_Cookies_s::handleWithEqualChar(const std::string& name, const std::string& value, HTTP_Cookie_s* cookie,
                                         std::string& ret) {
  if (same(name, "Expires")) {
    cookie->expires = value;
  } else if (same(name, "Path")) {
    cookie->path = value;
  } else if (same(name, "Domain")) {
    cookie->domain = value;
  } else if (same(name, "Max-Age")) {
    if (!isNumber(value)) {
      ret = std::string("invalid cookie directive, ") + "Max-Age" + ", the value must be numeric integer: " + value;
      return false;
    }
    // Read bounded: a value past 32 bits is not taken for a small one.
    unsigned long long v = value.size() > 10 ? 0ull : std::strtoull(value.c_str(), nullptr, 10);
    // Ten digits can still exceed 32 bits: 4294967295 is kept, 4294967296 becomes 0 and is refused
    // below.
    if (v > 0xFFFFFFFFull) v = 0;
    cookie->maxAge = static_cast<uint32_t>(v);
    if (cookie->maxAge == 0) {
      ret = std::string("invalid cookie directive, ") + "Max-Age" +
            ", the value must be numeric integer greater zero: " + value;
      return false;
    }
  } else if (same(name, "SameSite")) {
    return handleSameSite(value, cookie, ret);
  } else {
    HTTP_Cookie_s* c = cookie->name.empty() ? cookie : newCookie();
    c->name = name;
    c->value = value;
  }
  return true;
}

std::string HTTP_Cookies_s::parse(const std::vector<std::string>& values) {
  SRW__Locker_t hold(&lock);
  try {
    for (const std::string& v : values) {
      HTTP_Cookie_s* cookie = newCookie();
      size_t start = 0;
      // The last item ends at v.size(), which sets start one past it and ends the loop.
      while (start <= v.size()) {
        size_t end = v.find(';', start);
        if (end == std::string::npos) end = v.size();
        std::string item = trim(v.substr(start, end - start));
        start = end + 1;
        if (item.empty()) continue;
        std::string ret;
        // Only the first '=' divides, so "id=a=b" has the value "a=b".
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
          handleWithoutEqualChar(item, cookie, ret);
          if (!ret.empty()) return ret;
        } else if (!handleWithEqualChar(trim(item.substr(0, eq)), trim(item.substr(eq + 1)), cookie, ret)) {
          return ret;
        }
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "Exception caught: " << e.what() << std::endl;
    return std::string("Exception occurred: ") + e.what();
  }
  return std::string();
}
