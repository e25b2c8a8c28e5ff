#include "runner/debugging/internal/slim_debug_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace runner::platform::symbolizer_internal {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Where Debian's libc6-dbg puts libc's debug file, with its compressed
// DWARF; empty when it is not installed.
std::string libcDebugFile() {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&::getenv), &info) == 0) return "";
  const auto* header = static_cast<const ElfW(Ehdr)*>(info.dli_fbase);
  const auto* programHeaders = reinterpret_cast<const ElfW(Phdr)*>(
      static_cast<const char*>(info.dli_fbase) + header->e_phoff);
  for (int i = 0; i < header->e_phnum; ++i) {
    if (programHeaders[i].p_type != PT_NOTE) continue;
    const char* note = static_cast<const char*>(info.dli_fbase) + programHeaders[i].p_vaddr;
    const char* end = note + programHeaders[i].p_memsz;
    while (note + sizeof(ElfW(Nhdr)) <= end) {
      const auto* noteHeader = reinterpret_cast<const ElfW(Nhdr)*>(note);
      const char* name = note + sizeof(ElfW(Nhdr));
      const auto* desc =
          reinterpret_cast<const unsigned char*>(name + ((noteHeader->n_namesz + 3) & ~3u));
      if (noteHeader->n_type == NT_GNU_BUILD_ID) {
        std::string hex;
        char digits[3];
        for (unsigned j = 0; j < noteHeader->n_descsz; ++j) {
          std::snprintf(digits, sizeof digits, "%02x", desc[j]);
          hex += digits;
        }
        const std::string path =
            "/usr/lib/debug/.build-id/" + hex.substr(0, 2) + "/" + hex.substr(2) + ".debug";
        return ::access(path.c_str(), R_OK) == 0 ? path : "";
      }
      note = reinterpret_cast<const char*>(desc) + ((noteHeader->n_descsz + 3) & ~3u);
    }
  }
  return "";
}

// getenv's address in libc's own file, without the load bias.
std::uint64_t getenvInFile() {
  Dl_info info;
  ::dladdr(reinterpret_cast<void*>(&::getenv), &info);
  return reinterpret_cast<std::uintptr_t>(&::getenv) -
         reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

std::vector<char> contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file offset and size of the section named `name` of the ELF file in
// `bytes`; zeros without one.
std::pair<std::uint64_t, std::uint64_t> sectionOf(const std::vector<char>& bytes,
                                                  const std::string& name) {
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  const char* names = bytes.data() + sections[header.e_shstrndx].sh_offset;
  for (const Elf64_Shdr& section : sections) {
    if (names + section.sh_name == name) return {section.sh_offset, section.sh_size};
  }
  return {0, 0};
}

// A file holding `bytes`, unlinked already; -1 on failure.
int fileWith(const std::vector<char>& bytes) {
  char name[] = "/tmp/slim_debug_file_gtest.XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return -1;
  ::unlink(name);
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SlimDebugFileTest, FilesWithoutCompressedDwarfAreReadAsTheyAre) {
  const std::vector<std::vector<char>> files = {
      {},
      {'n', 'o', 't', ' ', 'E', 'L', 'F'},
      contentsOf("/proc/self/exe"),  // uncompressed DWARF
  };
  for (const std::vector<char>& bytes : files) {
    const int fd = fileWith(bytes);
    ASSERT_GE(fd, 0);
    std::vector<UnitRange> ranges;
    EXPECT_FALSE(readCompressedUnitRanges(fd, &ranges)) << bytes.size();
    ::close(fd);
  }
}

TEST(SlimDebugFileTest, UnitsHoldingFindsEachAddressesUnitOnce) {
  const std::vector<UnitRange> ranges = {
      {0x100, 0x200, 0}, {0x200, 0x280, 40}, {0x300, 0x400, 0}, {0x500, 0x501, 90}};
  const std::uint64_t addresses[] = {0x50,  0x100, 0x1ff, 0x200, 0x27f,
                                     0x280, 0x3ff, 0x500, 0x501, 0x350};
  EXPECT_THAT(unitsHolding(ranges, addresses), ElementsAre(0, 40, 90));
  EXPECT_THAT(unitsHolding(ranges, std::span<const std::uint64_t>{}), IsEmpty());
}

// libc6-dbg's file: the copy is made for the unit asked for; a file cut
// short or with a broken stream gives no copy, and libdw reads it as it
// is (and finds out for itself).
TEST(SlimDebugFileTest, CopyOfLibcDebugFileOrNoneWhenItIsBroken) {
  const std::string path = libcDebugFile();
  if (path.empty()) GTEST_SKIP() << "libc's separate debug information is not installed";
  const std::vector<char> whole = contentsOf(path);
  const int wholeFd = fileWith(whole);
  ASSERT_GE(wholeFd, 0);
  std::vector<UnitRange> ranges;
  ASSERT_TRUE(readCompressedUnitRanges(wholeFd, &ranges));
  const std::uint64_t address = getenvInFile();
  const std::vector<std::uint64_t> units = unitsHolding(ranges, {&address, 1});
  ASSERT_THAT(units, ::testing::SizeIs(1));
  const int copy = writeSlimDebugFile(wholeFd, units);
  EXPECT_GE(copy, 0);
  if (copy >= 0) {
    // Laid out as the original, with the inflated sections after it.
    EXPECT_GT(::lseek(copy, 0, SEEK_END), static_cast<off_t>(whole.size()));
    ::close(copy);
  }
  ::close(wholeFd);

  std::vector<std::vector<char>> broken;
  for (const std::size_t size : {whole.size() / 10, whole.size() / 2, whole.size() - 1}) {
    broken.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
  }
  // .debug_line is inflated whole (.debug_info only up to the units asked
  // for): bytes changed in its middle break its stream.
  const std::pair<std::uint64_t, std::uint64_t> line = sectionOf(whole, ".debug_line");
  ASSERT_GT(line.second, 1024u);
  std::vector<char> flipped = whole;
  for (std::uint64_t i = line.first + line.second / 2; i < line.first + line.second / 2 + 64; ++i) {
    flipped[i] ^= 0x5a;
  }
  broken.push_back(flipped);
  for (const std::vector<char>& bytes : broken) {
    const int fd = fileWith(bytes);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(writeSlimDebugFile(fd, units), -1) << bytes.size();
    ::close(fd);
  }
}

}  // namespace
}  // namespace runner::platform::symbolizer_internal
