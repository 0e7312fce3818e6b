// The date texts read the installed catalogue and the application's clock; label chips follow the
// application's label order and draw nothing for unknown ids.
#include <gtest/gtest.h>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/views/home/dates.hpp"
#include "corvenzo/views/labels/chips.hpp"
#include "corvenzo/views/mailbox/dates.hpp"
#include "corvenzo/views/mailbox/rows.hpp"
#include "gui/entity.hpp"
#include "test_support/clock.hpp"
#include "test_support/result.hpp"

namespace corvenzo::views {
namespace {

// Swaps the zone that base::local_zone() returns for the length of a scope. The destructor always
// puts UTC back, not the zone that was set before, so an inner scope would not hand an outer one
// its zone again.
struct ZoneScope {
  explicit ZoneScope(std::string_view name) {
    base::set_local_zone(test_support::ok(base::LocalZone::named(name)));
  }
  ~ZoneScope() { base::set_local_zone(base::LocalZone::utc()); }
};

TEST(DateTexts, CatalogueLanguageAndApplicationClock) {
  ZoneScope zone("Europe/Rome");
  gui::App app;
  // Needs the ZoneScope above it: from_local reads 10:00 as Rome time. On 1 January the day before
  // lies in another month and another year, so a comparison of day numbers within one year would
  // not find it.
  const auto now = base::local_zone().from_local(base::CivilTime{2025, 1, 1, 10, 0});
  home::install_date_clock(app, std::make_shared<base::FixedClock>(now));
  EXPECT_EQ(home::date_now(app), now);
  // 84,600 seconds back is 23 and a half hours. Less than a full day has passed and the text must
  // still be "Ieri", so the calendar day decides and not the elapsed time.
  const auto yesterday = now.plus_seconds(-86400 + 1800);  // 31 December, 10:30
  const auto two_days = now.plus_seconds(-2 * 86400);

  // Nothing has installed a catalogue yet, so this block pins Italian as the language an
  // application starts with.
  EXPECT_EQ(home::language(app), "it");
  EXPECT_EQ(mailbox::short_date(yesterday, app), "Ieri");
  EXPECT_EQ(mailbox::medium_date(yesterday, app), "Ieri, 10:30");
  EXPECT_EQ(mailbox::medium_date(now.plus_seconds(-60), app), "Oggi, 09:59");
  EXPECT_EQ(home::relative_time(two_days, app), "2 giorni fa");
  // The year differs from the clock's and is still left out of the text.
  EXPECT_EQ(home::short_day(base::CivilTime{2024, 1, 5}, app), "5 gen");

  const struct {
    const char* code;
    const char* yesterday;
    const char* medium_yesterday;
    const char* medium_today;
    const char* relative;
  } cases[] = {
      {"en", "Yesterday", "Yesterday, 10:30", "Today, 09:59", "2 days ago"},
      {"de", "Gestern", "Gestern, 10:30", "Heute, 09:59", "vor 2 Tagen"},
      {"es", "Ayer", "Ayer, 10:30", "Hoy, 09:59", "hace 2 días"},
      {"fr", "Hier", "Hier, 10:30", "Aujourd’hui, 09:59", "il y a 2 jours"},
      {"ja", "昨日", "昨日 10:30", "今日 09:59", "2 日前"},
      {"nl", "Gisteren", "Gisteren, 10:30", "Vandaag, 09:59", "2 dagen geleden"},
      {"pt-BR", "Ontem", "Ontem, 10:30", "Hoje, 09:59", "há 2 dias"},
      {"zh-Hans", "昨天", "昨天 10:30", "今天 09:59", "2天前"},
      {"it", "Ieri", "Ieri, 10:30", "Oggi, 09:59", "2 giorni fa"},
  };
  // One application goes through all the languages, so each install has to replace the one before.
  // Italian comes last to show that it can be reinstalled after the others. Japanese and Chinese
  // join day and time with a space, the others with a comma.
  for (const auto& c : cases) {
    i18n::install_catalog(app, c.code);
    EXPECT_EQ(home::language(app), c.code);
    EXPECT_EQ(mailbox::short_date(yesterday, app), c.yesterday) << c.code;
    EXPECT_EQ(mailbox::medium_date(yesterday, app), c.medium_yesterday) << c.code;
    EXPECT_EQ(mailbox::medium_date(now.plus_seconds(-60), app), c.medium_today) << c.code;
    EXPECT_EQ(home::relative_time(two_days, app), c.relative) << c.code;
  }
}

TEST(DateTexts, TheSystemClockServesWithoutAnInstalledOne) {
  gui::App app;
  // Read before date_now so that the second reading can't be the earlier one; equality is allowed
  // because the clock may not have ticked in between.
  const auto before = base::system_clock().now();
  EXPECT_GE(home::date_now(app), before);
}

TEST(SubjectText, BlankSubjectsAreNamedAndOthersStayAsStored) {
  gui::App app;
  // A no-break space and an ideographic space count as blank too. The check doesn't trim what it
  // returns: " Preventivo " keeps its outer spaces. The last row is a stored subject that happens
  // to equal the Italian placeholder, so it must stay Italian under the English catalogue.
  const struct {
    const char* subject;
    const char* it;
    const char* en;
  } cases[] = {
      {"", "(nessun oggetto)", "(no subject)"},
      {"   ", "(nessun oggetto)", "(no subject)"},
      {"\t\n\u00a0\u3000", "(nessun oggetto)", "(no subject)"},
      {" Preventivo ", " Preventivo ", " Preventivo "},
      {"Re: Ciao", "Re: Ciao", "Re: Ciao"},
      {"(nessun oggetto)", "(nessun oggetto)", "(nessun oggetto)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mailbox::subject_text(c.subject, app), c.it) << '"' << c.subject << '"';
  i18n::install_catalog(app, "en");
  for (const auto& c : cases)
    EXPECT_EQ(mailbox::subject_text(c.subject, app), c.en) << '"' << c.subject << '"';
}

TEST(LabelChips, ApplicationOrderAndNothingForUnknownIds) {
  gui::App app;
  app.set_global(theme::Theme::create(false, 0));
  std::vector<mail_core::labels::MailLabel> labels(3);
  labels[0] = {"a", "A", "#FF0000", "", 0};
  // A colour that can't be read doesn't cost the label its chip: "b" is still counted in the row
  // below.
  labels[1] = {"b", "B", "not a colour", "", 1};
  labels[2] = {"c", "C", "#00FF00", "", 2};

  // The ids are asked for as b, a and come back as A, B: the order of the label list wins over the
  // order of the ids.
  const auto named = labels::named_labels(labels, {"b", "a"});
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0]->name, "A");
  EXPECT_EQ(named[1]->name, "B");
  EXPECT_TRUE(labels::named_labels(labels, {}).empty());

  // "x" matches no label and is dropped without leaving a gap, so three ids give two chips. When
  // nothing matches the result is an empty optional, not a row without children.
  auto row = labels::chips(labels, {"b", "x", "a"}, app);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->child_count(), 2u);
  EXPECT_FALSE(labels::chips(labels, {"x", "y"}, app).has_value());
  EXPECT_FALSE(labels::chips(labels, {}, app).has_value());
  EXPECT_FALSE(labels::chips(std::vector<mail_core::labels::MailLabel>{}, {"a"}, app).has_value());
}

}  // namespace
}  // namespace corvenzo::views
