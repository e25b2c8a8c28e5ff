/*
 * Turns a gzip-compressed pprof profile file into a DecodedProfile that tests can query.
 * decodeProfileFile unpacks the file, has protoc print the message as text, parses that text into
 * a tree of TextField and lets fill copy the tree into the profile's vectors and numbers. Entries
 * refer to each other by id and to text by index into stringTable, so the query methods resolve
 * both at each call. A broken reference does not stop decoding: problems() reports it, while the
 * queries skip it or return a placeholder, so a test should check problems() first.
 */
#include "runner/profile/decoded_profile.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

namespace runner::profile {

namespace {

// One field of protoc's text format: a scalar, or a message of fields.
struct TextField {
  std::string name;
  std::string scalar;  // strings unescaped
  // Kept in the order of the text. A repeated field appears as several entries with the same name,
  // which is how the order of samples, values and strings survives into the profile.
  std::vector<TextField> fields;
};

// A recursive-descent parser with one position, at_, that only moves forward. It holds a view, so
// the text must outlive it and stay unchanged while it parses.
class TextParser {
 public:
  explicit TextParser(std::string_view text) : text_(text) {}

  // The fields up to the end of the text, or to a '}' when `nested`.
  bool parseFields(std::vector<TextField>* fields, bool nested, std::string* error) {
    // For "period_type { type: 3 unit: 4 }" the outer call reads the name and the '{', then a
    // nested call collects type and unit and consumes the '}', so the outer loop goes on right
    // behind it.
    for (;;) {
      skipSpace();
      // The end of the text is a proper end only at the top level; inside a message a brace is
      // still open.
      if (at_ == text_.size()) {
        if (nested) return fail("missing '}'", error);
        return true;
      }
      if (text_[at_] == '}') {
        if (!nested) return fail("unexpected '}'", error);
        ++at_;
        return true;
      }
      TextField field;
      field.name = identifier();
      if (field.name.empty()) return fail("expected a field name", error);
      skipSpace();
      if (at_ < text_.size() && text_[at_] == '{') {
        ++at_;
        if (!parseFields(&field.fields, true, error)) return false;
      } else if (at_ < text_.size() && text_[at_] == ':') {
        ++at_;
        skipSpace();
        if (!scalar(&field.scalar, error)) return false;
      } else {
        return fail("expected ':' or '{' after " + field.name, error);
      }
      // Added only once its value or its whole message has parsed. After a failure the list still
      // holds the fields before it.
      fields->push_back(std::move(field));
    }
  }

 private:
  // Returns false in every case, so that a caller can report and leave in one statement. The
  // offset is where parsing stood, which may be past the start of the faulty item.
  bool fail(const std::string& what, std::string* error) {
    *error = "protoc text, offset " + std::to_string(at_) + ": " + what;
    return false;
  }

  // The cast matters: std::isspace is undefined for a negative char, which a byte above 127 is
  // where char is signed.
  void skipSpace() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }

  // Accepts a leading digit on purpose, since an unknown field has its number for a name and
  // collectUnknown looks for just that. Returns an empty string, without moving, when no name
  // starts here.
  std::string identifier() {
    const std::size_t start = at_;
    while (at_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) {
      ++at_;
    }
    return std::string(text_.substr(start, at_ - start));
  }

  // An unquoted value runs to the next white space, so this relies on protoc ending each one with
  // a space or line break: a '}' directly behind a number would become part of it.
  bool scalar(std::string* value, std::string* error) {
    if (at_ < text_.size() && text_[at_] == '"') return quoted(value, error);
    const std::size_t start = at_;
    while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    if (at_ == start) return fail("expected a value", error);
    *value = text_.substr(start, at_ - start);
    return true;
  }

  // C escapes as protoc writes them: \n \t \" \' \\ and three octal digits.
  bool quoted(std::string* value, std::string* error) {
    ++at_;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      if (c == '\\') {
        // A backslash as the last character leaves the loop with at_ at the end, which the check
        // below reports as an unterminated string.
        if (at_ == text_.size()) break;
        c = text_[at_++];
        switch (c) {
          case 'n':
            c = '\n';
            break;
          case 't':
            c = '\t';
            break;
          case 'r':
            c = '\r';
            break;
          // Any character that is not an octal digit stands for itself, which covers the escaped
          // quotes and the backslash.
          default:
            if (c >= '0' && c <= '7') {
              // The first digit is already read, so at most two more follow. For \303 the code
              // goes 3, 3 * 8 + 0 = 24, 24 * 8 + 3 = 195, one byte of a UTF-8 sequence. The limit
              // keeps a digit that follows the escape out of it.
              int code = c - '0';
              for (int i = 0; i < 2 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7';
                   ++i) {
                code = code * 8 + (text_[at_++] - '0');
              }
              c = static_cast<char>(code);
            }
        }
      }
      value->push_back(c);
    }
    if (at_ == text_.size()) return fail("unterminated string", error);
    ++at_;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Text that is no number gives 0 without an error, as does an empty scalar, which is what a field
// holding a message has.
std::int64_t toInt(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }
// Ids and addresses are unsigned 64-bit values; strtoll would clamp those in the upper half of the
// range.
std::uint64_t toUint(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

DecodedProfile::ValueType toValueType(const TextField& message) {
  DecodedProfile::ValueType type;
  for (const TextField& f : message.fields) {
    if (f.name == "type") type.type = toInt(f.scalar);
    if (f.name == "unit") type.unit = toInt(f.scalar);
  }
  return type;
}

// protoc names a field it does not know by its number.
void collectUnknown(const std::vector<TextField>& fields, const std::string& where,
                    std::vector<std::string>* unknown) {
  // The path grows with each level: a field 15 inside a sample's label is listed as
  // "sample.label.15".
  for (const TextField& f : fields) {
    if (!f.name.empty() && std::isdigit(static_cast<unsigned char>(f.name[0]))) {
      unknown->push_back(where + f.name);
    }
    collectUnknown(f.fields, where + f.name + ".", unknown);
  }
}

// Repeated fields append and single ones overwrite, so the profile must be freshly reset before
// the call. A field the text doesn't mention keeps its initial value. Names without a branch here
// are passed over; only numbered ones are recorded, by collectUnknown.
void fill(const std::vector<TextField>& fields, DecodedProfile* p) {
  collectUnknown(fields, "", &p->unknownFields);
  for (const TextField& f : fields) {
    if (f.name == "sample_type") {
      p->sampleTypes.push_back(toValueType(f));
    } else if (f.name == "period_type") {
      p->periodType = toValueType(f);
      p->hasPeriodType = true;
    } else if (f.name == "string_table") {
      p->stringTable.push_back(f.scalar);
    } else if (f.name == "time_nanos") {
      p->timeNanos = toInt(f.scalar);
    } else if (f.name == "duration_nanos") {
      p->durationNanos = toInt(f.scalar);
    } else if (f.name == "period") {
      p->period = toInt(f.scalar);
    } else if (f.name == "drop_frames") {
      p->dropFrames = toInt(f.scalar);
    } else if (f.name == "default_sample_type") {
      p->defaultSampleType = toInt(f.scalar);
    } else if (f.name == "comment") {
      p->comments.push_back(toInt(f.scalar));
    } else if (f.name == "sample") {
      // The reference stays valid while the nested fields are read, because nothing else is added
      // to this vector until the sample is done. The same holds for the other emplace_back
      // references below.
      DecodedProfile::Sample& s = p->samples.emplace_back();
      for (const TextField& g : f.fields) {
        if (g.name == "location_id") s.locationIds.push_back(toUint(g.scalar));
        if (g.name == "value") s.values.push_back(toInt(g.scalar));
        if (g.name == "label") {
          DecodedProfile::Label& l = s.labels.emplace_back();
          for (const TextField& h : g.fields) {
            if (h.name == "key") l.key = toInt(h.scalar);
            if (h.name == "str") l.str = toInt(h.scalar);
            if (h.name == "num") l.num = toInt(h.scalar);
          }
        }
      }
    } else if (f.name == "mapping") {
      DecodedProfile::Mapping& m = p->mappings.emplace_back();
      for (const TextField& g : f.fields) {
        if (g.name == "id") m.id = toUint(g.scalar);
        if (g.name == "memory_start") m.memoryStart = toUint(g.scalar);
        if (g.name == "memory_limit") m.memoryLimit = toUint(g.scalar);
        if (g.name == "file_offset") m.fileOffset = toUint(g.scalar);
        if (g.name == "filename") m.filename = toInt(g.scalar);
        if (g.name == "build_id") m.buildId = toInt(g.scalar);
        if (g.name == "has_functions") m.hasFunctions = g.scalar == "true";
        if (g.name == "has_filenames") m.hasFilenames = g.scalar == "true";
        if (g.name == "has_line_numbers") m.hasLineNumbers = g.scalar == "true";
        if (g.name == "has_inline_frames") m.hasInlineFrames = g.scalar == "true";
      }
    } else if (f.name == "location") {
      DecodedProfile::Location& l = p->locations.emplace_back();
      for (const TextField& g : f.fields) {
        if (g.name == "id") l.id = toUint(g.scalar);
        if (g.name == "mapping_id") l.mappingId = toUint(g.scalar);
        if (g.name == "address") l.address = toUint(g.scalar);
        if (g.name == "line") {
          DecodedProfile::Line& line = l.lines.emplace_back();
          for (const TextField& h : g.fields) {
            if (h.name == "function_id") line.functionId = toUint(h.scalar);
            if (h.name == "line") line.line = toInt(h.scalar);
          }
        }
      }
    } else if (f.name == "function") {
      DecodedProfile::Function& fn = p->functions.emplace_back();
      for (const TextField& g : f.fields) {
        if (g.name == "id") fn.id = toUint(g.scalar);
        if (g.name == "name") fn.name = toInt(g.scalar);
        if (g.name == "system_name") fn.systemName = toInt(g.scalar);
        if (g.name == "filename") fn.filename = toInt(g.scalar);
      }
    }
  }
}

// Appends to `data` chunk by chunk, so after a failure it may hold the part that could be read.
bool gunzipFile(const std::string& path, std::string* data, std::string* error) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "can't open " + path;
    return false;
  }
  char buffer[1 << 16];
  int n = 0;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0)
    data->append(buffer, static_cast<std::size_t>(n));
  int code = 0;
  const char* message = gzerror(file, &code);
  // Both tests are needed: n is negative after a read error, while a file cut off in mid-stream
  // can end with n at 0 and show only in the code.
  const bool ok = n == 0 && code == Z_OK;
  // The message belongs to the open file, so it has to be copied before gzclose.
  if (!ok) *error = std::string("gunzip ") + path + ": " + message;
  gzclose(file);
  // gzread passes a file that is not compressed through as it is; pprof
  // readers take those too, but the runner always compresses.
  return ok;
}

// Looks at the two magic bytes that start a gzip file. A file that can't be opened counts as not
// compressed, and so does one shorter than two bytes, as EOF equals neither value.
bool isGzip(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  const int first = std::fgetc(file), second = std::fgetc(file);
  std::fclose(file);
  return first == 0x1f && second == 0x8b;
}

}  // namespace

// A bad index gives a visible placeholder instead of reading out of bounds: index 7 in a table of
// 5 strings becomes "<bad string index 7>". Lookups by label thus still work on a damaged profile.
std::string DecodedProfile::str(std::int64_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= stringTable.size()) {
    return "<bad string index " + std::to_string(index) + ">";
  }
  return stringTable[static_cast<std::size_t>(index)];
}

template <typename Entry>
const Entry* findById(const std::vector<Entry>& entries, std::uint64_t id) {
  // A linear search in which the first match wins. The pointer leads into the vector, so it holds
  // only as long as the vector isn't changed.
  for (const Entry& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

const DecodedProfile::Location* DecodedProfile::location(std::uint64_t id) const {
  return findById(locations, id);
}
const DecodedProfile::Function* DecodedProfile::function(std::uint64_t id) const {
  return findById(functions, id);
}
const DecodedProfile::Mapping* DecodedProfile::mapping(std::uint64_t id) const {
  return findById(mappings, id);
}

// Gathers every finding rather than stopping at the first; an empty result means that all checks
// passed.
std::vector<std::string> DecodedProfile::problems() const {
  std::vector<std::string> found;
  auto checkString = [&](std::int64_t index, const std::string& where) {
    if (index < 0 || static_cast<std::size_t>(index) >= stringTable.size()) {
      found.push_back(where + ": string index " + std::to_string(index) + " out of range");
    }
  };
  // Id 0 is refused because references use it for "none", as a location's mapping id does below.
  // Two entries with id 0 give three findings: one each for the zero and one for the repeat.
  auto checkIds = [&](const auto& entries, const std::string& kind) {
    std::set<std::uint64_t> seen;
    for (const auto& entry : entries) {
      if (entry.id == 0) found.push_back(kind + " with id 0");
      if (!seen.insert(entry.id).second) {
        found.push_back(kind + " id " + std::to_string(entry.id) + " used twice");
      }
    }
  };

  for (const std::string& name : unknownFields) found.push_back("unknown field " + name);
  if (stringTable.empty() || !stringTable[0].empty())
    found.push_back("string_table[0] is not \"\"");
  if (sampleTypes.empty()) found.push_back("no sample types");
  for (const ValueType& type : sampleTypes) {
    checkString(type.type, "sample_type");
    checkString(type.unit, "sample_type");
  }
  if (!hasPeriodType) found.push_back("period_type not set");
  checkString(periodType.type, "period_type");
  checkString(periodType.unit, "period_type");
  if (period == 0) found.push_back("period not set");
  if (timeNanos == 0) found.push_back("time_nanos not set");
  if (durationNanos == 0) found.push_back("duration_nanos not set");
  checkString(dropFrames, "drop_frames");
  checkString(defaultSampleType, "default_sample_type");
  for (std::int64_t comment : comments) checkString(comment, "comment");
  // Compares string indexes, not text, so the default must use the very index that the sample type
  // uses. 0 means that no default is set.
  if (defaultSampleType != 0 &&
      std::none_of(sampleTypes.begin(), sampleTypes.end(),
                   [&](const ValueType& type) { return type.type == defaultSampleType; })) {
    found.push_back("default_sample_type " + str(defaultSampleType) + " is no sample type");
  }

  checkIds(mappings, "mapping");
  checkIds(locations, "location");
  checkIds(functions, "function");

  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    const std::string where = "sample " + std::to_string(i);
    // Values have no names of their own: the value at position i belongs to the sample type at
    // position i, so the counts must agree.
    if (s.values.size() != sampleTypes.size()) {
      found.push_back(where + ": " + std::to_string(s.values.size()) + " values for " +
                      std::to_string(sampleTypes.size()) + " sample types");
    }
    for (std::uint64_t id : s.locationIds) {
      if (location(id) == nullptr) found.push_back(where + ": no location " + std::to_string(id));
    }
    for (const Label& l : s.labels) {
      checkString(l.key, where + " label");
      checkString(l.str, where + " label");
      if (l.str != 0 && l.num != 0) found.push_back(where + ": label with text and number");
    }
  }
  for (const Mapping& m : mappings) {
    const std::string where = "mapping " + std::to_string(m.id);
    checkString(m.filename, where);
    checkString(m.buildId, where);
    // Also catches a range whose limit lies below its start.
    if (m.memoryStart >= m.memoryLimit) found.push_back(where + ": empty range");
  }
  for (const Location& l : locations) {
    const std::string where = "location " + std::to_string(l.id);
    // Mapping id 0 marks a location outside every mapping, so there is no range to check its
    // address against.
    if (l.mappingId != 0) {
      const Mapping* m = mapping(l.mappingId);
      if (m == nullptr) {
        found.push_back(where + ": no mapping " + std::to_string(l.mappingId));
      } else if (l.address < m->memoryStart || l.address >= m->memoryLimit) {
        found.push_back(where + ": address outside mapping " + std::to_string(m->id));
      }
    }
    for (const Line& line : l.lines) {
      if (function(line.functionId) == nullptr) {
        found.push_back(where + ": no function " + std::to_string(line.functionId));
      }
    }
  }
  for (const Function& f : functions) {
    const std::string where = "function " + std::to_string(f.id);
    checkString(f.name, where);
    checkString(f.systemName, where);
    checkString(f.filename, where);
  }
  return found;
}

// Names come in the order of the sample's locations, and within one in the order of its lines. A
// location with several lines gives several names and one without lines gives none, so positions
// need not match locationIds. Ids that lead nowhere are skipped here and reported by problems().
std::vector<std::string> DecodedProfile::stackFunctions(const Sample& sample) const {
  std::vector<std::string> names;
  for (std::uint64_t id : sample.locationIds) {
    const Location* l = location(id);
    if (l == nullptr) continue;
    for (const Line& line : l->lines) {
      const Function* f = function(line.functionId);
      if (f != nullptr) names.push_back(str(f->name));
    }
  }
  return names;
}

// The first label with the key decides. A missing label gives an empty string.
std::string DecodedProfile::label(const Sample& sample, std::string_view key) const {
  for (const Label& l : sample.labels) {
    if (str(l.key) == key) return str(l.str);
  }
  return {};
}

// Gives 0 both for a missing label and for one whose number is 0, so a caller can't tell the two
// apart.
std::int64_t DecodedProfile::numberLabel(const Sample& sample, std::string_view key) const {
  for (const Label& l : sample.labels) {
    if (str(l.key) == key) return l.num;
  }
  return 0;
}

std::vector<std::string> DecodedProfile::sampleTypeNames() const {
  std::vector<std::string> names;
  // In the order of the samples' values, each as type and unit, such as "cpu/nanoseconds".
  for (const ValueType& type : sampleTypes) names.push_back(str(type.type) + "/" + str(type.unit));
  return names;
}

bool decodeProfileFile(const std::string& path, DecodedProfile* profile, std::string* error) {
  // Has to be checked separately, because gunzipFile would accept an uncompressed file as well.
  if (!isGzip(path)) {
    *error = path + " is not gzip-compressed";
    return false;
  }
  std::string message;
  if (!gunzipFile(path, &message, error)) return false;

  // A writable array, as mkstemp puts the name it chose in place of the X's.
  char rawPath[] = "/tmp/decoded_profile_XXXXXX";
  const int fd = ::mkstemp(rawPath);
  if (fd < 0) {
    *error = "mkstemp failed";
    return false;
  }
  // A short write counts as a failure too, since protoc would otherwise be given a truncated
  // message.
  const bool written =
      ::write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size());
  ::close(fd);
  if (!written) {
    ::unlink(rawPath);
    *error = "can't write the decompressed profile";
    return false;
  }

  // The pipe is opened for reading only, so the message reaches protoc through the temporary file
  // on its standard input. 2>&1 brings protoc's complaints into the same text, where the error
  // below can quote them.
  const std::string command = std::string("'") + PROTOC_PATH +
                              "' --decode=perftools.profiles.Profile --proto_path='" +
                              PROFILE_PROTO_DIR + "' profile.proto <" + rawPath + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string text;
  if (pipe != nullptr) {
    char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  }
  // pclose waits for the command to end, so the temporary file is removed only after its last use.
  // The result is a wait status, not the bare exit code: on Linux, exit code 1 shows as 256. -1
  // also stands for a pipe that couldn't be opened.
  const int status = pipe != nullptr ? ::pclose(pipe) : -1;
  ::unlink(rawPath);
  if (status != 0) {
    *error = "protoc failed (" + std::to_string(status) + "): " + text;
    return false;
  }

  std::vector<TextField> fields;
  TextParser parser(text);
  // Every failure returns before the reset below, so the caller's profile is replaced only by a
  // completely parsed one.
  if (!parser.parseFields(&fields, false, error)) return false;
  *profile = DecodedProfile{};
  fill(fields, profile);
  // Moved last, when the parser, which looks into this string, is finished with it. The fields
  // hold their own copies. Tests print this text when an expectation fails.
  profile->text = std::move(text);
  return true;
}

}  // namespace runner::profile
