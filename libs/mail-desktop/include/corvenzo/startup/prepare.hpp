#pragma once
// What the program does before any window exists: the data paths, the preferences with the demo overrides,
// the one-instance lock and the archive (in demo mode an in-memory one), and the reader layout fixture.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"
#include "corvenzo/startup/instance.hpp"
#include "corvenzo/startup/options.hpp"
#include "mail_core/store/store.hpp"
#include "mail_platform/app_paths.hpp"
#include "mail_platform/preferences.hpp"

namespace corvenzo::startup {

inline constexpr size_t kFixtureMaxBytes = 0x200000;

struct Prepared {
  StartupOptions options;
  mail_platform::AppPaths paths;
  mail_platform::Preferences preferences;
  std::shared_ptr<mail_core::store::MailStore> store;
  // Held for the whole run outside demo mode.
  std::optional<InstanceLock> lock;
  // Another instance runs on the data folder and has brought its window back: nothing more to do.
  bool handed_over = false;
};

// "corvenzo-demo-" and the process id inside the system's temporary folder; it is never created.
mail_platform::AppPaths demo_paths();

// The command line after "--help" has been handled: options, demo check, paths, preferences, overrides, lock
// and archive, then the fixture.
base::Result<Prepared> prepare(std::span<const std::string> args);

// Makes the file's HTML the newest message's body under the subject "Reader layout fixture".
base::Result<void> install_fixture(const mail_core::store::MailStore& store, const std::string& path);

}  // namespace corvenzo::startup
