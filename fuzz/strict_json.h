// A strict JSON reader for the fuzz targets that hold the trace's writer to
// the format (RFC 8259 with no leniency): one value and nothing after it but
// white space, no trailing commas, no leading zeros, no NaN or infinities,
// strings of valid UTF-8 with every control character escaped and every
// \u escape of a surrogate paired. Written apart from the runner's code, so
// that the two can be held against each other. Besides each string's
// decoded text it keeps how every character was written, so that a target
// can check where a cut fell and what each escape cost.

#ifndef FUZZ_STRICT_JSON_H_
#define FUZZ_STRICT_JSON_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// One character of a JSON string as the file holds it.
struct JsonChar {
  char32_t rune;
  std::size_t rawSize;  // bytes in the file, escape included
  bool escaped;         // written with a backslash
};

struct JsonMember;

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  // A number's text as written; a string's decoded UTF-8.
  std::string text;
  std::vector<JsonChar> chars;      // a string's characters
  std::vector<JsonValue> items;     // an array's
  std::vector<JsonMember> members;  // an object's, in file order

  // The member named `key`, or null.
  const JsonValue* member(std::string_view key) const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

struct JsonParse {
  bool ok = false;
  JsonValue value;
  std::string error;  // when !ok, what was wrong and where
};

// Reads `text` as one JSON value. An object that names a key twice is an
// error when `uniqueKeys`.
JsonParse parseStrictJson(std::string_view text, bool uniqueKeys);

// A number that is an integer as written (no fraction, no exponent) and
// fits; false for anything else.
bool readJsonInteger(const JsonValue& value, std::int64_t* integer);
// A number as the nearest double; false for anything else.
bool readJsonReal(const JsonValue& value, double* real);
// A number written with exactly three decimals, as thousandths: the trace's
// microseconds as nanoseconds. False for anything else or a negative one.
bool readJsonThousandths(const JsonValue& value, std::int64_t* thousandths);

}  // namespace fuzz

#endif  // FUZZ_STRICT_JSON_H_
