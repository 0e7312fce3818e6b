/*
 * Turns command-line arguments into StartupOptions for demo runs. StartupOptions::parse walks the
 * arguments once from left to right, so later options overwrite what earlier ones set, and it
 * stops at the first error. apply_view and parse_size interpret the compound values. The other
 * checks are separate calls that parse does not make: check_text and help_requested work on the
 * raw arguments, and check_demo on the finished options.
 */
#include "corvenzo/startup/options.hpp"

#include <array>
#include <utility>

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace corvenzo::startup {

namespace {

using Kind = DemoView::Kind;

// The position in this list is what a settings view stores, so reordering the names changes which
// section each one opens.
constexpr std::array<std::string_view, 12> kSectionNames = {
    "General", "Appearance", "Notifications", "Accounts", "Signatures", "Reading", "Composing",
    "Labels",  "Ai",         "Assistants",    "Updates",  "Support"};

// Translates one view name into a mailbox view plus the flags or sheet that go with it. Each
// branch sets only its own fields: after "search" and then "inbox" the view is the inbox, but the
// search flag stays set.
base::Result<void> apply_view(StartupOptions& o, std::string_view value) {
  auto mailbox = [&](Kind kind) { o.view = DemoView{kind}; };
  auto sheet = [&](DemoSheet::Kind kind) { o.sheet = DemoSheet{kind, {}}; };
  // The exact values first.
  if (value == "home") {
    mailbox(Kind::home);
  } else if (value == "search") {
    mailbox(Kind::home);
    o.search = true;
  } else if (value == "changelog") {
    mailbox(Kind::home);
    sheet(DemoSheet::Kind::changelog);
  } else if (value == "accounts") {
    mailbox(Kind::home);
    sheet(DemoSheet::Kind::add_account);
  } else if (value == "access-code" || value == "access-link" || value == "access-both") {
    mailbox(Kind::home);
    // The name itself is stored, so the three access variants stay distinguishable later.
    o.access_demo = std::string(value);
  } else if (value == "todo" || value == "tasks") {
    mailbox(Kind::tasks);
  } else if (value == "task") {
    mailbox(Kind::tasks);
    // The bare form stores an empty name, where "task:" with a rest stores that rest in lower
    // case.
    o.demo_task = std::string();
  } else if (value == "newtask") {
    mailbox(Kind::tasks);
    sheet(DemoSheet::Kind::new_task);
  } else if (value == "inbox") {
    mailbox(Kind::inbox);
  } else if (value == "sent") {
    mailbox(Kind::sent);
  } else if (value == "awaiting") {
    mailbox(Kind::awaiting_reply);
  } else if (value == "bulk") {
    mailbox(Kind::inbox);
    o.bulk = true;
  } else if (value == "inbox-hover") {
    mailbox(Kind::inbox);
    o.hover = true;
  } else if (value == "compose") {
    mailbox(Kind::inbox);
    o.compose = true;
  } else if (value == "compose-ai") {
    mailbox(Kind::inbox);
    o.compose = o.compose_ai = true;
  } else if (value == "compose-rich") {
    mailbox(Kind::inbox);
    o.compose = o.compose_rich = true;
  } else if (value == "filters") {
    mailbox(Kind::inbox);
    o.filters = DemoFilters::panel;
  } else if (value == "filter-saved") {
    mailbox(Kind::inbox);
    o.filters = DemoFilters::saved;
  } else if (value == "aisetup") {
    mailbox(Kind::inbox);
    sheet(DemoSheet::Kind::ai_setup);
  } else if (value == "label-sheet") {
    mailbox(Kind::inbox);
    sheet(DemoSheet::Kind::new_label);
  } else if (value == "label") {
    mailbox(Kind::label);
  } else if (value == "style") {
    mailbox(Kind::style);
  } else if (value == "agents") {
    mailbox(Kind::agents);
  } else if (value == "outbox") {
    mailbox(Kind::outbox);
  } else if (value == "settings") {
    mailbox(Kind::settings);
  } else if (value == "settings-search") {
    mailbox(Kind::settings);
    o.search = true;
  } else {
    // Then the forms with a rest after a colon.
    size_t colon = value.find(':');
    // Without a colon, head is the whole value, so plain "signature" is also handled here and
    // leaves signature_tab as it was, while "signature:" sets it to an empty text.
    std::string_view head = value.substr(0, colon);
    if (head == "signature") {
      o.view = DemoView{Kind::home};
      o.sheet = DemoSheet{DemoSheet::Kind::signature, std::string(kDemoWorkAccountId)};
      if (colon != std::string_view::npos) o.signature_tab = std::string(value.substr(colon + 1));
      return {};
    }
    constexpr std::string_view kSettings = "settings:";
    if (value.starts_with(kSettings)) {
      std::string_view rest = value.substr(kSettings.size());
      for (size_t i = 0; i < kSectionNames.size(); ++i) {
        // Letter case is ignored: "settings:ai" matches "Ai" and stores index 8. An unknown
        // section matches no later form either and ends in the error below.
        if (base::ascii::iequals(rest, kSectionNames[i])) {
          o.view = DemoView{Kind::settings, i};
          return {};
        }
      }
    }
    constexpr std::string_view kTask = "task:";
    if (value.starts_with(kTask)) {
      o.view = DemoView{Kind::tasks};
      o.demo_task = base::unicode::to_lower(value.substr(kTask.size()));
      return {};
    }
    return base::fail("Vista demo non valida: " + std::string(value));
  }
  return {};
}

// Splits at the first lower-case "x": "1280x800" gives 1280 and 800. In "1280x800x2" the height is
// "800x2", which parse_u16 refuses. Both sides must reach their minimum, and the 16-bit limit
// keeps the conversion to float exact.
base::Result<WindowSize> parse_size(std::string_view value) {
  size_t x = value.find('x');
  if (x == std::string_view::npos) return base::fail("Usa WIDTHxHEIGHT");
  auto width = parse_u16(value.substr(0, x));
  if (!width) return base::fail(width.error());
  auto height = parse_u16(value.substr(x + 1));
  if (!height) return base::fail(height.error());
  if (*width < 1080 || *height < 640) return base::fail("Dimensione minima: 1080x640");
  return WindowSize{static_cast<float>(*width), static_cast<float>(*height)};
}

}  // namespace

base::Result<uint16_t> parse_u16(std::string_view text) {
  if (text.empty()) return base::fail("cannot parse integer from empty string");
  std::string_view digits = text;
  // One leading plus is allowed if something follows it. A lone "+" stays and fails as an invalid
  // digit, as a minus sign does.
  if (digits.size() > 1 && digits.front() == '+') digits.remove_prefix(1);
  uint32_t value = 0;
  // Each character is checked for a digit before the value grows, so "99999x" is too large and "9x99999"
  // holds an invalid digit, as the familiar parser answers.
  for (char c : digits) {
    if (c < '0' || c > '9') return base::fail("invalid digit found in string");
    // The value was at most 65535 before this step, so it reaches at most 655359 and cannot
    // overflow 32 bits before the range test.
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 0xFFFF) return base::fail("number too large to fit in target type");
  }
  return static_cast<uint16_t>(value);
}

base::Result<void> check_text(std::span<const std::string> args) {
  for (const auto& arg : args) {
    if (!base::unicode::is_valid_utf8(arg)) {
      // The argument is repaired before it is quoted, so that the message itself is valid UTF-8.
      return base::fail("Argomento non valido: non è testo UTF-8 (" + base::unicode::make_valid_utf8(arg) +
                        ")");
    }
  }
  return {};
}

// Looks at every argument, even one standing where an option's value belongs. parse does not know
// "--help" and would reject it as an option, so this has to be asked first.
bool help_requested(std::span<const std::string> args) {
  for (const auto& arg : args) {
    if (arg == "--help") return true;
  }
  return false;
}

// Runs on the parsed result because "--demo" may come after the options that need it.
base::Result<void> check_demo(const StartupOptions& options) {
  if (options.any_demo_option && !options.demo) return base::fail("Le opzioni demo richiedono --demo");
  return {};
}

base::Result<StartupOptions> StartupOptions::parse(std::span<const std::string> args) {
  StartupOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The value of an option is the next argument, whatever it looks like.
    auto value = [&](std::string_view missing) -> base::Result<std::string> {
      if (i + 1 >= args.size()) return base::fail(std::string(missing));
      // Moves the loop's own index, so the value is not read again as an option. In
      // "--demo-message --demo" the second word becomes the message and demo stays false.
      return args[++i];
    };
    if (arg == "--demo") {
      o.demo = true;
      continue;
    }
    // Reached by every argument except "--demo" itself; check_demo relies on this mark.
    o.any_demo_option = true;
    if (arg == "--demo-theme") {
      auto v = value("Tema demo non valido");
      if (!v) return base::fail(v.error());
      if (*v == "light") {
        o.theme = mail_platform::Appearance::light;
      } else if (*v == "dark") {
        o.theme = mail_platform::Appearance::dark;
      } else if (*v == "system") {
        o.theme = mail_platform::Appearance::system;
      } else {
        return base::fail("Tema demo non valido");
      }
    } else if (arg == "--demo-language") {
      auto v = value("Lingua mancante");
      if (!v) return base::fail(v.error());
      o.language = std::move(*v);
    } else if (arg == "--demo-view") {
      auto v = value("Vista mancante");
      if (!v) return base::fail(v.error());
      if (auto r = apply_view(o, *v); !r) return base::fail(r.error());
    } else if (arg == "--demo-message") {
      auto v = value("Oggetto mancante");
      if (!v) return base::fail(v.error());
      o.message = std::move(*v);
    } else if (arg == "--demo-html") {
      auto v = value("File HTML demo mancante");
      if (!v) return base::fail(v.error());
      o.html_fixture = std::move(*v);
      // The fixture also selects its own message and the inbox. A "--demo-message" or
      // "--demo-view" given later replaces these, while an earlier one is lost.
      o.message = std::string(kFixtureSubject);
      o.view = DemoView{Kind::inbox};
    } else if (arg == "--demo-summary") {
      o.summary = true;
    } else if (arg == "--demo-size") {
      auto v = value("Dimensioni demo mancanti");
      if (!v) return base::fail(v.error());
      // A malformed size returns the error from parse_size, whereas a missing one has its own
      // message above.
      auto size = parse_size(*v);
      if (!size) return base::fail(size.error());
      o.window_size = *size;
    } else if (arg == "--demo-ai-request") {
      auto v = value("Richiesta mancante");
      if (!v) return base::fail(v.error());
      o.ai_request = std::move(*v);
    } else {
      return base::fail("Argomento non riconosciuto: " + arg);
    }
  }
  return o;
}

}  // namespace corvenzo::startup
