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

ModelSpec small_spec() {
  ModelSpec spec = ModelSpec::builtin();
  spec.file = "m.gguf";
  spec.size = kContent.size();
  spec.sha256 = testing::sha256_hex(kContent);
  return spec;
}

TEST(Model, BuiltinEntryIsPinned) {
  const ModelSpec& spec = ModelSpec::builtin();
  EXPECT_EQ(spec.url.size(), 142u);
  EXPECT_TRUE(spec.url.ends_with("/" + spec.file));
  EXPECT_EQ(spec.sha256.size(), 64u);
  EXPECT_EQ(spec.size, 2'497'281'120ULL);
}

TEST(Model, InstalledAndPartialLengthReadOnlyTheStatus) {
  TempDir dir;
  const ModelSpec spec = small_spec();
  EXPECT_FALSE(spec.is_installed(dir.path()));
  EXPECT_EQ(spec.partial_len(dir.path()), 0u);

  write_file(spec.model_path(dir.path()), kContent.substr(1));
  EXPECT_FALSE(spec.is_installed(dir.path())) << "one byte short";
  write_file(spec.model_path(dir.path()), std::string(kContent.size(), 'y'));
  EXPECT_TRUE(spec.is_installed(dir.path())) << "the content is not read";

  std::filesystem::remove(spec.model_path(dir.path()));
  write_file(dir.file("real.gguf"), kContent);
  std::filesystem::create_symlink(dir.file("real.gguf"), spec.model_path(dir.path()));
  EXPECT_FALSE(spec.is_installed(dir.path())) << "a link";
  EXPECT_FALSE(verify(spec, spec.model_path(dir.path()), std::atomic<bool>(false)));

  write_file(spec.partial_path(dir.path()), kContent + "more");
  EXPECT_EQ(spec.partial_len(dir.path()), spec.size) << "capped";
  write_file(spec.partial_path(dir.path()), "abc");
  EXPECT_EQ(spec.partial_len(dir.path()), 3u);
  std::filesystem::remove(spec.partial_path(dir.path()));
  std::filesystem::create_directory(spec.partial_path(dir.path()));
  EXPECT_EQ(spec.partial_len(dir.path()), 0u) << "a folder";
}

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
  const ModelSpec spec = small_spec();
  for (const Case& c : cases) {
    TempDir dir;
    write_file(spec.model_path(dir.path()), c.content);
    auto r = verify(spec, spec.model_path(dir.path()), std::atomic<bool>(false));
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
  const ModelSpec spec = small_spec();
  auto missing = verify(spec, spec.model_path(dir.path()), std::atomic<bool>(false));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), kNotFound);
  EXPECT_EQ(missing.error().chain().size(), 2u);

  write_file(spec.model_path(dir.path()), kContent);
  auto cancelled = verify(spec, spec.model_path(dir.path()), std::atomic<bool>(true));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(is_cancelled(cancelled.error()));
  EXPECT_EQ(cancelled.error().message(), Cancelled::kText);

  auto other_name = verify_installed(dir.file("model.gguf"), std::atomic<bool>(false), spec);
  ASSERT_FALSE(other_name);
  EXPECT_EQ(other_name.error().message(), kNotInCatalogue);
  EXPECT_TRUE(verify_installed(spec.model_path(dir.path()), std::atomic<bool>(false), spec));
}

TEST(Model, ModelsFolderThatIsALinkIsRefused) {
  TempDir dir;
  const ModelSpec spec = small_spec();
  std::filesystem::create_directory(dir.file("real"));
  write_file(spec.model_path(dir.file("real")), kContent);
  std::filesystem::create_directory_symlink(dir.file("real"), dir.file("Models"));
  const std::string models = dir.file("Models");
  auto v = verify(spec, spec.model_path(models), std::atomic<bool>(false));
  auto p = prepare_model_path(spec.model_path(models));
  auto d = spec.delete_files(models);
  for (const auto* r : {&v, &p, &d}) {
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().message(), kFolderIsLink);
  }
  EXPECT_TRUE(std::filesystem::exists(spec.model_path(dir.file("real"))));
}

TEST(Model, PrepareMakesTheFilePrivate) {
  TempDir dir;
  const std::string models = dir.file("Models");
  ASSERT_TRUE(prepare_model_path(models + "/m.gguf")) << "a missing file";
  struct stat st {};
  ASSERT_EQ(stat(models.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  write_file(models + "/m.gguf", kContent, 0644);
  ASSERT_TRUE(prepare_model_path(models + "/m.gguf"));
  ASSERT_EQ(stat((models + "/m.gguf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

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
  const ModelSpec spec = small_spec();
  EXPECT_TRUE(spec.delete_files(dir.path())) << "neither file present";

  write_file(spec.model_path(dir.path()), kContent);
  write_file(spec.partial_path(dir.path()), "GG");
  {
    std::atomic<bool> held{false}, release{false};
    std::thread download([&] {
      auto guard = DISK_OPERATION.try_acquire();
      held = guard.has_value();
      while (!release)
        std::this_thread::yield();
    });
    while (!held)
      std::this_thread::yield();
    auto r = spec.delete_files(dir.path());
    release = true;
    download.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kBusy);
    EXPECT_TRUE(std::filesystem::exists(spec.model_path(dir.path())));
    EXPECT_TRUE(std::filesystem::exists(spec.partial_path(dir.path())));
  }
  ASSERT_TRUE(spec.delete_files(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(spec.model_path(dir.path())));
  EXPECT_FALSE(std::filesystem::exists(spec.partial_path(dir.path())));
}

}  // namespace
}  // namespace mail_ai::model
