/*
 * Decodes the bytes of a profile into a DecodedProfile and refuses whatever its field tables do
 * not allow. readProfileWire clears the output and runs readMessage over the input; readMessage
 * splits the bytes into tagged values and hands each to a lambda. The lambda stores a number, or
 * passes a nested message's bytes to that message's reader, which calls readMessage again with its
 * own table. The first failure sets *error and travels up as false, and no caller rewrites the
 * text on the way.
 */
#include "fuzz/profile_wire_reader.h"

#include <cstdint>
#include <set>
#include <span>

#include "fuzz/text_reference.h"

namespace fuzz {

namespace {

using runner::profile::DecodedProfile;

// The low three bits of a tag. Every other wire type, the fixed-width ones included, ends in the
// wire type error of readMessage.
constexpr std::uint32_t kVarintWire = 0, kLengthDelimitedWire = 2;

// How profile.proto declares a field.
enum class Kind { kVarint, kRepeatedVarint, kMessage, kRepeatedMessage, kRepeatedString };

// One row of a message's table. The kind decides both which wire types readMessage accepts and
// whether the field may come again, so a wrong kind changes what counts as valid input.
struct FieldRule {
  std::uint32_t number;
  Kind kind;
  const char* name;
};

// One value of a field: a varint's number (one of a packed field's), or a
// message's or a string's bytes.
struct FieldValue {
  // Points into a reader's static table, so it stays valid after the call.
  const FieldRule* rule;
  // Stays 0 for a message or a string.
  std::uint64_t number;
  // A view into the input, not a copy; empty for a varint.
  std::string_view bytes;
};

// Null when a varint starts at *at, in its shortest form and within 64
// bits; else what is wrong with it.
const char* readVarint(std::string_view data, std::size_t* at, std::uint64_t* value) {
  std::uint64_t result = 0;
  // Seven bits come from each byte, lowest first: nine bytes give 63 bits and the tenth the last
  // one.
  for (int i = 0; i < 10; ++i) {
    if (*at == data.size()) return "varint cut short";
    const auto byte = static_cast<std::uint8_t>(data[(*at)++]);
    // The tenth byte is shifted by 63, so just its lowest bit fits. A continuation bit there makes
    // the byte larger than 1 as well and is refused here.
    if (i == 9 && byte > 1) return "varint beyond 64 bits";
    // For 0xAC 0x02 the first byte gives 0x2C, or 44, and the second 2 << 7, or 256: together 300.
    result |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      // A final zero byte after others adds nothing: 0x80 0x00 is a longer way to write 0. A lone
      // 0x00 is the shortest form of 0, hence the test of i.
      if (byte == 0 && i > 0) return "varint not in its shortest form";
      *value = result;
      return nullptr;
    }
  }
  return "varint beyond 64 bits";
}

// Returns false so that callers can report and leave in one statement. With a field the text reads
// "Sample.value: ..."; with null, where no field is known yet, "Sample: ...".
bool fail(std::string_view message, const char* field, const std::string& what,
          std::string* error) {
  *error = std::string(message) + (field != nullptr ? std::string(".") + field : "") + ": " + what;
  return false;
}

// Reads every field of one message by its rules, handing each value to
// `take`; false with *error set on the first field that breaks a rule or
// that `take` refuses.
template <typename Take>
bool readMessage(std::string_view bytes, std::string_view message, std::span<const FieldRule> rules,
                 std::string* error, Take take) {
  // Lives for one call, so each nested message counts its own fields: two samples may use the same
  // numbers.
  std::set<std::uint32_t> seen;
  // The position cannot pass the end, since readVarint stops there and a length is checked before
  // it is skipped. The loop therefore ends exactly at the end or with an error.
  for (std::size_t at = 0; at < bytes.size();) {
    std::uint64_t tag = 0;
    if (const char* wrong = readVarint(bytes, &at, &tag))
      return fail(message, nullptr, wrong, error);
    // A tag of 0x12 is 18: field 18 >> 3 = 2, wire type 18 & 7 = 2. The number stays 64 bits wide,
    // because cutting it to 32 would make field 4294967297 pass for field 1.
    const std::uint64_t number = tag >> 3;
    const auto wireType = static_cast<std::uint32_t>(tag & 7);
    const FieldRule* rule = nullptr;
    for (const FieldRule& r : rules) {
      if (r.number == number) rule = &r;
    }
    // Also catches field number 0, which no table holds.
    if (rule == nullptr)
      return fail(message, nullptr, "unknown field " + std::to_string(number), error);
    // The other three kinds are repeated and may come any number of times.
    const bool singular = rule->kind == Kind::kVarint || rule->kind == Kind::kMessage;
    // insert reports false in `second` when the number was there already. This runs before the
    // wire type is looked at, so a second copy is reported as such whatever its type.
    if (singular && !seen.insert(rule->number).second) {
      return fail(message, rule->name, "singular field given twice", error);
    }
    const bool varint = rule->kind == Kind::kVarint || rule->kind == Kind::kRepeatedVarint;
    // A repeated integer may come with a tag for each value as well as packed, and both forms may
    // mix in one message. Either way `take` sees one number per call.
    if (wireType == kVarintWire && varint) {
      FieldValue value{rule, 0, {}};
      if (const char* wrong = readVarint(bytes, &at, &value.number)) {
        return fail(message, rule->name, wrong, error);
      }
      if (!take(value, error)) return false;
      continue;
    }
    // Left over are length-delimited values and wrong types. A single varint cannot be
    // length-delimited, and a message or string sent as a varint fails here too; a repeated varint
    // goes on as packed.
    if (wireType != kLengthDelimitedWire || rule->kind == Kind::kVarint) {
      return fail(message, rule->name, "wire type " + std::to_string(wireType), error);
    }
    std::uint64_t length = 0;
    if (const char* wrong = readVarint(bytes, &at, &length)) {
      return fail(message, rule->name, wrong, error);
    }
    // Compared with the bytes that remain, because at + length could wrap round for a huge length.
    // It also makes the narrowing to size_t below lossless.
    if (length > bytes.size() - at) return fail(message, rule->name, "length past the end", error);
    const std::string_view payload = bytes.substr(at, static_cast<std::size_t>(length));
    // Moved on before `take` runs, so the next tag is found by the declared length, not by what a
    // nested reader consumed.
    at += payload.size();
    if (!varint) {
      if (!take(FieldValue{rule, 0, payload}, error)) return false;
      continue;
    }
    // A packed repeated integer: varints back to back, at least one.
    if (payload.empty()) return fail(message, rule->name, "packed field without values", error);
    // Read within the payload alone: a varint that runs past the packed field's end is cut short,
    // even when more bytes of the message follow.
    for (std::size_t p = 0; p < payload.size();) {
      FieldValue value{rule, 0, {}};
      if (const char* wrong = readVarint(payload, &p, &value.number)) {
        return fail(message, rule->name, wrong, error);
      }
      if (!take(value, error)) return false;
    }
  }
  return true;
}

// The value arrives as a full varint, so anything but 0 or 1 is refused instead of being folded to
// true.
bool readBool(const FieldValue& value, bool* out, std::string* error) {
  if (value.number > 1) {
    *error = std::string(value.rule->name) + ": bool of " + std::to_string(value.number);
    return false;
  }
  *out = value.number == 1;
  return true;
}

// An int64 travels as its 64-bit two's complement pattern: -1 comes as a ten-byte varint with all
// 64 bits set, and the cast gives -1 again.
std::int64_t asInt64(const FieldValue& value) { return static_cast<std::int64_t>(value.number); }

// Stores both numbers as they come. They are not looked up in the string table, which may follow
// later in the input. A field that is absent leaves its member as it was.
bool readValueType(std::string_view bytes, DecodedProfile::ValueType* type, std::string* error) {
  static constexpr FieldRule kRules[] = {{1, Kind::kVarint, "type"}, {2, Kind::kVarint, "unit"}};
  return readMessage(bytes, "ValueType", kRules, error, [&](const FieldValue& v, std::string*) {
    (v.rule->number == 1 ? type->type : type->unit) = asInt64(v);
    return true;
  });
}

// The lambda cannot refuse a value, so it leaves its error parameter unnamed; failures come from
// readMessage alone.
bool readLabel(std::string_view bytes, DecodedProfile::Label* label, std::string* error) {
  static constexpr FieldRule kRules[] = {
      {1, Kind::kVarint, "key"}, {2, Kind::kVarint, "str"}, {3, Kind::kVarint, "num"}};
  return readMessage(bytes, "Label", kRules, error, [&](const FieldValue& v, std::string*) {
    if (v.rule->number == 1) label->key = asInt64(v);
    if (v.rule->number == 2) label->str = asInt64(v);
    if (v.rule->number == 3) label->num = asInt64(v);
    return true;
  });
}

// Location ids stay unsigned while values are signed, so a negative value survives. Both keep the
// order of the input.
bool readSample(std::string_view bytes, DecodedProfile::Sample* sample, std::string* error) {
  static constexpr FieldRule kRules[] = {{1, Kind::kRepeatedVarint, "location_id"},
                                         {2, Kind::kRepeatedVarint, "value"},
                                         {3, Kind::kRepeatedMessage, "label"}};
  return readMessage(bytes, "Sample", kRules, error, [&](const FieldValue& v, std::string* e) {
    if (v.rule->number == 1) sample->locationIds.push_back(v.number);
    if (v.rule->number == 2) sample->values.push_back(asInt64(v));
    // The label is added first and filled in place. The pointer holds because nothing else grows
    // the vector during the call; on failure the half-read label stays in it.
    if (v.rule->number == 3) return readLabel(v.bytes, &sample->labels.emplace_back(), e);
    return true;
  });
}

// Fields 1 to 4 are kept unsigned, 5 and 6 become signed, and 7 to 10 must pass readBool.
bool readMapping(std::string_view bytes, DecodedProfile::Mapping* m, std::string* error) {
  static constexpr FieldRule kRules[] = {{1, Kind::kVarint, "id"},
                                         {2, Kind::kVarint, "memory_start"},
                                         {3, Kind::kVarint, "memory_limit"},
                                         {4, Kind::kVarint, "file_offset"},
                                         {5, Kind::kVarint, "filename"},
                                         {6, Kind::kVarint, "build_id"},
                                         {7, Kind::kVarint, "has_functions"},
                                         {8, Kind::kVarint, "has_filenames"},
                                         {9, Kind::kVarint, "has_line_numbers"},
                                         {10, Kind::kVarint, "has_inline_frames"}};
  return readMessage(bytes, "Mapping", kRules, error, [&](const FieldValue& v, std::string* e) {
    switch (v.rule->number) {
      case 1:
        m->id = v.number;
        return true;
      case 2:
        m->memoryStart = v.number;
        return true;
      case 3:
        m->memoryLimit = v.number;
        return true;
      case 4:
        m->fileOffset = v.number;
        return true;
      case 5:
        m->filename = asInt64(v);
        return true;
      case 6:
        m->buildId = asInt64(v);
        return true;
      case 7:
        return readBool(v, &m->hasFunctions, e);
      case 8:
        return readBool(v, &m->hasFilenames, e);
      case 9:
        return readBool(v, &m->hasLineNumbers, e);
      // Field 10, since readMessage lets through no number missing from the table. A row added to
      // the table needs its own case, or it would land here.
      default:
        return readBool(v, &m->hasInlineFrames, e);
    }
  });
}

bool readLine(std::string_view bytes, DecodedProfile::Line* line, std::string* error) {
  static constexpr FieldRule kRules[] = {{1, Kind::kVarint, "function_id"},
                                         {2, Kind::kVarint, "line"}};
  return readMessage(bytes, "Line", kRules, error, [&](const FieldValue& v, std::string*) {
    if (v.rule->number == 1) line->functionId = v.number;
    if (v.rule->number == 2) line->line = asInt64(v);
    return true;
  });
}

// Each line submessage becomes one entry, in input order, so a location may have several lines or
// none.
bool readLocation(std::string_view bytes, DecodedProfile::Location* l, std::string* error) {
  static constexpr FieldRule kRules[] = {{1, Kind::kVarint, "id"},
                                         {2, Kind::kVarint, "mapping_id"},
                                         {3, Kind::kVarint, "address"},
                                         {4, Kind::kRepeatedMessage, "line"}};
  return readMessage(bytes, "Location", kRules, error, [&](const FieldValue& v, std::string* e) {
    if (v.rule->number == 1) l->id = v.number;
    if (v.rule->number == 2) l->mappingId = v.number;
    if (v.rule->number == 3) l->address = v.number;
    if (v.rule->number == 4) return readLine(v.bytes, &l->lines.emplace_back(), e);
    return true;
  });
}

// The id is unsigned; the other three become signed numbers and are not checked against the string
// table here.
bool readFunction(std::string_view bytes, DecodedProfile::Function* f, std::string* error) {
  static constexpr FieldRule kRules[] = {{1, Kind::kVarint, "id"},
                                         {2, Kind::kVarint, "name"},
                                         {3, Kind::kVarint, "system_name"},
                                         {4, Kind::kVarint, "filename"}};
  return readMessage(bytes, "Function", kRules, error, [&](const FieldValue& v, std::string*) {
    if (v.rule->number == 1) f->id = v.number;
    if (v.rule->number == 2) f->name = asInt64(v);
    if (v.rule->number == 3) f->systemName = asInt64(v);
    if (v.rule->number == 4) f->filename = asInt64(v);
    return true;
  });
}

}  // namespace

// Starts from an empty profile, so nothing of an earlier decode stays. After a failure the profile
// holds what was read up to that point. Empty input is valid and gives an empty profile.
bool readProfileWire(std::string_view bytes, DecodedProfile* p, std::string* error) {
  // The jump from 7 to 9 is deliberate strictness in effect: a tag for field 8 ends as an unknown
  // field.
  static constexpr FieldRule kRules[] = {{1, Kind::kRepeatedMessage, "sample_type"},
                                         {2, Kind::kRepeatedMessage, "sample"},
                                         {3, Kind::kRepeatedMessage, "mapping"},
                                         {4, Kind::kRepeatedMessage, "location"},
                                         {5, Kind::kRepeatedMessage, "function"},
                                         {6, Kind::kRepeatedString, "string_table"},
                                         {7, Kind::kVarint, "drop_frames"},
                                         {9, Kind::kVarint, "time_nanos"},
                                         {10, Kind::kVarint, "duration_nanos"},
                                         {11, Kind::kMessage, "period_type"},
                                         {12, Kind::kVarint, "period"},
                                         {13, Kind::kRepeatedVarint, "comment"},
                                         {14, Kind::kVarint, "default_sample_type"}};
  *p = DecodedProfile();
  return readMessage(bytes, "Profile", kRules, error, [&](const FieldValue& v, std::string* e) {
    switch (v.rule->number) {
      case 1:
        return readValueType(v.bytes, &p->sampleTypes.emplace_back(), e);
      case 2:
        return readSample(v.bytes, &p->samples.emplace_back(), e);
      case 3:
        return readMapping(v.bytes, &p->mappings.emplace_back(), e);
      case 4:
        return readLocation(v.bytes, &p->locations.emplace_back(), e);
      case 5:
        return readFunction(v.bytes, &p->functions.emplace_back(), e);
      case 6:
        // Checked before the entry is added, so the size named in the error is the zero-based
        // index of the refused entry.
        if (!isValidUtf8(v.bytes)) {
          *e = "Profile.string_table: entry " + std::to_string(p->stringTable.size()) +
               " is not valid UTF-8";
          return false;
        }
        p->stringTable.emplace_back(v.bytes);
        return true;
      case 7:
        p->dropFrames = asInt64(v);
        return true;
      case 9:
        p->timeNanos = asInt64(v);
        return true;
      case 10:
        p->durationNanos = asInt64(v);
        return true;
      case 11:
        // Set by the field's presence, so a period type of zero length differs from none at all.
        p->hasPeriodType = true;
        return readValueType(v.bytes, &p->periodType, e);
      case 12:
        p->period = asInt64(v);
        return true;
      case 13:
        // Called once per number, whether the comments came packed or one by one.
        p->comments.push_back(asInt64(v));
        return true;
      // Field 14, the one row of the table without a case of its own.
      default:
        p->defaultSampleType = asInt64(v);
        return true;
    }
  });
}

}  // namespace fuzz
