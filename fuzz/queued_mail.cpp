// An outbox row's text as it comes back from the archive: its id on the first line, its mail JSON after
// it. The reader must refuse or accept without harm, what it accepts must write back to the same record,
// and the path checks must never let a copy be read from anywhere but directly inside its own item
// folder. "$OUTBOX" at the start of a path stands for the real Outbox folder of this run, which holds one
// item with one copy, a link to a file outside and a subfolder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "corvenzo/outbox/queued_mail.hpp"

namespace {

namespace fs = std::filesystem;
namespace outbox = corvenzo::outbox;

constexpr std::string_view kItem = "0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B";

struct Fixture {
  std::string root;
  std::string dir;  // Outbox
  Fixture() {
    char tmpl[] = "/tmp/corvenzo-fuzz-outbox-XXXXXX";
    root = ::mkdtemp(tmpl);
    dir = outbox::outbox_folder(root);
    auto copy = outbox::write_copy(dir, kItem, 0, "a.txt", "copia");
    if (!copy) std::abort();
    std::ofstream(root + "/fuori.txt") << "fuori";
    ::chmod((root + "/fuori.txt").c_str(), 0600);
    ::symlink((root + "/fuori.txt").c_str(), outbox::item_folder(dir, kItem).append("/1-link").c_str());
    fs::create_directories(outbox::item_folder(dir, kItem) + "/sub");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& fx = fixture();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string_view id = nl == std::string_view::npos ? std::string_view() : input.substr(0, nl);
  const std::string_view text = nl == std::string_view::npos ? input : input.substr(nl + 1);

  const bool valid = outbox::valid_item_id(id);
  if (valid &&
      (id.size() != 36 || id.find('/') != std::string_view::npos || id.find('.') != std::string_view::npos))
    __builtin_trap();

  auto mail = outbox::read_mail(text);
  if (!mail) return 0;
  auto again = outbox::read_mail(outbox::write_mail(*mail));
  if (!again || !(*again == *mail)) __builtin_trap();
  (void)outbox::recipients_text(*mail);

  for (auto file : mail->attachments) {
    const std::string name = outbox::safe_name(file.name);
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos ||
        base::unicode::scalar_count(name) > 120)
      __builtin_trap();
    (void)outbox::mime_type(file.name);
    if (file.path.rfind("$OUTBOX", 0) == 0) file.path = fx.dir + file.path.substr(7);
    if (!outbox::copy_path_ok(fx.dir, id, file.path)) continue;
    // Accepted: the file must be a plain file directly inside this row's own folder.
    std::error_code ec;
    const auto parent = fs::canonical(fs::path(file.path).parent_path(), ec);
    const auto own = fs::canonical(outbox::item_folder(fx.dir, id), ec);
    struct stat st;
    if (!valid || ec || parent != own || ::lstat(file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      __builtin_trap();
    auto bytes = outbox::read_copy(fx.dir, id, file, outbox::kMaxAttachmentBytes);
    if (bytes && *bytes != "copia") __builtin_trap();
  }
  return 0;
}
