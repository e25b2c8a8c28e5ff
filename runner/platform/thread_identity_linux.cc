#include "runner/platform/thread_identity.h"

#include <errno.h>
#include <unistd.h>

#include "runner/platform/stack_internal.h"

namespace runner::platform {

int currentProcessId() { return static_cast<int>(::getpid()); }

int currentThreadId() { return stack_internal::currentThreadId(); }

std::string_view programName() { return program_invocation_short_name; }

}  // namespace runner::platform
