// Fuzz target for the pprof encoder (encodePprof) and the gzip stream the
// profile files are (gzipCompress). A random profile, with mappings and
// symbols of its own, is encoded and read back by a strict wire reader:
// every sample, value, label, location, mapping and function must come
// back exactly, every string as given with each byte that starts no valid
// UTF-8 character as U+FFFD, each location once, inside the mapping that
// covers it, with the symboliser's lines; and the gzip stream must inflate,
// with its checksum and length, to the message and nothing after it.
//
// Input: a pool of strings (any bytes), the profile's scalars, mappings, a
// pool of frame addresses and their symbols, then the samples.

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/profile_wire_reader.h"
#include "fuzz/text_reference.h"
#include "runner/profile/decoded_profile.h"
#include "runner/profile/gzip.h"
#include "runner/profile/pprof_encoder.h"

namespace {

using runner::platform::ExecutableMapping;
using runner::profile::DecodedProfile;
using runner::profile::Frame;
using runner::profile::FrameLine;
using runner::profile::ProfileData;

// A number that is not zero, since a reader takes zero for "not set".
std::int64_t takeSet(fuzz::Choices& in) {
  const auto value = static_cast<std::int64_t>(in.uint64());
  return value == 0 ? 1 : value;
}

// A small number most of the time, any 64 bits sometimes.
std::int64_t takeValue(fuzz::Choices& in) {
  return in.below(4) == 0 ? static_cast<std::int64_t>(in.uint64())
                          : static_cast<std::int64_t>(in.below(2000)) - 1000;
}

class StringPool {
 public:
  explicit StringPool(fuzz::Choices& in) {
    const std::size_t count = 1 + in.below(8);
    for (std::size_t i = 0; i < count; ++i) strings_.push_back(in.bytes(12));
  }
  const std::string& pick(fuzz::Choices& in) const { return strings_[in.below(strings_.size())]; }

 private:
  std::vector<std::string> strings_;
};

// Where the encoder looks a frame up: a return address one byte back.
std::uint64_t lookupAddress(const Frame& frame) {
  return frame.exact || frame.pc == 0 ? frame.pc : frame.pc - 1;
}

struct Input {
  ProfileData profile;
  std::vector<ExecutableMapping> mappings;  // in the order the encoder gets them
  bool symbolized = false;
  // The symboliser's answer for each lookup address.
  std::map<std::uint64_t, std::vector<FrameLine>> symbols;
};

// Mappings that do not overlap, as a process has them, of up to 4 KiB each.
std::vector<ExecutableMapping> takeMappings(fuzz::Choices& in, const StringPool& strings) {
  std::vector<ExecutableMapping> mappings(in.below(5));
  std::uint64_t start = in.below(3) * 0x1000;
  for (ExecutableMapping& m : mappings) {
    m.start = start + in.below(0x1000);
    m.limit = m.start + 1 + in.below(0x1000);
    m.fileOffset = in.below(2) == 0 ? 0 : in.uint64();
    m.path = strings.pick(in);
    m.buildId = strings.pick(in);
    start = m.limit + in.below(0x1000);
  }
  // Handed over in any order: the encoder sorts them.
  std::rotate(mappings.begin(),
              mappings.begin() + static_cast<std::ptrdiff_t>(in.below(mappings.size() + 1)),
              mappings.end());
  return mappings;
}

// Frame addresses: inside a mapping, at its ends, outside all, 0 and 1.
std::vector<Frame> takeFrames(fuzz::Choices& in, const std::vector<ExecutableMapping>& mappings) {
  std::vector<Frame> frames(1 + in.below(8));
  for (Frame& frame : frames) {
    frame.exact = in.below(2) == 0;
    const std::size_t kind = in.below(4);
    if (kind < 2 && !mappings.empty()) {
      const ExecutableMapping& m = mappings[in.below(mappings.size())];
      frame.pc = m.start + in.below(m.limit - m.start + 2);
    } else if (kind == 2) {
      frame.pc = in.below(2);
    } else {
      frame.pc = in.uint64();
    }
  }
  return frames;
}

Input takeInput(fuzz::Choices& in) {
  Input input;
  const StringPool strings(in);
  ProfileData& p = input.profile;
  p.sampleTypes.resize(1 + in.below(3));
  for (auto& type : p.sampleTypes) type = {strings.pick(in), strings.pick(in)};
  p.periodType = {strings.pick(in), strings.pick(in)};
  p.period = takeSet(in);
  p.timeNanos = takeSet(in);
  p.durationNanos = takeSet(in);
  if (in.below(2) == 0) p.defaultSampleType = p.sampleTypes[in.below(p.sampleTypes.size())].type;
  p.dropFrames = strings.pick(in);
  p.comments.resize(in.below(3));
  for (std::string& comment : p.comments) comment = strings.pick(in);

  input.mappings = takeMappings(in, strings);
  const std::vector<Frame> frames = takeFrames(in, input.mappings);
  input.symbolized = in.below(4) != 0;
  for (const Frame& frame : frames) {
    std::vector<FrameLine> lines(in.below(4));
    for (FrameLine& line : lines) {
      line.function = strings.pick(in);
      line.file = strings.pick(in);
      line.line = static_cast<int>(takeValue(in));
    }
    // Two frames with one lookup address are one location: the first
    // one's symbols stand.
    input.symbols.try_emplace(lookupAddress(frame), std::move(lines));
  }

  p.samples.resize(in.below(6));
  for (auto& sample : p.samples) {
    sample.stack.resize(in.below(6));
    for (Frame& frame : sample.stack) frame = frames[in.below(frames.size())];
    for (std::size_t i = 0; i < p.sampleTypes.size(); ++i) sample.values.push_back(takeValue(in));
    sample.labels.resize(in.below(3));
    for (auto& [key, value] : sample.labels) key = strings.pick(in), value = strings.pick(in);
    sample.numberLabels.resize(in.below(3));
    for (auto& [key, number] : sample.numberLabels) key = strings.pick(in), number = takeValue(in);
  }
  return input;
}

// The string a reader finds at `index`, which must be the one given.
void checkString(const DecodedProfile& d, std::int64_t index, std::string_view given) {
  SHARDING_FUZZ_CHECK(index >= 0 && static_cast<std::size_t>(index) < d.stringTable.size());
  SHARDING_FUZZ_CHECK(d.stringTable[static_cast<std::size_t>(index)] ==
                      fuzz::replaceInvalidUtf8(given));
}

void checkValueType(const DecodedProfile& d, const DecodedProfile::ValueType& decoded,
                    const runner::profile::ValueType& given) {
  checkString(d, decoded.type, given.type);
  checkString(d, decoded.unit, given.unit);
}

const ExecutableMapping* coveringMapping(const Input& input, std::uint64_t address) {
  for (const ExecutableMapping& m : input.mappings) {
    if (m.start <= address && address < m.limit) return &m;
  }
  return nullptr;
}

void checkLocation(const Input& input, const DecodedProfile& d,
                   const DecodedProfile::Location& location) {
  const ExecutableMapping* given = coveringMapping(input, location.address);
  if (given == nullptr) {
    SHARDING_FUZZ_CHECK(location.mappingId == 0);
  } else {
    const DecodedProfile::Mapping* m = d.mapping(location.mappingId);
    SHARDING_FUZZ_CHECK(m != nullptr && m->memoryStart == given->start);
  }
  const auto symbols = input.symbols.find(location.address);
  SHARDING_FUZZ_CHECK(symbols != input.symbols.end());
  if (!input.symbolized) {
    SHARDING_FUZZ_CHECK(location.lines.empty());
    return;
  }
  const std::vector<FrameLine>& lines = symbols->second;
  SHARDING_FUZZ_CHECK(location.lines.size() == lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const DecodedProfile::Function* f = d.function(location.lines[i].functionId);
    SHARDING_FUZZ_CHECK(f != nullptr);
    checkString(d, f->name, lines[i].function);
    checkString(d, f->systemName, lines[i].function);
    checkString(d, f->filename, lines[i].file);
    SHARDING_FUZZ_CHECK(location.lines[i].line == lines[i].line);
  }
}

void checkMappings(const Input& input, const DecodedProfile& d) {
  SHARDING_FUZZ_CHECK(d.mappings.size() == input.mappings.size());
  for (const ExecutableMapping& given : input.mappings) {
    const auto m = std::find_if(d.mappings.begin(), d.mappings.end(),
                                [&](const auto& m) { return m.memoryStart == given.start; });
    SHARDING_FUZZ_CHECK(m != d.mappings.end());
    SHARDING_FUZZ_CHECK(m->memoryLimit == given.limit && m->fileOffset == given.fileOffset);
    checkString(d, m->filename, given.path);
    checkString(d, m->buildId, given.buildId);
    // Symbolised where a location lies, so that a reader looks no further.
    const bool holdsLocation = std::any_of(d.locations.begin(), d.locations.end(),
                                           [&](const auto& l) { return l.mappingId == m->id; });
    const bool flags = input.symbolized && holdsLocation;
    SHARDING_FUZZ_CHECK(m->hasFunctions == flags && m->hasFilenames == flags &&
                        m->hasLineNumbers == flags && m->hasInlineFrames == flags);
  }
}

void checkSamples(const Input& input, const DecodedProfile& d) {
  const ProfileData& p = input.profile;
  SHARDING_FUZZ_CHECK(d.samples.size() == p.samples.size());
  // One location per lookup address, and one lookup address per location.
  std::map<std::uint64_t, std::uint64_t> idOfAddress;
  for (std::size_t i = 0; i < p.samples.size(); ++i) {
    const auto& given = p.samples[i];
    const DecodedProfile::Sample& decoded = d.samples[i];
    SHARDING_FUZZ_CHECK(decoded.values == given.values);
    SHARDING_FUZZ_CHECK(decoded.locationIds.size() == given.stack.size());
    for (std::size_t j = 0; j < given.stack.size(); ++j) {
      const DecodedProfile::Location* l = d.location(decoded.locationIds[j]);
      SHARDING_FUZZ_CHECK(l != nullptr && l->address == lookupAddress(given.stack[j]));
      const auto [it, added] = idOfAddress.try_emplace(l->address, l->id);
      SHARDING_FUZZ_CHECK(it->second == l->id);
    }
    SHARDING_FUZZ_CHECK(decoded.labels.size() == given.labels.size() + given.numberLabels.size());
    for (std::size_t j = 0; j < given.labels.size(); ++j) {
      const DecodedProfile::Label& l = decoded.labels[j];
      checkString(d, l.key, given.labels[j].first);
      checkString(d, l.str, given.labels[j].second);
      SHARDING_FUZZ_CHECK(l.num == 0);
    }
    for (std::size_t j = 0; j < given.numberLabels.size(); ++j) {
      const DecodedProfile::Label& l = decoded.labels[given.labels.size() + j];
      checkString(d, l.key, given.numberLabels[j].first);
      SHARDING_FUZZ_CHECK(l.str == 0 && l.num == given.numberLabels[j].second);
    }
  }
  SHARDING_FUZZ_CHECK(d.locations.size() == idOfAddress.size());
}

void checkProfile(const Input& input, const DecodedProfile& d) {
  const std::vector<std::string> problems = d.problems();
  for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
  SHARDING_FUZZ_CHECK(problems.empty());
  // Each string once: a reader compares indices.
  for (std::size_t i = 0; i < d.stringTable.size(); ++i) {
    SHARDING_FUZZ_CHECK(std::count(d.stringTable.begin(), d.stringTable.end(), d.stringTable[i]) ==
                        1);
  }
  const ProfileData& p = input.profile;
  SHARDING_FUZZ_CHECK(d.sampleTypes.size() == p.sampleTypes.size());
  for (std::size_t i = 0; i < p.sampleTypes.size(); ++i) {
    checkValueType(d, d.sampleTypes[i], p.sampleTypes[i]);
  }
  checkValueType(d, d.periodType, p.periodType);
  SHARDING_FUZZ_CHECK(d.period == p.period && d.timeNanos == p.timeNanos &&
                      d.durationNanos == p.durationNanos);
  checkString(d, d.defaultSampleType, p.defaultSampleType);
  checkString(d, d.dropFrames, p.dropFrames);
  SHARDING_FUZZ_CHECK(d.comments.size() == p.comments.size());
  for (std::size_t i = 0; i < p.comments.size(); ++i) checkString(d, d.comments[i], p.comments[i]);
  checkSamples(input, d);
  for (const DecodedProfile::Location& l : d.locations) checkLocation(input, d, l);
  checkMappings(input, d);
  // Every function is one that a line names, and no two have one name and
  // file: a reader would show them as one.
  std::set<std::pair<std::int64_t, std::int64_t>> functionNames;
  for (const DecodedProfile::Function& f : d.functions) {
    SHARDING_FUZZ_CHECK(functionNames.emplace(f.name, f.filename).second);
    SHARDING_FUZZ_CHECK(std::any_of(d.locations.begin(), d.locations.end(), [&](const auto& l) {
      return std::any_of(l.lines.begin(), l.lines.end(),
                         [&](const auto& line) { return line.functionId == f.id; });
    }));
  }
}

std::uint32_t littleEndian32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<std::uint8_t>(bytes[i]);
  return value;
}

// One gzip member (RFC 1952) that inflates to `message` and ends the
// stream, its trailer holding the message's CRC-32 and length.
void checkGzip(const std::string& message) {
  std::string compressed, error;
  SHARDING_FUZZ_CHECK(runner::profile::gzipCompress(message, &compressed, &error));
  SHARDING_FUZZ_CHECK(compressed.size() >= 18);
  SHARDING_FUZZ_CHECK(static_cast<std::uint8_t>(compressed[0]) == 0x1F &&
                      static_cast<std::uint8_t>(compressed[1]) == 0x8B && compressed[2] == 8);
  const std::string_view trailer = std::string_view(compressed).substr(compressed.size() - 8);
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(message.data()), static_cast<uInt>(message.size())));
  SHARDING_FUZZ_CHECK(littleEndian32(trailer) == crc);
  SHARDING_FUZZ_CHECK(littleEndian32(trailer.substr(4)) ==
                      static_cast<std::uint32_t>(message.size()));

  z_stream stream{};
  SHARDING_FUZZ_CHECK(inflateInit2(&stream, 15 + 16) == Z_OK);
  std::string inflated(message.size() + 1, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(inflated.data());
  stream.avail_out = static_cast<uInt>(inflated.size());
  const int result = inflate(&stream, Z_FINISH);
  const std::size_t left = stream.avail_in;
  inflated.resize(stream.total_out);
  inflateEnd(&stream);
  SHARDING_FUZZ_CHECK(result == Z_STREAM_END && left == 0 && inflated == message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices in(data, size);
  const Input input = takeInput(in);

  std::vector<std::uint64_t> asked;
  runner::profile::FrameSymbolizer symbolize;
  if (input.symbolized) {
    symbolize = [&](std::span<const Frame> frames) {
      std::vector<std::vector<FrameLine>> lines;
      for (const Frame& frame : frames) {
        asked.push_back(lookupAddress(frame));
        lines.push_back(input.symbols.at(lookupAddress(frame)));
      }
      return lines;
    };
  }
  const std::string message =
      runner::profile::encodePprof(input.profile, input.mappings, symbolize);

  DecodedProfile decoded;
  std::string error;
  const bool read = fuzz::readProfileWire(message, &decoded, &error);
  if (!read) std::fprintf(stderr, "%s\n", error.c_str());
  SHARDING_FUZZ_CHECK(read);
  checkProfile(input, decoded);
  // The symboliser is asked once for each location, by its own address.
  if (input.symbolized) {
    std::vector<std::uint64_t> addresses;
    for (const DecodedProfile::Location& l : decoded.locations) addresses.push_back(l.address);
    std::sort(addresses.begin(), addresses.end());
    std::sort(asked.begin(), asked.end());
    SHARDING_FUZZ_CHECK(asked == addresses);
  }
  checkGzip(message);
  return 0;
}
