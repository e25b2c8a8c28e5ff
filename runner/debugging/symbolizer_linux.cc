// The symboliser on elfutils' libdwfl: ELF symbols name the code itself,
// DWARF gives source lines and the functions inlined at a pc.

#include <cxxabi.h>
#include <dwarf.h>
#include <error.h>
#include <fcntl.h>
#include <setjmp.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runner/debugging/internal/crash_reporter.h"
#include "runner/debugging/internal/libdw_loader.h"
#include "runner/debugging/symbolizer.h"

namespace runner::platform {
namespace {

// Loaded by the time anything here runs: symbolizePcs asks first.
const libdw::Functions& dw() { return libdw::functions(); }

std::string demangle(const char* name) {
  if (name == nullptr) return "?";
  // Versioned symbols ("__libc_start_main@@GLIBC_2.34") lose the version;
  // mangled names never hold an '@'.
  std::string plain(name, std::strcspn(name, "@"));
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

// The module's build id in lower-case hex; empty without one.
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

// libdw has no way to report running out of memory: it calls error(),
// which prints its own line and exits with status 1 (a status that means a
// failed check) in the middle of a crash report. The hook error() calls
// first turns that into std::bad_alloc while this thread symbolises, so
// that the report goes on with raw program counters; libdw is compiled
// with unwind tables, as everything on x86-64 is. Its state is not to be
// trusted afterwards, so every later call fails the same way. Elsewhere
// the hook prints the program's name, as error() does without one.
thread_local bool symbolising = false;
std::atomic<bool> libdwBroken{false};

// libdw does not check every allocation either: short of memory it can
// follow a null pointer. A fatal signal on a thread while it symbolises
// comes back here through the crash handler (escapeSymbolizerFault), and
// the symbolising fails the same way as above, instead of the report
// ending in a second crash.
thread_local sigjmp_buf* faultRecovery = nullptr;

// The failure thrown out of libdw, made before it is needed: raised anew
// deep inside libdw with memory gone, it would go through the throw hook,
// whose stack capture then walks libdw's frames in libunwind with no memory
// left (a run in thirty died of SIGSEGV there, without a report).
// Rethrowing a ready exception neither allocates nor passes the hook.
const std::exception_ptr kLibraryOutOfMemory = std::make_exception_ptr(std::bad_alloc());

void onLibraryFatalError() {
  if (symbolising) {
    libdwBroken.store(true, std::memory_order_relaxed);
    std::rethrow_exception(kLibraryOutOfMemory);
  }
  std::fprintf(stderr, "%s: ", program_invocation_name);
}

// A view of the process's modules, reported from /proc/self/maps.
class Session {
 public:
  Session() : dwfl_(nullptr) {
    error_print_progname = onLibraryFatalError;
    const bool wasSymbolising = symbolising;
    symbolising = true;
    dwfl_ = dw().dwfl_begin(&callbacks());
    report();
    symbolising = wasSymbolising;
  }
  ~Session() {
    if (dwfl_ != nullptr) dw().dwfl_end(dwfl_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The module holding `address`; a miss reports the modules again once, for
  // libraries loaded since.
  Dwfl_Module* moduleAt(Dwarf_Addr address) {
    if (dwfl_ == nullptr) return nullptr;
    Dwfl_Module* module = dw().dwfl_addrmodule(dwfl_, address);
    if (module == nullptr && !reportedAgain_) {
      reportedAgain_ = true;
      report();
      module = dw().dwfl_addrmodule(dwfl_, address);
    }
    return module;
  }

  void resetMissState() { reportedAgain_ = false; }

 private:
  void report() {
    if (dwfl_ == nullptr) return;
    dw().dwfl_report_begin(dwfl_);
    dw().dwfl_linux_proc_report(dwfl_, ::getpid());
    dw().dwfl_report_end(dwfl_, nullptr, nullptr);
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
  if (dw().dwarf_attr_integrate(die, DW_AT_name, &attribute) == nullptr) return nullptr;
  return dw().dwarf_formstring(&attribute);
}

// The demangled linkage name, which is fully qualified; empty without one.
std::string linkageName(Dwarf_Die* die) {
  Dwarf_Attribute attribute;
  for (int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
    if (dw().dwarf_attr_integrate(die, name, &attribute) != nullptr) {
      if (const char* linkage = dw().dwarf_formstring(&attribute)) return demangle(linkage);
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
    if ((dw().dwarf_attr(&current, DW_AT_abstract_origin, &attribute) == nullptr &&
         dw().dwarf_attr(&current, DW_AT_specification, &attribute) == nullptr) ||
        dw().dwarf_formref_die(&attribute, &next) == nullptr) {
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
  const int scopeCount = dw().dwarf_getscopes_die(&declaration, &scopes);
  for (int i = 1; i < scopeCount; ++i) {
    const char* scopeName = plainName(&scopes[i]);
    std::string scope;
    switch (dw().dwarf_tag(&scopes[i])) {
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
    if (dw().dwarf_tag(&scopes[i]) == DW_TAG_subprogram && !linkageName(&scopes[i]).empty()) break;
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
  if (dw().dwarf_attr(inlined, DW_AT_call_line, &attribute) != nullptr &&
      dw().dwarf_formudata(&attribute, &value) == 0) {
    *line = static_cast<int>(value);
  }
  Dwarf_Files* files = nullptr;
  std::size_t fileCount = 0;
  if (dw().dwarf_attr(inlined, DW_AT_call_file, &attribute) != nullptr &&
      dw().dwarf_formudata(&attribute, &value) == 0 &&
      dw().dwarf_getsrcfiles(cu, &files, &fileCount) == 0 && value < fileCount) {
    if (const char* name = dw().dwarf_filesrc(files, value, nullptr, nullptr)) *file = name;
  }
}

SymbolizedPc symbolise(Session& session, PcQuery query) {
  SymbolizedPc result;
  result.pc = query.pc;
  const Dwarf_Addr pc = query.pc;
  const Dwarf_Addr lookup = query.exact || pc == 0 ? pc : pc - 1;
  Dwfl_Module* module = session.moduleAt(lookup);
  if (module == nullptr) {
    result.lines.push_back(SourceLine{"?", "", 0});
    return result;
  }
  Dwarf_Addr moduleStart = 0;
  Dwarf_Addr moduleEnd = 0;
  const char* moduleName = dw().dwfl_module_info(module, nullptr, &moduleStart, &moduleEnd, nullptr,
                                                 nullptr, nullptr, nullptr);
  result.modulePath = moduleName != nullptr ? moduleName : "?";
  // The build id is known once the module's ELF file is open.
  Dwarf_Addr elfBias = 0;
  if (dw().dwfl_module_getelf(module, &elfBias) != nullptr)
    result.moduleBuildId = buildIdOf(module);
  result.moduleStart = moduleStart;
  result.moduleEnd = moduleEnd;
  result.moduleOffset = pc - moduleStart;
  result.inSanitizerRuntime = isSanitizerRuntime(result.modulePath);

  GElf_Off symbolOffset = 0;
  GElf_Sym symbol;
  const char* symbolName =
      dw().dwfl_module_addrinfo(module, lookup, &symbolOffset, &symbol, nullptr, nullptr, nullptr);
  SourceLine physical;
  if (symbolName != nullptr) {
    physical.function = demangle(symbolName);
    result.symbolOffset = pc - (lookup - symbolOffset);
    result.hasSymbolOffset = true;
  } else {
    physical.function = "?";
  }

  std::string file;
  int line = 0;
  if (Dwfl_Line* lineRecord = dw().dwfl_module_getsrc(module, lookup)) {
    if (const char* name =
            dw().dwfl_lineinfo(lineRecord, nullptr, &line, nullptr, nullptr, nullptr)) {
      file = name;
    }
  }

  Dwarf_Addr bias = 0;
  Dwarf_Die* cu = dw().dwfl_module_addrdie(module, lookup, &bias);
  Dwarf_Die* scopes = nullptr;
  int scopeCount = cu != nullptr ? dw().dwarf_getscopes(cu, lookup - bias, &scopes) : 0;
  if (scopeCount > 0) {
    // Past an inlined instance, dwarf_getscopes goes on with the scopes of
    // the inlined function's own definition. The calls the code sits in are
    // the DIEs that physically contain the innermost scope.
    Dwarf_Die innermost = scopes[0];
    std::free(scopes);
    scopes = nullptr;
    scopeCount = dw().dwarf_getscopes_die(&innermost, &scopes);
  }
  for (int i = 0; i < scopeCount; ++i) {
    const int tag = dw().dwarf_tag(&scopes[i]);
    if (tag == DW_TAG_subprogram) {
      // The ELF symbol names the code itself, clones included; the debug
      // information only stands in when there is no symbol.
      if (symbolName == nullptr) physical.function = dieName(&scopes[i]);
      break;
    }
    if (tag != DW_TAG_inlined_subroutine) continue;
    result.lines.push_back(SourceLine{dieName(&scopes[i]), file, line});
    callSite(cu, &scopes[i], &file, &line);
  }
  std::free(scopes);
  physical.file = std::move(file);
  physical.line = line;
  result.lines.push_back(std::move(physical));
  return result;
}

std::vector<SymbolizedPc> symbolizeWith(Session& session, std::span<const PcQuery> queries) {
  if (libdwBroken.load(std::memory_order_relaxed)) throw std::bad_alloc();
  struct Mark {
    Mark() { symbolising = true; }
    ~Mark() { symbolising = false; }
  } mark;
  std::vector<SymbolizedPc> results;
  results.reserve(queries.size());
  session.resetMissState();
  // A recursing stack repeats a few pcs many times, and each lookup walks
  // the DWARF scopes of a whole compilation unit: each pc is looked up once.
  std::unordered_map<std::uintptr_t, std::size_t> seen[2];
  sigjmp_buf recovery;
  if (sigsetjmp(recovery, 1) != 0) {
    faultRecovery = nullptr;
    libdwBroken.store(true, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  faultRecovery = &recovery;
  for (const PcQuery& query : queries) {
    auto [at, isNew] = seen[query.exact].try_emplace(query.pc, results.size());
    results.push_back(isNew ? symbolise(session, query) : results[at->second]);
  }
  faultRecovery = nullptr;
  return results;
}

}  // namespace

void stack_internal::escapeSymbolizerFault() {
  sigjmp_buf* const recovery = faultRecovery;
  if (recovery == nullptr) return;
  faultRecovery = nullptr;
  siglongjmp(*recovery, 1);
}

std::vector<SymbolizedPc> symbolizePcs(std::span<const PcQuery> queries) {
  if (libdwBroken.load(std::memory_order_relaxed)) throw std::bad_alloc();
  // Loads the library, or throws why it can't be had.
  dw();
  const std::unique_lock<std::mutex> lock = lockSession();
  if (lock.owns_lock()) return symbolizeWith(sharedSession(), queries);
  Session own;
  return symbolizeWith(own, queries);
}

}  // namespace runner::platform
