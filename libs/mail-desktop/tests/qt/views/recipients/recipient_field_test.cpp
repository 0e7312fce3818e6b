// The recipient row driven as a user drives it: typed and pasted text, Enter, Escape, the arrows,
// Backspace and the loss of focus, with suggestions from a real archive file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "recipients_fixture.hpp"

namespace corvenzo::views::recipients {
namespace {

using testing::FieldPage;
using Addresses = std::vector<MailAddress>;

// Builds a chip that carries a display name. Expected chips are compared as whole addresses, so a
// row written with this helper also checks the name the field kept or took from a suggestion.
MailAddress named(std::string name, std::string address) {
  return MailAddress{std::move(name), std::move(address)};
}
// Leaves the name as nullopt, not as an empty string, which is what the field is expected to hold
// for an address entered without a name.
MailAddress bare(std::string address) {
  return MailAddress{std::nullopt, std::move(address)};
}

// One step of a script: text typed key by key, text pasted at once, or a key or focus change.
struct Step {
  // Type and Paste differ in the number of changes the field sees. Type sends one insert per
  // character, so the field reacts to every intermediate text, as when a comma arrives last; Paste
  // hands over the whole string in a single insert.
  enum Kind { Type, Paste, Keys, Blur } kind;
  std::string text;
};
Step type(std::string t) {
  return {Step::Type, std::move(t)};
}
Step paste(std::string t) {
  return {Step::Paste, std::move(t)};
}
Step keys(std::string t) {
  return {Step::Keys, std::move(t)};
}
Step blur() {
  return {Step::Blur, {}};
}

// The members from invalid on have defaults, so a row may end after input. Leaving them out is
// still a check: such a row expects no error colour, no suggestions and a closed list.
struct Case {
  const char* name;
  Addresses chips_before;
  std::vector<Step> steps;
  Addresses chips;
  std::string input;
  bool invalid = false;
  std::vector<std::string> suggestions{};
  // Zero-based index into suggestions, compared only when the row expects some.
  size_t selected = 0;
  bool closed = false;  // suggestions kept but the list closed
};

// The archive's contacts for "an", best first: me@example.it (the account's own) is never among them.
const std::vector<std::string> kAn = {"anna.bianchi@studio-bianchi.it", "annalisa@conti.it",
                                      "andrea@neri-architetti.it"};

// Each row runs its steps through the real input path and then compares the whole visible state of
// the field, so a step that gives the right chips but leaves stray text, an error mark or an open
// list fails too.
TEST(RecipientField, EdgeCasesThroughTheDispatch) {
  const MailAddress anna = named("Anna Bianchi", "anna.bianchi@studio-bianchi.it");
  const std::vector<Case> cases = {
      {"a typed comma commits", {}, {type("luca@x.it,")}, {bare("luca@x.it")}, ""},
      {"a typed semicolon commits", {}, {type("luca@x.it;")}, {bare("luca@x.it")}, ""},
      {"a name and an upper-case address",
       {},
       {paste("  Mario Rossi  <Mario.Rossi@Example.IT>"), keys("enter")},
       {named("Mario Rossi", "mario.rossi@example.it")},
       ""},
      {"a quoted name with a comma is one recipient",
       {},
       {paste("\"Rossi, Mario\" <m@x.it>"), blur()},
       {named("Rossi, Mario", "m@x.it")},
       ""},
      {"a paste with a repeat, then leaving the field",
       {},
       {paste("luca@x.it; sara@y.it, Luca@X.it"), blur()},
       {bare("luca@x.it"), bare("sara@y.it")},
       ""},
      {"a word without @ stays, in the error colour",
       {},
       {type("parola"), keys("enter")},
       {},
       "parola",
       true},
      {"the next key clears the error colour", {}, {type("parola"), keys("enter"), type("x")}, {}, "parolax"},
      {"@ without a dot adds nothing", {}, {type("luca@x"), keys("enter")}, {}, "luca@x", true},
      {"a doubled dot is added (and drawn invalid)",
       {},
       {type("luca@x..it"), keys("enter")},
       {bare("luca@x..it")},
       ""},
      {"suggestions for the text, best first", {}, {type("an")}, {}, "an", false, kAn, 0},
      {"Enter takes the highlighted suggestion",
       {},
       {type("an"), keys("down enter")},
       {named("Annalisa Conti", "annalisa@conti.it")},
       ""},
      {"a comma takes the highlighted suggestion", {}, {type("an,")}, {anna}, ""},
      {"after Escape, Enter commits the text",
       {},
       {type("an"), keys("escape enter")},
       {},
       "an",
       true,
       kAn,
       0,
       true},
      {"Up on the first wraps to the last", {}, {type("an"), keys("up")}, {}, "an", false, kAn, 2},
      {"Down on the last wraps to the first", {}, {type("an"), keys("up down")}, {}, "an", false, kAn, 0},
      {"Backspace in an empty input takes the last chip",
       {bare("a@x.it"), bare("b@x.it")},
       {keys("backspace")},
       {bare("a@x.it")},
       ""},
      {"Backspace in a text only edits it",
       {bare("a@x.it")},
       {type("xy"), keys("backspace")},
       {bare("a@x.it")},
       "x"},
      {"the account's own address is never suggested", {}, {type("me@")}, {}, "me@"},
      {"present chips are never suggested",
       {anna},
       {type("an")},
       {anna},
       "an",
       false,
       {"annalisa@conti.it", "andrea@neri-architetti.it"}},
      {"leaving the field commits", {}, {type("luca@x.it"), blur()}, {bare("luca@x.it")}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new page per row brings its own archive, app and window, so chips and text can't leak
    // between rows. Its constructor already focuses the field, which the steps need: inserting
    // text asserts that an input handler is registered.
    FieldPage p;
    if (!c.chips_before.empty())
      p.run([&](RecipientField& r, FieldCx& cx) { r.set_addresses(c.chips_before, cx); });
    // The steps of a row act on the same page in order; only the state after the last one is
    // checked.
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::Type:
          p.type(s.text);
          break;
        case Step::Paste:
          p.insert(s.text);
          break;
        case Step::Keys:
          p.keys(s.text);
          break;
        case Step::Blur:
          p.blur();
          break;
      }
    }
    EXPECT_EQ(p.f().chips, c.chips);
    EXPECT_EQ(p.input_text(), c.input);
    EXPECT_EQ(p.f().invalid, c.invalid);
    EXPECT_EQ(p.suggested(), c.suggestions);
    // Whether the list is open is derived, not stored per row: it is expected open exactly when
    // suggestions remain, unless the row sets closed. After Escape the three suggestions are still
    // there, yet open must be false.
    EXPECT_EQ(p.f().open, !c.suggestions.empty() && !c.closed);
    if (!c.suggestions.empty()) {
      EXPECT_EQ(p.f().selected, c.selected);
    }
  }
}

TEST(RecipientField, HintAndChangeEventsFollowTheChips) {
  FieldPage p;
  // Reads the placeholder anew at each call, since it changes with the chips. The dereference
  // requires a placeholder to be set even when the hint is empty.
  const auto hint = [&] { return *p.f().input.read(p.app).placeholder; };
  EXPECT_EQ(hint(), "Nome o indirizzo");
  p.type("luca@x.it,");
  EXPECT_EQ(hint(), "") << "no hint beside chips";
  // Ten characters were typed, each as its own change of the text, but only the comma that made
  // the chip is reported.
  EXPECT_EQ(p.changes.size(), 1u);
  // The input is empty after the commit, so Backspace removes the chip: a second change event, and
  // the hint returns.
  p.keys("backspace");
  EXPECT_EQ(hint(), "Nome o indirizzo");
  EXPECT_EQ(p.changes.size(), 2u);
  p.type("parola");
  p.keys("enter");
  EXPECT_EQ(p.changes.size(), 2u) << "a commit that adds nothing changes nothing";
}

TEST(RecipientField, AllAddressesChipsFirstThenThePendingTextOnce) {
  FieldPage p;
  p.type("a@x.it,");
  // With no separator at the end and no Enter or blur after it, the pasted text stays pending as a
  // whole, inner comma included.
  p.insert("A@X.IT, b@y.it");
  EXPECT_EQ(p.f().all_addresses(p.app), (Addresses{bare("a@x.it"), bare("b@y.it")}));
  // Collecting the addresses must not commit or rewrite the pending text: it keeps its upper case.
  EXPECT_EQ(p.f().pending(p.app), "A@X.IT, b@y.it");
}

TEST(RecipientField, SetTextParsesAndSetAddressesKeepsNames) {
  FieldPage p;
  // The display name holds both an @ and a comma. If the text form left it unprotected, reading it
  // back would split it at the comma into two recipients.
  const Addresses hostile = {named("evil@attacker.example, Bob", "bob@example.it")};
  p.run([&](RecipientField& r, FieldCx& cx) { r.set_addresses(hostile, cx); });
  EXPECT_EQ(p.f().chips, hostile);
  // Through the text form and back, as a draft is stored and reopened: still one recipient.
  const std::string text = join(p.f().all_addresses(p.app));
  p.run([&](RecipientField& r, FieldCx& cx) { r.set_text(text, cx); });
  EXPECT_EQ(p.f().chips, hostile);
  // set_text replaces the chips already there and is laxer than Enter: a@x has no dot after the @
  // and still becomes a chip, while a typed luca@x is refused. The repeated a@x is added once.
  p.run([&](RecipientField& r, FieldCx& cx) { r.set_text("a@x, b@y.it; a@x", cx); });
  EXPECT_EQ(p.f().chips, (Addresses{bare("a@x"), bare("b@y.it")})) << "every parsed address, valid or not";
  p.run([&](RecipientField& r, FieldCx& cx) { r.remove("a@x", cx); });
  EXPECT_EQ(p.f().chips, (Addresses{bare("b@y.it")}));
}

TEST(RecipientField, ClicksOnTheRowChipsAndSuggestions) {
  FieldPage p;
  p.run([&](RecipientField& r, FieldCx& cx) { r.set_addresses({bare("a@x.it"), bare("b@x.it")}, cx); });
  // The focus given by the fixture is taken away first; otherwise the focus check after the click
  // would pass without the click doing anything.
  p.blur();
  EXPECT_FALSE(p.f().is_focused(p.w.window()));
  // A chip's text is the row's, not the input's.
  const auto chip = p.w.bounds_of(gui::ElementId("recipient-chip", 1));
  ASSERT_TRUE(chip);
  p.w.simulate_click({chip->left() + 8, chip->center().y});
  EXPECT_TRUE(p.f().is_focused(p.w.window())) << "a click on the row focuses the input";

  const auto remove = p.w.bounds_of(gui::ElementId("recipient-remove", 0));
  ASSERT_TRUE(remove);
  p.w.simulate_click(remove->center());
  EXPECT_EQ(p.f().chips, (Addresses{bare("b@x.it")}));

  // Typing relies on the focus regained by the click on the row, since the blur above had removed
  // it.
  p.type("an");
  p.w.render();
  // Index 1 is Annalisa, the second of the contacts for "an". Picking a row other than the
  // highlighted first one shows that the click decides, not the highlight.
  const auto second = p.w.bounds_of(gui::ElementId("recipient-suggestion", 1));
  ASSERT_TRUE(second) << "the list is drawn while the input is focused";
  p.w.simulate_click(second->center());
  EXPECT_EQ(p.f().chips, (Addresses{bare("b@x.it"), named("Annalisa Conti", "annalisa@conti.it")}));
  EXPECT_FALSE(p.f().open);
  EXPECT_EQ(p.input_text(), "");
  EXPECT_TRUE(p.f().is_focused(p.w.window()));
  // Draws a frame after the click, so that the lookup below is made on the row as it stands with
  // the list closed.
  p.w.render();
  EXPECT_FALSE(p.w.bounds_of(gui::ElementId("recipient-suggestion", 0))) << "the list is closed";
}

}  // namespace
}  // namespace corvenzo::views::recipients
