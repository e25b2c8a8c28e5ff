// A small runner whose one example crashes inside the dynamic loader: it
// opens a library whose constructor follows a null pointer. The crashed
// thread keeps the loader's lock, so the report can't load anything more.

#include <dlfcn.h>

#include <cstdio>

#include "runner/main/run.h"
#include "runner/main/tables.h"

namespace {

void Example_CrashInLoader() {
  if (::dlopen(CRASHING_LIBRARY_PATH, RTLD_NOW) == nullptr) std::printf("%s\n", ::dlerror());
}

const runner::ExampleRecord kExamples[] = {
    {"Example_CrashInLoader", Example_CrashInLoader, "", false},
};

}  // namespace

int main(int argc, char** argv) {
  const runner::Tables tables{{}, {}, kExamples};
  runner::runMain(argc, argv, tables);
}
