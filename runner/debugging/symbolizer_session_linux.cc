#include "runner/debugging/internal/symbolizer_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "runner/debugging/executable_mappings.h"
#include "runner/debugging/internal/libdw_loader.h"
#include "runner/debugging/internal/symbolizer_failures.h"

namespace runner::platform::symbolizer_internal {

namespace {

const libdw::Functions& dw() { return libdw::functions(); }

// Separate debug information lives under the build id in /usr/lib/debug, as
// Debian's -dbgsym packages put it. Only the local file system is searched:
// libdwfl's standard search would ask a debuginfod server when the
// environment names one, and a crash report must not wait on the network.
int findLocalDebuginfo(Dwfl_Module* module, void** /*userdata*/, const char* /*moduleName*/,
                       Dwarf_Addr /*base*/, const char* /*fileName*/, const char* /*debuglinkFile*/,
                       GElf_Word /*debuglinkCrc*/, char** debuginfoFileName) {
  const std::string id = buildIdOf(module);
  if (id.size() < 4) return -1;
  const std::string path =
      "/usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) *debuginfoFileName = ::strdup(path.c_str());
  return SlimDebugFiles::openForLookupsInProgress(module, fd);
}

// A file deleted or replaced on disk since it was mapped (a binary rebuilt
// while it runs) is listed with kDeletedFileMark after its name, and
// libdwfl then reads the ELF image from memory, which holds neither the
// symbol table nor the debug information: the runner's frames would be
// bare addresses. The mapping's map_files entry opens the mapped file
// itself.
int findElf(Dwfl_Module* module, void** userdata, const char* moduleName, Dwarf_Addr base,
            char** fileName, Elf** elf) {
  std::string path = moduleName;
  if (dropDeletedFileMark(&path)) {
    Dwarf_Addr start = 0;
    Dwarf_Addr end = 0;
    dw().dwfl_module_info(module, nullptr, &start, &end, nullptr, nullptr, nullptr, nullptr);
    for (const ExecutableMapping& mapping : readExecutableMappings()) {
      if (!mapping.deleted || mapping.path != path || mapping.start < start ||
          mapping.start >= end) {
        continue;
      }
      const std::string entry = mapFilesPath(mapping);
      const int fd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      *fileName = ::strdup(entry.c_str());
      *elf = nullptr;
      return fd;
    }
  }
  return dw().dwfl_linux_proc_find_elf(module, userdata, moduleName, base, fileName, elf);
}

char* debuginfoPath = nullptr;

const Dwfl_Callbacks& callbacks() {
  static const Dwfl_Callbacks kCallbacks = {
      .find_elf = findElf,
      .find_debuginfo = findLocalDebuginfo,
      .section_address = nullptr,
      .debuginfo_path = &debuginfoPath,
  };
  return kCallbacks;
}

std::mutex& sessionLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

}  // namespace

Session::Session() : dwfl_(nullptr) {
  installLibraryErrorHook();
  const bool wasSymbolising = symbolising;
  symbolising = true;
  dwfl_ = dw().dwfl_begin(&callbacks());
  report();
  symbolising = wasSymbolising;
}

Session::~Session() {
  if (dwfl_ != nullptr) dw().dwfl_end(dwfl_);
}

Dwfl_Module* Session::moduleAt(Dwarf_Addr address) {
  if (dwfl_ == nullptr) return nullptr;
  Dwfl_Module* module = dw().dwfl_addrmodule(dwfl_, address);
  if (module == nullptr && !reportedAgain_) {
    reportedAgain_ = true;
    report();
    module = dw().dwfl_addrmodule(dwfl_, address);
  }
  return module;
}

void Session::prepareLookups(std::span<const Dwarf_Addr> addresses) {
  if (!slimFiles_.prepare(addresses) || dwfl_ == nullptr) return;
  dw().dwfl_end(dwfl_);
  dwfl_ = dw().dwfl_begin(&callbacks());
  report();
}

void Session::report() {
  if (dwfl_ == nullptr) return;
  dw().dwfl_report_begin(dwfl_);
  dw().dwfl_linux_proc_report(dwfl_, ::getpid());
  dw().dwfl_report_end(dwfl_, nullptr, nullptr);
}

Session& sharedSession() {
  static auto* session = new Session;
  return *session;
}

Session& reporterSession() {
  // Made on first use, by the reporter alone: no guard is needed, and its
  // blocks come from the reporter's heap.
  static Session* session = nullptr;
  if (session == nullptr) session = new Session;
  return *session;
}

// A crash can strike while another thread formats; the crash report then
// waits this long for the shared session before it opens one of its own.
constexpr std::chrono::seconds kSessionWait{2};

// Polls rather than using a timed mutex: ThreadSanitizer does not see the
// timed lock that the library uses underneath and reports its unlock.
std::unique_lock<std::mutex> lockSession() {
  std::unique_lock<std::mutex> lock(sessionLock(), std::try_to_lock);
  const auto deadline = std::chrono::steady_clock::now() + kSessionWait;
  while (!lock.owns_lock() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.try_lock();
  }
  return lock;
}

std::string buildIdOf(Dwfl_Module* module) {
  const unsigned char* id = nullptr;
  GElf_Addr idAddress = 0;
  const int length = dw().dwfl_module_build_id(module, &id, &idAddress);
  std::string hex;
  char digits[3];
  for (int i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", id[i]);
    hex += digits;
  }
  return hex;
}

}  // namespace runner::platform::symbolizer_internal
