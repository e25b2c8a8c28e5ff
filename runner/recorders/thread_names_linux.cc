#include "runner/recorders/thread_names.h"

#include <sys/prctl.h>

#include <mutex>

#include "runner/recorders/spin_lock.h"

namespace runner::platform {

namespace {

// Thread names as the kernel keeps them, at most 15 bytes and a NUL. A
// process has few; a search through them is short.
constexpr std::size_t kMaxThreadNames = 1024;
constexpr std::size_t kThreadNameBytes = 16;
constinit SpinLock namesLock;
char names[kMaxThreadNames][kThreadNameBytes];
std::size_t nameCount = 0;

bool sameName(const char* a, const char* b) {
  for (std::size_t i = 0; i < kThreadNameBytes; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

}  // namespace

std::uint32_t threadNameIndex() noexcept {
  char name[kThreadNameBytes] = {};
  // The calling thread's own name, without the /proc read that asking for
  // another thread's takes.
  if (::prctl(PR_GET_NAME, name) != 0) return 0;
  name[kThreadNameBytes - 1] = '\0';
  std::lock_guard<SpinLock> guard(namesLock);
  for (std::size_t i = 0; i < nameCount; ++i) {
    if (sameName(names[i], name)) return static_cast<std::uint32_t>(i + 1);
  }
  if (nameCount == kMaxThreadNames) return 0;
  for (std::size_t i = 0; i < kThreadNameBytes; ++i) names[nameCount][i] = name[i];
  return static_cast<std::uint32_t>(++nameCount);
}

std::vector<std::string> indexedThreadNames() {
  std::vector<std::string> copy;
  // Sized before the lock is taken: operator new may call a recorder that
  // asks for an index, which takes the same lock.
  copy.reserve(kMaxThreadNames);
  std::lock_guard<SpinLock> guard(namesLock);
  for (std::size_t i = 0; i < nameCount; ++i) copy.emplace_back(names[i]);
  return copy;
}

}  // namespace runner::platform
