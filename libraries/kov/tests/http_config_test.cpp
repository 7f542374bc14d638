/*
 * Checks how configuration text becomes lists, how lists intersect, and how the path, CORS, status
 * and content type tables choose an entry or fall back. Lists are assigned from text and copied
 * out through a small helper, so order, repeats and empty items all count in a comparison. The
 * path, CORS and status tables hold pointers to locals of the test, and their results are compared
 * by address. No state is shared between tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libraries/kov/source/kov/http_config.h"

namespace {
using Items = std::vector<std::string>;
Items items(const STRING_V& v) { return Items(v.begin(), v.end()); }
}  // namespace

TEST(HttpConfig, TextFormsSplitByEachKindsRules) {
  METHODS_V m;
  // Blanks around items are trimmed and the items sorted by character code, which puts upper case
  // first: "post , GET" gives GET, post. Case is kept, so POST is not found.
  m = "post , GET";
  EXPECT_EQ(items(m), (Items{"GET", "post"}));
  EXPECT_FALSE(m.exists("POST"));
  EXPECT_TRUE(m.exists("post"));
  EXPECT_EQ(m.toString(), "GET, post");

  m = "GET, POST,,PUT";
  EXPECT_EQ(items(m), (Items{"GET", "POST", "PUT"}));

  m = "GET,*";
  // The star sorts ahead of letters. With it in the list, exists() accepts names that were never
  // listed.
  EXPECT_EQ(items(m), (Items{"*", "GET"}));
  EXPECT_TRUE(m.haveWildcard());
  EXPECT_TRUE(m.exists("ANYTHING"));

  // Assigning text replaces the old items, and the wildcard from the previous assignment goes with
  // them.
  m = "";
  EXPECT_TRUE(m.empty());
  EXPECT_FALSE(m.haveWildcard());
  EXPECT_FALSE(m.exists("GET"));
  EXPECT_FALSE(m.exists(""));

  URL_V u;
  // One leading and one trailing slash add no segment, but a doubled slash inside does: "/a//b/"
  // gives a, an empty segment, b. Segments stay in path order, unsorted.
  u = "/a//b/";
  EXPECT_EQ(items(u), (Items{"a", "", "b"}));
  u = "a/b";
  EXPECT_EQ(items(u), (Items{"a", "b"}));
  u = "/";
  EXPECT_TRUE(u.empty());

  // With only a separator set, a list starts with an empty item, which toString() leaves out:
  // "a,b" holds three items but prints "a, b".
  STRING_V plain;
  plain.separator = ',';
  plain = "a,b";
  EXPECT_EQ(items(plain), (Items{"", "a", "b"}));
  EXPECT_EQ(plain.toString(), "a, b");
  plain = ",";
  EXPECT_EQ(items(plain), (Items{""}));
}

TEST(HttpConfig, CaseInsensitiveListsUpperCaseAddedItemsAndProbes) {
  STRING_V v;
  v.separator = ',';
  v.caseInsensitive = true;
  v.add("get");
  EXPECT_EQ(items(v), (Items{"GET"}));
  EXPECT_TRUE(v.exists("Get"));
  v = "x,post";  // text form keeps the case as written
  EXPECT_EQ(items(v), (Items{"", "x", "post"}));
  // The probe is upper-cased to POST while the stored item is still "post", so they don't meet.
  EXPECT_FALSE(v.exists("post"));
}

TEST(HttpConfig, IntersectionsFollowWildcardsAndOrder) {
  auto methods = [](const char* t) {
    METHODS_V m;
    m = t;
    return m;
  };
  struct Row {
    const char* a;
    const char* b;
    Items want;
  } rows[] = {
      {"GET,POST", "*", {"GET", "POST"}},
      {"*", "GET", {"GET"}},
      {"*", "*", {"*"}},
      {"GET,PUT", "POST,PUT", {"PUT"}},
      {"DELETE,GET,PUT", "GET,PUT,TRACE", {"GET", "PUT"}},
      {"PUT,POST,GET", "GET,POST", {"GET", "POST"}},
      {"GET", "", {}},
  };
  for (auto& r : rows) {
    // Assignment sorts the items first, so "PUT,POST,GET" against "GET,POST" comes out as GET,
    // POST. A star on one side yields the other side's items.
    METHODS_V a = methods(r.a);
    METHODS_V b = methods(r.b);
    EXPECT_EQ(items(a & b), r.want) << r.a << " & " << r.b;
    a &= b;
    EXPECT_EQ(items(a), r.want) << r.a << " &= " << r.b;
    EXPECT_EQ(a.separator, ',');
  }

  // An added item keeps a sorted list in order.
  METHODS_V added = methods("PUT");
  added.add("GET");
  EXPECT_EQ(items(added & methods("GET,PUT")), (Items{"GET", "PUT"}));

  // Unsorted lists keep this list's order and its repeats.
  STRING_V x, y;
  x.separator = y.separator = ',';
  // Drops the empty first item that a plain list would otherwise get from its text.
  x.noEmpty = y.noEmpty = true;
  x = "c,a,c,b";
  y = "b,c";
  STRING_V r;
  x.match(y, r);
  EXPECT_EQ(items(r), (Items{"c", "c", "b"}));
}

TEST(HttpConfig, CopyCtrlTurnsNoEmptyIntoFirstNotEmpty) {
  METHODS_V m;
  m = "GET";
  STRING_V s;
  s = m;
  EXPECT_EQ(items(s), (Items{"GET"}));
  EXPECT_EQ(s.separator, ',');
  EXPECT_EQ(s.wildcard, '*');
  EXPECT_TRUE(s.classified && s.lrTrim && s.noEmpty && s.firstNotEmpty);
  STRING_V t;
  t.noEmpty = true;
  // Set to false on purpose: the copy's firstNotEmpty must come from the source's noEmpty, not
  // from its firstNotEmpty.
  t.firstNotEmpty = false;
  STRING_V u;
  u.copyCtrl(t);
  EXPECT_TRUE(u.firstNotEmpty);
}

TEST(HttpConfig, DynamicRequestPrefersExactSegments) {
  HTTP_DYN_REQ wild, exact, root;
  wild.pathSegments = "/api/*";
  exact.pathSegments = "/api/users";
  root.pathSegments = "/";
  HTTP_DYN_REQ_V list;
  EXPECT_EQ(list.isDynamicReq("/api/users"), nullptr);
  list.push_back(&wild);
  list.push_back(&exact);
  list.push_back(&root);
  struct Row {
    const char* path;
    HTTP_DYN_REQ* want;
  } rows[] = {
      {"/api/users", &exact}, {"/api/other", &wild}, {"/api", nullptr},
      {"/api/a/b", nullptr},  {"/", &root},          {"", &root},
      {"/web/users", nullptr},
  };
  for (auto& r : rows) EXPECT_EQ(list.isDynamicReq(r.path), r.want) << r.path;

  // On equal scores the earlier entry stays.
  HTTP_DYN_REQ wild2;
  wild2.pathSegments = "/api/*";
  HTTP_DYN_REQ_V two;
  two.push_back(&wild);
  two.push_back(&wild2);
  EXPECT_EQ(two.isDynamicReq("/api/x"), &wild);
}

TEST(HttpConfig, TablesFallBackAsDocumented) {
  HTTP_CORS a{"a.example", {}}, any{"*", {}}, b{"b.example", {}};
  HTTP_CORS_V cors;
  EXPECT_EQ(cors.getCORS("b.example"), nullptr);
  for (HTTP_CORS* e : {&a, &any, &b}) cors.push_back(e);
  // The first fitting entry wins, so the star hides b.example, which stands behind it, but not
  // a.example, which stands before it.
  EXPECT_EQ(cors.getCORS("b.example"), &any);
  EXPECT_EQ(cors.getCORS("a.example"), &a);

  HTTP_SD_s ok{"OK", 2, "", 0}, unknown{"Unknown", 7, "", 0};
  HTTP_Status_t st;
  st[200] = &ok;
  st.m_unknowStatus = &unknown;
  EXPECT_EQ(st.get(200), &ok);
  EXPECT_EQ(st.get(299), &unknown);

  Content_Types_s ct;
  ct["html"] = "text/html";
  ct.defaultContentType = "application/octet-stream";
  EXPECT_EQ(ct.get("html"), "text/html");
  // Extensions are compared with their case. A miss gives the default type until a "*" entry
  // exists, which then takes precedence.
  EXPECT_EQ(ct.get("HTML"), "application/octet-stream");
  ct["*"] = "text/plain";
  EXPECT_EQ(ct.get(std::string("HTML")), "text/plain");
}

TEST(HttpConfig, DontZipTableHoldsTheBuiltInExtensions) {
  DONT_ZIP_FILES_s dz;
  EXPECT_EQ(dz.fileTypes.size(), 192u);
  for (const char* e : {"JPG", "jpg", "z", "Z", "woff2", "3g2", "zz"}) EXPECT_TRUE(dz.find(e)) << e;
  for (const char* e : {"txt", "html", "", "jp"}) EXPECT_FALSE(dz.find(e)) << e;
  // A name far longer than a usual extension must simply miss, as must "jp", a mere prefix of a
  // listed one.
  EXPECT_FALSE(dz.find(std::string(300, 'a')));
}
