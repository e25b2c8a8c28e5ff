// Turning program counters into function names and source lines with
// elfutils' libdwfl, from the process's own mappings and debug information.

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runner/platform/stack_dump.h"
#include "runner/platform/stack_internal.h"

namespace runner::platform {

namespace stack_internal {

namespace {

// Reads a small /proc file whole; empty when it can't be read.
std::string readProcFile(const char* path) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string taskPath(int threadId, const char* file) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/%s", threadId, file);
  return path;
}

std::string threadName(int threadId) {
  std::string name = readProcFile(taskPath(threadId, "comm").c_str());
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

}  // namespace

std::string threadState(int threadId) {
  const std::string stat = readProcFile(taskPath(threadId, "stat").c_str());
  // The name in parentheses may itself hold ") ", so the state is found
  // after the last one.
  const std::size_t close = stat.rfind(") ");
  if (close == std::string::npos || close + 2 >= stat.size()) return "exited";
  switch (stat[close + 2]) {
    case 'R':
      return "running";
    case 'S':
      return "sleeping";
    case 'D':
      return "waiting on I/O";
    case 'T':
      return "stopped";
    case 't':
      return "stopped by a tracer";
    case 'Z':
      return "zombie";
    default:
      return "unknown state";
  }
}

namespace {

std::string demangle(const char* name) {
  if (name == nullptr) return "?";
  // Versioned symbols ("__libc_start_main@@GLIBC_2.34") lose the version;
  // mangled names never hold an '@'.
  const std::string plain(name, std::strcspn(name, "@"));
  int status = 0;
  char* readable = abi::__cxa_demangle(plain.c_str(), nullptr, nullptr, &status);
  if (status != 0 || readable == nullptr) return plain;
  std::string result = readable;
  std::free(readable);
  // Copies the compiler made of a function ("f(int) [clone .constprop.0]",
  // "[clone .cold]") are that function to whoever reads the trace.
  const std::size_t clone = result.find(" [clone ");
  if (clone != std::string::npos) result.resize(clone);
  return result;
}

// Separate debug information lives under the build id in /usr/lib/debug, as
// Debian's -dbgsym packages put it. Only the local file system is searched:
// libdwfl's standard search would ask a debuginfod server when the
// environment names one, and a crash report must not wait on the network.
int findLocalDebuginfo(Dwfl_Module* module, void** /*userdata*/, const char* /*moduleName*/,
                       Dwarf_Addr /*base*/, const char* /*fileName*/, const char* /*debuglinkFile*/,
                       GElf_Word /*debuglinkCrc*/, char** debuginfoFileName) {
  const unsigned char* id = nullptr;
  GElf_Addr idAddress = 0;
  const int length = dwfl_module_build_id(module, &id, &idAddress);
  if (length < 2) return -1;
  std::string path = "/usr/lib/debug/.build-id/";
  char hex[3];
  for (int i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", id[i]);
    path += hex;
    if (i == 0) path += '/';
  }
  path += ".debug";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) *debuginfoFileName = ::strdup(path.c_str());
  return fd;
}

char* debuginfoPath = nullptr;
const Dwfl_Callbacks kCallbacks = {
    .find_elf = dwfl_linux_proc_find_elf,
    .find_debuginfo = findLocalDebuginfo,
    .section_address = nullptr,
    .debuginfo_path = &debuginfoPath,
};

// A view of the process's modules, reported from /proc/self/maps.
class Session {
 public:
  Session() : dwfl_(dwfl_begin(&kCallbacks)) { report(); }
  ~Session() {
    if (dwfl_ != nullptr) dwfl_end(dwfl_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The module holding `address`; a miss reports the modules again once, for
  // libraries loaded since.
  Dwfl_Module* moduleAt(Dwarf_Addr address) {
    if (dwfl_ == nullptr) return nullptr;
    Dwfl_Module* module = dwfl_addrmodule(dwfl_, address);
    if (module == nullptr && !reportedAgain_) {
      reportedAgain_ = true;
      report();
      module = dwfl_addrmodule(dwfl_, address);
    }
    return module;
  }

  void resetMissState() { reportedAgain_ = false; }

  // Opens the main program's debug information.
  void loadMainDebugInfo() {
    Dwfl_Module* module = moduleAt(reinterpret_cast<Dwarf_Addr>(&findLocalDebuginfo));
    Dwarf_Addr bias = 0;
    if (module != nullptr) dwfl_module_getdwarf(module, &bias);
  }

 private:
  void report() {
    if (dwfl_ == nullptr) return;
    dwfl_report_begin(dwfl_);
    dwfl_linux_proc_report(dwfl_, ::getpid());
    dwfl_report_end(dwfl_, nullptr, nullptr);
  }

  Dwfl* dwfl_;
  bool reportedAgain_ = false;
};

// libdwfl sessions are not thread-safe; one process-wide session serves all
// formatting under this lock. Both are leaked on purpose, so that crash
// reports still work while static destructors run.
std::mutex& sessionLock() {
  static auto* lock = new std::mutex;
  return *lock;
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

struct Frame {
  std::string function;
  std::string file;  // empty without line information
  int line = 0;
  std::string module;  // empty when no module holds the pc
  std::uintptr_t moduleOffset = 0;
  std::uintptr_t functionOffset = 0;
  bool hasFunctionOffset = false;
  bool inlined = false;    // inlined into the next frame: no code offset of its own
  bool inRuntime = false;  // in a sanitizer's runtime
};

bool isSanitizerRuntime(std::string_view modulePath) {
  const std::size_t slash = modulePath.rfind('/');
  const std::string_view base =
      slash == std::string_view::npos ? modulePath : modulePath.substr(slash + 1);
  for (std::string_view prefix : {"libtsan", "libasan", "libubsan", "liblsan"}) {
    if (base.starts_with(prefix)) return true;
  }
  return false;
}

const char* plainName(Dwarf_Die* die) {
  Dwarf_Attribute attribute;
  if (dwarf_attr_integrate(die, DW_AT_name, &attribute) == nullptr) return nullptr;
  return dwarf_formstring(&attribute);
}

// The demangled linkage name, which is fully qualified; empty without one.
std::string linkageName(Dwarf_Die* die) {
  Dwarf_Attribute attribute;
  for (int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
    if (dwarf_attr_integrate(die, name, &attribute) != nullptr) {
      if (const char* linkage = dwarf_formstring(&attribute)) return demangle(linkage);
    }
  }
  return "";
}

// The declaration that inlined instances and out-of-line definitions point
// back to; it sits in the scopes that qualify the name.
Dwarf_Die declarationOf(Dwarf_Die* die) {
  Dwarf_Die current = *die;
  for (int hops = 0; hops < 8; ++hops) {
    Dwarf_Attribute attribute;
    Dwarf_Die next;
    if ((dwarf_attr(&current, DW_AT_abstract_origin, &attribute) == nullptr &&
         dwarf_attr(&current, DW_AT_specification, &attribute) == nullptr) ||
        dwarf_formref_die(&attribute, &next) == nullptr) {
      break;
    }
    current = next;
  }
  return current;
}

// A function's name. Lambdas and a few others have no linkage name, only a
// bare one such as "operator()", which is qualified here by the scopes
// around its declaration.
std::string dieName(Dwarf_Die* die) {
  std::string name = linkageName(die);
  if (!name.empty()) return name;
  Dwarf_Die declaration = declarationOf(die);
  const char* bare = plainName(&declaration);
  name = bare != nullptr ? bare : "?";
  Dwarf_Die* scopes = nullptr;
  const int scopeCount = dwarf_getscopes_die(&declaration, &scopes);
  for (int i = 1; i < scopeCount; ++i) {
    const char* scopeName = plainName(&scopes[i]);
    std::string scope;
    switch (dwarf_tag(&scopes[i])) {
      case DW_TAG_namespace:
        scope = scopeName != nullptr ? scopeName : "(anonymous namespace)";
        break;
      case DW_TAG_class_type:
      case DW_TAG_structure_type:
      case DW_TAG_union_type:
        scope = scopeName != nullptr ? scopeName : "{lambda}";
        break;
      case DW_TAG_subprogram:
        scope = linkageName(&scopes[i]);
        if (scope.empty() && scopeName != nullptr) scope = scopeName;
        break;
      default:
        continue;
    }
    name = scope + "::" + name;
    // A linkage name carries its own qualification.
    if (dwarf_tag(&scopes[i]) == DW_TAG_subprogram && !linkageName(&scopes[i]).empty()) break;
  }
  std::free(scopes);
  return name;
}

// Where an inlined call sits in its caller.
void callSite(Dwarf_Die* cu, Dwarf_Die* inlined, std::string* file, int* line) {
  file->clear();
  *line = 0;
  Dwarf_Attribute attribute;
  Dwarf_Word value = 0;
  if (dwarf_attr(inlined, DW_AT_call_line, &attribute) != nullptr &&
      dwarf_formudata(&attribute, &value) == 0) {
    *line = static_cast<int>(value);
  }
  Dwarf_Files* files = nullptr;
  std::size_t fileCount = 0;
  if (dwarf_attr(inlined, DW_AT_call_file, &attribute) != nullptr &&
      dwarf_formudata(&attribute, &value) == 0 && dwarf_getsrcfiles(cu, &files, &fileCount) == 0 &&
      value < fileCount) {
    if (const char* name = dwarf_filesrc(files, value, nullptr, nullptr)) *file = name;
  }
}

// The frames one pc stands for: the functions inlined at it, innermost
// first, then the function whose code it is.
void symbolise(Session& session, void* pcPointer, bool exact, std::vector<Frame>* frames) {
  const auto pc = reinterpret_cast<Dwarf_Addr>(pcPointer);
  // A return address points after the call, possibly into the next line or
  // even the next function; the call itself is one byte earlier.
  const Dwarf_Addr lookup = exact || pc == 0 ? pc : pc - 1;
  Frame physical;
  Dwfl_Module* module = session.moduleAt(lookup);
  if (module == nullptr) {
    physical.function = "?";
    physical.moduleOffset = pc;
    frames->push_back(std::move(physical));
    return;
  }
  Dwarf_Addr moduleStart = 0;
  const char* moduleName =
      dwfl_module_info(module, nullptr, &moduleStart, nullptr, nullptr, nullptr, nullptr, nullptr);
  physical.module = moduleName != nullptr ? moduleName : "?";
  physical.moduleOffset = pc - moduleStart;
  physical.inRuntime = isSanitizerRuntime(physical.module);

  GElf_Off symbolOffset = 0;
  GElf_Sym symbol;
  const char* symbolName =
      dwfl_module_addrinfo(module, lookup, &symbolOffset, &symbol, nullptr, nullptr, nullptr);
  if (symbolName != nullptr) {
    physical.function = demangle(symbolName);
    physical.functionOffset = pc - (lookup - symbolOffset);
    physical.hasFunctionOffset = true;
  } else {
    physical.function = "?";
  }

  std::string file;
  int line = 0;
  if (Dwfl_Line* lineRecord = dwfl_module_getsrc(module, lookup)) {
    if (const char* name = dwfl_lineinfo(lineRecord, nullptr, &line, nullptr, nullptr, nullptr)) {
      file = name;
    }
  }

  Dwarf_Addr bias = 0;
  Dwarf_Die* cu = dwfl_module_addrdie(module, lookup, &bias);
  Dwarf_Die* scopes = nullptr;
  int scopeCount = cu != nullptr ? dwarf_getscopes(cu, lookup - bias, &scopes) : 0;
  if (scopeCount > 0) {
    // Past an inlined instance, dwarf_getscopes goes on with the scopes of
    // the inlined function's own definition. The calls the code sits in are
    // the DIEs that physically contain the innermost scope.
    Dwarf_Die innermost = scopes[0];
    std::free(scopes);
    scopes = nullptr;
    scopeCount = dwarf_getscopes_die(&innermost, &scopes);
  }
  for (int i = 0; i < scopeCount; ++i) {
    const int tag = dwarf_tag(&scopes[i]);
    if (tag == DW_TAG_subprogram) {
      // The ELF symbol names the code itself, clones included; the debug
      // information only stands in when there is no symbol.
      if (symbolName == nullptr) physical.function = dieName(&scopes[i]);
      break;
    }
    if (tag != DW_TAG_inlined_subroutine) continue;
    Frame inlined;
    inlined.function = dieName(&scopes[i]);
    inlined.file = file;
    inlined.line = line;
    inlined.module = physical.module;
    inlined.inlined = true;
    inlined.inRuntime = physical.inRuntime;
    frames->push_back(std::move(inlined));
    callSite(cu, &scopes[i], &file, &line);
  }
  std::free(scopes);
  physical.file = std::move(file);
  physical.line = line;
  frames->push_back(std::move(physical));
}

void appendFrame(const Frame& frame, std::string* out) {
  char number[32];
  *out += frame.function;
  *out += "\n\t";
  if (!frame.file.empty()) {
    *out += frame.file;
    std::snprintf(number, sizeof number, ":%d", frame.line);
    *out += number;
    if (!frame.inlined && frame.hasFunctionOffset) {
      std::snprintf(number, sizeof number, " +0x%jx",
                    static_cast<std::uintmax_t>(frame.functionOffset));
      *out += number;
    }
  } else if (!frame.module.empty()) {
    *out += frame.module;
    std::snprintf(number, sizeof number, "(+0x%jx)",
                  static_cast<std::uintmax_t>(frame.moduleOffset));
    *out += number;
  } else {
    std::snprintf(number, sizeof number, "0x%jx (no module)",
                  static_cast<std::uintmax_t>(frame.moduleOffset));
    *out += number;
  }
  *out += '\n';
}

std::string formatFramesWith(Session& session, const StackTrace& trace) {
  std::vector<Frame> frames;
  session.resetMissState();
  for (std::size_t i = 0; i < trace.depth; ++i) {
    symbolise(session, trace.pcs[i], trace.exactPc(i), &frames);
  }
  // A stack captured in a signal handler under a sanitizer may begin inside
  // the sanitizer's own runtime, which delivered the signal; those frames
  // say nothing about the thread.
  std::size_t first = 0;
  while (first < frames.size() && frames[first].inRuntime) ++first;
  if (first == frames.size()) first = 0;
  std::string out;
  for (std::size_t i = first; i < frames.size(); ++i) appendFrame(frames[i], &out);
  if (trace.truncated) out += "...additional frames elided...\n";
  return out;
}

}  // namespace

std::string threadHeader(int threadId, std::string_view state) {
  std::string header = "thread " + std::to_string(threadId);
  const std::string name = threadName(threadId);
  if (!name.empty()) header += " \"" + name + "\"";
  header += " [";
  header += state;
  header += "]:\n";
  return header;
}

std::string formatFrames(const StackTrace& trace) {
  const std::unique_lock<std::mutex> lock = lockSession();
  if (lock.owns_lock()) return formatFramesWith(sharedSession(), trace);
  Session own;
  return formatFramesWith(own, trace);
}

void warmUpSymbolizer() {
  const std::lock_guard<std::mutex> lock(sessionLock());
  sharedSession().loadMainDebugInfo();
}

}  // namespace stack_internal

std::string formatStack(const StackTrace& trace) {
  const std::string state = trace.threadId == stack_internal::currentThreadId()
                                ? std::string("running")
                                : stack_internal::threadState(trace.threadId);
  return stack_internal::threadHeader(trace.threadId, state) + stack_internal::formatFrames(trace);
}

}  // namespace runner::platform
