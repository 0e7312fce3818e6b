// The rules that fill a new composition: subject prefixes, message ids, the long date of quote headers, the
// quoted text and its HTML form, and mailto links read as form data.
#include "corvenzo/views/composer/prepare.hpp"

#include <gtest/gtest.h>

#include "mail_core/text.hpp"
#include "test_support/clock.hpp"
#include "test_support/result.hpp"

namespace corvenzo::views::composer {
namespace {

using mail_core::models::AttachmentInfo;
using mail_core::models::MailAddress;
using mail_core::models::MailMessage;

// Sets the process-wide local zone for the length of a test. The date functions take no zone
// argument, so a test that expects local hours must hold one of these while it calls them.
struct ZoneScope {
  explicit ZoneScope(std::string_view name) {
    base::set_local_zone(test_support::ok(base::LocalZone::named(name)));
  }
  // The zone goes back to UTC, not to the one in force before, so a scope nested in another would
  // leave the outer one running in UTC.
  ~ZoneScope() { base::set_local_zone(base::LocalZone::utc()); }
};

TEST(Prefixed, KeepsAPrefixOfItsListInAnyCase) {
  // A subject that already begins with an accepted prefix comes back untouched, with its own case
  // and leading white space: "  re: x" keeps both spaces. Otherwise the prefix goes in front of
  // the whole subject. The colon is part of the match, so "Rebus" becomes "Re: Rebus", and the
  // reply and forward lists are separate, so "Fwd: x" still gains "Re: ".
  const struct {
    const char* prefix;
    const char* subject;
    const char* result;
  } cases[] = {
      {"Re: ", "RE: x", "RE: x"},
      {"Re: ", "  re: x", "  re: x"},
      {"Re: ", "\u3000Aw: x", "\u3000Aw: x"},  // ideographic space is White_Space
      {"Re: ", "Rebus", "Re: Rebus"},
      {"Re: ", "", "Re: "},
      {"Re: ", "回复: x", "回复: x"},
      {"Re: ", "Fwd: x", "Re: Fwd: x"},
      {"Fwd: ", "Fw: x", "Fw: x"},
      {"Fwd: ", "I: x", "I: x"},
      {"Fwd: ", "Re: x", "Fwd: Re: x"},
      {"Fwd: ", "转发: x", "转发: x"},
      {"Fwd: ", "ENC: x", "ENC: x"},
      {"Re:", "re: x", "Re:re: x"},  // only exactly "Re: " takes the reply list; "re:" is not on the other
      {"Fwd: ", "\xC4\xB0: x", "Fwd: \xC4\xB0: x"},  // "İ" lower-cases to "i̇", which is not "i:"
  };
  for (const auto& c : cases)
    EXPECT_EQ(prefixed(c.prefix, c.subject), c.result) << c.prefix << "|" << c.subject;
}

TEST(NormalizedMessageId, OnePairOfBracketsOrNone) {
  // White space and brackets are taken off both ends, then one pair is put back: "  <<a@b>>\t" is
  // cut to "a@b" and returned as "<a@b>". What is left must hold an "@" and no white space or
  // bracket, so "<a@b>c>" is refused for the bracket that stays in the middle. White space
  // includes Unicode kinds such as the no-break and ideographic spaces.
  const struct {
    const char* text;
    std::optional<std::string> id;
  } cases[] = {
      {"<a@b>", "<a@b>"},
      {"a@b", "<a@b>"},
      {"  <<a@b>>\t", "<a@b>"},
      {"\u00A0<a@b>\u2028", "<a@b>"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"subject:hello@x", std::nullopt},
      {"Subject:hello@x", "<Subject:hello@x>"},  // only the lower-case thread-key form
      {"<ab>", std::nullopt},
      {"<a b@c>", std::nullopt},
      {"<a\u3000b@c>", std::nullopt},
      {"<a<b@c>", std::nullopt},
      {"<a@b>c>", std::nullopt},
      {"<>@", std::nullopt},
      {"<<>>", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalized_message_id(c.text), c.id) << c.text;
}

TEST(LongDate, NineLanguagesAndTheEnglishHours) {
  ZoneScope zone("Europe/Rome");
  // Monday 3 March 2025, 14:05 in Rome is 13:05 UTC.
  const auto monday = test_support::at(2025, 3, 3, 13, 5);
  // The code is matched whole: "en-GB" is not taken for "en" and, like the empty code, gets the
  // Italian form. Only English uses the twelve-hour clock; the other rows show 14:05.
  const struct {
    const char* code;
    const char* text;
  } cases[] = {
      {"en", "Monday, March 3, 2025 at 2:05 PM"},   {"de", "Montag, 3. März 2025 um 14:05"},
      {"es", "lunes, 3 de marzo de 2025, 14:05"},   {"fr", "lundi 3 mars 2025 à 14:05"},
      {"nl", "maandag 3 maart 2025 om 14:05"},      {"pt-BR", "segunda-feira, 3 de março de 2025 às 14:05"},
      {"ja", "2025年3月3日 月曜日 14:05"},          {"zh-Hans", "2025年3月3日 星期一 14:05"},
      {"it", "lunedì 3 marzo 2025 alle ore 14:05"}, {"en-GB", "lunedì 3 marzo 2025 alle ore 14:05"},
      {"", "lunedì 3 marzo 2025 alle ore 14:05"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(long_date(monday, c.code), c.text) << c.code;

  // 00:05, 12:00 and 13:07 local.
  EXPECT_EQ(long_date(test_support::at(2025, 3, 2, 23, 5), "en"), "Monday, March 3, 2025 at 12:05 AM");
  // 11:00 UTC is noon in Rome. On the twelve-hour clock both hour 0 and hour 12 are written 12,
  // and noon already counts as PM.
  EXPECT_EQ(long_date(test_support::at(2025, 3, 3, 11, 0), "en"), "Monday, March 3, 2025 at 12:00 PM");
  // 13:07 local becomes 1:07: the hour has no leading zero, while the minutes keep theirs.
  EXPECT_EQ(long_date(test_support::at(2025, 3, 3, 12, 7), "en"), "Monday, March 3, 2025 at 1:07 PM");
  // Before 1970 the weekday still holds: 1 January 1900 was a Monday.
  EXPECT_EQ(long_date(test_support::at(1899, 12, 31, 23, 0), "de"), "Montag, 1. Januar 1900 um 00:00");
}

// The values are picked to exercise the rules: angle brackets in the subject need escaping in
// HTML, the comma in "Rossi, Mario" forces quotes around the name, the Cc must not show up, and
// the final line feed tells the reply's text from the forward's. A change here changes the
// expected texts of both Quoting tests.
MailMessage message() {
  MailMessage m;
  m.id = "m1";
  m.accountId = "acc";
  m.subject = "Preventivo <2025>";
  m.fromName = "Anna Neri";
  m.fromAddress = "anna@x.it";
  m.toList = {MailAddress::create("Rossi, Mario", "mario@y.it"), MailAddress::create(std::nullopt, "b@z.it")};
  m.ccList = {MailAddress::create(std::nullopt, "cc@z.it")};
  m.date = test_support::at(2025, 3, 3, 14, 5);
  m.textBody = "Ciao,\n\necco il file.\n";
  m.bodyFetched = true;
  return m;
}

TEST(Quoting, ReplyQuoteAndForwardBlock) {
  ZoneScope zone("UTC");
  const auto it = i18n::Catalog::create("it");
  // Every line of the text gets "> ", the empty one included, so the blank line reads "> " with
  // its trailing space.
  EXPECT_EQ(reply_quote(message(), it),
            "Il giorno lunedì 3 marzo 2025 alle ore 14:05 Anna Neri <anna@x.it> ha scritto:\n"
            "> Ciao,\n> \n> ecco il file.");  // the authored text drops the last line feed

  // No "Allegati:" line without attachments; Cc is never shown.
  EXPECT_EQ(forward_block(message(), it),
            "---------- Messaggio inoltrato ----------\n"
            "Da: Anna Neri <anna@x.it>\n"
            "Data: lunedì 3 marzo 2025 alle ore 14:05\n"
            "Oggetto: Preventivo <2025>\n"
            "A: \"Rossi, Mario\" <mario@y.it>, b@z.it\n"
            "\n"
            "Ciao,\n\necco il file.\n");
  // Without a sender name the address stands alone after the label, and with files the block gains
  // a line of their names joined by ", ".
  MailMessage with_files = message();
  with_files.fromName.reset();
  with_files.attachments = {AttachmentInfo{"2", "a.pdf", "application/pdf", 10},
                            AttachmentInfo{"3", "b.png", "image/png", 20}};
  const auto en = i18n::Catalog::create("en");
  const std::string block = forward_block(with_files, en);
  EXPECT_NE(block.find(" anna@x.it\n"), std::string::npos) << block;
  EXPECT_NE(block.find("a.pdf, b.png\n\n"), std::string::npos) << block;
  // The date follows the catalogue's language, so the same message now reads in English with the
  // twelve-hour clock.
  EXPECT_NE(block.find("March 3, 2025 at 2:05 PM"), std::string::npos) << block;
}

TEST(Quoting, HtmlOfTheQuotedPart) {
  ZoneScope zone("UTC");
  const auto it = i18n::Catalog::create("it");
  MailMessage m = message();
  const std::string head = "<br><br><div style=\"color:#5f5f69;font-size:13px;\">";
  const std::string reply_head =
      head +
      "Il giorno lunedì 3 marzo 2025 alle ore 14:05 Anna Neri &lt;anna@x.it&gt; ha "
      "scritto:</div><blockquote style=\"margin:6px 0 0 4px;border-left:2px solid "
      "#d4d4d8;padding-left:12px;\">";
  // The quoted HTML is what stands between the body tags, found in either case and with the
  // opening tag's attributes dropped. A body left open runs to the end, and "<body" without its
  // ">" is no tag, so the whole text is kept. The closing tag is looked for only after the opening
  // one, which is why "</body><body>x" gives "x".
  const struct {
    const char* name;
    std::optional<std::string> html;
    const char* body;
  } cases[] = {
      {"body tag in capitals", "<HTML><BODY class=x><p>Ciao</p></BODY></HTML>", "<p>Ciao</p>"},
      {"no body tag", "<p>Ciao</p>", "<p>Ciao</p>"},
      {"unclosed body", "<body><p>Ciao", "<p>Ciao"},
      {"body tag without its >", "<p>x</p><body", "<p>x</p><body"},
      {"closing tag before the start", "</body><body>x", "x"},
  };
  for (const auto& c : cases) {
    m.htmlBody = c.html;
    // The "q" never shows in the result: the quoted text only decides whether there is a quote,
    // and the content comes from the original message. The heading is escaped, while the message's
    // own HTML goes in as it is.
    EXPECT_EQ(quoted_html(m, "q", ComposeKind::Reply, it), reply_head + c.body + "</blockquote>") << c.name;
  }

  // Forwards: four header lines, no "A:" and no "Allegati:"; the subject escaped.
  m.htmlBody = "<body>x</body>";
  // The attachment is there to show that the HTML heading leaves files out, although forward_block
  // names them.
  m.attachments = {AttachmentInfo{"2", "a.pdf", "application/pdf", 10}};
  // A forward puts the original straight after the heading's div, without the blockquote that a
  // reply wraps around it.
  EXPECT_EQ(
      quoted_html(m, "q", ComposeKind::Forward, it),
      head +
          "---------- Messaggio inoltrato ----------<br>Da: Anna Neri &lt;anna@x.it&gt;<br>Data: lunedì 3 "
          "marzo 2025 alle ore 14:05<br>Oggetto: Preventivo &lt;2025&gt;<br><br></div>x");

  // A plain message is quoted as HTML of its text; nothing quoted or no original gives nothing.
  m.htmlBody.reset();
  // The expected part is computed with html_from_plain instead of being written out, so this
  // checks that the plain body takes that path, not how the conversion looks.
  EXPECT_NE(
      quoted_html(m, "q", ComposeKind::ReplyAll, it).find(mail_core::text::html_from_plain(m.plain_body())),
      std::string::npos);
  // The message is still there, but an empty quoted text switches the quote off.
  EXPECT_EQ(quoted_html(m, "", ComposeKind::Reply, it), "");
  EXPECT_EQ(quoted_html(std::nullopt, "q", ComposeKind::Reply, it), "");
}

TEST(FromMailto, FormDataAfterTheScheme) {
  using O = std::optional<std::string>;
  const struct {
    const char* link;
    O to, subject, body;
  } cases[] = {
      {"mailto:", {}, {}, {}},
      {"", {}, {}, {}},
      {"mailto", {}, {}, {}},
      {"mailto:a+b@x.it", "a+b@x.it", {}, {}},
      {"mailto:a%20b@x.it", "a b@x.it", {}, {}},
      {"mailto:a@x.it&b@y.it", "a@x.it", {}, {}},
      {"mailto:a@x.it?subject=a&subject=b", "a@x.it", "b", {}},
      {"mailto:a@x.it?to=b@y.it&to=c@z.it", "a@x.it, b@y.it, c@z.it", {}, {}},
      {"mailto:?to=b@y.it&to=", "b@y.it, ", {}, {}},
      {"mailto:?cc=c@x.it&bcc=d@x.it&body=hi+there", {}, {}, "hi+there"},
      {"mailto:?SUBJECT=Ciao%20a%20tutti&Body=riga%0D%0Adue", {}, "Ciao a tutti", "riga\r\ndue"},
      {"mailto:?&&subject&=x&body=", {}, "", ""},
      {"mailto:?subject=100%zz", {}, "100%zz", {}},
      {"mailto:?subject=%C3", {}, "\uFFFD", {}},
      {"mailto:?subject=%C3%A8%", {}, "è%", {}},
      {"mailto:é", "é", {}, {}},
      {"https:/x@y.it", "x@y.it", {}, {}},  // the scheme is skipped, not compared
      {"mailto:\xA9x", {}, {}, {}},         // the eighth byte does not begin a character
      {"mailto:%FF@x", "\uFFFD@x", {}, {}},
      // Escaped control characters would reach the headers: such a recipient or subject is ignored, the
      // rest kept; the body keeps its tabs and line breaks and loses any other control character.
      {"mailto:a@x.it%0d%0aBcc:%20spy@x.it,b@x.it?subject=Ciao%0D%0ABcc:%20spy@x.it&body=Riga%0D%0A%09ok",
       "b@x.it",
       {},
       "Riga\r\n\tok"},
      {"mailto:a%00@x.it?to=c@x.it%00&subject=Buongiorno&subject=Ciao%00&body=x%00y", {}, "Buongiorno", {}},
      {"mailto:a@x.it?subject=%1b%5b31m&body=%c2%85", "a@x.it", {}, {}},
      {"mailto:a@x.it,b@x.it%0A?to=c@x.it", "a@x.it, c@x.it", {}, {}},
  };
  for (const auto& c : cases) {
    const ComposeRequest r = ComposeRequest::from_mailto(c.link);
    EXPECT_EQ(r.to, c.to) << c.link;
    EXPECT_EQ(r.subject, c.subject) << c.link;
    EXPECT_EQ(r.body, c.body) << c.link;
    EXPECT_EQ(r.kind, ComposeKind::New);
    EXPECT_FALSE(r.open_assistant);
    // Every link in the table leaves these fields unset, so a link can fill the recipients,
    // subject and body but cannot choose an account or tie itself to a draft or message.
    EXPECT_FALSE(r.markdown || r.message_id || r.draft_id || r.account_id || r.state || r.ask);
  }
}

}  // namespace
}  // namespace corvenzo::views::composer
