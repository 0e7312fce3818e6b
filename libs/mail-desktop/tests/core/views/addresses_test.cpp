// The address rules of the recipient rows: the piece parser, validity, the text form and its reading back.
#include "corvenzo/views/recipients/addresses.hpp"

#include <gtest/gtest.h>

#include "base/unicode.hpp"

#include <random>
#include <string>
#include <vector>

namespace corvenzo::views::recipients {
namespace {

using Addresses = std::vector<MailAddress>;

MailAddress named(std::string name, std::string address) {
  return MailAddress{std::move(name), std::move(address)};
}
MailAddress bare(std::string address) {
  return MailAddress{std::nullopt, std::move(address)};
}

TEST(ParseAddresses, PiecesAsTyped) {
  struct Case {
    const char* text;
    Addresses expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"  ", {}},
      {"anna@x.it", {bare("anna@x.it")}},
      {"anna@x.it, bob@y.it; carla@z.it", {bare("anna@x.it"), bare("bob@y.it"), bare("carla@z.it")}},
      // A name, an upper-case address: the name trimmed, the address lower-cased.
      {"  Mario Rossi   <Mario.Rossi@Example.IT> ", {named("Mario Rossi", "mario.rossi@example.it")}},
      {"\"Mario Rossi\" <m@x.it>", {named("Mario Rossi", "m@x.it")}},
      {"<m@x.it>", {bare("m@x.it")}},
      {"Mario <senza-chiocciola>", {}},
      {"solo testo", {}},
      {"a@b", {bare("a@b")}},  // parsed; only a commit asks for a "."
      // Unquoted text keeps its own rules: a comma in a name splits it.
      {"Rossi, Mario <m@x.it>", {named("Mario", "m@x.it")}},
      // A quoted name holding a comma stays one recipient.
      {"\"Rossi, Mario\" <m@x.it>", {named("Rossi, Mario", "m@x.it")}},
      // Escapes inside the quotes.
      {R"("Il \"capo\" \\ ufficio" <c@x.it>)", {named(R"(Il "capo" \ ufficio)", "c@x.it")}},
      // An unclosed quote protects nothing: the text splits as typed.
      {"\"Rossi, Mario <m@x.it>", {named("Mario", "m@x.it")}},
      {"\"Rossi, Mario\" <m@x.it>, \"Verdi, Anna <a@x.it>",
       {named("Rossi, Mario", "m@x.it"), named("Anna", "a@x.it")}},
      // A separator inside angle brackets does not split; an unclosed "<" protects nothing.
      {"<a,b@x.it>", {bare("a,b@x.it")}},
      {"Anna <a@x.it, bob@y.it", {bare("anna <a@x.it"), bare("bob@y.it")}},
      // Quotes that are not one quoted string are trimmed from the ends.
      {"Mario \"Bob\" Rossi <m@x.it>", {named("Mario \"Bob\" Rossi", "m@x.it")}},
      {"\"\" <m@x.it>", {bare("m@x.it")}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_addresses(c.text), c.expected) << c.text;
}

TEST(IsValidAddress, EveryRule) {
  struct Case {
    const char* address;
    bool valid;
  };
  for (const Case& c : {
           Case{"anna@example.it", true},
           Case{"a.b+c@sub.example.it", true},
           Case{"anna@example", false},       // no dot in the domain
           Case{"@example.it", false},        // "@" first
           Case{"anna@example.it.", false},   // final dot
           Case{"anna@.example.it", false},   // domain begins with a dot
           Case{"anna@example..it", false},   // doubled dot
           Case{"an..na@example.it", false},  // doubled dot before the "@"
           Case{"anna@exa@mple.it", false},   // a second "@"
           Case{"an na@example.it", false},
           Case{"anna@example.it\xC2\xA0", false},  // no-break space is white space too
           Case{"an\xE2\x80\x83na@example.it", false},
           Case{"an<na@example.it", false},
           Case{"an>na@example.it", false},
           Case{"an\"na@example.it", false},
           Case{"an,na@example.it", false},
           Case{"an;na@example.it", false},
           Case{"anna", false},
           Case{"", false},
           Case{"\xC3\xA0nna@\xC3\xA9xample.it", true},  // letters beyond ASCII are allowed
       })
    EXPECT_EQ(is_valid_address(c.address), c.valid) << c.address;
}

TEST(Join, BareThenNamedAndQuotingWhereTheParserNeedsIt) {
  EXPECT_EQ(join(Addresses{bare("a@x.it"), named("Bob Verdi", "b@y.it")}), "a@x.it, Bob Verdi <b@y.it>");
  EXPECT_EQ(join(Addresses{}), "");
  EXPECT_EQ(join(Addresses{named("", "e@x.it")}), "e@x.it");
  EXPECT_EQ(join(Addresses{named("Rossi, Mario", "m@x.it")}), "\"Rossi, Mario\" <m@x.it>");
  EXPECT_EQ(join(Addresses{named(R"(Il "capo" \)", "c@x.it")}), R"("Il \"capo\" \\" <c@x.it>)");
  for (const char* name : {"a;b", "a<b", "a>b", "a@b"})
    EXPECT_EQ(join(Addresses{named(name, "m@x.it")}), std::string("\"") + name + "\" <m@x.it>") << name;
  EXPECT_EQ(join(Addresses{bare("a,b@x.it"), bare("c;d@x.it")}), "<a,b@x.it>, <c;d@x.it>");
}

TEST(Dedupe, FirstOfEachAddressWinsInOrder) {
  EXPECT_EQ(dedupe({named("Anna", "a@x.it"), bare("b@x.it"), named("Altra", "a@x.it"), bare("A@x.it")}),
            (Addresses{named("Anna", "a@x.it"), bare("b@x.it"), bare("A@x.it")}));
}

// A sender who puts an address and a separator in the display name must not add a recipient when a reply,
// a draft or a restored state goes through the text form.
TEST(JoinAndParse, AHostileNameStaysOneRecipient) {
  const Addresses from = {named("evil@attacker.example, Bob", "bob@example.it")};
  const std::string text = join(from);
  EXPECT_EQ(text, "\"evil@attacker.example, Bob\" <bob@example.it>");
  EXPECT_EQ(parse_addresses(text), from);
  const Addresses more = {named("x\", evil@attacker.example; \"", "bob@example.it"),
                          named("<evil@attacker.example>", "carla@example.it")};
  EXPECT_EQ(parse_addresses(join(more)), more);
}

// Random names from a mix of letters, spaces and every character that matters to the parser, with
// random valid addresses: reading the joined text gives the list back.
TEST(JoinAndParse, RoundTripOnRandomLists) {
  const std::vector<std::string> name_parts = {"a", "Z", "é", "李", " ", "\"", "\\", ",",  ";", "<",
                                               ">", "@", ".", "'",  "-", "(",  ")",  "\t", "ü", "x"};
  const std::string local = "abcdefghijklmnopqrstuvwxyz0123456789._+-";
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    std::mt19937_64 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    Addresses list;
    const size_t count = pick(6);
    for (size_t k = 0; k < count; ++k) {
      std::string address;
      const size_t local_len = 1 + pick(8);
      while (address.size() < local_len) {
        const char c = local[pick(local.size())];
        if (c == '.' && (address.empty() || address.back() == '.')) continue;
        address += c;
      }
      if (address.back() == '.') address += 'q';
      address += "@d" + std::to_string(pick(100)) + ".example.it";
      ASSERT_TRUE(is_valid_address(address)) << address;
      std::optional<std::string> name;
      if (pick(4) != 0) {
        std::string n;
        const size_t parts = 1 + pick(8);
        for (size_t p = 0; p < parts; ++p)
          n += name_parts[pick(name_parts.size())];
        // Names as the parser leaves them: trimmed, and not empty.
        const std::string trimmed(base::unicode::trim(n));
        if (!trimmed.empty()) name = trimmed;
      }
      list.push_back(MailAddress{name, address});
    }
    const std::string text = join(list);
    EXPECT_EQ(parse_addresses(text), list) << "seed " << seed << ": " << text;
  }
}

}  // namespace
}  // namespace corvenzo::views::recipients
