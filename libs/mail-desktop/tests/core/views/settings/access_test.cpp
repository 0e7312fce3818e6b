// The access rules of the Assistants page: each change of the policy, the visible accounts, the end of
// tonight in real zones, and what the access card and the assistants' rows show.
#include "corvenzo/views/settings/access.hpp"

#include <gtest/gtest.h>

#include "mail_mcp/catalogue.hpp"

namespace corvenzo::views::settings::ai {
namespace {

using base::UtcInstant;
using connector::ConnectorStatus;
using mail_core::agents::AccessMode;

UtcInstant utc(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s = 0) {
  return base::from_civil_utc(base::CivilTime{y, mo, d, h, mi, s, 0});
}

// An unknown zone is recorded as a failure and replaced by UTC, so the test goes on and reports
// instead of reading an empty result. ASSERT cannot be used in a function that returns a value.
base::LocalZone zone(const char* name) {
  auto z = base::LocalZone::named(name);
  EXPECT_TRUE(z) << name;
  return z ? *z : base::LocalZone::utc();
}

TEST(AccessChanges, EachChangeKeepsEverythingButWhatItNames) {
  Policy base;
  // The starting values are chosen against the changes below: drafts and labels are off and get
  // switched on, tasks is on and gets switched off. A change that did nothing would therefore
  // show.
  base.mode = AccessMode::timed;
  base.until = utc(2026, 9, 21, 12, 0);
  base.allowedAccountIds = std::set<std::string>{"a"};
  base.allowDrafts = false;
  base.allowTasks = true;
  base.allowLabels = false;
  const UtcInstant now = utc(2026, 9, 21, 10, 0);
  // Copies base before editing it, so an expected policy differs from base in just the fields its
  // lambda touches, and the account set is checked in every case.
  auto with = [&](auto f) {
    Policy p = base;
    f(p);
    return p;
  };
  // Minutes are counted from now, not from the end already set: at 10:00 with an end of 12:00, 15
  // minutes gives 10:15. An evening without an end clears until and leaves the mode timed.
  const std::pair<PolicyChange, Policy> cases[] = {
      {PolicyChange::revoke(), with([](Policy& p) { p.mode = AccessMode::off, p.until.reset(); })},
      {PolicyChange::always(), with([](Policy& p) { p.mode = AccessMode::always, p.until.reset(); })},
      {PolicyChange::for_minutes(15), with([&](Policy& p) { p.until = utc(2026, 9, 21, 10, 15); })},
      {PolicyChange::for_minutes(60), with([&](Policy& p) { p.until = utc(2026, 9, 21, 11, 0); })},
      {PolicyChange::until_tonight(utc(2026, 9, 21, 21, 59)),
       with([&](Policy& p) { p.until = utc(2026, 9, 21, 21, 59); })},
      {PolicyChange::until_tonight(std::nullopt), with([](Policy& p) { p.until.reset(); })},
      {PolicyChange::drafts(true), with([](Policy& p) { p.allowDrafts = true; })},
      {PolicyChange::tasks(false), with([](Policy& p) { p.allowTasks = false; })},
      {PolicyChange::labels(true), with([](Policy& p) { p.allowLabels = true; })},
  };
  for (const auto& [change, expected] : cases)
    EXPECT_EQ(changed_policy(base, change, now), expected) << int(change.kind);
  // A minutes preset turns a revoked policy into a timed one.
  Policy off;
  // The revoked policy has no end of its own, so the mode and the end both have to come from the
  // change.
  auto timed = changed_policy(off, PolicyChange::for_minutes(15), now);
  EXPECT_EQ(timed.mode, AccessMode::timed);
  EXPECT_TRUE(access_on(timed, now));
  // The end is exclusive: at 10:15 sharp the grant is already over.
  EXPECT_FALSE(access_on(timed, utc(2026, 9, 21, 10, 15)));
}

TEST(AccessChanges, TogglingAccountsOfThree) {
  const std::vector<std::string> ids = {"A", "B", "C"};
  using Set = std::optional<std::set<std::string>>;
  Policy p;
  // A policy without a set opens every account, so the first toggle has to turn that into the
  // loaded ids less the one named, here A and C.
  p = toggled_account(p, ids, "B");
  EXPECT_EQ(p.allowedAccountIds, (Set{{"A", "C"}}));
  // Once the set holds all loaded ids again it goes back to no set at all.
  p = toggled_account(p, ids, "B");
  EXPECT_EQ(p.allowedAccountIds, Set{}) << "every account again";
  // Starting from no set, the toggles leave {B, C}, then {C}, then an empty set. The empty set
  // must stay distinct from no set, since one closes every account and the other opens them all.
  for (const char* id : {"A", "B", "C"})
    p = toggled_account(p, ids, id);
  EXPECT_EQ(p.allowedAccountIds, (Set{std::set<std::string>{}})) << "agents see no account";
  EXPECT_FALSE(p.opens_account("A"));
  // A set naming an account that is no longer loaded stays a set.
  Policy stale;
  stale.allowedAccountIds = std::set<std::string>{"A", "B", "gone"};
  // The set now covers all three loaded ids, yet it does not collapse to no set, because that
  // would drop "gone" and open accounts the user had not named.
  EXPECT_EQ(toggled_account(stale, ids, "C").allowedAccountIds, (Set{{"A", "B", "C", "gone"}}));
}

TEST(AccessChanges, UntilTonightInRome) {
  const auto rome = zone("Europe/Rome");
  // An ordinary day: 23:59 local, 21:59 UTC in summer.
  EXPECT_EQ(until_tonight(utc(2026, 9, 21, 8, 0), rome), utc(2026, 9, 21, 21, 59));
  // Just after midnight local it is the new day's evening.
  EXPECT_EQ(until_tonight(utc(2026, 9, 21, 22, 30), rome), utc(2026, 9, 22, 21, 59));
  // At 23:59:30 local the grant has ended as it is saved: off, and the card says so.
  const UtcInstant late = utc(2026, 9, 21, 21, 59, 30);
  auto until = until_tonight(late, rome);
  EXPECT_EQ(until, utc(2026, 9, 21, 21, 59));
  // The end, 21:59:00, is half a minute before the moment of saving. It is stored as it is, and
  // access_on finds it past when it compares it with the time.
  auto p = changed_policy(Policy{}, PolicyChange::until_tonight(until), late);
  EXPECT_EQ(p.mode, AccessMode::timed);
  EXPECT_FALSE(access_on(p, late));
  EXPECT_EQ(access_card(p, late, rome, false).badge.text, "Spento");
}

TEST(AccessChanges, UntilTonightWhereTheClocksSkipOrRepeatIt) {
  // The zone is at UTC-1 in the summer of 2024 and at UTC-2 from the October change. The first
  // 23:59 on 26 October is therefore 00:59 UTC on the 27th; the repeated one would be 01:59 UTC.
  const auto nuuk = zone("America/Nuuk");
  // 2024-03-30: the clocks go from 23:00 to 00:00, so that evening has no 23:59.
  EXPECT_EQ(until_tonight(utc(2024, 3, 30, 15, 0), nuuk), std::nullopt);
  auto p = changed_policy(Policy{}, PolicyChange::until_tonight(std::nullopt), utc(2024, 3, 30, 15, 0));
  EXPECT_FALSE(access_on(p, utc(2024, 3, 30, 15, 0))) << "a timed grant without an end is off";
  // 2024-10-26: 23:00 to 23:59 comes twice; the earlier one is the end.
  EXPECT_EQ(until_tonight(utc(2024, 10, 26, 15, 0), nuuk), utc(2024, 10, 27, 0, 59));
}

TEST(AccessCard, BadgeDescriptionAndButtons) {
  const auto rome = zone("Europe/Rome");
  const UtcInstant now = utc(2026, 9, 21, 10, 0);
  Policy off;
  Policy always;
  always.mode = AccessMode::always;
  Policy timed = changed_policy(off, PolicyChange::for_minutes(15), now);
  Policy ended = timed;
  // Ends exactly at the moment the card is drawn, which already counts as off.
  ended.until = now;
  Policy no_end;
  no_end.mode = AccessMode::timed;

  struct Case {
    const char* name;
    Policy policy;
    bool saving;
    AccessCard expected;
  };
  const Badge spento{"Spento", 0, std::nullopt};
  // The last three values of the expected card are, in order, true while access is on, true for
  // the permanent mode, and the saving flag passed in. Saving replaces the badge but leaves the
  // description and the first two as they were.
  const Case cases[] = {
      {"no policy", off, false, {spento, std::nullopt, kOffDescription, false, false, false}},
      {"always",
       always,
       false,
       {{"Sempre acceso", 1, "circle.fill"}, std::nullopt, kOnDescription, true, true, false}},
      // 10:15 UTC is 12:15 in Rome.
      {"15 minutes",
       timed,
       false,
       {{std::string(kTimedBadge), 1, "circle.fill"}, "12:15", kOnDescription, true, false, false}},
      {"ended", ended, false, {spento, std::nullopt, kOffDescription, false, false, false}},
      {"no end", no_end, false, {spento, std::nullopt, kOffDescription, false, false, false}},
      {"saving",
       always,
       true,
       {{"Aggiornamento in corso…", 0, std::nullopt}, std::nullopt, kOnDescription, true, true, true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(access_card(c.policy, now, rome, c.saving), c.expected) << c.name;
  EXPECT_EQ(timed.until, utc(2026, 9, 21, 10, 15));
}

TEST(AssistantRows, BadgePrecedence) {
  // Both flags are true here, as for a linked assistant, so the case shows that an error wins over
  // them.
  const ConnectorStatus error{"La configurazione è cambiata. Aggiorna lo stato e riprova.", true, true};
  const ConnectorStatus linked{std::nullopt, true, true};
  const ConnectorStatus update{std::nullopt, true, false};
  const ConnectorStatus none{};
  struct Case {
    ConnectorStatus status;
    bool completed, busy;
    std::string badge;
    int tone;
  };
  // The order tested is: an error first, even before the first check and while busy; then the
  // checking badge when no check has finished or one is running; and only then linked, to be
  // updated or not linked.
  const Case cases[] = {
      {error, false, true, "Da controllare", 4}, {linked, false, false, "Controllo…", 0},
      {linked, true, true, "Controllo…", 0},     {linked, true, false, "Collegato", 1},
      {update, true, false, "Da aggiornare", 3}, {none, true, false, "Non collegato", 0},
  };
  for (const auto& c : cases) {
    auto b = row_badge(c.status, c.completed, c.busy);
    EXPECT_EQ(b.text, c.badge);
    EXPECT_EQ(b.tone, c.tone) << c.badge;
  }
  EXPECT_EQ(row_badge(linked, true, false).icon, "checkmark");
}

TEST(AssistantRows, ButtonsAndLocks) {
  EXPECT_TRUE(actions_locked(true, false, true)) << "demo";
  EXPECT_TRUE(actions_locked(false, true, true)) << "busy";
  EXPECT_TRUE(actions_locked(false, false, false)) << "before the first check";
  EXPECT_FALSE(actions_locked(false, false, true));

  const ConnectorStatus linked{std::nullopt, true, true};
  const ConnectorStatus update{std::nullopt, true, false};
  const ConnectorStatus none{};
  const ConnectorStatus broken{"x", false, false};
  struct Case {
    const char* name;
    ConnectorStatus status;
    bool found, locked;
    RowButtons expected;
  };
  // Locking clears the second and the sixth value and leaves the others, so a locked row keeps its
  // layout. A missing server clears just the sixth, and so does an error even with the server
  // found and nothing locked.
  const Case cases[] = {
      {"linked", linked, true, false, {true, true, false, false, false, false}},
      {"linked, locked", linked, true, true, {true, false, false, false, false, false}},
      {"needs update", update, true, false, {true, true, false, true, true, true}},
      {"not linked", none, true, false, {false, false, true, true, false, true}},
      {"not linked, locked", none, true, true, {false, false, true, true, false, false}},
      // A missing server disables linking and updating, never unlinking.
      {"needs update, no server", update, false, false, {true, true, false, true, true, false}},
      {"not linked, no server", none, false, false, {false, false, true, true, false, false}},
      {"an error", broken, true, false, {false, false, true, true, false, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(row_buttons(c.status, c.found, c.locked), c.expected) << c.name;
}

TEST(AssistantsAdvanced, CommandsAndTheToolList) {
  // With true the path passed in is ignored and the installed application's own path is shown.
  EXPECT_EQ(
      claude_code_command(executable_text(true, "/ignored")),
      "claude mcp add --scope user corvenzo -- \"/Applications/Corvenzo.app/Contents/MacOS/corvenzo-mcp\"");
  // The byte ff is not valid UTF-8, so the text shows the replacement character, the three bytes
  // EF BF BD, in its place.
  EXPECT_EQ(codex_command(executable_text(false, "/opt/c\xff/corvenzo-mcp")),
            "codex mcp add corvenzo -- \"/opt/c\xEF\xBF\xBD/corvenzo-mcp\"");
  std::vector<std::string_view> registry;
  for (const auto& tool : mail_mcp::tools())
    registry.push_back(tool.name());
  // Compares names and order with the tool server's own list, so adding, renaming or moving a tool
  // there fails here until kToolNames follows.
  EXPECT_EQ(std::vector<std::string_view>(kToolNames.begin(), kToolNames.end()), registry);
  EXPECT_TRUE(download_page(connector::ConnectorApp::Claude).starts_with("https://"));
  EXPECT_TRUE(download_page(connector::ConnectorApp::ChatGPT).starts_with("https://"));
}

}  // namespace
}  // namespace corvenzo::views::settings::ai
