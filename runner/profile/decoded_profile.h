#ifndef RUNNER_PROFILE_DECODED_PROFILE_H_
#define RUNNER_PROFILE_DECODED_PROFILE_H_

// For tests: a pprof file as an independent reader sees it. The file is
// gunzipped and decoded by protoc (`protoc --decode` against the
// profile.proto in testdata/), and protoc's text is read back into plain
// structs, with checks of the rules that pprof readers rely on.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace runner::profile {

struct DecodedProfile {
  struct ValueType {
    std::int64_t type = 0, unit = 0;
  };
  struct Label {
    std::int64_t key = 0, str = 0, num = 0;
  };
  struct Sample {
    std::vector<std::uint64_t> locationIds;
    std::vector<std::int64_t> values;
    std::vector<Label> labels;
  };
  struct Mapping {
    std::uint64_t id = 0, memoryStart = 0, memoryLimit = 0, fileOffset = 0;
    std::int64_t filename = 0, buildId = 0;
    bool hasFunctions = false, hasFilenames = false, hasLineNumbers = false,
         hasInlineFrames = false;
  };
  struct Line {
    std::uint64_t functionId = 0;
    std::int64_t line = 0;
  };
  struct Location {
    std::uint64_t id = 0, mappingId = 0, address = 0;
    std::vector<Line> lines;
  };
  struct Function {
    std::uint64_t id = 0;
    std::int64_t name = 0, systemName = 0, filename = 0;
  };

  std::vector<ValueType> sampleTypes;
  std::vector<Sample> samples;
  std::vector<Mapping> mappings;
  std::vector<Location> locations;
  std::vector<Function> functions;
  std::vector<std::string> stringTable;
  std::int64_t timeNanos = 0, durationNanos = 0, period = 0;
  std::int64_t dropFrames = 0, defaultSampleType = 0;  // string indices
  std::vector<std::int64_t> comments;                  // string indices
  ValueType periodType;
  bool hasPeriodType = false;

  // Fields that profile.proto does not define, by their numbers' path.
  std::vector<std::string> unknownFields;

  // protoc's text, for failure messages.
  std::string text;

  // The string at `index`; "<bad string index N>" when there is none.
  std::string str(std::int64_t index) const;

  const Location* location(std::uint64_t id) const;
  const Function* function(std::uint64_t id) const;
  const Mapping* mapping(std::uint64_t id) const;

  // Every broken rule, one line each; empty for a sound profile: string 0
  // is "", every string index and id resolves, ids are non-zero and unique,
  // each sample has one value per sample type, the period type, period,
  // time and duration are set, no field is unknown, locations lie inside their mappings,
  // a default sample type is one of the sample types, and no label has
  // both a text and a number.
  std::vector<std::string> problems() const;

  // The function names of a sample's stack, innermost first, inlined
  // functions as entries of their own.
  std::vector<std::string> stackFunctions(const Sample& sample) const;

  // The string value of a sample's label `key`; empty when it has none.
  std::string label(const Sample& sample, std::string_view key) const;
  // The number of a sample's numeric label `key`; 0 when it has none.
  std::int64_t numberLabel(const Sample& sample, std::string_view key) const;

  // The sample type names ("samples/count", ...).
  std::vector<std::string> sampleTypeNames() const;
};

// Decodes the gzip-compressed profile at `path`; false with the reason.
bool decodeProfileFile(const std::string& path, DecodedProfile* profile, std::string* error);

}  // namespace runner::profile

#endif  // RUNNER_PROFILE_DECODED_PROFILE_H_
