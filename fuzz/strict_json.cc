/*
 * Parses JSON by recursive descent into a tree of JsonValue, and converts numbers from their text
 * afterwards. The parsing methods share one cursor that moves only forward: each starts on the
 * first character of its construct and, on success, leaves the cursor just past the last. A
 * failure stores a message and returns false through all levels, and parse adds the offset at
 * which the cursor stopped. Numbers stay as written until a readJson function is asked for one, so
 * the caller picks the type and its limits.
 */
#include "fuzz/strict_json.h"

#include <charconv>
#include <system_error>
#include <utility>

#include "fuzz/text_reference.h"

namespace fuzz {

// Searches in file order, so the first of several equal names wins when duplicates were allowed.
// The pointer leads into `members` and lasts as long as that vector is unchanged. A value that is
// no object has no members and gives null.
const JsonValue* JsonValue::member(std::string_view key) const {
  for (const JsonMember& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

namespace {

// Deeper than any file the targets read; keeps a hostile input from
// overflowing the stack.
constexpr int kMaxDepth = 64;

class Parser {
 public:
  Parser(std::string_view text, bool uniqueKeys) : text_(text), uniqueKeys_(uniqueKeys) {}

  JsonParse parse() {
    JsonParse result;
    skipSpace();
    if (!value(&result.value, 0)) {
      // The cursor may already be past the culprit: an unknown escape, for instance, is reported
      // after its letter was read.
      result.error = error_ + " at offset " + std::to_string(at_);
      return result;
    }
    skipSpace();
    if (at_ != text_.size()) {
      result.error = "text after the value at offset " + std::to_string(at_);
      return result;
    }
    result.ok = true;
    return result;
  }

 private:
  bool fail(const char* what) {
    error_ = what;
    return false;
  }
  bool atEnd() const { return at_ == text_.size(); }
  // Needs !atEnd(); every caller tests that first.
  char peek() const { return text_[at_]; }

  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++at_;
    }
  }

  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a shortened "tru" compares unequal. For "truex" this
    // succeeds, and the x is refused by whoever reads on.
    if (text_.substr(at_, word.size()) != word) return fail("unknown literal");
    at_ += word.size();
    return true;
  }

  bool value(JsonValue* out, int depth) {
    // The outermost value has depth 0 and each container adds 1, so a value at depth 64 passes and
    // one at 65 fails.
    if (depth > kMaxDepth) return fail("nested too deep");
    if (atEnd()) return fail("value expected");
    switch (peek()) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case '"':
        out->kind = JsonValue::Kind::kString;
        return string(&out->text, &out->chars);
      case 't':
        out->kind = JsonValue::Kind::kBool;
        out->boolean = true;
        return literal("true");
      case 'f':
        // `boolean` is left at its default of false, which holds because each value is read into a
        // fresh JsonValue.
        out->kind = JsonValue::Kind::kBool;
        return literal("false");
      case 'n':
        out->kind = JsonValue::Kind::kNull;
        return literal("null");
      // Any other character lands here, so a stray letter is reported by number as a missing
      // digit.
      default:
        out->kind = JsonValue::Kind::kNumber;
        return number(&out->text);
    }
  }

  bool object(JsonValue* out, int depth) {
    out->kind = JsonValue::Kind::kObject;
    ++at_;
    skipSpace();
    // The empty object is settled before the loop. Inside it a name is required after each comma,
    // which is what refuses {"a":1,}.
    if (!atEnd() && peek() == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (atEnd() || peek() != '"') return fail("member name expected");
      std::string key;
      std::vector<JsonChar> chars;
      if (!string(&key, &chars)) return false;
      if (uniqueKeys_ && out->member(key) != nullptr) return fail("member named twice");
      skipSpace();
      if (atEnd() || peek() != ':') return fail("':' expected");
      ++at_;
      skipSpace();
      JsonValue member;
      if (!value(&member, depth + 1)) return false;
      out->members.push_back({std::move(key), std::move(member)});
      skipSpace();
      if (atEnd()) return fail("unterminated object");
      if (peek() == '}') {
        ++at_;
        return true;
      }
      if (peek() != ',') return fail("',' or '}' expected");
      ++at_;
    }
  }

  bool array(JsonValue* out, int depth) {
    out->kind = JsonValue::Kind::kArray;
    ++at_;
    skipSpace();
    if (!atEnd() && peek() == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      skipSpace();
      JsonValue item;
      // A ']' right after a comma arrives here and fails as a value, so [1,] is refused.
      if (!value(&item, depth + 1)) return false;
      out->items.push_back(std::move(item));
      skipSpace();
      if (atEnd()) return fail("unterminated array");
      if (peek() == ']') {
        ++at_;
        return true;
      }
      if (peek() != ',') return fail("',' or ']' expected");
      ++at_;
    }
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number(std::string* out) {
    const std::size_t start = at_;
    if (!atEnd() && peek() == '-') ++at_;
    if (atEnd() || !isDigit(peek())) return fail("digit expected");
    if (peek() == '0') {
      ++at_;
      // 0, 0.5 and 0e1 pass; 01 does not.
      if (!atEnd() && isDigit(peek())) return fail("leading zero");
    } else {
      while (!atEnd() && isDigit(peek())) ++at_;
    }
    if (!atEnd() && peek() == '.') {
      ++at_;
      if (atEnd() || !isDigit(peek())) return fail("digit expected after '.'");
      while (!atEnd() && isDigit(peek())) ++at_;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++at_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++at_;
      if (atEnd() || !isDigit(peek())) return fail("digit expected in the exponent");
      while (!atEnd() && isDigit(peek())) ++at_;
    }
    *out = text_.substr(start, at_ - start);
    return true;
  }

  bool hex4(char32_t* out) {
    // The cursor is never past the end, so the subtraction cannot wrap.
    if (text_.size() - at_ < 4) return fail("\\u escape cut short");
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return fail("hex digit expected");
      // For 00e9 the value goes 0, 0, 14, then 14 * 16 + 9 = 233.
      value = value * 16 + static_cast<char32_t>(digit);
    }
    *out = value;
    return true;
  }

  bool escape(char32_t* rune) {
    ++at_;  // the backslash
    if (atEnd()) return fail("escape cut short");
    const char kind = text_[at_++];
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        *rune = static_cast<char32_t>(kind);
        return true;
      case 'b':
        *rune = 0x08;
        return true;
      case 'f':
        *rune = 0x0C;
        return true;
      case 'n':
        *rune = 0x0A;
        return true;
      case 'r':
        *rune = 0x0D;
        return true;
      case 't':
        *rune = 0x09;
        return true;
      case 'u':
        break;
      default:
        return fail("unknown escape");
    }
    if (!hex4(rune)) return false;
    if (*rune >= 0xDC00 && *rune <= 0xDFFF) return fail("low surrogate alone");
    // Outside both surrogate ranges, so the four digits are the whole character.
    if (*rune < 0xD800 || *rune > 0xDBFF) return true;
    if (text_.substr(at_, 2) != "\\u") return fail("high surrogate alone");
    at_ += 2;
    char32_t low = 0;
    if (!hex4(&low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail("high surrogate alone");
    *rune = 0x10000 + ((*rune - 0xD800) << 10) + (low - 0xDC00);
    return true;
  }

  // Appends to both outputs, so they must come in empty. Each character adds one entry to `chars`
  // and one to four bytes to `out`.
  bool string(std::string* out, std::vector<JsonChar>* chars) {
    ++at_;  // the opening quote
    for (;;) {
      if (atEnd()) return fail("unterminated string");
      const std::size_t start = at_;
      const char c = peek();
      if (c == '"') {
        ++at_;
        return true;
      }
      JsonChar read{};
      if (c == '\\') {
        if (!escape(&read.rune)) return false;
        read.escaped = true;
      } else {
        const Utf8Char literal = readUtf8(text_, at_);
        if (!literal.valid) return fail("invalid UTF-8 in a string");
        // The same characters are accepted when escaped, since that branch does not pass here.
        if (literal.rune < 0x20) return fail("control character not escaped");
        read.rune = literal.rune;
        at_ += literal.size;
      }
      read.rawSize = at_ - start;
      appendUtf8(read.rune, out);
      chars->push_back(read);
    }
  }

  // Only a view: the caller's text must live until parse returns.
  std::string_view text_;
  bool uniqueKeys_;
  std::size_t at_ = 0;
  std::string error_;
};

}  // namespace

JsonParse parseStrictJson(std::string_view text, bool uniqueKeys) {
  return Parser(text, uniqueKeys).parse();
}

namespace {

// The whole of `text` read by from_chars.
template <typename Number>
bool readWhole(std::string_view text, Number* number) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, *number);
  // Both tests are needed: ec reports a value out of range, while ptr short of the end means that
  // something was left over. Read as an integer, "1.0" stops at the dot and "1e3" at the e, and
  // both are refused.
  return result.ec == std::errc() && result.ptr == end;
}

}  // namespace

bool readJsonInteger(const JsonValue& value, std::int64_t* integer) {
  return value.kind == JsonValue::Kind::kNumber && readWhole(value.text, integer);
}

bool readJsonReal(const JsonValue& value, double* real) {
  return value.kind == JsonValue::Kind::kNumber && readWhole(value.text, real);
}

bool readJsonThousandths(const JsonValue& value, std::int64_t* thousandths) {
  const std::string& text = value.text;
  // The shortest match is "0.000", five characters with the dot fourth from the end. The size test
  // also keeps the index from wrapping on short text.
  if (value.kind != JsonValue::Kind::kNumber || text.size() < 5 || text[text.size() - 4] != '.') {
    return false;
  }
  // Drops the dot: "12.345" becomes "12345". A number such as "1.5e3" also has its dot in that
  // place, but gives "15e3", which readWhole refuses at the e.
  const std::string digits = text.substr(0, text.size() - 4) + text.substr(text.size() - 3);
  return readWhole(digits, thousandths) && *thousandths >= 0;
}

}  // namespace fuzz
