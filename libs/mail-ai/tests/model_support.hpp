/*
 * Writes and reads small files for the tests and describes them as catalogue entries, whose size
 * and hash come from the bytes on disk, so an entry has to be made after the last write.
 */
#pragma once
// Temporary folders and catalogue entries for the generated test models.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mail_ai/model.hpp"
#include "test_peers/support.hpp"
#include "test_support/temp_dir.hpp"

namespace mail_ai::testing {

using test_support::TempDir;

// A file that cannot be opened reads as an empty string.
inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& data, mode_t mode = 0600) {
  {
    // The inner block closes the stream, so the data is written out before the function returns.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
  }
  // Sets the mode exactly, whatever the umask or an existing file's mode.
  chmod(path.c_str(), mode);
}

using test_peers::sha256_hex;

// The catalogue entry of a file as it is now.
inline model::ModelSpec entry_for(const std::string& path) {
  model::ModelSpec model_entry = model::ModelSpec::builtin();
  std::string data = read_all(path);
  model_entry.file = std::filesystem::path(path).filename().string();
  model_entry.sha256 = sha256_hex(data);
  model_entry.size = data.size();
  return model_entry;
}

inline std::string test_model(const std::string& name) {
  return std::string(MAIL_AI_TEST_MODELS_DIR) + "/" + name;
}

}  // namespace mail_ai::testing
