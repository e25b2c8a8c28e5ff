/*
 * Runs resolveOutputName over a table of directory and name pairs and compares the result with the
 * expected text exactly, covering the cases that give back the name alone as well as the plain
 * joins.
 */
#include "runner/profile/output_name.h"

#include <gtest/gtest.h>

namespace runner::profile {
namespace {

struct OutputNameCase {
  const char* outputDir;
  const char* name;
  const char* path;
};

constexpr OutputNameCase kOutputNameCases[] = {
    {"", "cpu.prof", "cpu.prof"},
    {"out", "cpu.prof", "out/cpu.prof"},
    {"out", "", ""},
    {"out", "/tmp/cpu.prof", "/tmp/cpu.prof"},
    // Joined as text: nothing is tidied.
    {"out/", "cpu.prof", "out//cpu.prof"},
    {"out", "../cpu.prof", "out/../cpu.prof"},
    {"out", "./sub/cpu.prof", "out/./sub/cpu.prof"},
    {"/abs/dir", "cpu.prof", "/abs/dir/cpu.prof"},
    {".", "cpu.prof", "./cpu.prof"},
};

TEST(OutputNameTest, Table) {
  for (const OutputNameCase& c : kOutputNameCases) {
    // EXPECT_EQ carries on after a mismatch, so the trace tells which row failed.
    SCOPED_TRACE(std::string(c.outputDir) + " + " + c.name);
    EXPECT_EQ(resolveOutputName(c.outputDir, c.name), c.path);
  }
}

}  // namespace
}  // namespace runner::profile
