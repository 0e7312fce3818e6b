// The private copies of a send's attachments: names by position, the budget shared by the files in order,
// and the places a copy must not go.
#include "corvenzo/views/composer/send_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "corvenzo/local_file/local_file.hpp"
#include "mail_core/models/ids.hpp"
#include "test_support/temp_dir.hpp"

namespace corvenzo::views::composer {
namespace {

namespace fs = std::filesystem;

class CopyAttachments : public ::testing::Test {
 protected:
  test_support::TempDir dir{"corvenzo-copies"};
  std::string outbox = dir.file("Outbox");
  std::string id = mail_core::models::new_id();

  outbox::QueuedFile file(const std::string& name, size_t bytes) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'z');
    return {path, name, bytes};
  }
  std::string error_of(const std::vector<outbox::QueuedFile>& files, uint64_t budget = 1000) {
    auto r = copy_attachments(outbox, id, files, budget);
    return r ? "ok" : r.error().to_string();
  }
};

TEST_F(CopyAttachments, CopiesInOrderUnderOneBudget) {
  const auto a = file("a.txt", 6), b = file("b.txt", 4);
  auto copies = copy_attachments(outbox, id, {a, b}, 10);
  ASSERT_TRUE(copies) << copies.error().to_string();
  ASSERT_EQ(copies->size(), 2u);
  EXPECT_EQ((*copies)[0], (outbox::QueuedFile{outbox + "/" + id + "/0-a.txt", "a.txt", 6}));
  EXPECT_EQ((*copies)[1].size, 4u);
  struct stat st {};
  ASSERT_EQ(::stat((outbox + "/" + id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  id = mail_core::models::new_id();
  EXPECT_EQ(error_of({a, b}, 9), "b.txt: " + std::string(local_file::kTooLarge))
      << "the second file gets what the first left";
  EXPECT_FALSE(fs::exists(outbox + "/" + id + "/1-b.txt"));

  id = mail_core::models::new_id();
  EXPECT_TRUE(copy_attachments(outbox, id, {}, 0));
  EXPECT_FALSE(fs::exists(outbox + "/" + id)) << "no files, no folder";
}

TEST_F(CopyAttachments, RefusesWhatIsNotAPlainNewCopy) {
  const auto a = file("a.txt", 3);
  // An existing name: the copy is created new or not at all.
  fs::create_directories(outbox + "/" + id);
  std::ofstream(outbox + "/" + id + "/0-a.txt") << "altro";
  EXPECT_NE(error_of({a}).rfind("a.txt: ", 0), std::string::npos) << error_of({a});
  std::ifstream kept(outbox + "/" + id + "/0-a.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "altro");

  // A FIFO in the attachment's place is never waited on.
  id = mail_core::models::new_id();
  const std::string fifo = dir.file("coda");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of({{fifo, "coda", 0}}), "coda: " + std::string(local_file::kNotRegular));

  // An item folder that is a link to elsewhere gets nothing.
  id = mail_core::models::new_id();
  fs::create_directories(dir.file("elsewhere"));
  fs::create_directory_symlink(dir.file("elsewhere"), outbox + "/" + id);
  EXPECT_NE(error_of({a}), "ok");
  EXPECT_TRUE(fs::is_empty(dir.file("elsewhere")));
}

}  // namespace
}  // namespace corvenzo::views::composer
