/*
 * Checks the account record of the mail library: the server defaults of each provider, the
 * record's JSON form, the domain used for its icon, and the signature it puts on mail. Most
 * account tests start from sample_account and change a field or two, while the JSON tests compare
 * whole strings, so key order and null handling are pinned as well as values. The signature tests
 * go from picking the signature in force, through its HTML and plain text forms, down to the exact
 * markup of the card builder. That markup is compared character by character, so a change in
 * spacing or style order fails here.
 */
#include <gtest/gtest.h>

#include "json_fixture.hpp"
#include "mail_core/models.hpp"

using namespace mail_core;
using namespace mail_core::models;
using codec::Json;

namespace {

using json_fixture::parse;

// Shared opening of the card markup in the expectations. It stops inside the open table row, so
// each expectation adds its own cells and then closes the row and the table. Callers wrap it in
// std::string because two character pointers cannot be joined with a plus sign.
const char* kTable =
    R"(<table cellpadding="0" cellspacing="0" border="0" style="font-family:-apple-system,'Helvetica Neue',)"
    R"(Helvetica,Arial,sans-serif;border-collapse:collapse;"><tr>)";

// The provider passed here must be one that has default servers: the result of default_servers is
// dereferenced without a check, and for the custom provider it is empty.
Account sample_account() {
  Account a = Account::create("Lavoro", "anna@officina.it", "Anna Rossi", MailProvider::aruba,
                              *default_servers(MailProvider::aruba), "anna@officina.it", "#112233");
  // Account::create gives each account its own id. Setting a constant one makes two calls return
  // the same record, so results do not vary between runs.
  a.id = "5A3C2E9B-1F0D-4C6B-8A7E-0123456789AB";
  return a;
}

}  // namespace

// Walks the providers through default_servers and pins the ports, while host names are only
// checked for presence and for whether they coincide. A provider added to the enum must also be
// added to this list by hand, or it goes unchecked.
TEST(ModelsAccount, ProviderDefaults) {
  const MailProvider all[] = {
      MailProvider::aruba,    MailProvider::arubaPEC, MailProvider::gmail,   MailProvider::hostinger,
      MailProvider::custom,   MailProvider::icloud,   MailProvider::yahoo,   MailProvider::aol,
      MailProvider::fastmail, MailProvider::gmx,      MailProvider::webde,   MailProvider::orange,
      MailProvider::libero,   MailProvider::virgilio, MailProvider::tiscali, MailProvider::ovh};
  for (MailProvider p : all) {
    const std::string name(codec::enum_text(p));
    auto servers = default_servers(p);
    // The custom provider has no defaults because its servers come from the user's input. The
    // branch has to leave the loop body here, since the checks below read through the optional.
    if (p == MailProvider::custom) {
      EXPECT_FALSE(servers) << name;
      continue;
    }
    // ASSERT rather than EXPECT: it ends the test before an empty optional is dereferenced on the
    // next line.
    ASSERT_TRUE(servers) << name;
    EXPECT_EQ(servers->imapPort, 993) << name;
    // Two providers send through port 587, where the session is upgraded with STARTTLS; the others
    // use 465, where TLS starts at once. IMAP is on 993 for all of them.
    const bool submission = p == MailProvider::icloud || p == MailProvider::webde;
    EXPECT_EQ(servers->smtpPort, submission ? 587 : 465) << name;
    EXPECT_FALSE(servers->imapHost.empty()) << name;
    EXPECT_FALSE(servers->smtpHost.empty()) << name;
    // Compares two booleans, so it fails both ways: when the one provider with a shared host gets
    // two different names, and when another provider ends up with the same name for reading and
    // sending.
    EXPECT_EQ(servers->imapHost == servers->smtpHost, p == MailProvider::ovh) << name;
  }
}

TEST(ModelsAccount, ProviderTextsInOrder) {
  std::string texts;
  // Joins the enum's texts in table order, each followed by a space, which is why the expected
  // string ends in one. Reordering the table fails the test even if each pair is still right.
  for (const auto& [value, text] : codec::EnumTraits<MailProvider>::values)
    texts += std::string(text) + " ";
  EXPECT_EQ(
      texts,
      "aruba arubaPEC gmail hostinger custom icloud yahoo aol fastmail gmx webde orange libero virgilio "
      "tiscali ovh ");
  // The raw string includes the double quotes, because from_text expects a complete JSON text and
  // not a bare word. The next check shows that matching is exact: the same name in lower case is
  // refused.
  EXPECT_EQ(codec::from_text<MailProvider>(R"("arubaPEC")").value(), MailProvider::arubaPEC);
  EXPECT_FALSE(codec::from_text<MailProvider>(R"("arubapec")"));
}

// Uses ports 143 and 25, which differ from the provider defaults, to show that create takes the
// given servers as they are.
TEST(ModelsAccount, CreateAndItsJson) {
  Account a =
      Account::create("Lavoro", "anna@officina.it", "Anna Rossi", MailProvider::custom,
                      ServerSettings{"imap.officina.it", "smtp.officina.it", 143, 25}, "anna", "#112233");
  // 36 is the length of a UUID in text form: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_NE(a.id, Account::create("", "", "", MailProvider::custom, {}, "", "").id);
  EXPECT_EQ(a.imapHost, "imap.officina.it");
  EXPECT_EQ(a.imapPort, 143);
  EXPECT_EQ(a.smtpHost, "smtp.officina.it");
  EXPECT_EQ(a.smtpPort, 25);
  EXPECT_EQ(a.signature, "");
  EXPECT_EQ(a.sortOrder, 0);

  // The generated id cannot be known in advance, so it is replaced before the whole text is
  // compared.
  a.id = "ID";
  // Unset optional fields are written as null and not left out, so a written account has the same
  // keys whatever it holds.
  EXPECT_EQ(
      codec::to_text(a),
      R"({"id":"ID","displayName":"Lavoro","email":"anna@officina.it","senderName":"Anna Rossi",)"
      R"("provider":"custom","imapHost":"imap.officina.it","imapPort":143,"smtpHost":"smtp.officina.it",)"
      R"("smtpPort":25,"username":"anna","colorHex":"#112233","signature":"","sortOrder":0,)"
      R"("lastSyncAt":null,"lastError":null,"iconDomain":null,"signatureConfig":null})");
}

// Fills the optional fields that the other tests leave unset, so that a field lost in writing or
// reading shows up in the final comparisons.
TEST(ModelsAccount, JsonRoundTripWithSignatureConfig) {
  Account a = sample_account();
  a.sortOrder = 3;
  a.lastSyncAt = from_civil_utc(CivilTime{2024, 1, 2, 3, 4, 5, 0});
  a.lastError = "Timeout";
  a.iconDomain = "officina.it";
  SignatureFields f;
  f.fullName = "Anna";
  f.note = "n";
  // The braces follow member order: kind, plain text, HTML, card fields, and whether replies
  // include the signature. The last is false here because true is the value an unconfigured
  // account gets, and a dropped field could then pass unnoticed.
  a.signatureConfig = AccountSignature{SignatureKind::builder, "t", "<p>h</p>", f, false};
  Json j = codec::to_json(a);
  // The card fields are written under the key "fields", although the member is called cardFields.
  // Fields not set above come out as empty strings, except the accent, which has a default colour.
  EXPECT_EQ(
      json::write(j["signatureConfig"]),
      R"({"kind":"builder","text":"t","html":"<p>h</p>","fields":{"fullName":"Anna","role":"","company":"",)"
      R"("phone":"","mobile":"","email":"","website":"","address":"","logoURL":"","accentHex":"#34A181",)"
      R"("note":"n"},"includeInReplies":false})");
  auto back = codec::from_json<Account>(j);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, a);
  // Reads the same account again from text, since reading from a document and reading from text
  // are separate entry points and both must give back an equal record.
  auto from_text = codec::from_text<Account>(codec::to_text(a));
  ASSERT_TRUE(from_text) << from_text.error().message();
  EXPECT_EQ(*from_text, a);
}

// Separates the keys an account can do without from those it cannot. Each case works on a fresh
// copy of the full document, so one removal does not affect the next.
TEST(ModelsAccount, JsonMissingKeys) {
  const Json full = codec::to_json(sample_account());
  {
    // An archive from before the icon and signature columns.
    Json j = full;
    j.erase("iconDomain");
    j.erase("signatureConfig");
    auto r = codec::from_json<Account>(j);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->iconDomain);
    EXPECT_FALSE(r->signatureConfig);
  }
  {
    // The sort order is a plain number with no absent state, so a missing key is an error naming
    // the field and not a silent 0.
    Json j = full;
    j.erase("sortOrder");
    EXPECT_EQ(codec::from_json<Account>(j).error().message(), "missing field `sortOrder`");
  }
  {
    Json j = full;
    // Ports are read as unsigned 16-bit numbers, whose maximum is 65535. 70000 must be refused,
    // since cutting it to 16 bits would give 4464, a valid but wrong port.
    j["smtpPort"] = 70000;
    EXPECT_EQ(codec::from_json<Account>(j).error().message(), "invalid value: integer `70000`, expected u16");
  }
  // Every key of a stored signature configuration is required, so one gap makes the account unreadable.
  Json signature = parse(codec::to_text(sample_account().effective_signature()));
  for (const char* key : {"kind", "includeInReplies"}) {
    Json j = full;
    j["signatureConfig"] = signature;
    j["signatureConfig"].erase(key);
    EXPECT_EQ(codec::from_json<Account>(j).error().message(), "missing field `" + std::string(key) + "`");
  }
  Json j = full;
  j["signatureConfig"] = signature;
  j["signatureConfig"]["fields"].erase("accentHex");
  EXPECT_EQ(codec::from_json<Account>(j).error().message(), "missing field `accentHex`");
  // Puts the complete signature back first. Otherwise the accent removed above would still be
  // missing, and the error could be about that and not about the unknown kind.
  j["signatureConfig"] = signature;
  j["signatureConfig"]["kind"] = "card";
  EXPECT_EQ(codec::from_json<Account>(j).error().message(),
            "unknown variant `card`, expected one of `none`, `text`, `html`, `builder`");
}

TEST(ModelsAccount, FaviconDomain) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt iconDomain;
    std::string email, domain;
  } cases[] = {
      {std::nullopt, "anna@Officina.IT", "officina.it"},
      {"   ", "anna@officina.it", "officina.it"},  // a blank icon domain falls back to the address
      {" https://WWW.Brand.com/logo ", "anna@officina.it", "brand.com"},
      {"gmail.com", "anna@officina.it", "gmail.com"},  // the icon domain is taken as given
      {std::nullopt, "anna@", "anna"},
      {std::nullopt, "a@b.it@", "b.it"},
      {std::nullopt, "a@b@c.it", "c.it"},
      {std::nullopt, "nodomain", "nodomain"},
      {std::nullopt, "", ""},
      {std::nullopt, "anna@gmail.com", "mail.google.com"},
      {std::nullopt, "anna@GoogleMail.com", "mail.google.com"},
      {std::nullopt, "anna@mail.gmail.com", "mail.gmail.com"},
  };
  for (const auto& c : cases) {
    Account a = sample_account();
    a.iconDomain = c.iconDomain;
    a.email = c.email;
    EXPECT_EQ(a.favicon_domain(), c.domain) << c.email << " / " << c.iconDomain.value_or("(none)");
  }
}

// Follows the order of choice: the stored configuration first, then the plain signature text, then
// a signature of kind none with default card fields.
TEST(ModelsAccount, EffectiveSignature) {
  Account a = sample_account();
  AccountSignature s = a.effective_signature();
  EXPECT_EQ(s.kind, SignatureKind::none);
  EXPECT_EQ(s.text, "");
  EXPECT_EQ(s.html, "");
  EXPECT_EQ(s.cardFields, SignatureFields::defaults());
  EXPECT_EQ(s.cardFields.accentHex, "#34A181");
  EXPECT_TRUE(s.includeInReplies);

  a.signature = " ";  // any text, white space included, is a signature
  s = a.effective_signature();
  EXPECT_EQ(s.kind, SignatureKind::text);
  EXPECT_EQ(s.text, " ");

  AccountSignature configured{SignatureKind::html, "old", "<b>x</b>", SignatureFields::defaults(), false};
  // The one-space signature text is still set at this point, so equality with the configured value
  // proves that the configuration takes precedence and is returned whole, without its text being
  // replaced.
  a.signatureConfig = configured;
  EXPECT_EQ(a.effective_signature(), configured);
}

// The kind alone decides which stored form is used; the others are ignored even when filled. Text
// is escaped, its line breaks become br tags and the result is wrapped in a div, while the plain
// form stays as typed. The two kinds treat blanks differently: two spaces of text still count as a
// signature, but HTML made of white space gives nothing.
TEST(ModelsAccount, RenderedHtmlAndPlainTextByKind) {
  using Opt = std::optional<std::string>;
  // A card that holds a colour and no content. It must give no signature at all, or an empty table
  // would be added to messages.
  SignatureFields accent_only;
  accent_only.accentHex = "#000000";
  SignatureFields named;
  named.fullName = "Anna";
  struct Case {
    const char* what;
    AccountSignature signature;
    Opt html, plain;
  } cases[] = {
      {"none ignores stored forms",
       {SignatureKind::none, "x", "<b>x</b>", named, true},
       std::nullopt,
       std::nullopt},
      {"text of two spaces", {SignatureKind::text, "  ", "", {}, true}, "<div>  </div>", "  "},
      {"text with lines",
       {SignatureKind::text, "A & B\nC", "", {}, true},
       "<div>A &amp; B<br>C</div>",
       "A & B\nC"},
      {"empty text", {SignatureKind::text, "", "<b>x</b>", {}, true}, std::nullopt, std::nullopt},
      {"blank html", {SignatureKind::html, "x", "  \n ", {}, true}, std::nullopt, std::nullopt},
      {"html kept untrimmed", {SignatureKind::html, "", " <p>Ciao</p> ", {}, true}, " <p>Ciao</p> ", "Ciao"},
      {"builder with only the accent",
       {SignatureKind::builder, "x", "", accent_only, true},
       std::nullopt,
       std::nullopt},
      {"builder",
       {SignatureKind::builder, "", "", named, true},
       std::string(kTable) +
           R"(<td style="padding-left:0px;vertical-align:middle;"><div style="font-size:15px;font-weight:600;)"
           R"(color:#18181b;">Anna</div></td></tr></table>)",
       "Anna"},
  };
  // An empty expected value means "no signature", which is different from an empty string, so both
  // methods are compared as optionals.
  for (const auto& c : cases) {
    EXPECT_EQ(c.signature.rendered_html(), c.html) << c.what;
    EXPECT_EQ(c.signature.plain_text(), c.plain) << c.what;
  }
}

// Emptiness ignores the accent colour, since a colour alone shows nothing, and treats white space
// as no content.
TEST(ModelsAccount, SignatureFieldsIsEmpty) {
  EXPECT_TRUE(SignatureFields::defaults().is_empty());
  SignatureFields f;
  f.fullName = " \t";
  // U+3000 is the ideographic space, so the blank test has to know Unicode white space and not
  // just ASCII.
  f.note = "\u3000";
  f.accentHex = "#FFFFFF";
  EXPECT_TRUE(f.is_empty());
  f.logoURL = "x";
  EXPECT_FALSE(f.is_empty());
}

// Existing entities are not recognised: "&amp;" turns into "&amp;amp;". Text must therefore be
// escaped exactly once on its way into the card. Apostrophes pass unchanged, which is enough
// because the card's attributes are in double quotes.
TEST(ModelsSignatureCard, Escape) {
  EXPECT_EQ(SignatureBuilder::escape(R"(a&b<c>"d"'e &amp;)"), R"(a&amp;b&lt;c&gt;&quot;d&quot;'e &amp;amp;)");
}

// Fills each field at once to fix the order of the parts: logo cell, accent bar, text cell, and
// the note in a div after the table. The company appears twice, in the line with the role and as
// the logo's alt text.
TEST(ModelsSignatureCard, FullCardWithLogo) {
  SignatureFields f;
  f.fullName = "Anna Rossi";
  f.role = "Direttrice";
  f.company = "L'Officina & Co";
  // The link keeps only the plus sign and the digits, giving "+3902123456", while the visible text
  // stays as typed.
  f.phone = "+39 (02) 123-456";
  f.mobile = "333 1234567";
  f.email = "anna@officina.it";
  f.website = "www.officina.it";
  f.address = "Via Roma 1, Milano";
  f.logoURL = "https://officina.it/logo.png?a=1&b=2";
  // The accent colours the bar and the mail and web links. Phone links keep the dark text colour.
  f.accentHex = "#112233";
  f.note = "Riservato <confidenziale>";
  // With a phone line above it, the web line has a top margin of 0; standing alone it has 8, as
  // the single-line cards show.
  EXPECT_EQ(
      SignatureBuilder::html(f),
      std::string(kTable) +
          R"(<td style="padding-right:14px;vertical-align:middle;"><img src="https://officina.it/logo.png?a=1&amp;b=2" )"
          R"(alt="L'Officina &amp; Co" width="64" style="display:block;width:64px;height:auto;border:0;"></td>)"
          R"(<td style="width:3px;background:#112233;border-radius:2px;"></td>)"
          R"(<td style="padding-left:14px;vertical-align:middle;">)"
          R"(<div style="font-size:15px;font-weight:600;color:#18181b;">Anna Rossi</div>)"
          R"(<div style="font-size:13px;color:#5f5f69;margin-top:2px;">Direttrice · L'Officina &amp; Co</div>)"
          R"(<div style="font-size:12px;color:#5f5f69;margin-top:8px;line-height:1.6;">)"
          R"(T <a href="tel:+3902123456" style="color:#18181b;text-decoration:none;">+39 (02) 123-456</a>)"
          R"(&nbsp;&nbsp;·&nbsp;&nbsp;)"
          R"(M <a href="tel:3331234567" style="color:#18181b;text-decoration:none;">333 1234567</a></div>)"
          R"(<div style="font-size:12px;color:#5f5f69;margin-top:0px;line-height:1.6;">)"
          R"(<a href="mailto:anna@officina.it" style="color:#112233;text-decoration:none;">anna@officina.it</a>)"
          R"(&nbsp;&nbsp;·&nbsp;&nbsp;)"
          R"(<a href="https://www.officina.it" style="color:#112233;text-decoration:none;">www.officina.it</a></div>)"
          R"(<div style="font-size:12px;color:#8e8e98;margin-top:2px;">Via Roma 1, Milano</div>)"
          R"(</td></tr></table>)"
          R"(<div style="font-family:-apple-system,'Helvetica Neue',Helvetica,Arial,sans-serif;font-size:10px;)"
          R"(color:#8e8e98;margin-top:12px;max-width:520px;line-height:1.4;">Riservato &lt;confidenziale&gt;</div>)");
}

// Each card has one visible field, so the row it produces can be checked without the separators
// and margins that come from its neighbours.
TEST(ModelsSignatureCard, SingleLineCards) {
  struct Case {
    const char* what;
    SignatureFields fields;
    std::string rows;
  };
  // Builds the fields from a default object and lets the given function change it, so a case names
  // only what it sets and keeps the default accent unless it overrides it.
  auto with = [](auto set) {
    SignatureFields f;
    set(f);
    return f;
  };
  Case cases[] = {
      {"phone only: digits and plus in the link, no web line",
       with([](auto& f) { f.phone = "+39 (02) 123-45.67"; }),
       R"(<div style="font-size:12px;color:#5f5f69;margin-top:8px;line-height:1.6;">T <a href="tel:+39021234567" )"
       R"(style="color:#18181b;text-decoration:none;">+39 (02) 123-45.67</a></div>)"},
      {"mobile with non-ASCII digits", with([](auto& f) { f.mobile = "٣٣٣-١٢"; }),
       R"(<div style="font-size:12px;color:#5f5f69;margin-top:8px;line-height:1.6;">M <a href="tel:٣٣٣١٢" )"
       R"(style="color:#18181b;text-decoration:none;">٣٣٣-١٢</a></div>)"},
      {"email only: web line with top margin 8 and the default accent", with([](auto& f) {
         f.email = "a@b.it";
         // An empty accent falls back to the default colour, so the style does not end up with an
         // empty value.
         f.accentHex = "";
       }),
       R"(<div style="font-size:12px;color:#5f5f69;margin-top:8px;line-height:1.6;"><a href="mailto:a@b.it" )"
       R"(style="color:#34A181;text-decoration:none;">a@b.it</a></div>)"},
      {"company only: apostrophe unchanged", with([](auto& f) { f.company = "Dell'Orto"; }),
       R"(<div style="font-size:13px;color:#5f5f69;margin-top:2px;">Dell'Orto</div>)"},
      {"name of one space is not trimmed", with([](auto& f) { f.fullName = " "; }),
       R"(<div style="font-size:15px;font-weight:600;color:#18181b;"> </div>)"},
      {"accent escaped", with([](auto& f) {
         f.email = "a@b.it";
         // The quote is escaped to "&quot;" like other text. Left as it is, it would close the
         // style attribute early and break the tag.
         f.accentHex = "\"red";
       }),
       R"(<div style="font-size:12px;color:#5f5f69;margin-top:8px;line-height:1.6;"><a href="mailto:a@b.it" )"
       R"(style="color:&quot;red;text-decoration:none;">a@b.it</a></div>)"},
  };
  for (const auto& c : cases) {
    // Without a logo the card has neither image cell nor accent bar, and the text cell's left
    // padding is 0 where the full card has 14.
    EXPECT_EQ(SignatureBuilder::html(c.fields),
              std::string(kTable) + R"(<td style="padding-left:0px;vertical-align:middle;">)" + c.rows +
                  "</td></tr></table>")
        << c.what;
  }
}

TEST(ModelsSignatureCard, WebsiteLinkAndVisibleText) {
  struct Case {
    std::string website, href, visible;
  } cases[] = {
      {"officina.it", "https://officina.it", "officina.it"},
      {"http://officina.it", "http://officina.it", "officina.it"},
      {"https://officina.it/a?x=1&y=2", "https://officina.it/a?x=1&amp;y=2", "officina.it/a?x=1&amp;y=2"},
      {"HTTPS://Officina.it", "HTTPS://Officina.it", "HTTPS://Officina.it"},  // removal is exact, linking not
      {"Http://officina.it", "Http://officina.it", "Http://officina.it"},
      // Starting with the letters "http" is not a scheme: these would otherwise be broken relative links.
      {"httpbin.org", "https://httpbin.org", "httpbin.org"},
      {"http", "https://http", "http"},
      {"http:/officina.it", "https://http:/officina.it", "http:/officina.it"},
      {"https://a.it e http://b.it", "https://a.it e http://b.it", "a.it e b.it"},
  };
  for (const auto& c : cases) {
    SignatureFields f;
    f.website = c.website;
    EXPECT_EQ(
        SignatureBuilder::html(f),
        std::string(kTable) +
            R"(<td style="padding-left:0px;vertical-align:middle;"><div style="font-size:12px;color:#5f5f69;)"
            R"(margin-top:8px;line-height:1.6;"><a href=")" +
            c.href + R"(" style="color:#34A181;text-decoration:none;">)" + c.visible +
            "</a></div></td></tr></table>")
        << c.website;
  }
}

// These are the names for display, separate from the enum texts used in JSON: the custom provider
// is stored as "custom" but shown as "Altro IMAP". Changing a display name leaves stored accounts
// readable; changing an enum text does not.
TEST(ModelsAccount, ProviderNames) {
  struct Case {
    MailProvider provider;
    std::string_view name;
  } cases[] = {{MailProvider::aruba, "Aruba"},          {MailProvider::arubaPEC, "Aruba PEC"},
               {MailProvider::gmail, "Gmail"},          {MailProvider::hostinger, "Hostinger"},
               {MailProvider::custom, "Altro IMAP"},    {MailProvider::icloud, "iCloud Mail"},
               {MailProvider::yahoo, "Yahoo Mail"},     {MailProvider::aol, "AOL Mail"},
               {MailProvider::fastmail, "Fastmail"},    {MailProvider::gmx, "GMX"},
               {MailProvider::webde, "WEB.DE"},         {MailProvider::orange, "Orange"},
               {MailProvider::libero, "Libero Mail"},   {MailProvider::virgilio, "Virgilio Mail"},
               {MailProvider::tiscali, "Tiscali Mail"}, {MailProvider::ovh, "OVHcloud"}};
  for (const auto& c : cases)
    EXPECT_EQ(provider_name(c.provider), c.name);
}
