// A small strict JSON reader for checking aumeter's output: objects keep
// their key order, numbers are doubles, and anything that is not valid
// JSON (RFC 8259) makes Parse fail.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace jsontest {

struct Value {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<Value> items;                           // array
  std::vector<std::pair<std::string, Value>> fields;  // object, in order

  bool IsNull() const { return kind == Kind::kNull; }
  // The field of an object; a null value when it is missing.
  const Value& operator[](const std::string& key) const;
  const Value& operator[](size_t index) const { return items.at(index); }
  bool Has(const std::string& key) const;
  std::vector<std::string> Keys() const;
};

// Parses one document that fills the whole text (white space around it
// allowed). Returns false with a reason in *error when the text is not JSON.
bool Parse(const std::string& text, Value* out, std::string* error);

}  // namespace jsontest
