// Writes the bytes of an empty archive with every migration applied to the file its one argument names; the
// build carries them into the program, so that the demo's archive need not run the migrations at each start.
#include <cstdio>
#include <string>

#include "mail_core/store/store.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  auto store = mail_core::store::MailStore::open_in_memory();
  if (!store) {
    std::fprintf(stderr, "cannot make the archive: %s\n", store.error().message().c_str());
    return 1;
  }
  auto image = store->image();
  if (!image) {
    std::fprintf(stderr, "cannot read the archive's bytes: %s\n", image.error().message().c_str());
    return 1;
  }
  const std::string temp = std::string(argv[1]) + ".part";
  std::FILE* out = std::fopen(temp.c_str(), "wb");
  if (!out) {
    std::perror(temp.c_str());
    return 1;
  }
  const bool written = std::fwrite(image->data(), 1, image->size(), out) == image->size();
  if (std::fclose(out) != 0 || !written || std::rename(temp.c_str(), argv[1]) != 0) {
    std::perror(argv[1]);
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
