/*
 * Computes what the AI access settings show and which policy a click leads to, without storing
 * anything. The policy functions take the current policy and return an altered copy; the card,
 * badge and button functions derive their display state from the policy, the connector status and
 * the flags passed in. Times are computed as instants and turned into local time for display
 * through the given zone. The rest builds the texts and commands the page offers.
 */
#include "corvenzo/views/settings/access.hpp"

#include <cstdio>
#include <set>

#include "base/unicode.hpp"

namespace corvenzo::views::settings::ai {

using mail_core::agents::AccessMode;

// Switching to off or always also clears the end time, so no stale end remains beside a mode
// without one. The three permission kinds leave mode and end time alone.
Policy changed_policy(const Policy& base, const PolicyChange& change, base::UtcInstant now) {
  Policy next = base;
  switch (change.kind) {
    case PolicyChange::Kind::revoke:
      next.mode = AccessMode::off;
      next.until.reset();
      break;
    case PolicyChange::Kind::always:
      next.mode = AccessMode::always;
      next.until.reset();
      break;
    case PolicyChange::Kind::for_minutes:
      next.mode = AccessMode::timed;
      next.until = now.plus_seconds(change.minutes * 60);
      break;
    case PolicyChange::Kind::until_tonight:
      next.mode = AccessMode::timed;
      // Here the caller supplies the finished end time; now plays no part.
      next.until = change.until;
      break;
    case PolicyChange::Kind::drafts:
      next.allowDrafts = change.allow;
      break;
    case PolicyChange::Kind::tasks:
      next.allowTasks = change.allow;
      break;
    case PolicyChange::Kind::labels:
      next.allowLabels = change.allow;
      break;
  }
  return next;
}

// An absent list is read as every loaded account. With a and b loaded and no list, toggling b
// stores only a; toggling b again gives the full set, which is stored as an absent list once more.
Policy toggled_account(const Policy& base, const std::vector<std::string>& loaded_ids,
                       std::string_view account_id) {
  const std::set<std::string> all(loaded_ids.begin(), loaded_ids.end());
  std::set<std::string> chosen = base.allowedAccountIds.value_or(all);
  const std::string id(account_id);
  // erase returns 0 when the id was not chosen, and then it is added.
  if (!chosen.erase(id)) chosen.insert(id);
  Policy next = base;
  if (chosen == all) {
    next.allowedAccountIds.reset();
  } else {
    next.allowedAccountIds = std::move(chosen);
  }
  return next;
}

// Aims at 23:59:00 on the local day of now. If a clock change skips that time there is no result;
// if it occurs twice, the earlier one is taken.
std::optional<base::UtcInstant> until_tonight(base::UtcInstant now, const base::LocalZone& zone) {
  base::CivilTime local = zone.to_local(now);
  local.hour = 23;
  local.minute = 59;
  local.second = 0;
  local.nanos = 0;
  const auto times = zone.resolve(local);
  if (times.kind == base::LocalZone::LocalTimes::Kind::skipped) return std::nullopt;
  return times.earlier;
}

bool access_on(const Policy& policy, base::UtcInstant now) {
  return policy.is_in_force(now);
}

AccessCard access_card(const Policy& policy, base::UtcInstant now, const base::LocalZone& zone, bool saving) {
  AccessCard card;
  const bool on = access_on(policy, now);
  card.description = on ? kOnDescription : kOffDescription;
  card.show_revoke = on;
  card.always_selected = policy.mode == AccessMode::always;
  card.buttons_disabled = saving;
  // Saving outranks the other badges, but the description and the revoke button still follow the
  // policy passed in.
  if (saving) {
    card.badge = {"Aggiornamento in corso…", 0, std::nullopt};
  } else if (!on) {
    card.badge = {"Spento", 0, std::nullopt};
  } else if (policy.mode == AccessMode::always) {
    card.badge = {"Sempre acceso", 1, "circle.fill"};
  } else {
    card.badge = {std::string(kTimedBadge), 1, "circle.fill"};
    // Reached only for a policy that is in force and not "always"; such a policy must carry an end
    // time, since it is read without a check.
    const base::CivilTime end = zone.to_local(*policy.until);
    // The remainders keep each number to two digits, so five characters and the terminator fit.
    char text[8];
    std::snprintf(text, sizeof text, "%02u:%02u", end.hour % 100, end.minute % 100);
    card.badge_time = text;
  }
  return card;
}

bool actions_locked(bool demo, bool busy, bool check_completed) {
  return demo || busy || !check_completed;
}

// The order decides: an error shows even while a check is running, and linked states appear only
// after a completed check.
Badge row_badge(const connector::ConnectorStatus& status, bool check_completed, bool busy) {
  if (status.error) return {"Da controllare", 4, std::nullopt};
  if (!check_completed || busy) return {"Controllo…", 0, std::nullopt};
  if (status.linked && status.up_to_date) return {"Collegato", 1, "checkmark"};
  if (status.linked) return {"Da aggiornare", 3, std::nullopt};
  return {"Non collegato", 0, std::nullopt};
}

RowButtons row_buttons(const connector::ConnectorStatus& status, bool executable_found, bool locked) {
  RowButtons b;
  b.unlink = status.linked;
  b.unlink_enabled = status.linked && !locked;
  b.download = !status.linked;
  // Linking stays on offer for an outdated link, where it acts as an update. Linked and up to date
  // hides it; not linked shows it together with the download.
  b.link = !(status.linked && status.up_to_date);
  b.link_is_update = b.link && status.linked;
  b.link_enabled = b.link && !status.error && executable_found && !locked;
  return b;
}

std::string_view download_page(connector::ConnectorApp app) {
  return app == connector::ConnectorApp::Claude ? "https://claude.ai/download"
                                                : "https://chatgpt.com/download";
}

std::string audit_time(base::UtcInstant at, const base::LocalZone& zone) {
  const base::CivilTime local = zone.to_local(at);
  char text[32];
  std::snprintf(text, sizeof text, "%02u/%02u/%04lld, %02u:%02u", local.day % 100, local.month % 100,
                static_cast<long long>(local.year), local.hour % 100, local.minute % 100);
  return text;
}

std::string executable_text(bool demo, const std::string& executable) {
  if (demo) return std::string(kDemoExecutable);
  return base::unicode::make_valid_utf8(executable);
}

// The quotes keep a path with spaces together as one argument.
std::string claude_code_command(std::string_view executable) {
  return "claude mcp add --scope user corvenzo -- \"" + std::string(executable) + "\"";
}

std::string codex_command(std::string_view executable) {
  return "codex mcp add corvenzo -- \"" + std::string(executable) + "\"";
}

}  // namespace corvenzo::views::settings::ai
