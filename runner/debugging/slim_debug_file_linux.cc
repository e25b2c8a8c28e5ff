#include "runner/debugging/internal/slim_debug_file.h"

#include <dwarf.h>
#include <elf.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace runner::platform::symbolizer_internal {

namespace {

// Reads and writes go through buffers of this size, so the compressed file
// is never mapped: its pages stay in the page cache, out of the process.
constexpr std::size_t kChunk = std::size_t{64} << 10;

// 32-bit DWARF unit header: length, version, and the abbreviation offset
// and address size in either order; a unit is never shorter.
constexpr std::size_t kUnitHeader = 12;

// Sections no symbol, line or inline lookup reads: left as holes.
constexpr std::string_view kUnread[] = {".debug_loclists", ".debug_loc", ".debug_macro"};

bool readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool writeAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t put = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

std::uint64_t readLittle(const unsigned char* bytes, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

struct Section {
  Elf64_Shdr header{};
  std::string_view name;
  Elf64_Chdr compression{};  // when header.sh_flags has SHF_COMPRESSED
  bool compressed() const { return (header.sh_flags & SHF_COMPRESSED) != 0; }
};

struct ElfFile {
  Elf64_Ehdr header{};
  std::vector<Section> sections;
  std::vector<char> names;  // .shstrtab
  std::uint64_t size = 0;

  const Section* find(std::string_view name) const {
    for (const Section& section : sections) {
      if (section.name == name) return &section;
    }
    return nullptr;
  }
};

bool readElfFile(int fd, ElfFile* file) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  file->size = static_cast<std::uint64_t>(status.st_size);
  Elf64_Ehdr& header = file->header;
  if (!readAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 ||
      header.e_shstrndx >= header.e_shnum) {
    return false;
  }
  std::vector<Elf64_Shdr> headers(header.e_shnum);
  if (!readAt(fd, headers.data(), headers.size() * sizeof(Elf64_Shdr), header.e_shoff)) {
    return false;
  }
  const Elf64_Shdr& names = headers[header.e_shstrndx];
  if (names.sh_size > file->size) return false;
  file->names.resize(names.sh_size + 1);
  if (!readAt(fd, file->names.data(), names.sh_size, names.sh_offset)) return false;
  for (const Elf64_Shdr& sectionHeader : headers) {
    Section& section = file->sections.emplace_back();
    section.header = sectionHeader;
    if (sectionHeader.sh_name < names.sh_size) section.name = &file->names[sectionHeader.sh_name];
    if (!section.compressed()) continue;
    if (sectionHeader.sh_size < sizeof(Elf64_Chdr) ||
        !readAt(fd, &section.compression, sizeof section.compression, sectionHeader.sh_offset) ||
        section.compression.ch_type != ELFCOMPRESS_ZLIB) {
      return false;
    }
  }
  return true;
}

// Inflates the compressed `section` from its start, handing each piece of
// output to `sink(offset in the section, bytes, size)`, until the section
// ends or `sink` returns false (it has what it needs). False when the data
// is broken or memory runs out.
template <typename Sink>
bool inflateSection(int fd, const Section& section, Sink&& sink) {
  const std::uint64_t dataStart = section.header.sh_offset + sizeof(Elf64_Chdr);
  const std::uint64_t dataEnd = section.header.sh_offset + section.header.sh_size;
  unsigned char zlibHeader[2];
  if (dataEnd - dataStart < sizeof zlibHeader ||
      !readAt(fd, zlibHeader, sizeof zlibHeader, dataStart)) {
    return false;
  }
  // The stream is inflated raw, past its two-byte header: its checksum
  // would cost a sixth of the time, and a broken stream shows all the same.
  if ((zlibHeader[0] & 0x0f) != Z_DEFLATED || (zlibHeader[1] & 0x20) != 0 ||
      (zlibHeader[0] << 8 | zlibHeader[1]) % 31 != 0) {
    return false;
  }
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  const std::unique_ptr<unsigned char[]> in(new unsigned char[kChunk]);
  const std::unique_ptr<unsigned char[]> out(new unsigned char[kChunk]);
  std::uint64_t readPosition = dataStart + sizeof zlibHeader;
  std::uint64_t produced = 0;
  int result = Z_OK;
  bool wanted = true;
  while (wanted && result != Z_STREAM_END) {
    if (stream.avail_in == 0) {
      const std::size_t size =
          static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, dataEnd - readPosition));
      if (size == 0 || !readAt(fd, in.get(), size, readPosition)) break;
      readPosition += size;
      stream.next_in = in.get();
      stream.avail_in = static_cast<uInt>(size);
    }
    stream.next_out = out.get();
    stream.avail_out = static_cast<uInt>(kChunk);
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) break;
    const std::size_t size = kChunk - stream.avail_out;
    if (produced + size > section.compression.ch_size) break;
    wanted = sink(produced, out.get(), size);
    produced += size;
  }
  inflateEnd(&stream);
  return !wanted || (result == Z_STREAM_END && produced == section.compression.ch_size);
}

bool inflateWhole(int fd, const Section& section, std::vector<unsigned char>* bytes) {
  if (section.compression.ch_size > (std::uint64_t{1} << 30)) return false;
  bytes->resize(section.compression.ch_size);
  return inflateSection(fd, section,
                        [&](std::uint64_t offset, const unsigned char* data, std::size_t size) {
                          std::memcpy(bytes->data() + offset, data, size);
                          return true;
                        });
}

// One set of .debug_aranges: the ranges of one unit.
struct ArangeSet {
  std::size_t begin = 0;  // in the section
  std::size_t end = 0;
  std::uint64_t unitOffset = 0;
};

// Calls `range(set, start, end)` for every range of every set; false when
// the section is malformed or not of the 32-bit, 8-byte address kind.
template <typename Range>
bool parseAranges(std::span<const unsigned char> section, Range&& range) {
  std::size_t at = 0;
  while (section.size() - at >= 16) {
    ArangeSet set;
    set.begin = at;
    const std::uint64_t length = readLittle(&section[at], 4);
    if (length < 12 || length > section.size() - at - 4) return false;
    set.end = at + 4 + length;
    set.unitOffset = readLittle(&section[at + 6], 4);
    const unsigned addressSize = section[at + 10];
    const unsigned segmentSize = section[at + 11];
    if (addressSize != 8 || segmentSize != 0) return false;
    // The tuples start at a multiple of twice the address size.
    for (std::size_t tuple = at + 16; tuple + 16 <= set.end; tuple += 16) {
      const std::uint64_t start = readLittle(&section[tuple], 8);
      const std::uint64_t size = readLittle(&section[tuple + 8], 8);
      if (start == 0 && size == 0) break;
      range(set, start, start + size);
    }
    at = set.end;
  }
  return true;
}

bool readUnitRangesOf(int fd, const ElfFile& file, std::vector<UnitRange>* ranges) {
  const Section* info = file.find(".debug_info");
  const Section* aranges = file.find(".debug_aranges");
  if (info == nullptr || !info->compressed() || aranges == nullptr) return false;
  std::vector<unsigned char> bytes;
  if (!aranges->compressed() || !inflateWhole(fd, *aranges, &bytes)) return false;
  ranges->clear();
  if (!parseAranges(bytes, [&](const ArangeSet& set, std::uint64_t start, std::uint64_t end) {
        ranges->push_back({start, end, set.unitOffset});
      })) {
    return false;
  }
  std::sort(ranges->begin(), ranges->end(),
            [](const UnitRange& x, const UnitRange& y) { return x.start < y.start; });
  return true;
}

// Copies the units at `units` of the compressed .debug_info to `out`, at
// their own offsets from `base`, and before each an empty unit that spans
// the bytes since the last one. Sets `*size` to the end of the last unit.
class UnitCopier {
 public:
  UnitCopier(int out, std::uint64_t base, std::span<const std::uint64_t> units)
      : out_(out), base_(base), units_(units) {}

  // A piece of the inflated section; false once every unit is copied or on
  // failure (ok() tells which).
  bool take(std::uint64_t offset, const unsigned char* data, std::size_t size) {
    const std::uint64_t end = offset + size;
    std::uint64_t at = offset;
    while (at < end && ok_) {
      if (!inUnit_) {
        if (next_ == units_.size()) return false;
        const std::uint64_t unit = units_[next_];
        if (unit < at) return fail();
        if (at < unit) {
          at = std::min(end, unit);
          continue;
        }
        inUnit_ = true;
        unitStart_ = unit;
        unitEnd_ = 0;
        headerSize_ = 0;
      }
      // Until its header is read, the unit's end is not known.
      const std::uint64_t stop = std::min(end, unitEnd_ != 0 ? unitEnd_ : unitStart_ + kUnitHeader);
      const std::size_t count = static_cast<std::size_t>(stop - at);
      const unsigned char* bytes = data + (at - offset);
      if (!writeAt(out_, bytes, count, base_ + at)) return fail();
      for (std::size_t i = 0; i < count && headerSize_ < kUnitHeader; ++i) {
        header_[headerSize_++] = bytes[i];
      }
      at = stop;
      if (unitEnd_ == 0 && headerSize_ == kUnitHeader && !startUnit()) return fail();
      if (unitEnd_ != 0 && at == unitEnd_) {
        inUnit_ = false;
        copiedEnd_ = unitEnd_;
        ++next_;
      }
    }
    return ok_ && !(next_ == units_.size() && !inUnit_);
  }

  bool ok() const { return ok_ && next_ == units_.size(); }
  std::uint64_t size() const { return copiedEnd_; }

 private:
  bool fail() {
    ok_ = false;
    return false;
  }

  // The header of the unit at unitStart_ is in header_: its end is known,
  // and the bytes since the last unit become an empty unit of that length,
  // with the header of this one (a valid version and abbreviation table)
  // and no entries.
  bool startUnit() {
    const std::uint64_t length = readLittle(header_, 4);
    // 64-bit DWARF never came with a -dbg package; the file is read whole.
    if (length >= 0xfffffff0 || length + 4 < kUnitHeader) return false;
    unitEnd_ = unitStart_ + 4 + length;
    const std::uint64_t gap = unitStart_ - copiedEnd_;
    if (gap == 0) return true;
    if (gap < kUnitHeader + 1 || gap - 4 >= 0xfffffff0) return false;
    unsigned char filler[kUnitHeader + 1];
    std::memcpy(filler, header_, kUnitHeader);
    const std::uint64_t fillerLength = gap - 4;
    for (int i = 0; i < 4; ++i) filler[i] = static_cast<unsigned char>(fillerLength >> (8 * i));
    // DWARF 5 names the unit's type: a plain compilation unit, whatever
    // kind the one it came from is.
    if (readLittle(header_ + 4, 2) >= 5) filler[6] = DW_UT_compile;
    filler[kUnitHeader] = 0;  // the null entry: no DIEs
    return writeAt(out_, filler, sizeof filler, base_ + copiedEnd_);
  }

  const int out_;
  const std::uint64_t base_;
  const std::span<const std::uint64_t> units_;
  std::size_t next_ = 0;
  bool inUnit_ = false;
  bool ok_ = true;
  std::uint64_t unitStart_ = 0;
  std::uint64_t unitEnd_ = 0;  // 0 until the header is read
  std::uint64_t copiedEnd_ = 0;
  unsigned char header_[kUnitHeader] = {};
  std::size_t headerSize_ = 0;
};

bool copyFileRange(int in, int out, std::uint64_t offset, std::uint64_t size) {
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
  while (size > 0) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size));
    if (!readAt(in, buffer.get(), count, offset) || !writeAt(out, buffer.get(), count, offset)) {
      return false;
    }
    offset += count;
    size -= count;
  }
  return true;
}

std::uint64_t roundUp(std::uint64_t value, std::uint64_t to) { return (value + to - 1) / to * to; }

bool isUnread(std::string_view name) {
  return std::find(std::begin(kUnread), std::end(kUnread), name) != std::end(kUnread);
}

// Fills the memory file `out`; the section headers of `file` are patched to
// the inflated sections' places and sizes on the way.
bool fill(int in, ElfFile& file, std::span<const std::uint64_t> units, int out) {
  const Elf64_Ehdr& header = file.header;
  if (!copyFileRange(in, out, 0, sizeof header) ||
      !copyFileRange(in, out, header.e_phoff, std::uint64_t{header.e_phnum} * header.e_phentsize)) {
    return false;
  }
  std::uint64_t end = roundUp(file.size, 4096);
  for (Section& section : file.sections) {
    Elf64_Shdr& sectionHeader = section.header;
    if (!section.compressed()) {
      if (sectionHeader.sh_type != SHT_NOBITS && sectionHeader.sh_type != SHT_NULL &&
          !copyFileRange(in, out, sectionHeader.sh_offset, sectionHeader.sh_size)) {
        return false;
      }
      continue;
    }
    const std::uint64_t base = end;
    std::uint64_t size = section.compression.ch_size;
    if (section.name == ".debug_info") {
      UnitCopier copier(out, base, units);
      if (!inflateSection(in, section,
                          [&](std::uint64_t offset, const unsigned char* data, std::size_t count) {
                            return copier.take(offset, data, count);
                          }) ||
          !copier.ok()) {
        return false;
      }
      size = copier.size();
    } else if (section.name == ".debug_aranges") {
      std::vector<unsigned char> bytes;
      std::vector<unsigned char> kept;
      std::size_t lastSet = SIZE_MAX;
      if (!inflateWhole(in, section, &bytes) ||
          !parseAranges(bytes,
                        [&](const ArangeSet& set, std::uint64_t, std::uint64_t) {
                          if (set.begin == lastSet ||
                              !std::binary_search(units.begin(), units.end(), set.unitOffset)) {
                            return;
                          }
                          lastSet = set.begin;
                          kept.insert(kept.end(),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(set.begin),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(set.end));
                        }) ||
          !writeAt(out, kept.data(), kept.size(), base)) {
        return false;
      }
      size = kept.size();
    } else if (!isUnread(section.name)) {
      if (!inflateSection(in, section,
                          [&](std::uint64_t offset, const unsigned char* data, std::size_t count) {
                            return writeAt(out, data, count, base + offset);
                          })) {
        return false;
      }
    }
    sectionHeader.sh_offset = base;
    sectionHeader.sh_size = size;
    sectionHeader.sh_flags &= ~static_cast<Elf64_Xword>(SHF_COMPRESSED);
    sectionHeader.sh_addralign = section.compression.ch_addralign;
    end = roundUp(base + size, 4096);
  }
  std::vector<Elf64_Shdr> headers;
  for (const Section& section : file.sections) headers.push_back(section.header);
  return writeAt(out, headers.data(), headers.size() * sizeof(Elf64_Shdr), header.e_shoff) &&
         ::ftruncate(out, static_cast<off_t>(std::max(end, file.size))) == 0;
}

}  // namespace

bool readCompressedUnitRanges(int fd, std::vector<UnitRange>* ranges) {
  ElfFile file;
  return readElfFile(fd, &file) && readUnitRangesOf(fd, file, ranges);
}

std::vector<std::uint64_t> unitsHolding(std::span<const UnitRange> ranges,
                                        std::span<const std::uint64_t> addresses) {
  std::vector<std::uint64_t> units;
  for (const std::uint64_t address : addresses) {
    // Ranges of different units don't overlap; the last one starting at or
    // before the address is the only candidate.
    auto after = std::upper_bound(ranges.begin(), ranges.end(), address,
                                  [](std::uint64_t a, const UnitRange& r) { return a < r.start; });
    if (after == ranges.begin()) continue;
    const UnitRange& range = *(after - 1);
    if (address < range.end) units.push_back(range.unitOffset);
  }
  std::sort(units.begin(), units.end());
  units.erase(std::unique(units.begin(), units.end()), units.end());
  return units;
}

int writeSlimDebugFile(int fd, std::span<const std::uint64_t> unitOffsets) {
  ElfFile file;
  if (!readElfFile(fd, &file)) return -1;
  const int out = ::memfd_create("slim-debuginfo", MFD_CLOEXEC);
  if (out < 0) return -1;
  if (!fill(fd, file, unitOffsets, out)) {
    ::close(out);
    return -1;
  }
  return out;
}

}  // namespace runner::platform::symbolizer_internal
