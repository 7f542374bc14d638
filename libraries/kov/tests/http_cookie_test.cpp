/*
 * Checks cookies in both directions: parse() turns header field values into a list of cookies, and
 * valueStr() writes one cookie back as text. parse() returns an empty string on success and
 * otherwise the error message, with the cookies read so far left in the list. Tests therefore
 * check the returned text first and then names and values in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libraries/kov/source/kov/http_cookie.h"

namespace {
struct Want {
  std::string name, value;
};
void expectNames(const HTTP_Cookies_s& list, const std::vector<Want>& want, const std::string& what) {
  // A wrong size leaves this helper at once, so the loop never indexes past the end of the list.
  ASSERT_EQ(list.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(list[i]->name, want[i].name) << what << " #" << i;
    EXPECT_EQ(list[i]->value, want[i].value) << what << " #" << i;
  }
}
}  // namespace

TEST(HttpCookies, ParsesFieldValuesIntoCookies) {
  struct Row {
    std::vector<std::string> values;
    std::vector<Want> want;
  } rows[] = {
      {{"id=42"}, {{"id", "42"}}},
      {{"id=42;"}, {{"id", "42"}}},
      {{"a = 1"}, {{"a", "1"}}},
      {{"a=1; b=2; c=3"}, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {{"a=1", "b=2"}, {{"a", "1"}, {"b", "2"}}},
      {{"t=x=y"}, {{"t", "x=y"}}},
      {{""}, {{"", ""}}},
      {{" ; ;"}, {{"", ""}}},
  };
  // Only the first equals sign splits, so "t=x=y" is t with value "x=y". A value that is empty or
  // just separators still yields one cookie, with empty name and value.
  for (auto& r : rows) {
    HTTP_Cookies_s list;
    EXPECT_EQ(list.parse(r.values), "") << r.values[0];
    expectNames(list, r.want, r.values[0]);
    // A newly made cookie has httpOnly set, so parsing has to clear it unless the attribute is
    // present.
    for (auto* c : list) EXPECT_FALSE(c->httpOnly);
  }
}

TEST(HttpCookies, AttributesBelongToTheValuesFirstCookie) {
  HTTP_Cookies_s list;
  // Domain and the later attributes follow b=2 but still go to a, the first cookie. Attribute
  // names match in any case.
  ASSERT_EQ(list.parse({"a=1; Path=/x; b=2; Domain=d; secure; HTTPONLY; SameSite=strict; Max-Age=60"}), "");
  expectNames(list, {{"a", "1"}, {"b", "2"}}, "attrs");
  EXPECT_EQ(list[0]->path, "/x");
  EXPECT_EQ(list[0]->domain, "d");
  EXPECT_TRUE(list[0]->secure);
  EXPECT_TRUE(list[0]->httpOnly);
  EXPECT_EQ(list[0]->sameSite, HTTP_Cookie_s::SAME_SITE_STRICT);
  EXPECT_EQ(list[0]->maxAge, 60u);
  EXPECT_TRUE(list[1]->path.empty() && list[1]->domain.empty() && !list[1]->secure);
}

TEST(HttpCookies, InvalidItemsStopTheParseAndKeepEarlierCookies) {
  // Letters or a sign in Max-Age give the "numeric integer" message. An empty, zero or too large
  // number gives the "greater zero" one.
  struct Row {
    const char* value;
    const char* error;
  } rows[] = {
      {"sid=x; Max-Age=abc", "invalid cookie directive, Max-Age, the value must be numeric integer: abc"},
      {"sid=x; Max-Age=-1", "invalid cookie directive, Max-Age, the value must be numeric integer: -1"},
      {"sid=x; Max-Age=0", "invalid cookie directive, Max-Age, the value must be numeric integer greater zero: 0"},
      {"sid=x; Max-Age=", "invalid cookie directive, Max-Age, the value must be numeric integer greater zero: "},
      {"sid=x; Max-Age=99999999999999999999999",
       "invalid cookie directive, Max-Age, the value must be numeric integer greater zero: 99999999999999999999999"},
      {"sid=x; SameSite=Foo", "invalid cookie directive, SameSite, value: Foo"},
      {"sid=x; bogus", "invalid cookie directive : bogus"},
  };
  for (auto& r : rows) {
    HTTP_Cookies_s list;
    // The second value is never reached after the error, so "late" must not appear in the list.
    EXPECT_EQ(list.parse({r.value, "late=1"}), r.error) << r.value;
    expectNames(list, {{"sid", "x"}}, r.value);
  }
  HTTP_Cookies_s lax;
  EXPECT_EQ(lax.parse({"sid=x; SameSite=lax"}), "");
  EXPECT_EQ(lax[0]->sameSite, HTTP_Cookie_s::SAME_SITE_LAX);
  lax.reset();
  EXPECT_TRUE(lax.empty());
}

TEST(HttpCookies, SetCookieTextCarriesOnlyTheSetAttributes) {
  HTTP_Cookie_s c;
  c.name = "id";
  c.value = "42";
  c.path = "/";
  c.secure = true;
  // The order is fixed by valueStr(), not by assignment: Secure comes before Path though path was
  // set first. HttpOnly appears without being set here, as it is on by default.
  EXPECT_EQ(c.valueStr(), "id=42;Secure;Path=/;HttpOnly");

  HTTP_Cookie_s bare;
  bare.name = "n";
  bare.value = "v";
  bare.httpOnly = false;
  EXPECT_EQ(bare.valueStr(), "n=v");

  HTTP_Cookie_s all;
  all.name = "a";
  all.value = "b";
  all.expires = "Wed, 21 Oct 2026 07:28:00 GMT";
  all.domain = "d.example";
  // The largest 32-bit unsigned value must be written in full, not as a negative number.
  all.maxAge = 4294967295u;
  all.sameSite = HTTP_Cookie_s::SAME_SITE_NONE;
  EXPECT_EQ(all.valueStr(),
            "a=b;Expires=Wed, 21 Oct 2026 07:28:00 GMT;Domain=d.example;Max-Age=4294967295;SameSite=None;HttpOnly");
}
