#ifndef RUNNER_PROFILE_SAME_FILE_H_
#define RUNNER_PROFILE_SAME_FILE_H_

// Two file options naming one file would each empty and write it, and the
// file would hold one recording cut into by another: the set-up refuses
// them before it creates anything.

#include <span>
#include <string>
#include <string_view>

namespace runner::profile {

// A file that an option asks for.
struct RequestedFile {
  std::string_view option;  // "test.trace"
  std::string_view value;   // as given on the command line
  std::string path;         // where it is created
};

// For the first two of `files` that name one file, by the same path or by
// the same file behind two paths (links, `..`, doubled slashes): the
// message "-test.cpuprofile=x and -test.trace=x name the same file".
// Empty when all differ.
std::string sameFileMessage(std::span<const RequestedFile> files);

}  // namespace runner::profile

#endif  // RUNNER_PROFILE_SAME_FILE_H_
