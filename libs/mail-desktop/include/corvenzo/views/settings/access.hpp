#pragma once
// The rules of agent access and of the Assistants page that need no window: every change of the access
// policy as a new complete policy, the visible-account set, the end of "tonight", what the access card and
// each assistant's row show, and the terminal commands. The page draws from these and only from these.
//
//   auto next = ai::changed_policy(app.agent_policy(), ai::PolicyChange::for_minutes(15), now);
//   auto badge = ai::row_badge(status, check_completed, busy);       // "Da controllare" outweighs the rest
//
// Texts are the catalogue's source texts; the page translates them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "corvenzo/views/settings/connector.hpp"
#include "mail_core/models/agents.hpp"

namespace corvenzo::views::settings::ai {

using Policy = mail_core::agents::AgentAccessPolicy;

// ---- Changes of the policy

// One kind of change; each keeps everything of the policy but what it names.
struct PolicyChange {
  enum class Kind { revoke, always, for_minutes, until_tonight, drafts, tasks, labels };
  Kind kind = Kind::revoke;
  int64_t minutes = 0;                    // for_minutes: 15 or 60
  std::optional<base::UtcInstant> until;  // until_tonight: today's local 23:59, none when it does not exist
  bool allow = false;                     // drafts, tasks, labels: the switch's new state

  static PolicyChange revoke() { return {Kind::revoke, 0, std::nullopt, false}; }
  static PolicyChange always() { return {Kind::always, 0, std::nullopt, false}; }
  static PolicyChange for_minutes(int64_t m) { return {Kind::for_minutes, m, std::nullopt, false}; }
  static PolicyChange until_tonight(std::optional<base::UtcInstant> u) {
    return {Kind::until_tonight, 0, u, false};
  }
  static PolicyChange drafts(bool a) { return {Kind::drafts, 0, std::nullopt, a}; }
  static PolicyChange tasks(bool a) { return {Kind::tasks, 0, std::nullopt, a}; }
  static PolicyChange labels(bool a) { return {Kind::labels, 0, std::nullopt, a}; }
};

// The new policy: `base` with the change made; a minutes preset counts from `now`.
Policy changed_policy(const Policy& base, const PolicyChange& change, base::UtcInstant now);

// `base` with `account_id` added to or taken out of the visible accounts. No set means every one of
// `loaded_ids`; a set that names exactly every loaded account becomes no set again. It may become empty.
Policy toggled_account(const Policy& base, const std::vector<std::string>& loaded_ids,
                       std::string_view account_id);

// The local day of `now` at 23:59:00 in `zone`: the earlier instant when the clocks repeat it, none when
// they skip it. Pressed after 23:59 it is already past, so the grant has ended as it is saved.
std::optional<base::UtcInstant> until_tonight(base::UtcInstant now, const base::LocalZone& zone);

// Whether agents have access now: always, or timed with an end still ahead.
bool access_on(const Policy& policy, base::UtcInstant now);

// ---- The access card

// The badge tones of the widgets: 0 neutral, 1 positive, 3 warning, 4 negative.
struct Badge {
  std::string text;
  int tone = 0;
  std::optional<std::string> icon;
  bool operator==(const Badge&) const = default;
};

inline constexpr std::string_view kOffDescription =
    "Le app collegate non vedono la posta: ogni richiesta viene rifiutata. Scegli per quanto tempo "
    "consentirla.";
inline constexpr std::string_view kOnDescription =
    "Le app collegate leggono le caselle consentite. Revoca accesso blocca subito le nuove richieste di "
    "tutte le "
    "app.";
inline constexpr std::string_view kTimedBadge = "Acceso fino alle %@";
inline constexpr std::string_view kSaveFailed = "Impossibile salvare le preferenze. Riprova.";
inline constexpr std::string_view kRevokedToast = "Accesso revocato per tutte le app.";

struct AccessCard {
  Badge badge;                            // the text is a source text; "%@" of the timed one is `badge_time`
  std::optional<std::string> badge_time;  // "%H:%M" of the end in local time, for "Acceso fino alle %@"
  std::string_view description;
  bool show_revoke = false;       // "Revoca accesso" while access is on
  bool always_selected = false;   // "Sempre" drawn as the primary button
  bool buttons_disabled = false;  // all five while a save runs
  bool operator==(const AccessCard&) const = default;
};

AccessCard access_card(const Policy& policy, base::UtcInstant now, const base::LocalZone& zone, bool saving);

// ---- An assistant's row

// Demo mode, a running job, or no check yet: no action can start.
bool actions_locked(bool demo, bool busy, bool check_completed);

// First match wins: an error, a check not yet done or running, linked and up to date, linked, not linked.
Badge row_badge(const connector::ConnectorStatus& status, bool check_completed, bool busy);

struct RowButtons {
  bool unlink = false;  // "Scollega" (when linked)
  bool unlink_enabled = false;
  bool download = false;        // "Scarica l’app" (when not linked), never disabled
  bool link = false;            // "Collega" or "Aggiorna" (unless linked and up to date)
  bool link_is_update = false;  // "Aggiorna": linked but not up to date
  bool link_enabled = false;    // no error, the server found and the actions not locked
  bool operator==(const RowButtons&) const = default;
};

RowButtons row_buttons(const connector::ConnectorStatus& status, bool executable_found, bool locked);

// The application's public download page, which "Scarica l’app" opens.
std::string_view download_page(connector::ConnectorApp app);

// ---- The access log

// An entry's time in local time, "%d/%m/%Y, %H:%M".
std::string audit_time(base::UtcInstant at, const base::LocalZone& zone);

// ---- The advanced card

// The path the commands show in demo mode, where no real executable is asked for.
inline constexpr std::string_view kDemoExecutable = "/Applications/Corvenzo.app/Contents/MacOS/corvenzo-mcp";

// The executable's path as text (invalid UTF-8 replaced) for the commands below.
std::string executable_text(bool demo, const std::string& executable);
std::string claude_code_command(std::string_view executable);  // claude mcp add --scope user corvenzo -- "…"
std::string codex_command(std::string_view executable);        // codex mcp add corvenzo -- "…"

// The tools the server offers, in its catalogue's order (its tests compare the two).
inline constexpr std::array<std::string_view, 16> kToolNames = {
    "list_accounts",      "list_messages",     "search_messages", "read_message",
    "awaiting_reply",     "get_writing_style", "create_draft",    "list_tasks",
    "messages_to_triage", "create_task",       "update_task",     "list_labels",
    "messages_to_label",  "create_label",      "label_messages",  "mark_triaged"};

}  // namespace corvenzo::views::settings::ai
