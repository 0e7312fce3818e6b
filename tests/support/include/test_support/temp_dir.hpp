#pragma once
// A private folder for one test or benchmark, made with mkdtemp (mode 0700) and removed with everything in it
// when the object goes.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class TempDir {
 public:
  // A new folder named "<prefix>-XXXXXX" under `parent`, by default the system's temporary folder; held by
  // its canonical path, so that paths the code under test resolves compare equal to ours. Throws
  // std::runtime_error with the system's reason when the folder cannot be made: in a test that is a failure
  // of the test, in a benchmark the end of the run.
  explicit TempDir(std::string_view prefix = "corvenzo-test", const std::filesystem::path& parent = {});
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder (which need not exist).
  std::string file(std::string_view name) const;

 private:
  void remove();
  std::string path_;  // empty once moved from
};

// The names in `dir` that start with ".tmp": what an atomic write leaves behind when it does not clean up.
std::vector<std::string> temp_names(const std::string& dir);

}  // namespace test_support
