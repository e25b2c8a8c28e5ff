/*
 * Exercises opening, writing and closing on real files in a scratch directory and on /dev/full.
 * The fixture makes a fresh directory before each of its tests and deletes it afterwards, and
 * path() places a short name inside it. File contents are set up and read back with standard
 * streams, so those checks don't rest on the code under test. Failures are compared by errno value
 * or by complete message.
 */
#include "runner/platform/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace runner::platform {
namespace {

class FileOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/file_open_gtest.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(FileOpenTest, CreateEmptiesAnExistingFileAndAppliesTheUmask) {
  const std::string name = path("existing");
  std::ofstream(name) << "old content that is longer";
  // The umask belongs to the whole process, so it is put back before the first ASSERT that could
  // leave the test early. With 027 the requested 0666 becomes 0640.
  const mode_t previous = ::umask(027);
  std::string error;
  const int fd = openFile(name, OpenMode::kCreate, &error);
  const int fresh = openFile(path("fresh"), OpenMode::kCreate, &error);
  ::umask(previous);
  ASSERT_GE(fd, 0) << error;
  ASSERT_GE(fresh, 0) << error;
  // Shorter than the old text on purpose: without truncation the file would read "new content that
  // is longer".
  EXPECT_EQ(writeFully(fd, "new"), 0);
  EXPECT_EQ(closeFile(fd), 0);
  EXPECT_EQ(readAll(name), "new");

  struct stat info {};
  ASSERT_EQ(::fstat(fresh, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // Read and write, close-on-exec.
  EXPECT_EQ(::fcntl(fresh, F_GETFL) & O_ACCMODE, O_RDWR);
  EXPECT_NE(::fcntl(fresh, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(closeFile(fresh), 0);
}

TEST_F(FileOpenTest, FailuresReadOpenPathAndTheLowerCaseDescription) {
  std::string error;
  EXPECT_EQ(openFile(path("missing/cpu.prof"), OpenMode::kCreate, &error), -1);
  EXPECT_EQ(error, "open " + path("missing/cpu.prof") + ": no such file or directory");
  EXPECT_EQ(openFile(path("absent"), OpenMode::kRead, &error), -1);
  EXPECT_EQ(error, "open " + path("absent") + ": no such file or directory");
  // No directory is created on the way.
  EXPECT_NE(::access(path("missing").c_str(), F_OK), 0);
  EXPECT_EQ(openFile(dir_, OpenMode::kCreate, &error), -1);
  EXPECT_EQ(error, "open " + dir_ + ": is a directory");
  // The length 3 carries the NUL into the name. The expected message has 26 bytes: 5 for "open ",
  // 3 for the name, 2 for ": " and 16 for the description.
  EXPECT_EQ(openFile(std::string_view("a\0b", 3), OpenMode::kRead, &error), -1);
  EXPECT_EQ(error, std::string("open a\0b: invalid argument", 26));
}

TEST_F(FileOpenTest, ReadOnlyOpeningCannotWrite) {
  std::ofstream(path("input")) << "x";
  std::string error;
  const int fd = openFile(path("input"), OpenMode::kRead, &error);
  ASSERT_GE(fd, 0) << error;
  EXPECT_EQ(writeFully(fd, "y"), EBADF);
  EXPECT_EQ(closeFile(fd), 0);
  EXPECT_EQ(readAll(path("input")), "x");
}

// OpenObserver is a plain function pointer and can't capture anything, so the names are collected
// at namespace scope.
std::vector<std::string> observed;
// Stores a copy, because the view may point into a temporary that is gone once the openFile
// statement ends.
void observe(std::string_view name) { observed.emplace_back(name); }

TEST_F(FileOpenTest, TheObserverSeesEveryNameAsGivenFailedOnesToo) {
  observed.clear();
  setOpenObserver(observe);
  std::string error;
  const int fd = openFile(path("seen"), OpenMode::kCreate, &error);
  openFile("relative/missing", OpenMode::kRead, &error);
  setOpenObserver(nullptr);
  openFile(path("unseen"), OpenMode::kCreate, &error);
  ASSERT_GE(fd, 0);
  closeFile(fd);
  EXPECT_THAT(observed, ::testing::ElementsAre(path("seen"), "relative/missing"));
}

TEST(FileWriteTest, AFullDeviceGivesItsError) {
  std::string error;
  const int fd = openFile("/dev/full", OpenMode::kCreate, &error);
  ASSERT_GE(fd, 0) << error;
  // /dev/full opens normally and fails each write with ENOSPC, so no real disk has to be filled.
  const int writeError = writeFully(fd, "data");
  EXPECT_EQ(writeError, ENOSPC);
  EXPECT_EQ(fileErrorText("write", "/dev/full", writeError),
            "write /dev/full: no space left on device");
  EXPECT_EQ(closeFile(fd), 0);
  EXPECT_EQ(closeFile(fd), EBADF);
}

}  // namespace
}  // namespace runner::platform
