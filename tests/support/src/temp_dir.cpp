/*
 * Ties a folder's lifetime to one owning object. An empty `path_` means nothing is owned; moves
 * and remove() both leave that state, so a folder is not deleted twice.
 */
#include "test_support/temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace test_support {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix, const fs::path& parent) {
  std::error_code ec;
  const fs::path where = parent.empty() ? fs::temp_directory_path(ec) : parent;
  if (ec) throw std::runtime_error("No temporary folder: " + ec.message());
  std::string tmpl = (where / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X's inside `tmpl`, which afterwards holds the real name.
  if (!::mkdtemp(tmpl.data()))
    throw std::runtime_error("Cannot create the folder " + tmpl + ": " + std::strerror(errno));
  path_ = fs::canonical(tmpl, ec).string();
  if (ec) {
    // The destructor does not run when a constructor throws, so the new folder is removed here by
    // its unresolved path.
    path_ = tmpl;
    remove();
    throw std::runtime_error("Cannot resolve the folder " + tmpl + ": " + ec.message());
  }
}

TempDir::~TempDir() {
  remove();
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  // Without this check a self-move would delete the object's own folder.
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

std::string TempDir::file(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void TempDir::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  // A destructor cannot fail the test; a folder left behind is said, not hidden.
  if (ec)
    std::fprintf(stderr, "[test_support] could not remove %s: %s\n", path_.c_str(), ec.message().c_str());
  path_.clear();
}

// Looks at direct entries only, in no particular order, and throws
// std::filesystem::filesystem_error when `dir` cannot be opened.
std::vector<std::string> temp_names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    // Matches at position 0 only: ".tmp12" counts, "a.tmp" does not.
    if (name.rfind(".tmp", 0) == 0) out.push_back(name);
  }
  return out;
}

}  // namespace test_support
