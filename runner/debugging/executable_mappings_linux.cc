// /proc/self/maps for the ranges, dl_iterate_phdr for the build ids: the
// dynamic loader knows every object it loaded (the vDSO too) with its
// program headers in memory, and a mapping belongs to the object whose
// loadable segments cover it.

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runner/debugging/executable_mappings.h"
#include "runner/platform/thread_state.h"

namespace runner::platform {

namespace {

struct LoadedObject {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> segments;  // [start, limit)
  std::string buildId;
};

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xf]);
  }
  return text;
}

std::size_t alignUp4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Walks the notes of one PT_NOTE segment for NT_GNU_BUILD_ID, named "GNU".
std::string buildIdInNotes(const unsigned char* notes, std::size_t size) {
  std::size_t at = 0;
  while (at + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes + at, sizeof header);
    const std::size_t nameAt = at + sizeof header;
    const std::size_t descAt = nameAt + alignUp4(header.n_namesz);
    const std::size_t next = descAt + alignUp4(header.n_descsz);
    if (next > size) break;
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
        std::memcmp(notes + nameAt, "GNU", 4) == 0) {
      return hex(notes + descAt, header.n_descsz);
    }
    at = next;
  }
  return {};
}

int collectObject(dl_phdr_info* info, std::size_t /*size*/, void* data) {
  auto* objects = static_cast<std::vector<LoadedObject>*>(data);
  LoadedObject object;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
    if (header.p_type == PT_LOAD) {
      object.segments.emplace_back(start, start + header.p_memsz);
    } else if (header.p_type == PT_NOTE && object.buildId.empty()) {
      object.buildId =
          buildIdInNotes(reinterpret_cast<const unsigned char*>(start), header.p_memsz);
    }
  }
  objects->push_back(std::move(object));
  return 0;
}

const LoadedObject* objectCovering(const std::vector<LoadedObject>& objects,
                                   std::uintptr_t address) {
  for (const LoadedObject& object : objects) {
    for (const auto& [start, limit] : object.segments) {
      if (address >= start && address < limit) return &object;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<ExecutableMapping> readExecutableMappings() {
  std::vector<LoadedObject> objects;
  dl_iterate_phdr(collectObject, &objects);

  std::vector<ExecutableMapping> mappings;
  const std::string maps = readProcFile("/proc/self/maps");
  std::size_t lineStart = 0;
  while (lineStart < maps.size()) {
    std::size_t lineEnd = maps.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = maps.size();
    const std::string line = maps.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;

    // start-limit perms offset dev inode   path
    std::uintptr_t start = 0, limit = 0;
    std::uint64_t offset = 0;
    char perms[8] = {};
    int pathAt = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %7s %" SCNx64 " %*s %*s %n", &start,
                    &limit, perms, &offset, &pathAt) < 4 ||
        pathAt == 0) {
      continue;
    }
    if (std::strchr(perms, 'x') == nullptr) continue;
    ExecutableMapping mapping;
    mapping.start = start;
    mapping.limit = limit;
    mapping.fileOffset = offset;
    mapping.path = line.substr(static_cast<std::size_t>(pathAt));
    // Readers look the file up by its name and build id: the mark is no
    // part of the name.
    mapping.deleted = dropDeletedFileMark(&mapping.path);
    if (const LoadedObject* object = objectCovering(objects, start)) {
      mapping.buildId = object->buildId;
    }
    mappings.push_back(std::move(mapping));
  }
  std::sort(
      mappings.begin(), mappings.end(),
      [](const ExecutableMapping& a, const ExecutableMapping& b) { return a.start < b.start; });
  return mappings;
}

bool dropDeletedFileMark(std::string* path) {
  // Only a file has the mark; "[heap]" and the like never do.
  if (!path->starts_with('/') || !path->ends_with(kDeletedFileMark)) return false;
  path->resize(path->size() - kDeletedFileMark.size());
  return true;
}

std::string mapFilesPath(const ExecutableMapping& mapping) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/self/map_files/%" PRIxPTR "-%" PRIxPTR, mapping.start,
                mapping.limit);
  return name;
}

}  // namespace runner::platform
