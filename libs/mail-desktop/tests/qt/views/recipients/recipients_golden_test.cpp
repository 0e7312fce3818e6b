// The recipient row as drawn: named, bare and invalid chips with an unusable pending text in the error
// colour, and the open suggestion list with its second row highlighted; both appearances, two scales, still.
#include <gtest/gtest.h>

#include <string>

#include "../../golden.hpp"
#include "recipients_fixture.hpp"

namespace corvenzo::views::recipients {
namespace {

using testing::FieldPage;

struct Look {
  bool dark;
  float scale;
  // Forms the suffix of the golden image's name. Each scale other than 2 yields "-1x", so adding a
  // third scale without changing this would make two looks share one image.
  std::string name() const { return std::string(dark ? "dark" : "light") + (scale == 2 ? "-2x" : "-1x"); }
};

class RecipientsGolden : public ::testing::TestWithParam<Look> {
 protected:
  // Still mode is set before the test body creates its page and is handed back in TearDown,
  // because the setting outlives the page.
  void SetUp() override { gui::set_still_mode(true); }
  void TearDown() override { gui::set_still_mode(std::nullopt); }
};

TEST_P(RecipientsGolden, ChipsAndInvalidText) {
  const Look look = GetParam();
  FieldPage p(look.dark, look.scale, {560, 150});
  // The last address has a doubled dot: it is accepted as a chip but drawn invalid, beside a
  // named, a bare and an overlong chip.
  p.run([](RecipientField& r, FieldCx& cx) {
    r.set_addresses(
        {MailAddress{std::string("Mario Rossi"), "mario.rossi@example.it"},
         MailAddress{std::nullopt, "anna@studio.it"},
         MailAddress{std::string("Rossi, Mario · Ufficio acquisti e amministrazione del personale"),
                     "acquisti@example.it"},
         MailAddress{std::nullopt, "luca@posta..it"}},
        cx);
  });
  // A word without @ is refused by Enter and stays in the input, which puts the error colour in
  // the picture.
  p.type("parola");
  p.keys("enter");
  p.w.render();
  expect_golden(p.w.render(), "recipients-chips-" + look.name());
}

TEST_P(RecipientsGolden, OpenSuggestionList) {
  const Look look = GetParam();
  FieldPage p(look.dark, look.scale, {560, 300});
  // Bruno's chip doesn't match "an", so the list below keeps its three contacts.
  p.run([](RecipientField& r, FieldCx& cx) {
    r.set_addresses({MailAddress{std::nullopt, "bruno@sala.it"}}, cx);
  });
  p.type("an");
  // Moves the highlight from row 0 to row 1.
  p.keys("down");
  p.w.render();
  expect_golden(p.w.render(), "recipients-suggestions-" + look.name());
}

INSTANTIATE_TEST_SUITE_P(AppearancesAndScales, RecipientsGolden,
                         ::testing::Values(Look{false, 1}, Look{true, 1}, Look{false, 2}, Look{true, 2}),
                         [](const auto& param_info) {
                           // GoogleTest allows only letters, digits and underscores in parameter
                           // names, so "dark-2x" becomes "dark_2x" here, while the image name
                           // keeps its hyphen.
                           std::string n = param_info.param.name();
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace corvenzo::views::recipients
