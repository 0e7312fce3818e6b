#pragma once
// The desktop program's command line: "--help", "--demo" and the demo options that put the freshly opened
// window into a chosen state. Parsing knows nothing of Qt, so the fuzz build reads the same code; the
// window side turns the chosen view and sheet into the application state's own types.
//
//   if (corvenzo::startup::help_requested(args)) print(kUsage);
//   auto options = corvenzo::startup::StartupOptions::parse(args);

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "mail_platform/preferences.hpp"

namespace corvenzo::startup {

inline constexpr std::string_view kUsage =
    "Corvenzo: [--demo] [--demo-theme light|dark|system] [--demo-language it|en|\xE2\x80\xA6] [--demo-view "
    "home|inbox|awaiting|sent|todo|newtask|task[:<titolo>]|style|agents|outbox|compose|accounts|changelog|"
    "access-"
    "code|"
    "access-link|access-both|label|label-sheet|aisetup|settings-search|signature[:none|text|html|builder|"
    "details]|settings|settings:<section>] [--demo-message <oggetto>] [--demo-html <file>] [--demo-summary] "
    "[--demo-size WIDTHxHEIGHT]";

// The main area the window opens on. Settings carries the index of its section in the settings order
// (General, Appearance, Notifications, Accounts, Signatures, Reading, Composing, Labels, Ai, Assistants,
// Updates, Support); Label carries an empty id, which start-up replaces with the first label's.
struct DemoView {
  enum class Kind { home, tasks, inbox, sent, awaiting_reply, label, style, agents, outbox, settings };
  Kind kind = Kind::home;
  size_t settings_section = 0;
  bool operator==(const DemoView&) const = default;
};

// The sheet opened over the window. Signature names the demo data set's work account; Label is a new label.
struct DemoSheet {
  enum class Kind { add_account, changelog, new_task, ai_setup, new_label, signature };
  Kind kind = Kind::add_account;
  std::string account_id;
  bool operator==(const DemoSheet&) const = default;
};

enum class DemoFilters { panel, saved };

struct WindowSize {
  float width = 1440;
  float height = 900;
  bool operator==(const WindowSize&) const = default;
};

// The account whose signature "--demo-view signature" opens: the demo data set's work account.
inline constexpr std::string_view kDemoWorkAccountId = "demo-studio";
// What "--demo-html" selects and what the fixture message is renamed to.
inline constexpr std::string_view kFixtureSubject = "Reader layout fixture";

struct StartupOptions {
  bool demo = false;
  std::optional<mail_platform::Appearance> theme;
  std::optional<std::string> language;
  std::optional<DemoView> view;
  std::optional<DemoSheet> sheet;
  std::optional<std::string> demo_task;
  std::optional<std::string> signature_tab;
  std::optional<std::string> access_demo;
  std::optional<std::string> message;
  std::optional<std::string> html_fixture;
  bool summary = false;
  std::optional<std::string> ai_request;
  WindowSize window_size;
  bool compose = false;
  bool compose_rich = false;
  bool compose_ai = false;
  bool bulk = false;
  bool search = false;
  bool hover = false;
  std::optional<DemoFilters> filters;
  // Whether any option other than "--demo" was given; they need "--demo" somewhere on the line.
  bool any_demo_option = false;

  // The arguments after the program path, in order; the first failing one ends with its error.
  static base::Result<StartupOptions> parse(std::span<const std::string> args);
};

// Fails when an argument is not UTF-8 text; the command line is read as text before anything else.
base::Result<void> check_text(std::span<const std::string> args);
// "--help" exactly, anywhere, also as another option's value.
bool help_requested(std::span<const std::string> args);
// "Le opzioni demo richiedono --demo" when demo options were given without "--demo".
base::Result<void> check_demo(const StartupOptions& options);

// An unsigned 16-bit decimal number with an optional leading "+", failing with the texts users of the
// number parser know ("cannot parse integer from empty string", "invalid digit found in string", "number too
// large to fit in target type").
base::Result<uint16_t> parse_u16(std::string_view text);

}  // namespace corvenzo::startup
