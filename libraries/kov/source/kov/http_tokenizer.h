// The http-parser settings of the library's message parsers: one callback
// table per parser kind, built once, in the tokenizer's settings order.
#pragma once

#include <http_parser.h>

inline http_parser_settings kovHttpSettings(http_cb begin, http_data_cb url, http_data_cb status,
                                            http_data_cb field, http_data_cb value, http_cb headers,
                                            http_data_cb body, http_cb complete) {
  http_parser_settings s;
  http_parser_settings_init(&s);
  s.on_message_begin = begin;
  s.on_url = url;
  s.on_status = status;
  s.on_header_field = field;
  s.on_header_value = value;
  s.on_headers_complete = headers;
  s.on_body = body;
  s.on_message_complete = complete;
  return s;
}
