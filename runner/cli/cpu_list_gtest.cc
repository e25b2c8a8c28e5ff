#include "runner/cli/cpu_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runner/platform/processor_limit.h"

namespace runner {
namespace {

constexpr int kDefault = 6;

struct ListCase {
  const char* cpu;
  std::vector<std::int64_t> list;  // empty: refused
  const char* message;             // for a refused value
};

const ListCase kCases[] = {
    {"", {kDefault}, ""},
    {",,", {kDefault}, ""},
    {" \t, \n", {kDefault}, ""},
    {" 2, ,4", {2, 4}, ""},
    {"1,2,4", {1, 2, 4}, ""},
    {"4,1,2", {4, 1, 2}, ""},
    {"1,1", {1, 1}, ""},
    {"+3", {3}, ""},
    {" 5 ", {5}, ""},
    {"007", {7}, ""},  // decimal whatever the leading zeros
    {"2147483647", {2147483647}, ""},
    {"\u00a02\u3000", {2}, ""},  // Unicode white space is trimmed as well
    {"0", {}, "testing: invalid value \"0\" for -test.cpu\n"},
    {"x", {}, "testing: invalid value \"x\" for -test.cpu\n"},
    {"-1", {}, "testing: invalid value \"-1\" for -test.cpu\n"},
    {"-0", {}, "testing: invalid value \"-0\" for -test.cpu\n"},
    {"+", {}, "testing: invalid value \"+\" for -test.cpu\n"},
    {"+-3", {}, "testing: invalid value \"+-3\" for -test.cpu\n"},
    {"0x10", {}, "testing: invalid value \"0x10\" for -test.cpu\n"},
    {"1_0", {}, "testing: invalid value \"1_0\" for -test.cpu\n"},
    {"2 4", {}, "testing: invalid value \"2 4\" for -test.cpu\n"},
    // Any count up to the signed 64-bit limit, and none beyond it.
    {"2147483648", {2147483648}, ""},
    {"99999999999", {99999999999}, ""},
    {"9223372036854775807", {9223372036854775807}, ""},
    {"+09223372036854775807", {9223372036854775807}, ""},
    {"9223372036854775808", {}, "testing: invalid value \"9223372036854775808\" for -test.cpu\n"},
    {"-9223372036854775808", {}, "testing: invalid value \"-9223372036854775808\" for -test.cpu\n"},
    {"99999999999999999999999",
     {},
     "testing: invalid value \"99999999999999999999999\" for -test.cpu\n"},
    // The first bad piece is quoted, trimmed, even after good ones.
    {"1, x ,y", {}, "testing: invalid value \"x\" for -test.cpu\n"},
    {"1,\t\x01", {}, "testing: invalid value \"\\x01\" for -test.cpu\n"},
};

TEST(BuildProcessorListTest, Table) {
  for (const ListCase& c : kCases) {
    SCOPED_TRACE(std::string("cpu=[") + c.cpu + "]");
    std::vector<std::int64_t> list{99};  // stale content must not survive
    std::string message;
    const bool ok = buildProcessorList(c.cpu, kDefault, &list, &message);
    EXPECT_EQ(ok, !c.list.empty());
    if (ok) {
      EXPECT_EQ(list, c.list);
      EXPECT_EQ(message, "");
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
}

// The default list comes from the limit in force, which starts at the
// start-up count and follows every accepted setting.
TEST(ProcessorLimitTest, StartsAtAvailableAndKeepsLastPositiveSetting) {
  const int available = platform::availableProcessors();
  ASSERT_GE(available, 1);
  EXPECT_EQ(platform::processorLimit(), available);
  platform::setProcessorLimit(available + 3);
  EXPECT_EQ(platform::processorLimit(), available + 3);
  platform::setProcessorLimit(1);
  EXPECT_EQ(platform::processorLimit(), 1);
  platform::setProcessorLimit(0);
  platform::setProcessorLimit(-2);
  EXPECT_EQ(platform::processorLimit(), 1);
  platform::setProcessorLimit(available);
  EXPECT_EQ(platform::availableProcessors(), available);
}

}  // namespace
}  // namespace runner
