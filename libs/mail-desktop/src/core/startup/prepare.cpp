/*
 * Turns the command line arguments into what the program starts with: options, paths, preferences
 * and an open message store. The steps run in a fixed order and the first failure is returned at
 * once. A demo run uses a temporary folder and a seeded demo archive, while a normal run must hold
 * the instance lock before it opens the database. When another instance holds that lock, it is
 * asked instead and the result comes back without a store.
 */
#include "corvenzo/startup/prepare.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/unicode.hpp"
#include "corvenzo/demo/demo.hpp"

namespace corvenzo::startup {

namespace {

using mail_core::store::MailStore;

mail_core::store::MessageQuery default_query() {
  mail_core::store::MessageQuery query;
  query.limit = 300;
  return query;
}

}  // namespace

mail_platform::AppPaths demo_paths() {
  // With an error code the lookup reports failure here instead of throwing.
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  // The process id keeps demos running at the same time apart: process 4711 gets the folder
  // corvenzo-demo-4711.
  return mail_platform::AppPaths::in_folder(
      (temp / ("corvenzo-demo-" + std::to_string(::getpid()))).string());
}

// Replaces the first listed message by a copy with the same id, the fixture subject and the file's
// text as its HTML. The file is read and checked in full before the store changes, so a bad file
// leaves the messages alone.
base::Result<void> install_fixture(const MailStore& store, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return base::fail(std::string(std::strerror(errno)));
  // One byte past the limit is enough to tell a too large file; a larger one is never read whole.
  std::string text(kFixtureMaxBytes + 1, '\0');
  size_t got = std::fread(text.data(), 1, text.size(), file);
  bool read_error = std::ferror(file) != 0;
  // Saved before fclose, which may set errno itself.
  int err = errno;
  std::fclose(file);
  if (read_error) return base::fail(std::string(std::strerror(err)));
  text.resize(got);
  if (!base::unicode::is_valid_utf8(text)) return base::fail("stream did not contain valid UTF-8");
  if (text.size() > kFixtureMaxBytes) return base::fail("Fixture HTML demo troppo grande");

  auto messages = store.messages(default_query());
  if (!messages) return base::fail(messages.error());
  // front() on an empty list would be undefined.
  if (messages->empty()) return base::fail("Messaggio demo mancante");
  auto message = std::move(messages->front());
  message.subject = std::string(kFixtureSubject);
  // Saving a stored message only takes its flags, so the old row goes first.
  if (auto r = store.delete_messages({message.id}); !r) return base::fail(r.error());
  if (auto r = store.save_messages({message}); !r) return base::fail(r.error());
  // The body is set by message id, so the row has to be saved again first.
  return store.update_body(message.id, std::string("Synthetic reader layout fixture"), text, {});
}

base::Result<Prepared> prepare(std::span<const std::string> args) {
  auto options = StartupOptions::parse(args);
  if (!options) return base::fail(options.error());
  if (auto r = check_demo(*options); !r) return base::fail(r.error());

  Prepared out;
  out.options = std::move(*options);
  const bool demo = out.options.demo;
  if (demo) {
    out.paths = demo_paths();
  } else {
    auto paths = mail_platform::AppPaths::resolve();
    if (!paths) return base::fail(paths.error());
    out.paths = std::move(*paths);
  }
  auto prefs = mail_platform::Preferences::load(out.paths.preferences_path);
  if (!prefs) return base::fail(prefs.error());
  out.preferences = std::move(*prefs);
  // In memory only: the demo never writes the preferences file.
  if (out.options.theme) out.preferences.appearance = *out.options.theme;
  if (out.options.language) out.preferences.language = *out.options.language;

  if (demo) {
    auto store = demo::open_demo_archive();
    if (!store) return base::fail(store.error());
    out.store = std::make_shared<MailStore>(std::move(*store));
    if (auto r = demo::seed_demo(*out.store); !r) return base::fail(r.error());
  } else {
    auto lock = InstanceLock::acquire(out.paths.data_dir);
    if (!lock) {
      // The kind is compared by address. Only a lock held elsewhere leads to the handover; another
      // failure ends the start.
      if (lock.error().kind() != &kHeldElsewhere) return base::fail(lock.error());
      if (auto asked = ask_running_instance(out.paths.data_dir); !asked) return base::fail(asked.error());
      // Callers must look at this flag before using the store, which is still null here.
      out.handed_over = true;
      return out;
    }
    // The lock moves into the result and is held for as long as the result keeps it.
    out.lock.emplace(std::move(*lock));
    auto store = MailStore::open(out.paths.database_path);
    if (!store) return base::fail(std::move(store.error()).context("Impossibile aprire l’archivio Next"));
    out.store = std::make_shared<MailStore>(std::move(*store));
  }

  // Runs after seeding because the fixture needs a stored message to replace.
  if (demo && out.options.html_fixture) {
    if (auto r = install_fixture(*out.store, *out.options.html_fixture); !r) return base::fail(r.error());
  }
  return out;
}

}  // namespace corvenzo::startup
