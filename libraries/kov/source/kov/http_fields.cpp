/*
 * Stores named fields with their values and finds them by lower-cased name. HTTP_Fields_s owns the
 * field objects and walks them with one shared index, so only one walk with begin() and next() can
 * run at a time.
 */
#include "libraries/kov/source/kov/http_fields.h"

#include "libraries/kov/source/kov/http_config.h"

HTTP_Field_s::HTTP_Field_s(const std::string& n, const std::string& v) : key(makeKey(n)), name(n) { add(v); }

std::string HTTP_Field_s::makeKey(const std::string& name) { return DONT_ZIP_FILES_s::makeKey(name); }

std::string HTTP_Field_s::valuesStr() const {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0 && !values[i - 1].empty() && values[i - 1].back() != ';') out += ';';
    out += values[i];
  }
  return out;
}

void HTTP_Field_s::clear() {
  key.clear();
  name.clear();
  values.clear();
}

HTTP_Fields_s::~HTTP_Fields_s() {
  // Must come before the delete, as it reads the list to free the fields.
  clear();
  delete fields;
}

void HTTP_Fields_s::add(const std::string& name, const std::string& value) {
  // A repeated name gains a value and keeps the spelling that arrived first.
  if (HTTP_Field_s* f = find(name))
    f->add(value);
  else
    fields->push_back(new HTTP_Field_s(name, value));
}

HTTP_Field_s* HTTP_Fields_s::find(const std::string& name) const {
  const std::string key = HTTP_Field_s::makeKey(name);
  for (HTTP_Field_s* f : *fields)
    if (f->key == key) return f;
  return nullptr;
}

HTTP_Field_s* HTTP_Fields_s::begin() {
  it = 0;
  return current();
}

HTTP_Field_s* HTTP_Fields_s::next() {
  // Stops at the end, so further calls keep returning null.
  if (it < fields->size()) ++it;
  return current();
}

HTTP_Field_s* HTTP_Fields_s::current() const { return it < fields->size() ? (*fields)[it] : nullptr; }

void HTTP_Fields_s::clear() {
  for (HTTP_Field_s* f : *fields) delete f;
  fields->clear();
  it = 0;
}
