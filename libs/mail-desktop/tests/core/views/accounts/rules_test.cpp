// The add-account rules that need no window: the picker's search, the proposed names and colours, the port
// field, the checks of a new account in their order, and the grouping of connection errors into messages.
#include "corvenzo/views/accounts/rules.hpp"

#include <gtest/gtest.h>

namespace corvenzo::views::accounts {
namespace {

// Identity translation: the text comes back unchanged, so the tests that pass it can expect the
// Italian source strings as they stand.
std::string same(std::string_view s) {
  return std::string(s);
}

// Reduces a provider list to its names, in the order given. The result holds views, not copies, so
// the preset texts must outlive it.
std::vector<std::string_view> names(const std::vector<MailProvider>& providers) {
  std::vector<std::string_view> out;
  for (auto p : providers)
    out.push_back(preset(p).name);
  return out;
}

TEST(AccountRules, PresetsInPickerOrderWithLettersAndHints) {
  const auto presets = provider_presets();
  // ASSERT rather than EXPECT: the lines below index entry 12 and take front and back, which would
  // be undefined on a shorter list.
  ASSERT_EQ(presets.size(), 16u);
  EXPECT_EQ(presets.front().provider, MailProvider::gmail);
  EXPECT_EQ(presets[12].provider, MailProvider::arubaPEC);
  EXPECT_EQ(presets.back().provider, MailProvider::custom);
  EXPECT_EQ(provider_letter(preset(MailProvider::fastmail)), "F");
  EXPECT_TRUE(preset(MailProvider::aol).tint_is_foreground);
  EXPECT_TRUE(preset(MailProvider::custom).password_hint.empty());
  // Two providers share one domain, so a domain alone does not identify a provider.
  EXPECT_EQ(preset(MailProvider::aruba).domain, preset(MailProvider::arubaPEC).domain);
  // Comparing the two booleans checks both directions: the custom entry must have no domain, and
  // each other entry must have one.
  for (const auto& p : presets)
    EXPECT_EQ(p.domain.empty(), p.provider == MailProvider::custom) << p.name;
}

TEST(AccountRules, SearchMatchesNamesSubtitlesGroupsAndDomains) {
  const struct {
    std::string query;
    std::vector<std::string_view> expected;
  } cases[] = {
      {"pec", {"Aruba PEC"}},
      // In a subtitle ("Posta gratuita…", "Posta Elettronica…") or a group ("Servizi di posta", "Posta in
      // Europa").
      {"posta",
       {"Gmail", "iCloud Mail", "Yahoo Mail", "AOL Mail", "Fastmail", "GMX", "WEB.DE", "Orange",
        "Libero Mail", "Virgilio Mail", "Tiscali Mail", "Aruba PEC"}},
      {"altro", {"Altro IMAP"}},
      {" GMAIL ", {"Gmail"}},
      {"libero.it", {"Libero Mail"}},
      {"nessuno-così", {}},
  };
  // The vectors are compared element by element, so an expected list fixes the order of the
  // results as well as their content. " GMAIL " also shows that outer spaces and letter case are
  // ignored.
  for (const auto& c : cases)
    EXPECT_EQ(names(matching_providers(c.query, same)), c.expected) << c.query;
  // A query of spaces trims to nothing and filters nothing, so all 16 presets come back. A query
  // that matches no text gives an empty list instead.
  EXPECT_EQ(matching_providers("   ", same).size(), 16u);
  // The translated group title counts too.
  auto english = [](std::string_view s) {
    // Replaces one group title and passes the rest through. "domains" is not part of the Italian
    // "Domini e hosting", so a hit below has to come from the translated text.
    return std::string(s == "Domini e hosting" ? "Domains and hosting" : s);
  };
  EXPECT_EQ(names(matching_providers("domains", english)),
            (std::vector<std::string_view>{"Aruba", "Aruba PEC", "Hostinger", "OVHcloud"}));
}

TEST(AccountRules, DefaultDisplayNameUpperCasesTheFirstLetter) {
  EXPECT_EQ(default_display_name("info@azienda.it", MailProvider::aruba), "Aruba · Info");
  // "ß" becomes two letters, "SS", so the first letter needs full Unicode upper-casing; a
  // one-to-one character mapping would fail here.
  EXPECT_EQ(default_display_name("ßtefan@web.de", MailProvider::webde), "WEB.DE · SStefan");
  // Without an "@" the whole text serves as the name part. With nothing before the "@", as in the
  // next case, the result is empty rather than a provider name with a dangling separator.
  EXPECT_EQ(default_display_name("èlla", MailProvider::gmail), "Gmail · Èlla");
  EXPECT_EQ(default_display_name("@x.it", MailProvider::gmail), "");
  EXPECT_EQ(default_display_name("", MailProvider::gmail), "");

  // An empty name counts as proposed. Otherwise the name must fit the address passed in, so "Gmail
  // · Anna" stops counting once the address is bruno's: a caller has to ask with the address the
  // name was made from.
  EXPECT_TRUE(is_proposed_display_name("", "anna@x.it"));
  EXPECT_TRUE(is_proposed_display_name("Gmail · Anna", "anna@x.it"));
  EXPECT_FALSE(is_proposed_display_name("Gmail · Anna", "bruno@x.it"));
  EXPECT_FALSE(is_proposed_display_name("Lavoro", "anna@x.it"));
}

TEST(AccountRules, PaletteWrapsAfterSix) {
  EXPECT_EQ(proposed_color(0), "#34A181");
  EXPECT_EQ(proposed_color(5), "#0EA5B7");
  // The index wraps modulo 6: 6 gives entry 0 again, and 13 gives entry 1.
  EXPECT_EQ(proposed_color(6), "#34A181");
  EXPECT_EQ(proposed_color(13), "#4C6FFF");
}

TEST(AccountRules, DarkThemeLightensOnlyDarkLogos) {
  // OVHcloud's navy (lightness about 0.25) is lifted to 0.62 with its hue kept; Gmail's red stays.
  const uint32_t lifted = logo_tint(0x123F6D, true);
  EXPECT_NE(lifted, 0x123F6Du);
  const int r = (lifted >> 16) & 0xFF, g = (lifted >> 8) & 0xFF, b = lifted & 0xFF;
  // Lightness as in HSL, the mean of the largest and smallest channel over 255. For the input that
  // is (109 + 18) / 2 / 255, about 0.25. The tolerance leaves room for rounding to 8-bit channels.
  EXPECT_NEAR((std::max({r, g, b}) + std::min({r, g, b})) / 2.0 / 255.0, 0.62, 0.01);
  // Blue over green over red is the order of the source colour (6D, 3F, 12), a simple sign that
  // the hue survived.
  EXPECT_GT(b, g);
  EXPECT_GT(g, r);
  EXPECT_EQ(logo_tint(0x123F6D, false), 0x123F6Du);
  // Lightness here is (234 + 53) / 2 / 255, about 0.56: below the 0.62 target, yet left alone. The
  // limit for lifting is therefore lower than the value colours are lifted to.
  EXPECT_EQ(logo_tint(0xEA4335, true), 0xEA4335u);
  // 0.62 × 255 is about 158, which is 9E in each channel.
  EXPECT_EQ(logo_tint(0x000000, true), 0x9E9E9Eu);  // grey: no hue to keep
}

TEST(AccountRules, PreviewIconDomain) {
  EXPECT_EQ(preview_icon_domain("anna@studio.it", ""), "studio.it");
  // A domain without a dot gives no icon domain; a typed site, trimmed, takes its place in the
  // next case. Without an "@" in the address even a typed site gives nothing.
  EXPECT_EQ(preview_icon_domain("anna@localhost", ""), std::nullopt);
  EXPECT_EQ(preview_icon_domain("anna@localhost", " studio.example.com "), "studio.example.com");
  EXPECT_EQ(preview_icon_domain("anna", "studio.example.com"), std::nullopt);
}

TEST(AccountRules, ParsePort) {
  // The accepted range is 1 to 65535, with outer spaces and a single leading "+" allowed. 65536
  // must be refused before narrowing, since in 16 bits it would become 0, and the eleven-digit
  // case must not overflow on the way.
  const struct {
    std::string text;
    std::optional<uint16_t> port;
  } cases[] = {
      {"993", 993},
      {" 993 ", 993},
      {"+993", 993},
      {"65535", 65535},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"65536", std::nullopt},
      {"993a", std::nullopt},
      {"++993", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_port(c.text), c.port) << "'" << c.text << "'";
}

TEST(AccountRules, FormCompleteNeedsAddressPasswordAndHosts) {
  // This check is looser than validate_account: "a@b" is enough here but has no dot in its domain,
  // which validation refuses. A password of one space counts as filled in, while a host of spaces
  // counts as blank.
  EXPECT_TRUE(add_form_complete("a@b", " ", "imap.x", "smtp.x"));
  EXPECT_FALSE(add_form_complete("ab", "pw", "imap.x", "smtp.x"));
  EXPECT_FALSE(add_form_complete("a@b", "", "imap.x", "smtp.x"));
  EXPECT_FALSE(add_form_complete("a@b", "pw", "  ", "smtp.x"));
  EXPECT_FALSE(add_form_complete("a@b", "pw", "imap.x", ""));
}

// A baseline that passes validation when the address is good, so a failing check can be traced to
// the one field a test changes.
Account account(std::string email) {
  return Account::create("Casella", std::move(email), "Anna Rossi", MailProvider::custom,
                         {"imap.example.com", "smtp.example.com", 993, 465}, "anna", "#34A181");
}

TEST(AccountRules, ValidationCodesInOrder) {
  const struct {
    std::string email;
    AccountCheck expected;
  } addresses[] = {
      {"anna@example.com", AccountCheck::valid},
      {"@example.com", AccountCheck::bad_address},
      {"anna@", AccountCheck::bad_address},
      {"anna@example", AccountCheck::bad_address},
      {"anna@.example.com", AccountCheck::bad_address},
      {"anna@example.com.", AccountCheck::bad_address},
      {"anna@example..com", AccountCheck::bad_address},
      {"anna@ex@ample.com", AccountCheck::bad_address},
      {"an na@example.com", AccountCheck::bad_address},
      {"anna@example.com\u00a0", AccountCheck::bad_address},
      {"an,na@example.com", AccountCheck::bad_address},
      {"an:na@example.com", AccountCheck::bad_address},
      {"<anna@example.com", AccountCheck::bad_address},
      {"an\x7fna@example.com", AccountCheck::bad_address},
      {"ANNA@example.com", AccountCheck::valid},
  };
  // The list of loaded accounts is empty, so the duplicate check cannot hide an address result.
  for (const auto& c : addresses)
    EXPECT_EQ(validate_account(account(c.email), {}), c.expected) << c.email;

  const std::vector<Account> loaded{account("Bruno@Example.com")};
  // The capitals sit in different places on the two sides, so the match depends on ignoring case
  // in the domain as well as in the name part.
  EXPECT_EQ(validate_account(account("bruno@example.COM"), loaded), AccountCheck::duplicate);

  // Each call starts from a fresh valid account, so changes do not pile up from one expectation to
  // the next. The parameter is auto because each lambda has its own type.
  auto with = [](auto change) {
    Account a = account("anna@example.com");
    change(a);
    return validate_account(a, {});
  };
  EXPECT_EQ(with([](Account& a) { a.imapPort = 0; }), AccountCheck::bad_imap_port);
  // 25 is a valid port number but not an accepted SMTP port; 465 in the baseline and 587 below
  // both pass.
  EXPECT_EQ(with([](Account& a) { a.smtpPort = 25; }), AccountCheck::bad_smtp_port);
  EXPECT_EQ(with([](Account& a) { a.smtpPort = 587; }), AccountCheck::valid);
  EXPECT_EQ(with([](Account& a) { a.imapHost = "https://imap.example.com"; }), AccountCheck::bad_imap_host);
  EXPECT_EQ(with([](Account& a) { a.smtpHost = "smtp example"; }), AccountCheck::bad_smtp_host);
  // A line break in a mail header value can start a new header, here a Bcc, so the sender name
  // must not contain one. An empty name is fine.
  EXPECT_EQ(with([](Account& a) { a.senderName = "Anna\r\nBcc: x@y.z"; }), AccountCheck::bad_sender_name);
  EXPECT_EQ(with([](Account& a) { a.senderName = ""; }), AccountCheck::valid);
  // Tells whether the form should open its server section to show the faulty field; read_add_form
  // reports the same kind of flag as open_servers.
  EXPECT_TRUE(check_opens_servers(AccountCheck::bad_smtp_port));
  EXPECT_FALSE(check_opens_servers(AccountCheck::bad_sender_name));
  EXPECT_EQ(check_message(AccountCheck::bad_smtp_port),
            "Porta SMTP non valida: usa 465 (SSL) o 587 (STARTTLS).");
}

TEST(AccountRules, ReadingTheFormNormalisesAndFillsBlanks) {
  AddForm form;
  form.provider = MailProvider::custom;
  form.email = "  Anna.Rossi@Example.COM ";
  form.imap_host = " imap.example.com ";
  form.imap_port = " +993";
  form.smtp_host = "smtp.example.com";
  form.smtp_port = "587";
  form.icon_site = " studio.example.com ";
  form.color = "#F2994A";
  const std::vector<Account> loaded{account("bruno@example.com"), account("carla@example.com")};
  auto read = read_add_form(form, loaded);
  // Must stop the test on failure, because std::get throws when the variant holds the other type.
  ASSERT_TRUE(std::holds_alternative<Account>(read));
  const Account& a = std::get<Account>(read);
  EXPECT_EQ(a.email, "anna.rossi@example.com");
  // The blank names and user name fall back to the address after trimming and lower-casing, not to
  // the text as typed.
  EXPECT_EQ(a.displayName, a.email);
  EXPECT_EQ(a.senderName, a.email);
  EXPECT_EQ(a.username, a.email);
  EXPECT_EQ(a.imapHost, "imap.example.com");
  EXPECT_EQ(a.imapPort, 993);
  EXPECT_EQ(a.smtpPort, 587);
  EXPECT_EQ(a.iconDomain, "studio.example.com");
  // Two accounts are loaded, so the new one takes 2, after positions 0 and 1 when counting from
  // zero.
  EXPECT_EQ(a.sortOrder, 2);
  EXPECT_EQ(a.colorHex, "#F2994A");
  EXPECT_FALSE(a.id.empty());

  const struct {
    std::string imap_port, smtp_port;
    std::string_view message;
  } ports[] = {
      {"", "465", kBadImapPort},
      {"0", "465", kBadImapPort},
      {"993", "-465", kBadSmtpPort},
      {"993", "25", kBadSmtpPort},  // parses, then fails the SMTP port check
  };
  // A port that does not parse and one that parses but is refused by validation must give the same
  // message, and both must open the server section.
  for (const auto& p : ports) {
    AddForm f = form;
    f.imap_port = p.imap_port;
    f.smtp_port = p.smtp_port;
    auto r = read_add_form(f, loaded);
    ASSERT_TRUE(std::holds_alternative<FormProblem>(r)) << p.imap_port << " " << p.smtp_port;
    EXPECT_EQ(std::get<FormProblem>(r).message, p.message);
    EXPECT_TRUE(std::get<FormProblem>(r).open_servers);
  }
  AddForm dup = form;
  // The loaded address is lower case, so the duplicate is found despite the capitals. The problem
  // lies in the address, hence the server section stays closed.
  dup.email = "CARLA@example.com";
  auto r = read_add_form(dup, loaded);
  ASSERT_TRUE(std::holds_alternative<FormProblem>(r));
  EXPECT_EQ(std::get<FormProblem>(r).message, "Questa casella è già collegata.");
  EXPECT_FALSE(std::get<FormProblem>(r).open_servers);
}

TEST(AccountRules, ConnectionErrorGroups) {
  // Takes the messages outermost first. The last becomes the root error and the others wrap it,
  // walking backwards, so {"Salvataggio", "Errore del disco"} reads "Salvataggio: Errore del
  // disco". At least one message is required, since back() on an empty vector is undefined.
  auto chain = [](std::initializer_list<std::string> messages) {
    std::vector<std::string> m(messages);
    base::Error e(m.back());
    for (auto it = m.rbegin() + 1; it != m.rend(); ++it)
      e.context(*it);
    return e;
  };
  const std::string wrong_login = "Nome utente o password non accettati dal server.";
  // The order of the groups matters: "login timeout" over "authentication" fits two of them, and
  // the timeout must win. The Gmail password hint follows the wrong-login sentence, and an error
  // that fits no group keeps its full text after a general opening.
  const struct {
    base::Error error;
    MailProvider provider;
    std::string expected;
  } cases[] = {
      {chain({"Connessione a imap.example.com", "Connection refused"}), MailProvider::custom,
       "Connessione rifiutata dal server: controlla il server e la porta."},
      {chain({"IMAP", "AUTHENTICATIONFAILED Invalid credentials"}), MailProvider::custom, wrong_login},
      {chain({"SMTP", "535 5.7.8 Authentication failed"}), MailProvider::gmail,
       wrong_login + " Con Gmail serve una password per le app."},
      {chain({"login timeout", "authentication"}), MailProvider::custom,
       "Il server non risponde: controlla la connessione a internet, il server e la porta."},
      {chain({"Risoluzione server imap.example.com non riuscita"}), MailProvider::custom,
       "Server non trovato: controlla il nome del server e la connessione a internet."},
      {chain({"Verifica TLS", "certificate verify failed"}), MailProvider::custom,
       "Connessione sicura non riuscita: controlla il server e la porta (IMAP 993, SMTP 465 o 587)."},
      {chain({"Salvataggio", "Errore del disco"}), MailProvider::custom,
       "Connessione non riuscita: Salvataggio: Errore del disco"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(connection_error(c.error, c.provider, same), c.expected) << c.error.to_string();
  // Each sentence goes through the translation on its own.
  auto english = [](std::string_view s) { return "[" + std::string(s) + "]"; };
  // The brackets show what each translation call received: two pairs with the space outside them.
  // Joining the sentences first would give one pair, and a lookup by whole sentence would miss.
  EXPECT_EQ(connection_error(chain({"auth"}), MailProvider::gmail, english),
            "[" + wrong_login + "] [Con Gmail serve una password per le app.]");
}

}  // namespace
}  // namespace corvenzo::views::accounts
