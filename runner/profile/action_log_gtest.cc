/*
 * Checks the action log by the bytes it leaves in a file: each case starts a log on a descriptor,
 * records lines, stops it and compares what was written. The stop comes before the comparison
 * because records wait in the buffer until then; one case also reads earlier, to see that wait.
 * The process-wide log is fed by file openings instead of direct calls.
 */
#include "runner/profile/action_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runner/platform/file_open.h"

namespace runner::profile {
namespace {

using ::testing::HasSubstr;

// An unnamed temporary file, read back through its descriptor.
class LogFile {
 public:
  LogFile() : file_(std::tmpfile()) {}
  ~LogFile() { std::fclose(file_); }
  int fd() const { return ::fileno(file_); }
  std::string content() const {
    std::string text;
    char buffer[4096];
    // Reading at an explicit offset leaves the descriptor's own position alone, so a case can look
    // at the file in the middle of a log without moving where the next write lands.
    for (off_t offset = 0;;) {
      const ssize_t n = ::pread(fd(), buffer, sizeof buffer, offset);
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
  }

 private:
  std::FILE* file_;
};

TEST(ActionLogTest, HeaderOnceThenOneLinePerRecord) {
  ActionLog log;
  LogFile first;
  log.start(first.fd(), "first.log");
  log.record("open", "relative/name");
  log.record("open", "/absolute name with spaces");
  std::string error;
  ASSERT_TRUE(log.stop(&error)) << error;
  EXPECT_EQ(first.content(), "# test log\nopen relative/name\nopen /absolute name with spaces\n");

  // A later start of the same log writes no second header.
  LogFile second;
  log.start(second.fd(), "second.log");
  log.record("open", "again");
  ASSERT_TRUE(log.stop(&error)) << error;
  EXPECT_EQ(second.content(), "open again\n");
}

TEST(ActionLogTest, DroppedRecords) {
  ActionLog log;
  LogFile file;
  log.record("open", "before the start");
  log.start(file.fd(), "log");
  log.record("open", "");
  log.record("open", "two\nlines");
  log.record("open", "trailing line feed\n");
  log.record("open", "kept");
  std::string error;
  ASSERT_TRUE(log.stop(&error)) << error;
  // With the log stopped this returns at the started_ check, so the second stop() finds nothing to
  // write and succeeds.
  log.record("open", "after the stop");
  EXPECT_TRUE(log.stop(&error));
  EXPECT_EQ(file.content(), "# test log\nopen kept\n");
}

TEST(ActionLogTest, RecordsReachTheFileOnlyInWholeBuffers) {
  ActionLog log;
  LogFile file;
  log.start(file.fd(), "log");
  // "open " + 90 bytes + "\n" = 96 bytes a record, after an 11-byte header.
  const std::string name(90, 'n');
  std::size_t total = 11;
  // Ends at 11 + 42 * 96 = 4043 bytes, 53 short of a full buffer, so nothing has been written yet.
  while (total + 96 <= ActionLog::kBufferSize) {
    log.record("open", name);
    total += 96;
  }
  EXPECT_EQ(file.content(), "");
  // The 43rd record crosses the limit: its first 53 bytes complete the buffer and go out, and the
  // other 43 wait for stop().
  log.record("open", name);
  total += 96;
  EXPECT_EQ(file.content().size(), ActionLog::kBufferSize);
  std::string error;
  ASSERT_TRUE(log.stop(&error)) << error;
  const std::string content = file.content();
  EXPECT_EQ(content.size(), total);
  EXPECT_EQ(content.substr(content.size() - 96), "open " + name + "\n");
}

TEST(ActionLogTest, ARecordLongerThanTheBufferIsWrittenWhole) {
  ActionLog log;
  LogFile file;
  log.start(file.fd(), "log");
  // With 16 bytes before it and a line feed after, 12310 bytes pass through: three full buffers go
  // out during record(), the last 22 bytes at stop().
  const std::string name(3 * ActionLog::kBufferSize + 5, 'x');
  log.record("open", name);
  std::string error;
  ASSERT_TRUE(log.stop(&error)) << error;
  EXPECT_EQ(file.content(), "# test log\nopen " + name + "\n");
}

TEST(ActionLogTest, WriteErrorsWaitForTheStop) {
  std::string error;
  // The device opens normally but refuses every write for lack of space.
  const int fd = platform::openFile("/dev/full", platform::OpenMode::kCreate, &error);
  ASSERT_GE(fd, 0) << error;
  ActionLog log;
  log.start(fd, "/dev/full");
  // Enough to fill the buffer: the failed write happens here, silently.
  for (int i = 0; i < 100; ++i) log.record("open", std::string(100, 'a'));
  EXPECT_FALSE(log.stop(&error));
  EXPECT_EQ(error, "write /dev/full: no space left on device");
  // The error belongs to that start only.
  LogFile file;
  log.start(file.fd(), "log");
  // start() cleared the kept error, and the header was used up by the first start, so this stop
  // has nothing to write.
  EXPECT_TRUE(log.stop(&error));
  platform::closeFile(fd);
}

TEST(ActionLogTest, ConcurrentRecordsNeverInterleave) {
  ActionLog log;
  LogFile file;
  log.start(file.fd(), "log");
  constexpr int kThreads = 4;
  constexpr int kRecords = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kRecords; ++i) {
        log.record("open", "thread" + std::to_string(t) + "/file" + std::to_string(i));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string error;
  ASSERT_TRUE(log.stop(&error)) << error;

  std::istringstream lines(file.content());
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "# test log");
  // Every name is distinct, so a lost line would leave fewer than 4 * 2000 = 8000 entries.
  std::set<std::string> seen;
  while (std::getline(lines, line)) seen.insert(line);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(
        seen.count("open thread" + std::to_string(t) + "/file" + std::to_string(kRecords - 1)));
  }
}

TEST(ActionLogTest, TheProcessLogRecordsOpeningsThroughThePlatform) {
  // The first call installs the open observer, so it has to come before the openings under test.
  ActionLog& log = processActionLog();
  LogFile file;
  log.start(file.fd(), "log");
  std::string error;
  const int fd = platform::openFile("/dev/null", platform::OpenMode::kRead, &error);
  // This opening fails, yet its path is expected in the log.
  platform::openFile("no/such/dir/file", platform::OpenMode::kRead, &error);
  ASSERT_TRUE(log.stop(&error)) << error;
  platform::closeFile(fd);
  EXPECT_THAT(file.content(), HasSubstr("open /dev/null\nopen no/such/dir/file\n"));
}

}  // namespace
}  // namespace runner::profile
