#pragma once
// The start the desktop's frame benchmarks share: still motion, the fonts a hand-written page would get, the
// program's assets, and the 100,000-message bench archive copied into the benchmark's own folder.

#include <QFont>
#include <filesystem>
#include <memory>
#include <string_view>

#include "corvenzo/assets/assets.hpp"
#include "corvenzo/ui/field.hpp"
#include "gui/animation.hpp"
#include "gui/entity.hpp"
#include "mail_platform/app_paths.hpp"
#include "mail_platform/preferences.hpp"
#include "support/archive_gen.hpp"

namespace bench_support {

// Returns the folder's paths, its archive in place, and light preferences for the caller to adjust and save.
inline mail_platform::AppPaths prepare_desktop_archive(gui::App& app, std::string_view folder,
                                                       mail_platform::Preferences& prefs) {
  gui::set_still_mode(true);
  QFont::insertSubstitution("Google Sans Flex", "DejaVu Sans");
  corvenzo::ui::field::install_font_substitutions();
  app.set_asset_source(std::make_shared<corvenzo::Assets>());
  auto paths = mail_platform::AppPaths::in_folder(folder);
  std::filesystem::copy_file(ensure_archive(100'000), paths.database_path,
                             std::filesystem::copy_options::overwrite_existing);
  prefs.appearance = mail_platform::Appearance::light;
  return paths;
}

}  // namespace bench_support
