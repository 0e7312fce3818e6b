// corvenzo-import: copies an archive of the earlier generation into a new file that the desktop application
// adopts and upgrades on first use.
//
//   corvenzo-import ~/old/mail.sqlite ~/.local/share/Corvenzo-Next/mail.sqlite

#include <cstdio>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "mail_platform/import.hpp"

namespace corvenzo_import {

namespace {
constexpr const char* kUsage = "Uso: corvenzo-import <archivio-Legacy.sqlite> <nuova-copia-Next.sqlite>\n";
}

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto counts = mail_platform::import::import_sqlite(args[0], args[1]);
  if (!counts) {
    const std::string text = base::render_failure(counts.error());
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }
  std::printf(
      "Importazione completata: %lld caselle, %lld messaggi. L'originale è stato aperto in sola lettura.\n",
      static_cast<long long>(counts->accounts), static_cast<long long>(counts->messages));
  std::fflush(stdout);
  return 0;
}

}  // namespace corvenzo_import

int main(int argc, char** argv) {
  return corvenzo_import::main(argc, argv);
}
