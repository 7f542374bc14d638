/* A small application on libskorv.so: connects, creates its table (or opens
 * it when it exists), appends records, seeks and skips, runs one SQL query
 * and prints what it read.
 *   items [server [environment [port]]]   defaults: 127.0.0.1 POSTGRES/VELMORIX 7890 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client/skorv.h"

/* Fetches the library's own text for the last error into a buffer that starts as an empty string,
   then prints it with the step and code. Returns 1 so that main can hand the result straight back
   as its exit status. */
static int fail(H_Zix h, const char* what, int rc) {
  char text[512] = "";
  v40ZQ_GetError(h, text, sizeof text);
  fprintf(stderr, "%s failed (%d): %s\n", what, rc, text);
  return 1;
}

/* Only fills the record buffer of w; nothing is stored until the caller runs Write. Code "A100"
   becomes "A100" plus two blanks, and a longer text is cut to the field width by the buffer size.
   PRICE goes in as the raw bytes of the double, not as digits. */
static void put(H_Zix h, H_File w, const char* code, const char* name, double price) {
  char c[7], n[21];
  snprintf(c, sizeof c, "%-6s", code); /* fixed-width fields, blank-padded */
  snprintf(n, sizeof n, "%-20s", name);
  v40ZQ_InitRecord(h, w, NULL);
  v40ZQ_SetInternalFld(h, w, "CODE", c);
  v40ZQ_SetInternalFld(h, w, "NAME", n);
  v40ZQ_SetInternalFld(h, w, "PRICE", (const char*)&price);
}

static void show(H_Zix h, H_File w, const char* how) {
  double price;
  /* The field pointer is plain bytes, so the double is copied out rather than read through a cast,
     which could break alignment rules. */
  memcpy(&price, v40ZQ_GetInternalFld(h, w, "PRICE"), sizeof price);
  printf("%-8s #%-4d %.6s %.20s %8.2f\n", how, v40ZQ_RecNo(h, w), v40ZQ_GetInternalFld(h, w, "CODE"),
         v40ZQ_GetInternalFld(h, w, "NAME"), price);
}

int main(int argc, char** argv) {
  char* server = argc > 1 ? argv[1] : "127.0.0.1";
  char* environment = argc > 2 ? argv[2] : "POSTGRES/VELMORIX";
  H_Zix h = v40ZQ_GetZixConn(0, (short)(argc > 3 ? atoi(argv[3]) : 7890));
  short rc = v40ZQ_Connect(h, server, environment, "example");
  if (rc != 0) return fail(h, "connect", rc);

  H_File w = v40ZQ_Open(h, "example_items", false, false);
  /* A negative handle is taken to mean that the table is missing. The index is created only on
     this path, while the three appends below run every time, so each run adds the same items
     again. */
  if (w < 0) {
    H_CrtStr d = v40ZQ_GetCreateStruct(3, true, true);
    v40ZQ_SetCreateField(d, 0, "CODE", 'C', 6, 0, 0);
    v40ZQ_SetCreateField(d, 1, "NAME", 'C', 20, 0, 0);
    v40ZQ_SetCreateField(d, 2, "PRICE", 'N', 12, 12, 2);
    if ((rc = v40ZQ_CreateFile(h, "example_items", d)) != 0) return fail(h, "create table", rc);
    if ((w = v40ZQ_Open(h, "example_items", false, false)) < 0) return fail(h, "open", w);
    if ((rc = v40ZQ_CreateIndex(h, w, "EXAMPLE_ITEMS1", "CODE")) != 0) return fail(h, "create index", rc);
  }
  static const struct { const char* code; const char* name; double price; } items[] = {
      {"A100", "hammer", 12.5}, {"B200", "saw", 23.0}, {"C300", "drill", 89.9}};
  for (int i = 0; i < 3; ++i) {
    put(h, w, items[i].code, items[i].name, items[i].price);
    if ((rc = v40ZQ_Write(h, w, NULL)) != 0) return fail(h, "append", rc);
  }
  printf("%d records in example_items\n", v40ZQ_GetTotalRecs(h, w));

  if ((rc = v40ZQ_SetKey(h, w, 2)) != 0) return fail(h, "set key", rc); /* the first index: CODE */
  /* Here put builds the search key, not a new record: no Write follows, and the selected index
     covers only CODE. */
  put(h, w, "B200", "", 0);
  if ((rc = v40ZQ_Seek(h, w, NULL, 1, 0, 0, 4, 0)) != 0) return fail(h, "seek", rc);
  show(h, w, "seek");
  if (v40ZQ_Skip(h, w, NULL, 1, 0) == 0) show(h, w, "skip");

  H_File q = v40ZQ_Query(h, "SELECT count(*) AS N, sum(price) AS TOTAL FROM example_items WHERE d_e_l_e_t_ = ' '");
  if (q < 0) return fail(h, "query", q);
  /* Both results arrive as doubles, even the count, hence the %.0f. After a first run on a new
     table they are 3 and 125.40 (12.5 + 23.0 + 89.9). */
  if (v40ZQ_First(h, q, NULL, 0) == 0) {
    double n, total;
    memcpy(&n, v40ZQ_GetInternalFld(h, q, "N"), sizeof n);
    memcpy(&total, v40ZQ_GetInternalFld(h, q, "TOTAL"), sizeof total);
    printf("query: %.0f live records worth %.2f\n", n, total);
  }
  v40ZQ_Close(h, q);
  v40ZQ_Close(h, w);
  v40ZQ_DisConnect(h);
  v40ZQ_Release(h);
  return 0;
}
