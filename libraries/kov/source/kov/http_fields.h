// Header, query and form fields of HTTP messages. Names match without
// regard to case (the key is the lower-cased name); a field seen several
// times keeps every value in arrival order. No locks: a collection belongs
// to one connection.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class HTTP_Field_Value_s : public std::vector<std::string> {
 public:
  virtual ~HTTP_Field_Value_s() = default;
  size_t it = 1;
};

// A field being assembled from pieces.
struct HTTP_Current_Field_s {
  void clear() {
    name.clear();
    value.clear();
    nameComplete = false;
  }
  std::string name;
  std::string value;
  bool nameComplete = false;
};

class HTTP_Field_s {
 public:
  HTTP_Field_s(const std::string& name, const std::string& value);
  explicit HTTP_Field_s(const HTTP_Current_Field_s& f) : HTTP_Field_s(f.name, f.value) {}
  virtual ~HTTP_Field_s() = default;

  static std::string makeKey(const std::string& name);
  void add(const char* value) { values.push_back(value ? value : ""); }
  void add(const std::string& value) { values.push_back(value); }
  const std::string& value(size_t i) const { return values[i]; }
  // The values joined by ";" (none added after an empty value or one that
  // already ends with ";").
  std::string valuesStr() const;
  void clear();

  std::string key;
  std::string name;
  HTTP_Field_Value_s values;
};

class HTTP_Fields_s {
 public:
  HTTP_Fields_s() : fields(new std::vector<HTTP_Field_s*>) {}
  HTTP_Fields_s(const HTTP_Fields_s&) = delete;
  HTTP_Fields_s& operator=(const HTTP_Fields_s&) = delete;
  virtual ~HTTP_Fields_s();

  void add(const char* name, const char* value) { add(std::string(name ? name : ""), std::string(value ? value : "")); }
  void add(const char* name, char* value) { add(name, static_cast<const char*>(value)); }
  void add(const std::string& name, const std::string& value);
  void add(HTTP_Current_Field_s& f) { add(f.name, f.value); }
  HTTP_Field_s* find(const char* name) const { return find(std::string(name ? name : "")); }
  HTTP_Field_s* find(const std::string& name) const;
  HTTP_Field_s* begin();
  HTTP_Field_s* next();
  HTTP_Field_s* current() const;
  void clear();
  size_t size() const { return fields->size(); }

  std::vector<HTTP_Field_s*>* fields;
  size_t it = 0;
};
