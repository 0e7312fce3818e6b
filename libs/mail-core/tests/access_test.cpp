/*
 * Feeds small hand-written mails to detect and compares the sign-in code, the code as the mail
 * spells it and the sign-in link with expected values. Most tables go through check, which passes
 * a row to run, and run turns its strings into the optional views that detect takes. A row
 * expecting neither code nor link demands an absent result, not an empty one. The remaining tests
 * call link_host, fold and mentions directly, or build long inputs around the size limits. The
 * tests share no state, so they can run in any order.
 */
#include "mail_core/access.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access_words.hpp"

namespace {

using namespace mail_core::access;
using std::nullopt;
using std::optional;
using std::string;

// One row of a table, filled by position, so the order of the fields is part of the rows that use
// it; moving a field silently shifts their values. In a row, {} for an optional means the part is
// absent, which is not the same as an empty string.
struct Mail {
  const char* name;
  string subject;
  optional<string> text;
  optional<string> html;
  optional<string> code;       // expected code, nullopt for none
  optional<string> code_text;  // when it differs from the code
  optional<string> link;       // expected link, nullopt for none
};

// The views point into the strings of m, so m has to live until detect returns.
optional<AccessInfo> run(const Mail& m) {
  optional<std::string_view> text, html;
  // A body is set only when the row has one; an absent body therefore reaches detect as nullopt
  // and not as an empty view.
  if (m.text) text = *m.text;
  if (m.html) html = *m.html;
  return detect(m.subject, text, html);
}

// Runs the rows in order, with the row's name in each failure message, since the line number alone
// is the same for the whole table.
void check(const std::vector<Mail>& mails) {
  for (const auto& m : mails) {
    const auto got = run(m);
    // With nothing expected, detect must return no AccessInfo at all. The continue also keeps the
    // comparisons below away from an empty optional.
    if (!m.code && !m.link) {
      // An unexpected result may hold only a code or only a link, so each is tested before it is
      // read; "-" marks the missing one.
      EXPECT_FALSE(got.has_value()) << m.name << ": code " << (got && got->code ? *got->code : "-")
                                    << " link " << (got && got->link ? *got->link : "-");
      continue;
    }
    // The lines below dereference got, so this has to be an ASSERT. It returns from check, which
    // means that the later rows of the same table are not run after such a failure.
    ASSERT_TRUE(got.has_value()) << m.name;
    EXPECT_EQ(got->code, m.code) << m.name;
    // A row leaves code_text out when the mail writes the code without separators: "482913" is
    // then expected for both. For "482 913" the row gives both forms. For a row with a link only,
    // both are nullopt, so code_text must be absent as well.
    EXPECT_EQ(got->code_text, m.code_text ? m.code_text : m.code) << m.name;
    EXPECT_EQ(got->link, m.link) << m.name;
  }
}

// Neighbouring rows often differ in one property, which shows where a rule ends. "Codice: 2023"
// reads as a year and is refused, "Codice: 1492" is taken. "AB12CD" counts only when it stands
// alone on the line after "Your code:", not on the same line. When two codes are equally good, the
// subject beats the body and an earlier line beats a later one.
TEST(AccessDetect, EdgeCases) {
  // The link rows show that an "Accedi" link needs support: under the subject "Novità" without a
  // code it yields nothing, next to a code it is taken. An anchor in the HTML body, even a mere
  // help link, keeps the plain address of the text body from being used. A text body of white
  // space alone counts as missing, so the HTML body is read instead.
  check({
      {"subject announces, the number stands alone",
       "Il tuo codice di accesso",
       "482913",
       {},
       "482913",
       {},
       {}},
      {"two groups with a space",
       "Welcome",
       "Your verification code is 482 913.",
       {},
       "482913",
       "482 913",
       {}},
      {"discount code", "Promo", "Il codice sconto è 582913", {}, {}, {}, {}},
      {"a year", "Avviso", "Codice: 2023", {}, {}, {}, {}},
      {"four digits below 1900", "Avviso", "Codice: 1492", {}, "1492", {}, {}},
      {"alphanumeric on the code line", "Hello", "Your code: AB12CD", {}, {}, {}, {}},
      {"alphanumeric alone after the code line", "Hello", "Your code:\nAB12CD", {}, "AB12CD", {}, {}},
      {"four digits inside capitals", "Hello", "Your code: X12345Y", {}, {}, {}, {}},
      {"nine digits", "Hello", "Your code is 123456789", {}, {}, {}, {}},
      {"glued to capital letters", "Hello", "Your code is ABC123456", {}, {}, {}, {}},
      {"after = in an address", "Hello", "Your code: example.com/v?code=482913", {}, {}, {}, {}},
      {"after / in an address", "Hello", "Your code: example.com/v/482913", {}, {}, {}, {}},
      {"decimal", "Hello", "Your code: 12.3456", {}, {}, {}, {}},
      {"date with slashes", "Hello", "Codice valido fino al 12/03/2024", {}, {}, {}, {}},
      {"euro sign before", "Hello", "Codice: € 482913", {}, {}, {}, {}},
      {"percent after", "Hello", "Codice: 482913 %", {}, {}, {}, {}},
      {"currency code after", "Hello", "Codice: 482913 EUR", {}, {}, {}, {}},
      {"one repeated digit", "Hello", "Codice: 111111", {}, {}, {}, {}},
      {"no code, no sign-in subject: no link",
       "Novità",
       {},
       R"(<a href="https://example.com/login">Accedi</a>)",
       {},
       {},
       {}},
      {"code and an Accedi link",
       "Il tuo codice",
       {},
       R"(<p>Codice: 482913</p><a href="https://example.com/login">Accedi</a>)",
       "482913",
       {},
       "https://example.com/login"},
      {"unsubscribe text is never the link",
       "Sign in",
       {},
       R"(<a href="https://example.com/login/magic?token=abcdefghijklmnopqrstuvwxyz">Sign in or unsubscribe</a>)",
       {},
       {},
       {}},
      {"privacy address is never the link",
       "Sign in",
       {},
       R"(<a href="https://example.com/privacy/login/magic">Sign in</a>)",
       {},
       {},
       {}},
      {"plain address loses the final full stop",
       "Magic link",
       "Log in here: https://example.com/login?t=1.",
       {},
       {},
       {},
       "https://example.com/login?t=1"},
      {"plain address alone takes the earlier line",
       "Il tuo link di accesso",
       "Accedi con questo link:\n\nhttps://example.com/magic/abc",
       {},
       {},
       {},
       "https://example.com/magic/abc"},
      {"anchors hide plain addresses",
       "Sign in",
       "Log in: https://example.com/login",
       R"(<a href="https://example.com/help">Help</a>)",
       {},
       {},
       {}},
      {"equal links: the earlier wins",
       "Codice",
       {},
       R"(<p>Codice: 482913</p><a href="https://a.example.com/login">Accedi</a> <a href="https://b.example.com/login">Accedi</a>)",
       "482913",
       {},
       "https://a.example.com/login"},
      {"equal codes: the subject wins", "482913 is your code", "Your code:\n561234", {}, "482913", {}, {}},
      {"equal codes: the earlier line wins", "Hello", "Code: 482913\nCode: 561234", {}, "482913", {}, {}},
      {"nothing at all", "", {}, {}, {}, {}, {}},
      {"blank text body falls back to the HTML body",
       "Codice",
       " \r\n ",
       "<p>Codice: <b>482913</b></p>",
       "482913",
       {},
       {}},
      {"HTML in the text body",
       "Codice",
       "<div>Codice:</div><div><span>482913</span></div>",
       {},
       "482913",
       {},
       {}},
  });
}

// The decoded address goes to the system's opener: control characters, white space, excess length or a
// missing host refuse it. The code is still offered.
TEST(AccessDetect, UnsafeLinksAreRefused) {
  // The href is inserted as it stands, so character references reach detect still encoded. The
  // paragraph with the code keeps the result present, which lets a refused link show up as a
  // missing link and nothing else.
  const auto anchor = [](const string& href) {
    return "<p>Codice: 482913</p><a href=\"" + href + "\">Accedi</a>";
  };
  // The part before the run of "a" is 28 bytes long, so 28 + 2020 gives an address of exactly 2048
  // bytes.
  const string long_link = "https://example.com/login?t=" + string(2048 - 28, 'a');
  // Guards the arithmetic above: if the prefix changed length, the two rows at the limit would no
  // longer test 2048 against 2049 bytes.
  ASSERT_EQ(long_link.size(), 2048u);
  // Refusal comes after the choice of the best link. In the row with two anchors the one with the
  // token wins, its decoded tab refuses it, and the harmless second link does not step in. With no
  // code either, the whole result is absent. Decoding by itself is no reason to refuse: "&amp;"
  // turns into "&" and the link passes.
  check({
      {"line feed reference", "Codice", {}, anchor("https://example.com/login&#10;x"), "482913", {}, {}},
      {"space reference", "Codice", {}, anchor("https://example.com/login&#32;x"), "482913", {}, {}},
      {"no-break space reference",
       "Codice",
       {},
       anchor("https://example.com/login&nbsp;x"),
       "482913",
       {},
       {}},
      {"U+0000", "Codice", {}, anchor("https://example.com/login&#0;"), "482913", {}, {}},
      {"C1 control", "Codice", {}, anchor("https://example.com/login&#x9B;"), "482913", {}, {}},
      {"delete", "Codice", {}, anchor("https://example.com/login&#127;"), "482913", {}, {}},
      {"ideographic space", "Codice", {}, anchor("https://example.com/login&#x3000;x"), "482913", {}, {}},
      {"no host", "Codice", {}, anchor("https:///login"), "482913", {}, {}},
      {"only user information", "Codice", {}, anchor("https://me@:443/login"), "482913", {}, {}},
      {"2048 bytes pass", "Codice", {}, anchor(long_link), "482913", {}, long_link},
      {"2049 bytes are refused", "Codice", {}, anchor(long_link + "a"), "482913", {}, {}},
      {"a refused link and no code: nothing",
       "Sign in",
       {},
       R"(<a href="https://example.com/login&#10;">Sign in</a>)",
       {},
       {},
       {}},
      {"a refused best link is not replaced by a weaker one",
       "Sign in",
       {},
       R"(<a href="https://example.com/login?token=abcdefghijklmnopqrstuvwxyz&#9;">Sign in</a>
          <a href="https://example.com/login">Sign in</a>)",
       {},
       {},
       {}},
      {"decoded ampersands are fine",
       "Codice",
       {},
       anchor("https://example.com/login?a=1&amp;b=2"),
       "482913",
       {},
       "https://example.com/login?a=1&b=2"},
  });
}

// Whole mails in five languages, where the code has to be found among other numbers such as expiry
// times, a street number and a postcode. Spaces and hyphens between digit groups are dropped from
// code but kept in code_text: "4821-7730" gives "48217730".
TEST(AccessDetect, RealSignInMails) {
  // Two rows mark limits of the code search. "58 21", two groups of two digits, is not taken, so
  // that mail yields its link alone. In Chinese, "验证码是 836205，" is taken with the fullwidth comma
  // right behind it, while "验证码836205" without a space before the digits is not.
  check({
      {"Italian HTML",
       "Il tuo codice di verifica",
       {},
       R"(<html><body><table><tr><td><h2>Verifica il tuo indirizzo email</h2></td></tr>
<tr><td>Usa questo codice per completare l&rsquo;accesso:</td></tr>
<tr><td style="font-size:28px;letter-spacing:4px"><strong>739 204</strong></td></tr>
<tr><td>Il codice scade tra 10 minuti. Se non hai richiesto tu questo codice, ignora questa email.</td></tr>
<tr><td><a href="https://account.example.it/privacy">Informativa privacy</a></td></tr></table></body></html>)",
       "739204",
       "739 204",
       {}},
      {"Italian plain with a link",
       "Accedi a Esempio",
       "Ciao Giulia,\n\nper accedere usa il codice 58 21 oppure il link qui sotto.\n\nAccedi ora:\n"
       "https://esempio.it/accesso/verifica?token=Qm9sTGx2ZXJhWmV0YTEyMzQ1\n\nSe non hai richiesto tu "
       "l'accesso, "
       "ignora questa email.",
       {},
       {},
       {},
       "https://esempio.it/accesso/verifica?token=Qm9sTGx2ZXJhWmV0YTEyMzQ1"},
      {"English plain",
       "Sign in to Example",
       "Hi Anna,\n\nSomeone is trying to sign in to your Example account.\nYour one-time code is: 508 331\n\n"
       "Or sign in with this magic "
       "link:\nhttps://app.example.com/auth/magic?token=Zk3vQ9sLm2Xp8Rt4Wn6Yb1Hc\n\n"
       "This code expires in 15 minutes. If you didn't request this, you can ignore this email.\n"
       "Example Inc., 123 Market St, San Francisco, CA 94105",
       {},
       "508331",
       "508 331",
       "https://app.example.com/auth/magic?token=Zk3vQ9sLm2Xp8Rt4Wn6Yb1Hc"},
      {"English HTML magic link only",
       "Your magic link to log in",
       {},
       R"(<p>Click the button below to log in. The link expires in 10 minutes.</p>
<p><a class="btn" href="https://app.example.com/session/verify?token=8fK2mQ9xLp4Tz7Wc1Rb6Yn3H&amp;email=anna%40example.com">Log in to Example</a></p>
<p><a href="https://app.example.com/settings/notifications">Notification preferences</a> &middot;
<a href="https://example.com/unsubscribe?u=1">Unsubscribe</a></p>)",
       {},
       {},
       "https://app.example.com/session/verify?token=8fK2mQ9xLp4Tz7Wc1Rb6Yn3H&email=anna%40example.com"},
      {"German HTML",
       "Ihr Bestätigungscode",
       {},
       R"(<p>Hallo Hans,</p><p>Ihr Bestätigungscode lautet:</p><p><b>4821-7730</b></p>
<p>Der Code ist 10 Minuten gültig.</p>
<p><a href="https://konto.example.de/anmelden?sid=8f3KQ2mZx7LpW4vT9rYc6NbH">Jetzt anmelden</a></p>
<p><a href="https://konto.example.de/hilfe">Hilfe</a> | <a href="https://example.de/abmelden">Abmelden</a></p>)",
       "48217730",
       "4821-7730",
       "https://konto.example.de/anmelden?sid=8f3KQ2mZx7LpW4vT9rYc6NbH"},
      {"German plain",
       "Anmeldung bei Beispiel",
       "Guten Tag,\n\nIhr Sicherheitscode: 640 118\n\nMit freundlichen Grüßen\nIhr Beispiel-Team",
       {},
       "640118",
       "640 118",
       {}},
      {"Japanese HTML",
       "【Example】認証コードのお知らせ",
       {},
       "<div>Example をご利用いただきありがとうございます。</div><div>認証コード：<span>602918</span></div>"
       "<div>このコードの有効期限は10分です。</div>",
       "602918",
       {},
       {}},
      {"Japanese plain, code alone",
       "ログインのご確認",
       "以下の確認コードを入力してください。\n\n  381 552\n\n有効期限：30分",
       {},
       "381552",
       "381 552",
       {}},
      {"Chinese plain",
       "您的验证码",
       "【示例】您的验证码是 836205，5分钟内有效。请勿泄露给他人。",
       {},
       "836205",
       {},
       {}},
      {"Chinese HTML with a login link",
       "登录验证",
       {},
       R"(<p>您的验证码：<b>219 384</b></p><p><a href="https://example.cn/login/verify?ticket_id=ab12">立即登录</a></p>)",
       "219384",
       "219 384",
       "https://example.cn/login/verify?ticket_id=ab12"},
      {"Chinese code glued to the word is not taken", "通知", "验证码836205", {}, {}, {}, {}},
  });
}

// Numbers that resemble codes but must not be offered. The rows expect neither code nor link, so
// one false hit makes detect return a value and fails the row.
TEST(AccessDetect, LookAlikes) {
  // A word such as "codice" is not enough, because what stands around it can rule the number out:
  // "codice cliente", "Codice ordine" and "Codice di tracking" are refused. So are digits that are
  // part of something longer, such as "3045" in "10:3045" or the "1.299" of a price, and digits
  // outside ASCII.
  check({
      {"order number",
       "Il tuo ordine n. 48213",
       "Grazie per il tuo ordine 482913 del 12/03/2024.",
       {},
       {},
       {},
       {}},
      {"order confirmation, code word near",
       "Conferma ordine",
       "Codice ordine: 48213377\nTotale: 89,90 €",
       {},
       {},
       {},
       {}},
      {"customer code", "Benvenuto", "Il tuo codice cliente è 99182736", {}, {}, {}, {}},
      {"years",
       "Newsletter 2024",
       "Codice etico 2024\nIl report annuale 2023 è disponibile.",
       {},
       {},
       {},
       {}},
      {"prices",
       "Il tuo codice",
       "Totale 1299 €\nPrezzo 4990 EUR\nOnly $1999\nSconto 20 %: 4990%",
       {},
       {},
       {},
       {}},
      {"price with a decimal comma", "Your code", "Code: 1.299,00", {}, {}, {}, {}},
      {"promo code with a year", "Promo", "Il tuo codice: SAVE2024", {}, {}, {}, {}},
      {"phone number", "Codice di verifica", "Chiamaci al telefono 800 123 456", {}, {}, {}, {}},
      {"phone number in English", "Your code", "Code questions? Phone: +1 415-555-0199", {}, {}, {}, {}},
      {"tracking", "La tua spedizione", "Codice di tracking: 48213377", {}, {}, {}, {}},
      {"time of day", "Codice", "Codice valido fino alle 10:3045", {}, {}, {}, {}},
      {"IBAN-like run", "Your code", "Code IT60X0542811101000000123456", {}, {}, {}, {}},
      {"an ordinary mail",
       "Riunione di lunedì",
       "Ciao,\nci vediamo alle 10 in sala 4012.\nA presto",
       {},
       {},
       {},
       {}},
      {"fullwidth digits are no ASCII code", "認証コード", "認証コード：６０２９１８", {}, {}, {}, {}},
  });
}

TEST(AccessDetect, LinkExclusions) {
  // The body carries a code whatever the link is, so detect returns a value even for an excluded
  // link and the loop below can tell the two outcomes apart.
  const auto with = [](const string& href, const string& text) {
    return "<p>Codice: 482913</p><a href=\"" + href + "\">" + text + "</a>";
  };
  struct Row {
    string href;
    string text;
    optional<string> host;  // the link's host when it is taken, nullopt when it is excluded
  };
  // The third host ends with the letters of the second and is still accepted, so excluded hosts
  // must be compared as whole names, not as bare suffixes. The "request this" rows spell the
  // apostrophe as &#39; and as &rsquo; because both have to lead to the exclusion. Letter case
  // matters neither in the address nor in the text, and only the relative address and the ftp one
  // fail for their form.
  const std::vector<Row> rows = {
      {"https://www.facebook.com/login", "Accedi", nullopt},
      {"https://x.com/login", "Accedi", nullopt},
      {"https://box.com/login", "Accedi", "box.com"},
      {"https://play.google.com/store/apps/details?id=login", "Accedi", nullopt},
      {"https://apps.apple.com/app/login", "Accedi", nullopt},
      {"https://example.com/login", "Non hai richiesto l&rsquo;accesso? Accedi e segnala", nullopt},
      {"https://example.com/login", "Didn&#39;t request this? Sign in", nullopt},
      {"https://example.com/login", "Didn&rsquo;t request this? Sign in", nullopt},
      {"https://example.com/legal/login", "Accedi", nullopt},
      {"https://example.com/login", "Accedi alle PREFERENZE", nullopt},
      {"HTTPS://WWW.Example.COM/LOGIN", "ACCEDI", "example.com"},
      {"https://user@www.example.it:8443/login", "Accedi", "example.it"},
      {"ftp://example.com/login", "Accedi", nullopt},
      {"/login", "Accedi", nullopt},
  };
  for (const auto& r : rows) {
    const auto got = detect("Codice", nullopt, with(r.href, r.text));
    // Stops the test at the first row without a result, since got is dereferenced right below.
    ASSERT_TRUE(got.has_value()) << r.href;
    // Presence of the link is checked apart from its host: link_host gives nullopt both for a
    // missing link and for one without a usable host, so the host alone would not say which of the
    // two happened.
    EXPECT_EQ(got->link.has_value(), r.host.has_value()) << r.href << " " << r.text;
    EXPECT_EQ(got->link_host(), r.host) << r.href << " " << r.text;
  }
}

TEST(AccessLinkHost, Cases) {
  const std::vector<std::pair<optional<string>, optional<string>>> cases = {
      {"https://user:pw@WWW.Example.COM:8443/path", "example.com"},
      {"https://www.www.example.com", "example.com"},
      {"http://example.com?x=1", "example.com"},
      {"https://example.com#frag", "example.com"},
      {"https://a@b@host.it/", "host.it"},
      {"HTTPS://ÉXAMPLE.IT/", "éxample.it"},
      {"example.com/x", nullopt},
      {"https://:8080/", nullopt},
      {"https://www./", nullopt},
      {nullopt, nullopt},
  };
  for (const auto& [link, host] : cases) {
    // The link is set by hand, so link_host is tested on addresses that detect might never return.
    AccessInfo info;
    info.link = link;
    EXPECT_EQ(info.link_host(), host) << link.value_or("(none)");
  }
}

// Covers the two steps of word matching: fold brings text to a simple form, and mentions looks for
// listed words in it.
TEST(AccessWords, FoldAndMentions) {
  EXPECT_EQ(fold("Verificación"), "verificacion");
  // "ß" becomes a single "s", not two, so a word to be found in folded text has to be spelled that
  // way.
  EXPECT_EQ(fold("Straße"), "strase");
  // Only some letters lose their marks: "ø", "æ", "ý" and "ÿ" stay as they are. The curly
  // apostrophe becomes a straight one, so both spellings of a contraction compare equal.
  EXPECT_EQ(fold("ÀÉÎÕÜÇÑ l’ø æ ý ÿ"), "aeioucn l'ø æ ý ÿ");
  // A listed word inside a longer Latin word is no hit, as "spinta" and "x2fa" show, though
  // punctuation may follow it. Chinese and Japanese text has no spaces between words, so there a
  // hit inside a run of characters counts. The "codé" row shows that accents are not removed at
  // this stage; that is left to fold.
  const std::vector<std::tuple<string, bool>> code_cases = {
      {"il pin è", true},   {"spinta", false},      {"authcode:", true}, {"codes", false},
      {"2fa!", true},       {"x2fa", false},        {"one-time", true},  {"tokens", true},
      {"請輸入認証", true}, {"代码验证码是", true}, {"", false},         {"codé", false},
  };
  for (const auto& [text, hit] : code_cases)
    EXPECT_EQ(mentions(text, CODE_WORDS), hit) << text;
  // Short entries need the word boundary most: "tel." must not be found in "hotel.", nor "cap" in
  // "capitale", or ordinary words would rule out genuine codes.
  EXPECT_TRUE(mentions("tel. 02", NOT_CODE_WORDS));
  EXPECT_FALSE(mentions("hotel.", NOT_CODE_WORDS));
  EXPECT_TRUE(mentions("cap 20100", NOT_CODE_WORDS));
  EXPECT_FALSE(mentions("capitale", NOT_CODE_WORDS));
}

TEST(AccessDetect, InputLimits) {
  // Past the byte limits nothing is read; a cut inside a character steps back to its start.
  string pad;
  // The filler has markup but no visible text, so it uses up bytes without adding characters or
  // lines that could influence the search.
  while (pad.size() < 131072 - 8)
    pad += "<b></b>";
  // The loop stops at 131068 bytes, the first multiple of 7 that is large enough; cutting to
  // 131064 removes the last "</b>" and leaves exactly 8 bytes before 131072.
  pad.resize(131072 - 8);
  // After the filler, those 8 bytes hold only "<p>Codic", so the digits lie wholly past the limit.
  const string tail = "<p>Codice: 482913</p>";
  // This input is over the limit too, at 131085 bytes, but its code comes first: a body that is
  // too long is cut, not rejected.
  EXPECT_TRUE(detect("Codice", nullopt, "<p>Codice: 482913</p>" + pad).has_value());
  EXPECT_FALSE(detect("Codice", nullopt, pad + tail).has_value());
  // 4081 spaces and 14 bytes of text end at byte 4095, and the two-byte "é" fills bytes 4096 and
  // 4097. A cut at 4096 would split it, so it moves back to 4095, right behind the last digit.
  const string subject = string(4081, ' ') + "Codice: 482913" + "é";
  ASSERT_EQ(subject.size(), 4097u);
  EXPECT_EQ(detect(subject, nullopt, nullopt)->code, "482913");
  // The code ends at character 5997 in the first text and at 6004 in the second, so the two
  // expectations enclose the limit on plain text from both sides.
  const string chars(5990, 'a');
  EXPECT_TRUE(detect("Codice", chars + "\n482913", nullopt).has_value());
  EXPECT_FALSE(detect("Codice", chars + "aaaaaaa\n482913", nullopt).has_value());
  // Invalid UTF-8 does not disturb the rest.
  EXPECT_EQ(detect("Codice \xff", "\xc3 Codice: 482913 \xfe", nullopt)->code, "482913");
}

}  // namespace
