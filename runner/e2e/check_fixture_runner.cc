// A small runner with a table of plain checks (one passes, one fails, one
// panics) and one passing example, so the end-to-end tests can see the
// plain-check phase: its order, its repetitions, -test.failfast and a
// panic inside it. Each check announces itself on standard error.

#include <cstdio>
#include <string>

#include "runner/crash/panic.h"
#include "runner/main/run.h"
#include "runner/main/tables.h"

namespace {

void announce(runner::CheckHandle* handle) {
  std::fprintf(stderr, "ran %s\n", std::string(handle->name()).c_str());
}

void CheckPasses(runner::CheckHandle* handle) { announce(handle); }

void CheckFails(runner::CheckHandle* handle) {
  announce(handle);
  handle->fail();
}

void CheckPanics(runner::CheckHandle* handle) {
  announce(handle);
  runner::panic("check boom");
}

const runner::PlainCheck kChecks[] = {
    {"CheckPasses", CheckPasses},
    {"CheckFails", CheckFails},
    {"CheckPasses2", CheckPasses},
    {"CheckPanics", CheckPanics},
};

void Example_Pass() { std::fputs("ok\n", stdout); }

const runner::ExampleRecord kExamples[] = {
    {"Example_Pass", Example_Pass, "ok\n", false},
};

}  // namespace

int main(int argc, char** argv) {
  const runner::Tables tables{kChecks, {}, kExamples};
  runner::runMain(argc, argv, tables);
}
