#include "runner/debugging/internal/symbolizer_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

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
  return fd;
}

char* debuginfoPath = nullptr;

const Dwfl_Callbacks& callbacks() {
  static const Dwfl_Callbacks kCallbacks = {
      .find_elf = dw().dwfl_linux_proc_find_elf,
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
