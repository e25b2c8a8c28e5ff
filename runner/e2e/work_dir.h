#ifndef RUNNER_E2E_WORK_DIR_H_
#define RUNNER_E2E_WORK_DIR_H_

// A fresh directory under /tmp for one run of a built runner, to work in
// and write its files into, removed with everything in it afterwards.

#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace runner::e2e {

class WorkDir {
 public:
  WorkDir() {
    char pattern[] = "/tmp/runner_e2e.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    path_ = pattern;
  }
  ~WorkDir() {
    const std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) std::abort();
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace runner::e2e

#endif  // RUNNER_E2E_WORK_DIR_H_
