#include "runner/profile/pprof_writer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "runner/debugging/executable_mappings.h"
#include "runner/debugging/stack_trace.h"
#include "runner/profile/decoded_profile.h"
#include "runner/profile/gzip.h"
#include "runner/profile/pprof_encoder.h"
#include "runner/profile/proto_writer.h"

namespace runner::profile {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A file in the test's working directory, removed at the end.
class TempFile {
 public:
  explicit TempFile(std::string name) : path_(std::move(name)) {}
  // An ASSERT that returns early from a test still gets here. The result is ignored, so a file
  // that was never created is no error.
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

  // Empties whatever an earlier run left under the name. A short write counts as a failure and is
  // not continued.
  bool write(const std::string& bytes) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return ok;
  }

 private:
  std::string path_;
};

// gtest's ASSERT macros need a function that returns void, so failures here are only recorded and
// the caller gets whatever was decoded. The callers in this file each pass a different name, so
// tests running side by side in one directory do not overwrite each other's file.
DecodedProfile decodeMessage(const std::string& message, const std::string& name) {
  std::string compressed, error;
  EXPECT_TRUE(gzipCompress(message, &compressed, &error)) << error;
  TempFile file(name);
  EXPECT_TRUE(file.write(compressed));
  DecodedProfile decoded;
  EXPECT_TRUE(decodeProfileFile(file.path(), &decoded, &error)) << error;
  return decoded;
}

// Has no samples yet; tests add their own. The values of a sample must follow the order of
// sampleTypes, count before time: at this period of 10'000'000 ns, a count of 3 goes with
// 30'000'000.
ProfileData cpuLikeProfile() {
  ProfileData data;
  data.sampleTypes = {{"samples", "count"}, {"cpu", "nanoseconds"}};
  data.periodType = {"cpu", "nanoseconds"};
  data.period = 10'000'000;
  data.timeNanos = 1'700'000'000'000'000'000;
  data.durationNanos = 2'000'000'000;
  return data;
}

// Two modules; the second has a frame the symboliser knows nothing of.
const std::vector<platform::ExecutableMapping> kMappings = {
    {0x400000, 0x500000, 0, "/bin/program", "0123abcd"},
    {0x7f0000000000, 0x7f0000100000, 0x2000, "/lib/libc.so.6", ""},
    {0x7fff00000000, 0x7fff00002000, 0, "[vdso]", "feed"},
};

// Returns one entry per frame, in the order of the frames. The cases match the pc as the sample
// holds it, 0x402001 and not the 0x402000 that the location records, so the encoder has to pass
// its frames on unadjusted.
std::vector<std::vector<FrameLine>> fakeSymbols(std::span<const Frame> frames) {
  std::vector<std::vector<FrameLine>> result;
  for (const Frame& frame : frames) {
    switch (frame.pc) {
      case 0x401000:  // interrupted inside an inlined helper
        // Innermost first: helper() is inlined into busy(), so one address yields two lines and
        // two names in the stack.
        result.push_back({{"helper()", "a.cc", 3}, {"busy()", "a.cc", 10}});
        break;
      case 0x402001:
        result.push_back({{"main", "main.cc", 7}});
        break;
      case 0x402011:
        result.push_back({{"main", "main.cc", 8}});
        break;
      default:
        // An unknown frame still takes its place with an empty list; leaving it out would shift
        // the entries of the frames after it.
        result.push_back({});
    }
  }
  return result;
}

TEST(PprofEncoderTest, EncodesLocationsFunctionsAndMappings) {
  ProfileData data = cpuLikeProfile();
  data.samples.push_back(
      {{{0x401000, true}, {0x402001, false}}, {3, 30'000'000}, {{"thread", "worker"}}});
  data.samples.push_back(
      {{{0x401000, true}, {0x402011, false}}, {1, 10'000'000}, {{"thread", "main"}}});
  // Outside every mapping, and unknown to the symboliser.
  data.samples.push_back(
      {{{0x7f0000000100, false}, {0x10, true}}, {1, 10'000'000}, {{"thread", "main"}}});
  const DecodedProfile p =
      decodeMessage(encodePprof(data, kMappings, fakeSymbols), "encoded.pb.gz");
  // A fatal check, because the lookups below rely on ids that resolve.
  ASSERT_THAT(p.problems(), IsEmpty()) << p.text;

  EXPECT_THAT(p.sampleTypeNames(), ElementsAre("samples/count", "cpu/nanoseconds"));
  EXPECT_EQ(p.str(p.periodType.type) + "/" + p.str(p.periodType.unit), "cpu/nanoseconds");
  EXPECT_EQ(p.period, 10'000'000);
  EXPECT_EQ(p.timeNanos, data.timeNanos);
  EXPECT_EQ(p.durationNanos, data.durationNanos);

  ASSERT_EQ(p.samples.size(), 3u);
  EXPECT_THAT(p.stackFunctions(p.samples[0]), ElementsAre("helper()", "busy()", "main"));
  EXPECT_THAT(p.samples[0].values, ElementsAre(3, 30'000'000));
  EXPECT_EQ(p.label(p.samples[0], "thread"), "worker");
  EXPECT_EQ(p.label(p.samples[1], "thread"), "main");
  // The interrupted instruction is shared: one location for both samples.
  EXPECT_EQ(p.samples[0].locationIds[0], p.samples[1].locationIds[0]);
  // Six frames in the three samples, but five distinct addresses: 0x401000, 0x402001, 0x402011,
  // 0x7f0000000100 and 0x10.
  EXPECT_EQ(p.locations.size(), 5u);
  // helper, busy, main: "main" twice in the stacks, once as a function.
  EXPECT_EQ(p.functions.size(), 3u);

  // Return addresses are looked up, and recorded, one byte back.
  const DecodedProfile::Location* exact = p.location(p.samples[0].locationIds[0]);
  const DecodedProfile::Location* caller = p.location(p.samples[0].locationIds[1]);
  ASSERT_NE(exact, nullptr);
  ASSERT_NE(caller, nullptr);
  EXPECT_EQ(exact->address, 0x401000u);
  EXPECT_EQ(caller->address, 0x402000u);
  ASSERT_EQ(caller->lines.size(), 1u);
  EXPECT_EQ(caller->lines[0].line, 7);
  const DecodedProfile::Function* mainFunction = p.function(caller->lines[0].functionId);
  ASSERT_NE(mainFunction, nullptr);
  EXPECT_EQ(p.str(mainFunction->filename), "main.cc");
  EXPECT_EQ(p.str(mainFunction->systemName), "main");

  // 0x7f0000000100 lies in the range of libc but has no symbols, so only its lines are missing.
  // 0x10 lies in no range at all, which shows as mapping id 0.
  const DecodedProfile::Location* unknown = p.location(p.samples[2].locationIds[0]);
  const DecodedProfile::Location* unmapped = p.location(p.samples[2].locationIds[1]);
  ASSERT_NE(unknown, nullptr);
  ASSERT_NE(unmapped, nullptr);
  EXPECT_THAT(unknown->lines, IsEmpty());
  EXPECT_EQ(unmapped->mappingId, 0u);

  // All three mappings are written, also the vDSO, which no sample touches.
  ASSERT_EQ(p.mappings.size(), 3u);
  const DecodedProfile::Mapping* program = p.mapping(exact->mappingId);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(p.str(program->filename), "/bin/program");
  EXPECT_EQ(p.str(program->buildId), "0123abcd");
  EXPECT_EQ(program->memoryStart, 0x400000u);
  EXPECT_EQ(program->memoryLimit, 0x500000u);
  EXPECT_TRUE(program->hasFunctions && program->hasFilenames && program->hasLineNumbers &&
              program->hasInlineFrames);
  const DecodedProfile::Mapping* libc = p.mapping(unknown->mappingId);
  ASSERT_NE(libc, nullptr);
  EXPECT_EQ(libc->fileOffset, 0x2000u);
  // Set although the only location in libc got no name: the flag follows from the mapping having a
  // location that went through the symboliser, not from a name being found.
  EXPECT_TRUE(libc->hasFunctions);
  // No location in the vDSO: nothing was symbolised there.
  for (const DecodedProfile::Mapping& m : p.mappings) {
    if (p.str(m.filename) == "[vdso]") {
      EXPECT_FALSE(m.hasFunctions);
    }
  }
}

// The reader's first view, the frames it hides and numeric labels.
TEST(PprofEncoderTest, WritesDefaultSampleTypeDropFramesAndNumberLabels) {
  ProfileData data = cpuLikeProfile();
  data.defaultSampleType = "cpu";
  data.dropFrames = "operator new.*";
  data.samples.push_back({{{0x401000, true}},
                          {1, 10'000'000},
                          {{"thread", "worker"}},
                          {{"thread_id", 4242}, {"negative", -3}}});
  const DecodedProfile p =
      decodeMessage(encodePprof(data, kMappings, fakeSymbols), "options.pb.gz");
  ASSERT_THAT(p.problems(), IsEmpty()) << p.text;
  EXPECT_EQ(p.str(p.defaultSampleType), "cpu");
  EXPECT_EQ(p.str(p.dropFrames), "operator new.*");
  ASSERT_EQ(p.samples.size(), 1u);
  EXPECT_EQ(p.label(p.samples[0], "thread"), "worker");
  EXPECT_EQ(p.numberLabel(p.samples[0], "thread_id"), 4242);
  // A negative number travels as its 64-bit two's complement, ten varint bytes, and has to come
  // back with its sign.
  EXPECT_EQ(p.numberLabel(p.samples[0], "negative"), -3);

  // Neither is written when not set.
  const DecodedProfile plain =
      decodeMessage(encodePprof(cpuLikeProfile(), kMappings, fakeSymbols), "plain.pb.gz");
  // Both fields are indexes into the string table. An absent field decodes as 0, the index of the
  // empty string.
  EXPECT_EQ(plain.defaultSampleType, 0);
  EXPECT_EQ(plain.dropFrames, 0);
}

// The string table is a proto3 string field: a reader refuses the whole
// file over one entry that is not UTF-8. Paths, thread names and function
// names may hold any bytes; each invalid one becomes U+FFFD.
TEST(PprofEncoderTest, EveryStringIsValidUtf8) {
  // The bytes e9 and e0 would each open a three-byte sequence, but the j and the slash after them
  // do not continue it. Each therefore becomes one U+FFFD and the character after it stays.
  const std::vector<platform::ExecutableMapping> mappings = {
      {0x400000, 0x500000, 0, "/home/d\xe9j\xe0/program", "\xff\xfe"},
  };
  ProfileData data = cpuLikeProfile();
  // The lone c3 in the thread name lacks its second byte and is replaced. The label key holds c3
  // a9, a complete two-byte sequence, and must come through unchanged.
  data.samples.push_back({{{0x401000, true}, {0x402001, false}},
                          {1, 10'000'000},
                          {{"thread", "w\xc3orker"}, {"caf\xc3\xa9", "ok"}}});
  // Two names that differ only in their invalid bytes read the same: one
  // function.
  const FrameSymbolizer badNames = [](std::span<const Frame> frames) {
    std::vector<std::vector<FrameLine>> lines;
    for (const Frame& frame : frames) {
      // 80 and 81 are continuation bytes with nothing before them, so each is invalid by itself.
      lines.push_back({{frame.pc == 0x401000 ? "f\x80()" : "f\x81()", "dir\xff/a.cc", 3}});
    }
    return lines;
  };
  const DecodedProfile p = decodeMessage(encodePprof(data, mappings, badNames), "utf8.pb.gz");
  ASSERT_THAT(p.problems(), IsEmpty()) << p.text;
  // U+FFFD in UTF-8.
  const std::string r = "\xef\xbf\xbd";
  EXPECT_EQ(p.str(p.mappings.at(0).filename), "/home/d" + r + "j" + r + "/program");
  // One replacement for each bad byte, not one for the run: two bytes give two characters.
  EXPECT_EQ(p.str(p.mappings.at(0).buildId), r + r);
  EXPECT_EQ(p.label(p.samples.at(0), "thread"), "w" + r + "orker");
  EXPECT_EQ(p.label(p.samples.at(0), "caf\xc3\xa9"), "ok");
  EXPECT_THAT(p.stackFunctions(p.samples.at(0)), ElementsAre("f" + r + "()", "f" + r + "()"));
  ASSERT_EQ(p.functions.size(), 1u);
  EXPECT_EQ(p.str(p.functions.at(0).filename), "dir" + r + "/a.cc");
}

TEST(PprofEncoderTest, WithoutSymbolizerLeavesAddressesForTheReader) {
  ProfileData data = cpuLikeProfile();
  data.samples.push_back({{{0x401000, true}, {0x402001, false}}, {1, 10'000'000}, {}});
  // With no symboliser the message has only addresses and mappings. The has-functions flags must
  // stay false then, as they tell a reader that symbolising is already done.
  const DecodedProfile p = decodeMessage(encodePprof(data, kMappings, nullptr), "bare.pb.gz");
  ASSERT_THAT(p.problems(), IsEmpty()) << p.text;
  ASSERT_EQ(p.locations.size(), 2u);
  EXPECT_THAT(p.locations[0].lines, IsEmpty());
  EXPECT_THAT(p.functions, IsEmpty());
  for (const DecodedProfile::Mapping& m : p.mappings) EXPECT_FALSE(m.hasFunctions);
}

// The decoder also reports missing sample types, period and times, so a profile of nothing still
// has to carry all of them.
TEST(PprofEncoderTest, ProfileWithoutSamplesIsSound) {
  const DecodedProfile p =
      decodeMessage(encodePprof(cpuLikeProfile(), kMappings, fakeSymbols), "empty.pb.gz");
  EXPECT_THAT(p.problems(), IsEmpty()) << p.text;
  EXPECT_THAT(p.samples, IsEmpty());
}

// The checks of the decoding helper catch what they are there for.
TEST(DecodedProfileTest, ProblemsNameBrokenRules) {
  // The message is put together by field number: 2 is a sample, 4 a location and 6 a string table
  // entry; within a sample 1 holds the location ids and 2 the values. The problems about types,
  // period and times come from fields that are simply left out.
  ProtoWriter out;
  out.bytesField(6, "not empty");  // string_table[0]
  ProtoWriter sample;
  const std::vector<std::uint64_t> missingLocation = {7};
  sample.packedField(1, missingLocation);
  const std::vector<std::int64_t> oneValue = {1};
  sample.packedField(2, oneValue);
  out.messageField(2, sample);
  ProtoWriter location;
  location.varintField(1, 3);
  out.messageField(4, location);
  out.messageField(4, location);  // the same id twice
  out.varintField(99, 1);         // a field profile.proto does not have
  const DecodedProfile p = decodeMessage(out.bytes(), "broken.pb.gz");
  const std::vector<std::string> problems = p.problems();
  std::string all;
  for (const std::string& problem : problems) all += problem + "\n";
  // Looked up as substrings of the joined text, so neither the order of the problems nor a further
  // one matters.
  for (const char* expected :
       {"string_table[0] is not \"\"", "no sample types", "period_type not set", "period not set",
        "time_nanos not set", "duration_nanos not set", "location id 3 used twice",
        "sample 0: no location 7", "sample 0: 1 values for 0 sample types", "unknown field 99"}) {
    EXPECT_THAT(all, ::testing::HasSubstr(expected));
  }
}

TEST(ProtoWriterTest, VarintsAsTheWireFormatHasThem) {
  struct Case {
    std::uint64_t value;
    std::string bytes;  // after the tag byte 0x08 (field 1, varint)
  };
  // Seven bits to a byte, lowest first, with the top bit set while more follow. 300 has the low
  // bits 0x2c, written as 0xac, and 300 >> 7 leaves 2. All 64 bits set take nine full bytes and a
  // tenth for the last bit. Zero needs its length given, since a string made from the bare literal
  // would stop at the NUL and be empty.
  const Case cases[] = {
      {0, std::string("\x00", 1)},
      {1, "\x01"},
      {127, "\x7f"},
      {128, "\x80\x01"},
      {300, "\xac\x02"},
      {~std::uint64_t{0}, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ProtoWriter writer;
    writer.varintField(1, c.value);
    EXPECT_EQ(writer.bytes(), "\x08" + c.bytes);
  }
}

// Kept out of line so that it has a frame of its own, which the test below expects first in the
// stack.
__attribute__((noinline)) void captureHere(platform::StackTrace* trace) {
  platform::captureStack(trace);
  // Something must remain to be done after the call: as a tail call it could reuse this frame, and
  // captureHere would vanish from the stack.
  asm volatile("" ::: "memory");
}

TEST(PprofWriterTest, WritesTheProcessMappingsWithBuildIds) {
  platform::StackTrace trace;
  captureHere(&trace);
  ProfileData data = cpuLikeProfile();
  Sample& sample = data.samples.emplace_back();
  // exactPc tells for each frame whether its pc is the instruction itself or a return address,
  // which decides whether it is looked up one byte back.
  for (std::size_t i = 0; i < trace.depth; ++i) {
    sample.stack.push_back({reinterpret_cast<std::uintptr_t>(trace.pcs[i]), trace.exactPc(i)});
  }
  sample.values = {1, 10'000'000};
  sample.labels = {{"thread", "main"}};

  TempFile file("written.pb.gz");
  const int fd = ::open(file.path().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::string error;
  // The mappings are read during this call, in the process that captured the stack, so the
  // captured addresses still fall into them.
  ASSERT_TRUE(writePprof(data, fd, &error)) << error;
  ::close(fd);

  DecodedProfile p;
  ASSERT_TRUE(decodeProfileFile(file.path(), &p, &error)) << error;
  ASSERT_THAT(p.problems(), IsEmpty()) << p.text;
  // The test's own code lies in a mapping of this program, with its build id.
  ASSERT_FALSE(p.samples.empty());
  const DecodedProfile::Location* first = p.location(p.samples[0].locationIds[0]);
  ASSERT_NE(first, nullptr);
  const DecodedProfile::Mapping* program = p.mapping(first->mappingId);
  ASSERT_NE(program, nullptr);
  EXPECT_THAT(p.str(program->filename), ::testing::EndsWith("/pprof_writer_gtest"));
  // Forty hex digits are a 20-byte build id, so the test binary has to be linked with one of that
  // size.
  EXPECT_THAT(p.str(program->buildId), ::testing::MatchesRegex("[0-9a-f]{40}"));
  EXPECT_TRUE(program->hasFunctions && program->hasFilenames && program->hasLineNumbers);
  // Symbolised in the file: the capturing function and its caller, the
  // test body, with their source file.
  const std::vector<std::string> functions = p.stackFunctions(p.samples[0]);
  ASSERT_GE(functions.size(), 2u) << p.text;
  EXPECT_THAT(functions[0], ::testing::HasSubstr("captureHere"));
  EXPECT_THAT(functions[1], ::testing::HasSubstr("WritesTheProcessMappingsWithBuildIds"));
  ASSERT_FALSE(first->lines.empty());
  // The lines run from the innermost inlined call outwards, so the last one is the function that
  // really occupies the address, whatever was inlined into it.
  const DecodedProfile::Function* capture = p.function(first->lines.back().functionId);
  ASSERT_NE(capture, nullptr);
  EXPECT_THAT(p.str(capture->filename),
              ::testing::EndsWith("runner/profile/pprof_writer_gtest.cc"));
  EXPECT_GT(first->lines.back().line, 0);
}

TEST(PprofWriterTest, WriteErrorComesBackAsText) {
  // Linux fails each write to this device with ENOSPC. The profile needs no samples for that, as
  // its header fields alone give something to write.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string error;
  EXPECT_FALSE(writePprof(cpuLikeProfile(), fd, &error));
  ::close(fd);
  EXPECT_EQ(error, "no space left on device");
}

// Address space for what is mapped now and 32 MiB more, so that a larger
// allocation fails.
void limitAddressSpace() {
  // The first field of statm is the size of the whole address space in pages, the same quantity
  // that RLIMIT_AS bounds.
  unsigned long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  // Aborting makes the child miss the expected exit code, so a limit that could not be set never
  // passes for a success.
  if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) std::abort();
  std::fclose(statm);
  // With 4096-byte pages and 10'000 of them mapped, the limit is 40'960'000 + 33'554'432 =
  // 74'514'432 bytes.
  const rlim_t bytes = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{32} << 20);
  // The hard limit is lowered too, which an unprivileged process cannot undo, so this belongs in a
  // child process only.
  const rlimit limit{bytes, bytes};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::abort();
}

// Memory that runs out while the profile is put together is a write error
// like any other, never an exception out of the writer.
TEST(PprofWriterDeathTest, RunningOutOfMemoryIsAWriteError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer runtimes reserve more address space than any limit leaves";
#endif
  // This style runs the test binary afresh for the child instead of only forking, so the child
  // starts without the parent's threads and heap.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The label and the descriptor are made before the limit applies, so only the writer meets it: a
  // second copy of the 64 MiB label does not fit into 32 MiB. The child exits with 0 whether or
  // not the write succeeds; the line on stderr tells which it was.
  EXPECT_EXIT(
      {
        ProfileData data = cpuLikeProfile();
        // Copied into the string table: twice the room the limit leaves.
        data.samples.push_back(
            {{{0x401000, true}}, {1, 10'000'000}, {{"thread", std::string(64 << 20, 'x')}}});
        const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        limitAddressSpace();
        std::string error;
        const bool written = writePprof(data, fd, &error);
        std::fprintf(stderr, "%s: %s\n", written ? "written" : "failed", error.c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^failed: insufficient memory\n$");
}

TEST(ExecutableMappingsTest, ListsProgramAndVdsoInOrder) {
  const std::vector<platform::ExecutableMapping> mappings = platform::readExecutableMappings();
  ASSERT_FALSE(mappings.empty());
  bool program = false, vdso = false;
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    SCOPED_TRACE(mappings[i].path);
    EXPECT_LT(mappings[i].start, mappings[i].limit);
    if (i > 0) {
      // The limit is exclusive, so neighbouring mappings may touch but not overlap.
      EXPECT_LE(mappings[i - 1].limit, mappings[i].start);
    }
    // The address of a function in this file picks out the mapping of the test program.
    const auto here = reinterpret_cast<std::uintptr_t>(&captureHere);
    if (here >= mappings[i].start && here < mappings[i].limit) {
      program = true;
      EXPECT_THAT(mappings[i].path, ::testing::EndsWith("/pprof_writer_gtest"));
      EXPECT_THAT(mappings[i].buildId, ::testing::MatchesRegex("[0-9a-f]{40}"));
    }
    if (mappings[i].path == "[vdso]") {
      vdso = true;
      EXPECT_FALSE(mappings[i].buildId.empty());
    }
  }
  // Without these flags a list lacking either entry would pass, since the checks in the loop would
  // never run.
  EXPECT_TRUE(program);
  EXPECT_TRUE(vdso);
}

}  // namespace
}  // namespace runner::profile
