/*
 * Serialises a profile as a protobuf Profile message in memory. encodePprof turns the samples'
 * stacks into location ids first, then symbolises the distinct frames in one batch and writes
 * locations, mappings and functions from the result. Location and mapping ids are vector positions
 * plus one, so those vectors must keep their order between the loops. Strings are interned as they
 * come up and referred to by index, so their table goes out last.
 */
#include "runner/profile/pprof_encoder.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "runner/profile/proto_writer.h"
#include "runner/text/unicode.h"

namespace runner::profile {

namespace {

// Field numbers of profile.proto.
namespace field {
constexpr std::uint32_t kProfileSampleType = 1, kProfileSample = 2, kProfileMapping = 3,
                        kProfileLocation = 4, kProfileFunction = 5, kProfileStringTable = 6,
                        kProfileDropFrames = 7, kProfileTimeNanos = 9, kProfileDurationNanos = 10,
                        kProfilePeriodType = 11, kProfilePeriod = 12, kProfileComment = 13,
                        kProfileDefaultSampleType = 14;
constexpr std::uint32_t kValueTypeType = 1, kValueTypeUnit = 2;
constexpr std::uint32_t kSampleLocationId = 1, kSampleValue = 2, kSampleLabel = 3;
constexpr std::uint32_t kLabelKey = 1, kLabelStr = 2, kLabelNum = 3;
constexpr std::uint32_t kMappingId = 1, kMappingMemoryStart = 2, kMappingMemoryLimit = 3,
                        kMappingFileOffset = 4, kMappingFilename = 5, kMappingBuildId = 6,
                        kMappingHasFunctions = 7, kMappingHasFilenames = 8,
                        kMappingHasLineNumbers = 9, kMappingHasInlineFrames = 10;
constexpr std::uint32_t kLocationId = 1, kLocationMappingId = 2, kLocationAddress = 3,
                        kLocationLine = 4;
constexpr std::uint32_t kLineFunctionId = 1, kLineLine = 2;
constexpr std::uint32_t kFunctionId = 1, kFunctionName = 2, kFunctionSystemName = 3,
                        kFunctionFilename = 4;
}  // namespace field

// Index 0 is "" by the format's rule; every other string once. The table
// is a proto3 string field, which readers refuse whole when any entry is
// not UTF-8 (a path or a thread name can hold any bytes): invalid bytes
// become U+FFFD.
class StringTable {
 public:
  // Takes index 0 before any caller can, so that an absent string index, which proto3 reads as 0,
  // means the empty string.
  StringTable() { intern(""); }

  std::uint64_t intern(std::string_view text) {
    // The size is read before the insertion, so the first string after the constructor's gets 1,
    // and interning it again returns 1 without adding. Inputs that become equal once repaired
    // share an index.
    auto [it, added] = indices_.try_emplace(toValidUtf8(text), strings_.size());
    if (added) strings_.push_back(&it->first);
    return it->second;
  }

  void writeTo(ProtoWriter* out) const {
    for (const std::string* text : strings_) out->bytesField(field::kProfileStringTable, *text);
  }

 private:
  std::unordered_map<std::string, std::uint64_t> indices_;
  std::vector<const std::string*> strings_;  // into indices_, whose keys stay put
};

// Return addresses point after their call, possibly into the next line or
// function; the call itself is one byte back.
std::uintptr_t lookupAddress(const Frame& frame) {
  // A return address of 0x1005 is looked up at 0x1004, while an exact one stays as it is. Zero is
  // kept because subtracting would wrap to the highest address.
  return frame.exact || frame.pc == 0 ? frame.pc : frame.pc - 1;
}

void writeValueType(std::uint32_t fieldNumber, const ValueType& type, StringTable* strings,
                    ProtoWriter* out) {
  ProtoWriter message;
  message.varintFieldIfSet(field::kValueTypeType, strings->intern(type.type));
  message.varintFieldIfSet(field::kValueTypeUnit, strings->intern(type.unit));
  out->messageField(fieldNumber, message);
}

// The index of the mapping covering `address` in `mappings` (sorted by
// start), or -1.
std::ptrdiff_t mappingIndex(std::span<const platform::ExecutableMapping> mappings,
                            std::uintptr_t address) {
  // Finds the first mapping that starts above the address, then steps back to the last one
  // starting at or below it. The limit is exclusive: with 0x1000-0x2000 and 0x3000-0x4000, address
  // 0x3000 gives 1, while 0x2500 steps back to index 0, fails the limit check and gives -1. Only
  // one candidate is tested, so mappings must not overlap.
  auto after = std::upper_bound(
      mappings.begin(), mappings.end(), address,
      [](std::uintptr_t a, const platform::ExecutableMapping& m) { return a < m.start; });
  if (after == mappings.begin()) return -1;
  --after;
  return address < after->limit ? after - mappings.begin() : -1;
}

}  // namespace

std::string encodePprof(const ProfileData& profile,
                        std::span<const platform::ExecutableMapping> mappings,
                        const FrameSymbolizer& symbolize) {
  // mappingIndex needs this order, and mapping ids are positions in this copy, so both loops below
  // must use it rather than the caller's span.
  std::vector<platform::ExecutableMapping> sortedMappings(mappings.begin(), mappings.end());
  std::sort(sortedMappings.begin(), sortedMappings.end(),
            [](const auto& a, const auto& b) { return a.start < b.start; });

  StringTable strings;
  ProtoWriter out;

  for (const ValueType& type : profile.sampleTypes) {
    writeValueType(field::kProfileSampleType, type, &strings, &out);
  }

  // Locations by lookup address, ids from 1 in order of first use.
  std::unordered_map<std::uintptr_t, std::uint64_t> locationIds;
  // Entry i is the first frame seen for location id i + 1.
  std::vector<Frame> locationFrames;
  ProtoWriter message;
  std::vector<std::uint64_t> ids;
  for (const Sample& sample : profile.samples) {
    ids.clear();
    for (const Frame& frame : sample.stack) {
      // Frames with the same lookup address share a location: a return address of 0x1005 and an
      // exact 0x1004 both get the id of 0x1004.
      auto [it, added] = locationIds.try_emplace(lookupAddress(frame), locationFrames.size() + 1);
      if (added) locationFrames.push_back(frame);
      // Pushed for repeated frames too, so a recursive stack keeps its depth and order.
      ids.push_back(it->second);
    }
    message.clear();
    message.packedField(field::kSampleLocationId, ids);
    message.packedField(field::kSampleValue, sample.values);
    for (const auto& [key, value] : sample.labels) {
      ProtoWriter label;
      label.varintFieldIfSet(field::kLabelKey, strings.intern(key));
      label.varintFieldIfSet(field::kLabelStr, strings.intern(value));
      message.messageField(field::kSampleLabel, label);
    }
    for (const auto& [key, number] : sample.numberLabels) {
      ProtoWriter label;
      label.varintFieldIfSet(field::kLabelKey, strings.intern(key));
      // A negative number becomes its 64-bit two's complement, which is how protobuf encodes an
      // int64: -1 goes out as 2^64 - 1.
      label.varintFieldIfSet(field::kLabelNum, static_cast<std::uint64_t>(number));
      message.messageField(field::kSampleLabel, label);
    }
    out.messageField(field::kProfileSample, message);
  }

  std::vector<std::vector<FrameLine>> symbols;
  if (symbolize) symbols = symbolize(locationFrames);
  // Gives every location an entry, empty when there is no symboliser or it returned too few, so
  // that symbols[i] below stays in range.
  symbols.resize(locationFrames.size());

  // Functions by name and file as written, ids from 1: names that differ
  // only in invalid bytes are one function to a reader.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> functionIds;
  ProtoWriter functions;
  std::vector<bool> mappingSymbolized(sortedMappings.size(), false);
  for (std::size_t i = 0; i < locationFrames.size(); ++i) {
    const std::uintptr_t address = lookupAddress(locationFrames[i]);
    // An address outside all mappings gives -1, and its location is then written without a mapping
    // id.
    const std::ptrdiff_t mapping = mappingIndex(sortedMappings, address);
    message.clear();
    message.varintField(field::kLocationId, i + 1);
    if (mapping >= 0) {
      message.varintField(field::kLocationMappingId, static_cast<std::uint64_t>(mapping) + 1);
      if (symbolize) mappingSymbolized[static_cast<std::size_t>(mapping)] = true;
    }
    message.varintFieldIfSet(field::kLocationAddress, address);
    // Keeps the symboliser's order, innermost inlined function first, as the format wants: the
    // last line is the function the others were inlined into.
    for (const FrameLine& line : symbols[i]) {
      const std::uint64_t name = strings.intern(line.function);
      const std::uint64_t file = strings.intern(line.file);
      // A function met again at another address or line reuses its id and adds no message; the
      // line number belongs to the location and is not part of the key.
      auto [it, added] = functionIds.try_emplace({name, file}, functionIds.size() + 1);
      if (added) {
        ProtoWriter function;
        function.varintField(field::kFunctionId, it->second);
        function.varintFieldIfSet(field::kFunctionName, name);
        function.varintFieldIfSet(field::kFunctionSystemName, name);
        function.varintFieldIfSet(field::kFunctionFilename, file);
        functions.messageField(field::kProfileFunction, function);
      }
      ProtoWriter lineMessage;
      lineMessage.varintField(field::kLineFunctionId, it->second);
      lineMessage.varintFieldIfSet(field::kLineLine, static_cast<std::uint64_t>(line.line));
      message.messageField(field::kLocationLine, lineMessage);
    }
    out.messageField(field::kProfileLocation, message);
  }

  for (std::size_t i = 0; i < sortedMappings.size(); ++i) {
    const platform::ExecutableMapping& mapping = sortedMappings[i];
    message.clear();
    // The same position plus one that the locations gave as their mapping id.
    message.varintField(field::kMappingId, i + 1);
    message.varintFieldIfSet(field::kMappingMemoryStart, mapping.start);
    message.varintFieldIfSet(field::kMappingMemoryLimit, mapping.limit);
    message.varintFieldIfSet(field::kMappingFileOffset, mapping.fileOffset);
    message.varintFieldIfSet(field::kMappingFilename, strings.intern(mapping.path));
    message.varintFieldIfSet(field::kMappingBuildId, strings.intern(mapping.buildId));
    // Set where the locations came symbolised, or readers try again, and
    // fail without the binary at hand.
    if (mappingSymbolized[i]) {
      message.varintField(field::kMappingHasFunctions, 1);
      message.varintField(field::kMappingHasFilenames, 1);
      message.varintField(field::kMappingHasLineNumbers, 1);
      message.varintField(field::kMappingHasInlineFrames, 1);
    }
    out.messageField(field::kProfileMapping, message);
  }

  writeValueType(field::kProfilePeriodType, profile.periodType, &strings, &out);
  out.varintFieldIfSet(field::kProfilePeriod, static_cast<std::uint64_t>(profile.period));
  out.varintFieldIfSet(field::kProfileTimeNanos, static_cast<std::uint64_t>(profile.timeNanos));
  out.varintFieldIfSet(field::kProfileDurationNanos,
                       static_cast<std::uint64_t>(profile.durationNanos));
  out.varintFieldIfSet(field::kProfileDropFrames, strings.intern(profile.dropFrames));
  out.varintFieldIfSet(field::kProfileDefaultSampleType, strings.intern(profile.defaultSampleType));
  for (const std::string& comment : profile.comments) {
    // Written even for index 0: comments are a repeated field, where leaving one out would drop
    // the entry rather than mean the empty string.
    out.varintField(field::kProfileComment, strings.intern(comment));
  }

  // Functions after locations on the wire; readers take fields in any order.
  out.append(functions);
  // Has to follow the last intern call: a string added later would have an index but no entry in
  // the output.
  strings.writeTo(&out);
  return out.bytes();
}

}  // namespace runner::profile
