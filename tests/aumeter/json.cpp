/*
 * Reads JSON text into a tree of values by recursive descent and looks up fields in the result. A
 * single parser object carries the text, the read position and the first error. Each reading
 * method starts at that position, moves it past what it accepted and returns false as soon as
 * something doesn't fit, so a failure unwinds through all the nested calls. The outer Parse starts
 * this at depth 0 and then checks that nothing but white space is left.
 */
#include "json.h"

#include <cstdlib>

namespace jsontest {

namespace {

struct Parser {
  const std::string& s;
  size_t pos = 0;
  std::string error;

  bool Fail(const std::string& why) {
    // The innermost failure is reported first and kept: a bad escape in a key isn't overwritten by
    // the "key expected" that follows it.
    if (error.empty()) error = why + " at offset " + std::to_string(pos);
    return false;
  }
  void Space() {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
      ++pos;
  }
  bool Literal(const char* word) {
    std::string w = word;
    if (s.compare(pos, w.size(), w) != 0) return Fail("bad literal");
    pos += w.size();
    return true;
  }
  bool Number(Value* v) {
    size_t start = pos;
    if (pos < s.size() && s[pos] == '-') ++pos;
    if (pos >= s.size()) return Fail("bad number");
    if (s[pos] == '0') {
      // A leading zero ends the whole part. In "01" the 1 is left over, and the caller rejects it.
      ++pos;
    } else if (s[pos] >= '1' && s[pos] <= '9') {
      while (pos < s.size() && isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
    } else {
      return Fail("bad number");
    }
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      if (pos >= s.size() || !isdigit(static_cast<unsigned char>(s[pos])))
        return Fail("bad fraction");
      while (pos < s.size() && isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
    }
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
      ++pos;
      if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
      if (pos >= s.size() || !isdigit(static_cast<unsigned char>(s[pos])))
        return Fail("bad exponent");
      while (pos < s.size() && isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
    }
    v->kind = Value::Kind::kNumber;
    // strtod sees only the span checked above, so forms it would accept by itself, such as hex or
    // "inf", can't get through.
    v->number = std::strtod(s.substr(start, pos - start).c_str(), nullptr);
    return true;
  }
  bool String(std::string* out) {
    // Both callers have checked that pos is inside the text.
    if (s[pos] != '"') return Fail("string expected");
    ++pos;
    while (pos < s.size() && s[pos] != '"') {
      unsigned char c = static_cast<unsigned char>(s[pos]);
      if (c < 0x20) return Fail("control character in string");
      if (c == '\\') {
        ++pos;
        if (pos >= s.size()) return Fail("bad escape");
        char e = s[pos];
        if (e == 'u') {
          if (pos + 4 >= s.size()) return Fail("bad \\u escape");
          for (int k = 1; k <= 4; ++k)
            if (!isxdigit(static_cast<unsigned char>(s[pos + k]))) return Fail("bad \\u escape");
          unsigned cp =
              static_cast<unsigned>(std::strtoul(s.substr(pos + 1, 4).c_str(), nullptr, 16));
          pos += 4;
          if (cp < 0x80) {
            *out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | cp >> 6);
            *out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            *out += static_cast<char>(0xE0 | cp >> 12);
            *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
          }
        } else {
          // The two strings pair up by index: 'n' is at 5 in the first, and 5 in the second is the
          // newline.
          const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
          size_t k = from.find(e);
          if (k == std::string::npos) return Fail("bad escape");
          *out += to[k];
        }
        ++pos;
      } else {
        *out += static_cast<char>(c);
        ++pos;
      }
    }
    if (pos >= s.size()) return Fail("unterminated string");
    ++pos;
    return true;
  }
  bool Parse(Value* v, int depth) {
    // Bounds the recursion, and so the stack, on deeply nested input. The outermost value has
    // depth 0.
    if (depth > 64) return Fail("too deep");
    Space();
    if (pos >= s.size()) return Fail("value expected");
    char c = s[pos];
    if (c == 'n') {
      v->kind = Value::Kind::kNull;
      return Literal("null");
    }
    if (c == 't' || c == 'f') {
      v->kind = Value::Kind::kBool;
      v->boolean = c == 't';
      return Literal(c == 't' ? "true" : "false");
    }
    if (c == '"') {
      v->kind = Value::Kind::kString;
      return String(&v->text);
    }
    if (c == '[') {
      v->kind = Value::Kind::kArray;
      ++pos;
      Space();
      if (pos < s.size() && s[pos] == ']') return ++pos, true;
      for (;;) {
        v->items.emplace_back();
        // The pointer to the new element stays valid during the call, since only this loop grows
        // items. After a comma a value must follow, so "[1,]" fails here.
        if (!Parse(&v->items.back(), depth + 1)) return false;
        Space();
        if (pos < s.size() && s[pos] == ',') {
          ++pos;
        } else if (pos < s.size() && s[pos] == ']') {
          return ++pos, true;
        } else {
          return Fail("',' or ']' expected");
        }
      }
    }
    if (c == '{') {
      v->kind = Value::Kind::kObject;
      ++pos;
      Space();
      if (pos < s.size() && s[pos] == '}') return ++pos, true;
      for (;;) {
        Space();
        std::string key;
        if (pos >= s.size() || !String(&key)) return Fail("key expected");
        Space();
        if (pos >= s.size() || s[pos] != ':') return Fail("':' expected");
        ++pos;
        // Duplicate keys are all kept, in order; lookup by key finds the first.
        v->fields.emplace_back(key, Value{});
        if (!Parse(&v->fields.back().second, depth + 1)) return false;
        Space();
        if (pos < s.size() && s[pos] == ',') {
          ++pos;
        } else if (pos < s.size() && s[pos] == '}') {
          return ++pos, true;
        } else {
          return Fail("',' or '}' expected");
        }
      }
    }
    return Number(v);
  }
};

}  // namespace

const Value& Value::operator[](const std::string& key) const {
  // One shared null for every missing key, so lookups can be chained through absent fields. Use
  // Has to tell a missing field from one that is null.
  static const Value kNull;
  for (const auto& [k, v] : fields)
    if (k == key) return v;
  return kNull;
}

bool Value::Has(const std::string& key) const {
  for (const auto& field : fields)
    if (field.first == key) return true;
  return false;
}

std::vector<std::string> Value::Keys() const {
  std::vector<std::string> keys;
  for (const auto& field : fields) keys.push_back(field.first);
  return keys;
}

bool Parse(const std::string& text, Value* out, std::string* error) {
  // The parser only refers to text, so text must not be part of *out, which is cleared next. After
  // a failure *out may hold a partly read tree.
  Parser p{text, 0, ""};
  *out = Value{};
  bool ok = p.Parse(out, 0);
  if (ok) {
    p.Space();
    if (p.pos != text.size()) ok = p.Fail("text after the document");
  }
  if (!ok && error != nullptr) *error = p.error;
  return ok;
}

}  // namespace jsontest
