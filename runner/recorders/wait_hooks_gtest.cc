// Linked with the interposed pthread functions (runner_wait_hooks), which
// ThreadSanitizer builds leave out.

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// Once the program is loaded, no hook enters the dynamic loader: a thread
// interrupted there would hold the loader's lock, which a crash report
// needs to load the symboliser. The library's constructor, run under that
// lock, has another thread call each hook.
TEST(WaitHooksTest, NoHookWaitsForTheLoaderOnceLoaded) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer builds do not interpose";
#endif
  void* library = ::dlopen(HOOK_CALLS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  const auto* finished = static_cast<const int*>(::dlsym(library, "hookCallsFinished"));
  ASSERT_NE(finished, nullptr) << ::dlerror();
  // Left loaded: when the bound passed, its thread may still run in it.
  EXPECT_EQ(*finished, 1) << "the hooks called while the loader was busy did not return";
}

}  // namespace
