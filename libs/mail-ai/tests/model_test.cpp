/*
 * Checks catalogue entries, file verification, folder preparation, range headers and deletion
 * without a real model. small_spec() describes a file of 104 bytes, and the tests write that
 * content, or a variant with one thing wrong, into a temporary folder. The functions take the
 * folder or path as an argument, so tests share no files; what they do share is the process-wide
 * disk operation lock.
 */
#include "mail_ai/model.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "model_support.hpp"

namespace mail_ai::model {
namespace {

using testing::TempDir;
using testing::write_file;

const std::string kContent = "GGUF" + std::string(100, 'x');

// Copies the built-in entry and replaces what identifies the file, so that it matches kContent: 4
// + 100 bytes.
ModelSpec small_spec() {
  ModelSpec model_entry = ModelSpec::builtin();
  model_entry.file = "m.gguf";
  model_entry.size = kContent.size();
  model_entry.sha256 = testing::sha256_hex(kContent);
  return model_entry;
}

// The size is above 2,147,483,647 and would not fit a signed 32-bit number. The hash is 64
// hexadecimal digits, and the address must end in the entry's own file name.
TEST(Model, BuiltinEntryIsPinned) {
  const ModelSpec& model_entry = ModelSpec::builtin();
  EXPECT_EQ(model_entry.url.size(), 142u);
  EXPECT_TRUE(model_entry.url.ends_with("/" + model_entry.file));
  EXPECT_EQ(model_entry.sha256.size(), 64u);
  EXPECT_EQ(model_entry.size, 2'497'281'120ULL);
}

TEST(Model, InstalledAndPartialLengthReadOnlyTheStatus) {
  TempDir dir;
  const ModelSpec model_entry = small_spec();
  EXPECT_FALSE(model_entry.is_installed(dir.path()));
  EXPECT_EQ(model_entry.partial_len(dir.path()), 0u);

  write_file(model_entry.model_path(dir.path()), kContent.substr(1));
  EXPECT_FALSE(model_entry.is_installed(dir.path())) << "one byte short";
  // Right length, wrong bytes: still counted as installed, because only verify() reads the
  // content.
  write_file(model_entry.model_path(dir.path()), std::string(kContent.size(), 'y'));
  EXPECT_TRUE(model_entry.is_installed(dir.path())) << "the content is not read";

  std::filesystem::remove(model_entry.model_path(dir.path()));
  write_file(dir.file("real.gguf"), kContent);
  // The target is the correct file, so only the link itself can be the reason for refusal, here
  // and in verify().
  std::filesystem::create_symlink(dir.file("real.gguf"), model_entry.model_path(dir.path()));
  EXPECT_FALSE(model_entry.is_installed(dir.path())) << "a link";
  EXPECT_FALSE(verify(model_entry, model_entry.model_path(dir.path()), std::atomic<bool>(false)));

  // 108 bytes on disk are reported as 104, the full size.
  write_file(model_entry.partial_path(dir.path()), kContent + "more");
  EXPECT_EQ(model_entry.partial_len(dir.path()), model_entry.size) << "capped";
  write_file(model_entry.partial_path(dir.path()), "abc");
  EXPECT_EQ(model_entry.partial_len(dir.path()), 3u);
  std::filesystem::remove(model_entry.partial_path(dir.path()));
  std::filesystem::create_directory(model_entry.partial_path(dir.path()));
  EXPECT_EQ(model_entry.partial_len(dir.path()), 0u) << "a folder";
}

// The rows fix the order of the checks. The short file and the one with "GGUX" have a wrong hash
// as well, yet the size is reported first, then the magic, and a corrupt file only when both are
// right.
TEST(Model, VerifyOutcomes) {
  struct Case {
    const char* what;
    std::string content;
    std::string_view error;  // empty: success
  } cases[] = {
      {"the pinned file", kContent, ""},
      {"one byte short", kContent.substr(1), kIncomplete},
      {"no magic", "GGUX" + kContent.substr(4), kNotGguf},
      {"other content", "GGUF" + std::string(100, 'y'), kCorrupt},
  };
  const ModelSpec model_entry = small_spec();
  for (const Case& c : cases) {
    TempDir dir;
    write_file(model_entry.model_path(dir.path()), c.content);
    auto r = verify(model_entry, model_entry.model_path(dir.path()), std::atomic<bool>(false));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().to_string(), c.error) << c.what;
    }
  }
}

TEST(Model, VerifyRefusesBeforeReading) {
  TempDir dir;
  const ModelSpec model_entry = small_spec();
  // The error carries two levels: the message for a missing file and the cause beneath it.
  auto missing = verify(model_entry, model_entry.model_path(dir.path()), std::atomic<bool>(false));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), kNotFound);
  EXPECT_EQ(missing.error().chain().size(), 2u);

  write_file(model_entry.model_path(dir.path()), kContent);
  // The file is correct, so only the raised flag can make this fail.
  auto cancelled = verify(model_entry, model_entry.model_path(dir.path()), std::atomic<bool>(true));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(is_cancelled(cancelled.error()));
  EXPECT_EQ(cancelled.error().message(), Cancelled::kText);

  // This file does not exist either, but the name is compared with the catalogue first, so the
  // answer is not kNotFound.
  auto other_name = verify_installed(dir.file("model.gguf"), std::atomic<bool>(false), model_entry);
  ASSERT_FALSE(other_name);
  EXPECT_EQ(other_name.error().message(), kNotInCatalogue);
  EXPECT_TRUE(verify_installed(model_entry.model_path(dir.path()), std::atomic<bool>(false), model_entry));
}

// Verifying, preparing and deleting must all refuse a folder reached through a link, although the
// file behind it is correct.
TEST(Model, ModelsFolderThatIsALinkIsRefused) {
  TempDir dir;
  const ModelSpec model_entry = small_spec();
  std::filesystem::create_directory(dir.file("real"));
  write_file(model_entry.model_path(dir.file("real")), kContent);
  std::filesystem::create_directory_symlink(dir.file("real"), dir.file("Models"));
  const std::string models = dir.file("Models");
  auto v = verify(model_entry, model_entry.model_path(models), std::atomic<bool>(false));
  auto p = prepare_model_path(model_entry.model_path(models));
  auto d = model_entry.delete_files(models);
  for (const auto* r : {&v, &p, &d}) {
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().message(), kFolderIsLink);
  }
  // The refused deletion must not have followed the link and removed the real file.
  EXPECT_TRUE(std::filesystem::exists(model_entry.model_path(dir.file("real"))));
}

TEST(Model, PrepareMakesTheFilePrivate) {
  TempDir dir;
  const std::string models = dir.file("Models");
  // Succeeds without a file and creates the folder, open to its owner only.
  ASSERT_TRUE(prepare_model_path(models + "/m.gguf")) << "a missing file";
  struct stat st {};
  ASSERT_EQ(stat(models.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Written readable for others on purpose, so the next call has something to tighten.
  write_file(models + "/m.gguf", kContent, 0644);
  ASSERT_TRUE(prepare_model_path(models + "/m.gguf"));
  ASSERT_EQ(stat((models + "/m.gguf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The header must be exactly the text for the requested range. A total one higher, a leading zero
// or no header at all is refused. Agreement is not enough either: the last byte may be at most
// total - 1, and 5-4 is refused because it ends before it starts.
TEST(Model, RangeEnd) {
  const uint64_t total = 2'497'281'120ULL;
  struct Case {
    std::optional<std::string> header;
    uint64_t first, last, total;
    bool ok;
  } cases[] = {
      {"bytes 0-16777215/2497281120", 0, 16'777'215, total, true},
      {"bytes 0-16777215/2497281121", 0, 16'777'215, total, false},
      {std::nullopt, 0, 16'777'215, total, false},
      {"bytes 00-16777215/2497281120", 0, 16'777'215, total, false},
      {"bytes 0-2497281120/2497281120", 0, total, total, false},
      {"bytes 2497281119-2497281119/2497281120", total - 1, total - 1, total, true},
      {"bytes 5-4/2497281120", 5, 4, total, false},
  };
  for (const Case& c : cases) {
    // A view into the row's own string, which outlives the call.
    std::optional<std::string_view> header;
    if (c.header) header = *c.header;
    auto r = validate_range_end(header, c.first, c.last, c.total);
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.header.value_or("(none)");
    if (!r) {
      EXPECT_EQ(r.error().message(), kBadRange);
    }
  }
}

TEST(Model, DeleteHonoursTheDiskOperationLock) {
  TempDir dir;
  const ModelSpec model_entry = small_spec();
  EXPECT_TRUE(model_entry.delete_files(dir.path())) << "neither file present";

  write_file(model_entry.model_path(dir.path()), kContent);
  write_file(model_entry.partial_path(dir.path()), "GG");
  {
    std::atomic<bool> held{false}, release{false};
    // Plays a running download by holding the lock from another thread.
    std::thread download([&] {
      auto guard = DISK_OPERATION.try_acquire();
      held = guard.has_value();
      while (!release)
        std::this_thread::yield();
    });
    while (!held)
      std::this_thread::yield();
    // Must fail at once and leave both files alone. The thread is released and joined before the
    // assertions, since a fatal one would otherwise leave the test with the thread still running.
    auto r = model_entry.delete_files(dir.path());
    release = true;
    download.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kBusy);
    EXPECT_TRUE(std::filesystem::exists(model_entry.model_path(dir.path())));
    EXPECT_TRUE(std::filesystem::exists(model_entry.partial_path(dir.path())));
  }
  ASSERT_TRUE(model_entry.delete_files(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(model_entry.model_path(dir.path())));
  EXPECT_FALSE(std::filesystem::exists(model_entry.partial_path(dir.path())));
}

}  // namespace
}  // namespace mail_ai::model
