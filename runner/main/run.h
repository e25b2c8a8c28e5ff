#ifndef RUNNER_MAIN_RUN_H_
#define RUNNER_MAIN_RUN_H_

// The run itself: start-up, the order of the phases, the verdict and the
// exit status. Only this part of the runner knows the order.

#include <string_view>

#include "runner/main/tables.h"

namespace runner {

// Stores the library's import path, which the benchmark header prints.
// Called once at start-up, before runMain.
void setImportPath(std::string_view path);
std::string_view importPath();

// Reads the command line and performs one run over `tables`: the usage
// listing, list mode, or the plain-check, example and benchmark phases with
// set-up before and wrap-up after, then ends the process with the run's
// status (0, 1 or 2).
[[noreturn]] void runMain(int argc, char** argv, const Tables& tables);

}  // namespace runner

#endif  // RUNNER_MAIN_RUN_H_
