/*
 * Checks read_regular_file on real files, links, folders, pipes and devices, and on Linux /proc
 * files. The call gives either the whole content or an error, and the table compares the error
 * text exactly. Content larger than the limit is refused, not cut short.
 */
#include "corvenzo/local_file/local_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

namespace {

using corvenzo::local_file::kNotRegular;
using corvenzo::local_file::kTooLarge;
using corvenzo::local_file::read_regular_file;

struct Case {
  const char* name;
  std::string path;
  uint64_t limit;
  std::optional<std::string> bytes;  // expected content, or
  std::string error;                 // the expected error text
};

TEST(ReadRegularFile, Table) {
  test_support::TempDir dir;
  // The writers below are temporaries that end with their statement, which flushes and closes each
  // file before it is read.
  const std::string ten = "0123456789";
  { std::ofstream(dir.file("ten"), std::ios::binary) << ten; }
  { std::ofstream(dir.file("empty"), std::ios::binary) << ""; }
  ASSERT_EQ(::symlink(dir.file("ten").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
  // Nobody ever writes to it: an open that waited for a writer would hang the test.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);

  // The limit is inclusive: ten bytes pass at 10 and fail at 9. A link is followed to its target,
  // so what counts is the file it leads to.
  const Case cases[] = {
      {"exactly the limit", dir.file("ten"), 10, ten, ""},
      {"one byte over", dir.file("ten"), 9, std::nullopt, std::string(kTooLarge)},
      {"far under", dir.file("ten"), UINT64_MAX, ten, ""},
      {"limit 0, empty file", dir.file("empty"), 0, "", ""},
      {"limit 0, one byte", dir.file("ten"), 0, std::nullopt, std::string(kTooLarge)},
      {"link to a file", dir.file("link"), 100, ten, ""},
      {"folder", dir.file("folder"), 100, std::nullopt, std::string(kNotRegular)},
      {"pipe", dir.file("fifo"), 100, std::nullopt, std::string(kNotRegular)},
      {"device", "/dev/null", 100, std::nullopt, std::string(kNotRegular)},
      {"missing", dir.file("missing"), 100, std::nullopt, "No such file or directory (os error 2)"},
      // /proc files say they are empty and hold more: the read itself must stop past the limit.
      {"longer than its status says", "/proc/self/status", 16, std::nullopt, std::string(kTooLarge)},
  };
  for (const Case& c : cases) {
    auto r = read_regular_file(c.path, c.limit);
    // Tests whether content is expected, not whether it is non-empty: the empty file expects an
    // empty string and belongs in this branch.
    if (c.bytes) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
      EXPECT_EQ(*r, *c.bytes) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    }
  }
}

TEST(ReadRegularFile, ProcFileUnderTheLimitIsReadWhole) {
  auto r = read_regular_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(r) << r.error().to_string();
  // rfind with position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(r->rfind("Name:", 0), 0u);
  EXPECT_NE(r->find("\nPid:"), std::string::npos);
}

TEST(ReadRegularFile, LargeFileBeyondTheFirstChunk) {
  test_support::TempDir dir;
  // The odd 17 bytes leave a partial piece after the last full block.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // Since 7 is odd, the pattern runs through all 256 byte values, NUL and line breaks included, so
  // any text conversion would show.
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7);
  { std::ofstream(dir.file("big"), std::ios::binary) << big; }
  auto r = read_regular_file(dir.file("big"), big.size());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, big);
}

}  // namespace
