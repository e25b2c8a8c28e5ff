// Fuzz target for the JSON pieces that trace events are made of (FixedJson)
// and for the cut the tracer makes first, in the bytes as given
// (utf8PrefixLength). What the writer makes of any input must be read by a
// strict JSON reader; a string must come back as the input with each byte
// that starts no valid UTF-8 character as U+FFFD and every valid character
// unchanged; a cut, at any limit the tracer uses, must fall between
// characters, keep as many as fit and never more escaped bytes than the
// limit; numbers must read back as the values written; and a buffer too
// small must hold a prefix of what a large one holds and say it overflowed.
//
// Input: a limit, a run of plain bytes that moves the rest of the text up
// to the limit, the text, an integer, a real number, a duration and a
// buffer size, then anything.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/strict_json.h"
#include "fuzz/text_reference.h"
#include "runner/text/unicode.h"
#include "runner/trace/trace_json.h"
#include "runner/trace/tracer.h"

namespace {

using runner::trace::FixedJson;

// The limits the tracer cuts at, and small ones where a single escape or
// character decides the cut.
constexpr std::size_t kLimits[] = {runner::trace::kMaxNameBytes,
                                   runner::trace::kMaxKeyBytes,
                                   runner::trace::kMaxTextBytes,
                                   runner::trace::kMaxThreadNameBytes,
                                   0,
                                   1,
                                   2,
                                   3,
                                   5,
                                   6,
                                   7};

// The characters the writer must write for `text`: each valid one as it
// is, each byte that starts none as U+FFFD.
std::vector<char32_t> expectedRunes(std::string_view text) {
  std::vector<char32_t> runes;
  for (std::size_t pos = 0; pos < text.size();) {
    const fuzz::Utf8Char c = fuzz::readUtf8(text, pos);
    runes.push_back(c.valid ? c.rune : 0xFFFD);
    pos += c.size;
  }
  return runes;
}

std::size_t utf8Size(char32_t rune) {
  std::string bytes;
  fuzz::appendUtf8(rune, &bytes);
  return bytes.size();
}

// Only what JSON requires is escaped, each with its two-byte form where
// JSON has one and \u00XX otherwise; everything else is written as itself.
void checkWrittenForm(const fuzz::JsonChar& c) {
  const bool mustEscape = c.rune < 0x20 || c.rune == '"' || c.rune == '\\';
  SHARDING_FUZZ_CHECK(c.escaped == mustEscape);
  if (!c.escaped) {
    SHARDING_FUZZ_CHECK(c.rawSize == utf8Size(c.rune));
    return;
  }
  const bool hasShortForm = c.rune == '"' || c.rune == '\\' || c.rune == '\b' || c.rune == '\f' ||
                            c.rune == '\n' || c.rune == '\r' || c.rune == '\t';
  SHARDING_FUZZ_CHECK(c.rawSize == (hasShortForm ? 2u : 6u));
}

bool sameChar(const fuzz::JsonChar& a, const fuzz::JsonChar& b) {
  return a.rune == b.rune && a.rawSize == b.rawSize && a.escaped == b.escaped;
}

// The first characters of the whole string, each written as there, and the
// escaped bytes they take.
std::size_t checkCharPrefix(const fuzz::JsonValue& cut, const fuzz::JsonValue& whole) {
  SHARDING_FUZZ_CHECK(cut.kind == fuzz::JsonValue::Kind::kString);
  SHARDING_FUZZ_CHECK(cut.chars.size() <= whole.chars.size());
  std::size_t written = 0;
  for (std::size_t i = 0; i < cut.chars.size(); ++i) {
    SHARDING_FUZZ_CHECK(sameChar(cut.chars[i], whole.chars[i]));
    written += cut.chars[i].rawSize;
  }
  return written;
}

// A string cut at `limit` escaped bytes: the first characters of the whole
// string, as many as fit.
void checkCut(const fuzz::JsonValue& cut, const fuzz::JsonValue& whole, std::size_t limit) {
  const std::size_t written = checkCharPrefix(cut, whole);
  SHARDING_FUZZ_CHECK(written <= limit);
  if (cut.chars.size() < whole.chars.size()) {
    SHARDING_FUZZ_CHECK(written + whole.chars[cut.chars.size()].rawSize > limit);
  }
}

// The tracer's first cut, in the bytes as given: the longest prefix within
// the limit that ends between characters.
void checkPrefixLength(std::string_view text, std::size_t limit, std::size_t length) {
  SHARDING_FUZZ_CHECK(length <= limit && length <= text.size());
  std::size_t boundary = 0;
  while (boundary < text.size()) {
    const std::size_t next = boundary + fuzz::readUtf8(text, boundary).size;
    if (next > limit) break;
    boundary = next;
  }
  SHARDING_FUZZ_CHECK(length == boundary);
}

void checkInteger(const fuzz::JsonValue& value, std::int64_t written) {
  std::int64_t read = 0;
  SHARDING_FUZZ_CHECK(fuzz::readJsonInteger(value, &read) && read == written);
}

void checkReal(const fuzz::JsonValue& value, double written) {
  if (!std::isfinite(written)) {
    SHARDING_FUZZ_CHECK(value.kind == fuzz::JsonValue::Kind::kNull);
    return;
  }
  double read = 0;
  SHARDING_FUZZ_CHECK(fuzz::readJsonReal(value, &read));
  // The same value, the sign of a zero included.
  SHARDING_FUZZ_CHECK(std::bit_cast<std::uint64_t>(read) == std::bit_cast<std::uint64_t>(written));
}

// Microseconds with exactly three decimals, whose digits are the nanoseconds.
void checkMicros(const fuzz::JsonValue& value, std::int64_t nanos) {
  std::int64_t read = -1;
  SHARDING_FUZZ_CHECK(fuzz::readJsonThousandths(value, &read) && read == nanos);
}

struct Pieces {
  std::string text;
  std::size_t limit;
  std::int64_t integer;
  double real;
  std::int64_t nanos;
};

// Every piece once, as members of one object.
void writePieces(const Pieces& p, std::size_t prefixLength, FixedJson* out) {
  out->raw("{\"whole\":");
  out->string(p.text, 6 * p.text.size());
  out->raw(",\"cut\":");
  out->string(p.text, p.limit);
  out->raw(",\"prefix\":");
  out->string(std::string_view(p.text).substr(0, prefixLength), 6 * prefixLength);
  out->raw(",\"traced\":");
  out->string(std::string_view(p.text).substr(0, prefixLength), p.limit);
  out->raw(",\"integer\":");
  out->integer(p.integer);
  out->raw(",\"real\":");
  out->real(p.real);
  out->raw(",\"micros\":");
  out->micros(p.nanos);
  out->raw("}");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices in(data, size);
  Pieces p;
  p.limit = kLimits[in.below(std::size(kLimits))];
  p.text.assign(p.limit > 8 ? p.limit - in.below(9) : 0, 'a');
  p.text += in.bytes(48);
  p.integer = static_cast<std::int64_t>(in.uint64());
  p.real = std::bit_cast<double>(in.uint64());
  p.nanos = static_cast<std::int64_t>(in.uint64() >> 1);
  const std::size_t shortBy = in.below(64);

  const std::size_t prefixLength = runner::utf8PrefixLength(p.text, p.limit);
  checkPrefixLength(p.text, p.limit, prefixLength);

  std::vector<char> storage(8 * p.text.size() + 512);
  FixedJson out(storage.data(), storage.size());
  writePieces(p, prefixLength, &out);
  SHARDING_FUZZ_CHECK(!out.overflowed());
  const std::string written(out.view());

  const fuzz::JsonParse parsed = fuzz::parseStrictJson(written, true);
  if (!parsed.ok) std::fprintf(stderr, "%s\n%s\n", written.c_str(), parsed.error.c_str());
  SHARDING_FUZZ_CHECK(parsed.ok);
  const fuzz::JsonValue& object = parsed.value;
  SHARDING_FUZZ_CHECK(object.members.size() == 7);

  const fuzz::JsonValue& whole = *object.member("whole");
  const std::vector<char32_t> runes = expectedRunes(p.text);
  SHARDING_FUZZ_CHECK(whole.chars.size() == runes.size());
  for (std::size_t i = 0; i < runes.size(); ++i) {
    SHARDING_FUZZ_CHECK(whole.chars[i].rune == runes[i]);
    checkWrittenForm(whole.chars[i]);
  }
  SHARDING_FUZZ_CHECK(whole.text == fuzz::replaceInvalidUtf8(p.text));
  if (fuzz::isValidUtf8(p.text)) SHARDING_FUZZ_CHECK(whole.text == p.text);

  checkCut(*object.member("cut"), whole, p.limit);
  // Cut first in the bytes as given, then in the escaped form: both cuts
  // fall between characters of the input, so neither makes a U+FFFD of
  // its own.
  const fuzz::JsonValue& prefix = *object.member("prefix");
  checkCharPrefix(prefix, whole);
  SHARDING_FUZZ_CHECK(prefix.chars.size() == expectedRunes(p.text.substr(0, prefixLength)).size());
  checkCut(*object.member("traced"), prefix, p.limit);

  checkInteger(*object.member("integer"), p.integer);
  checkReal(*object.member("real"), p.real);
  checkMicros(*object.member("micros"), p.nanos);

  // Too little room: what fits of the same output, and the overflow told.
  const std::size_t capacity = written.size() > shortBy ? written.size() - shortBy : 0;
  std::vector<char> small(capacity + 1);
  FixedJson cut(small.data(), capacity);
  writePieces(p, prefixLength, &cut);
  SHARDING_FUZZ_CHECK(cut.view() == std::string_view(written).substr(0, capacity));
  SHARDING_FUZZ_CHECK(cut.overflowed() == (shortBy > 0));
  return 0;
}
