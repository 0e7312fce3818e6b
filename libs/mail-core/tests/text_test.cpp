/*
 * Exercises the text helpers for mail bodies: turning HTML into plain text, decoding character
 * references, cutting a reply down to what its sender wrote, building snippets, escaping for HTML
 * and counting words. Most tests are tables of input and exact expected output, and the name of
 * the row is printed when one fails. Several rows fix the order of the steps inside a helper, such
 * as decoding once after the tags are gone, or removing a quote before looking for the signature.
 * Other rows feed invalid UTF-8, which has to come out as replacement characters, and limits that
 * count characters and not bytes. The last test runs two of the helpers from several threads at
 * once.
 */
#include "mail_core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support/text.hpp"

namespace {

using namespace mail_core::text;
using namespace std::string_literals;

// Input and expected text are std::string and not C strings, because one row contains a zero byte,
// which would end a C string early.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

using test_support::repeat;

TEST(TextPlain, Cases) {
  // Anything between < and > counts as a tag when at least one character stands between them, so
  // "a < b and c > d" loses its middle and "<>" stays. In "<<>>" the tag is "<<>", and the last >
  // is left over. `<header>` is taken as the start of a head element: with a later `</head>`
  // everything up to it goes, and without one only the tags do. Decoding comes after tag removal
  // and happens once, so an escaped `<b>` survives as text.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"line break", "a<br>b", "a\nb"},
      {"line break, self-closing, capitals", "a<BR />b", "a\nb"},
      {"paragraphs", "<p>a</p><p>b</p>", "a\nb"},
      {"block ends", "<div>a</div><ul><li>b</li></ul><h2>c</h2><blockquote>d</blockquote>", "a\nb\nc\nd"},
      {"escaped tag survives", "x &lt;b&gt; y", "x <b> y"},
      {"each reference decoded once", "&amp;lt;", "&lt;"},
      {"angles in plain text", "a < b and c > d", "a d"},
      {"unclosed style keeps its content", "<style>p{color:red}", "p{color:red}"},
      {"header opening tag starts a head removal", "<header>Top</header><p>Body</p><head></head>After",
       "After"},
      {"header without a later head end", "<header>Top</header><p>Body</p>", "TopBody"},
      {"unterminated tag at the end", "text <a href", "text"},
      {"four line feeds shrink to two", "a\n\n\n\nb", "a\n\nb"},
      {"two nbsp references", "a&nbsp;&nbsp;b", "a b"},
      {"no-break spaces and tabs", "a\u00a0\t b", "a b"},
      {"spaces around line feeds", "a   \n   b", "a\nb"},
      {"carriage returns stay inside", "a\r\nb", "a\r\nb"},
      {"carriage returns trimmed at the ends", "\r\na\r\n", "a"},
      {"empty tag stays", "a<>b", "a<>b"},
      {"broken nesting", "<div>a</div><<>>b", "a\n>b"},
      {"paragraph left open at the end", "<p>Ciao <b>Mario</p", "Ciao Mario"},
      {"script with a tag inside", "<p>x</p><script>if (a<b) document.write('<p>');</script>y", "x\ny"},
      {"dropped elements across lines, any case",
       "<HTML><HEAD>\n<TITLE>Oggetto</TITLE>\n</HEAD><BODY>Ciao</BODY></HTML>", "Ciao"},
      {"invalid UTF-8 inside a tag", "a<span \xff>b</span>", "ab"},
      {"invalid UTF-8 in text", "caf\xc3", "caf\xef\xbf\xbd"},
      {"unknown reference stays", "&frac12; kg", "&frac12; kg"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plain_text(c.input), c.expected) << c.name;
}

TEST(TextPlain, ItalianNewsletter) {
  // The `>` in the style rule and the quoted text in the script test that both elements go with
  // their content, not just their tags. The markup has its own line breaks and indentation, as
  // real newsletters do.
  const std::string html = R"(<!DOCTYPE html>
<html lang="it"><head><meta charset="utf-8"><title>Offerte della settimana</title>
<style type="text/css">
  body { font-family: Arial; } .btn > a { color: #fff; }
</style></head>
<body>
<table width="600" cellpadding="0"><tr><td>
  <h1>Offerte della settimana</h1>
  <p>Ciao Giulia,<br>
  ecco le novit&agrave; per te: sconti fino al 30&nbsp;%!</p>
  <div class="btn"><a href="https://shop.example.it/offerte?utm_source=nl&amp;utm_medium=email">Scopri di pi&ugrave;</a></div>


  <p>Prezzo: 19,90&nbsp;&euro; &mdash; solo fino a domenica.</p>
</td></tr>
<tr><td><p style="font-size:10px">&copy; 2024 Esempio S.r.l. &ndash; <a href="https://shop.example.it/u">Disiscriviti</a></p></td></tr>
</table>
<script>track('open');</script>
</body></html>)";
  // A `<br>` or a block end adds a line feed to the one already in the source, which gives the
  // blank line after "Ciao Giulia,". Longer runs, as before "Prezzo", shrink to two. Of the links
  // only the visible text remains, and `&nbsp;` becomes a plain space.
  EXPECT_EQ(plain_text(html),
            "Offerte della settimana\n\n"
            "Ciao Giulia,\n\n"
            "ecco le novità per te: sconti fino al 30 %!\n\n"
            "Scopri di più\n"
            "\n"
            "Prezzo: 19,90 € — solo fino a domenica.\n"
            "\n"
            "© 2024 Esempio S.r.l. – Disiscriviti");
}

TEST(TextEntities, Cases) {
  // A reference that cannot be decoded stays exactly as written and does not stop the scan:
  // "&zz;&lt;" gives "&zz;<". The numeric rows sit on the edges: 1114112 is one past U+10FFFF,
  // 4294967295 still fits 32 bits and 4294967296 does not. The low 32 bits of 0x100000041 are
  // 0x41, so arithmetic that wrapped around would produce an "A" here. Names depend on letter
  // case, so "&EACUTE;" is unknown while "&Eacute;" is É.
  const std::vector<Case> cases = {
      {"hexadecimal", "&#x41;", "A"},
      {"decimal", "&#65;", "A"},
      {"hexadecimal, either letter case, leading zeros", "&#x000e9;&#xE9;", "éé"},
      {"capital X is no reference", "&#X41;", "&#X41;"},
      {"surrogate", "&#xD800;", "&#xD800;"},
      {"above U+10FFFF", "&#1114112;", "&#1114112;"},
      {"largest scalar value", "&#x10FFFF;", "\U0010FFFF"},
      {"largest 32-bit value is no character", "&#4294967295;", "&#4294967295;"},
      {"beyond 32 bits", "&#4294967296;", "&#4294967296;"},
      {"beyond 32 bits, hexadecimal", "&#x100000041;", "&#x100000041;"},
      {"U+0000 included", "a&#0;b", "a\0b"s},
      {"non-ASCII digits", "&#\u0661\u0662;", "&#\u0661\u0662;"},
      {"known name in capitals", "&AMP;", "&AMP;"},
      {"unknown name", "&bogus;", "&bogus;"},
      {"name outside the table", "&frac12;", "&frac12;"},
      {"letter case of names", "&Eacute;&EACUTE;", "É&EACUTE;"},
      {"nbsp is a plain space", "a&nbsp;b", "a b"},
      {"typography", "&ldquo;s&igrave;&rdquo; &lsquo;no&rsquo; &hellip; 5&euro;", "“sì” ‘no’ … 5€"},
      {"decoded once", "&amp;amp;", "&amp;"},
      {"bare ampersand and empty forms", "a & b &; &#; &#x; &amp", "a & b &; &#; &#x; &amp"},
      {"unknown first, known after", "&zz;&lt;", "&zz;<"},
      {"no reference at all", "Ciao, come stai?", "Ciao, come stai?"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_entities(c.input), c.expected) << c.name;
}

// An empty optional means that no signature is passed at all, which differs from the blank
// signature of one row.
struct AuthoredCase {
  const char* name;
  std::string body;
  std::optional<std::string> signature;
  std::string expected;
};

TEST(TextAuthored, Cases) {
  // The text ends at the first line that opens a quote, header block, signature or forwarded mail,
  // while mobile footers are dropped alone and the text after them is kept. "From:" or "Da:" needs
  // more header lines close below it, so "From: the desk of Anna" stays. The length limit counts
  // characters: 199 é and a space make 200 and are accepted, although they take 399 bytes. The
  // byte \xa2 is the second half of U+0662, so a bytewise search would cut that character in two.
  const std::vector<AuthoredCase> cases = {
      {"English attribution",
       "Thanks, see you then.\n\nOn Mon, 1 Jan 2024, X wrote:\n> Are we on?\n> Bob",
       {},
       "Thanks, see you then."},
      {"Italian attribution on one line",
       "Perfetto, grazie!\n\nIl 12/03/2024 10:15, Giulia Bianchi <giulia@example.it> ha scritto:\n> Ciao",
       {},
       "Perfetto, grazie!"},
      {"Italian attribution broken over two lines",
       "Va bene, ci vediamo domani.\nIl giorno lun 1 gen 2024 alle ore 10:00 Mario Rossi\n<mario@example.it> "
       "ha "
       "scritto:\n> testo",
       {},
       "Va bene, ci vediamo domani."},
      {"attribution without a date part", "Sure.\nBob wrote:\n> x", {}, "Sure."},
      {"German attribution is not recognised, the quote marks stop",
       "Danke für die Info.\n\nAm 01.02.2024 um 10:00 schrieb Hans Müller <hans@example.de>:\n> Hallo",
       {},
       "Danke für die Info.\n\nAm 01.02.2024 um 10:00 schrieb Hans Müller <hans@example.de>:"},
      {"German reply with an English client header",
       "Passt, bis Montag.\n\nFrom: Hans Müller <hans@example.de>\nSent: Friday, 2 February 2024 09:12\nTo: "
       "Anna\n"
       "Subject: Termin",
       {},
       "Passt, bis Montag."},
      {"Italian header block",
       "Ok.\n\nDa: Mario Rossi <m@example.it>\nInviato: lunedì 1 gennaio 2024 10:00\nA: Giulia\n"
       "Oggetto: Re: riunione\n\ntesto",
       {},
       "Ok."},
      {"header block found by A: within three lines",
       "Ok.\nDa: Mario\nOggetto: x\nA: Giulia\nciao",
       {},
       "Ok."},
      {"From: without colons after it stays",
       "From: the desk of Anna\nWe are glad\nto announce\nthe winners",
       {},
       "From: the desk of Anna\nWe are glad\nto announce\nthe winners"},
      {"mobile footer in the middle is dropped",
       "Arrivo alle 5.\nInviato da iPhone\nA dopo",
       {},
       "Arrivo alle 5.\nA dopo"},
      {"other footers",
       "One\nSent from my Galaxy\nGet Outlook for Android\nInviato dal mio smartphone\nTwo",
       {},
       "One\nTwo"},
      {"signature separator with a space", "Ciao\n-- \nMario Rossi\nTel. 0123", {}, "Ciao"},
      {"three hyphens stay", "Ciao\n---\nsotto", {}, "Ciao\n---\nsotto"},
      {"original message separator", "Ciao\n-----Original Message-----\nFrom: x", {}, "Ciao"},
      {"Italian forwarded separator",
       "Vedi sotto.\n---------- Messaggio inoltrato ---------\nDa: x",
       {},
       "Vedi sotto."},
      {"underscore rule", "Noted.\n________________________________\nFrom: x", {}, "Noted."},
      {"starts with a quote", "> quoted first\nreply", {}, ""},
      {"a sentence with wrote in it stays",
       "On Monday I wrote the report.\nIt is done.",
       {},
       "On Monday I wrote the report.\nIt is done."},
      {"attribution longer than 200 characters stays",
       "x\nOn " + repeat("é", 201) + " wrote:\ny",
       {},
       "x\nOn " + repeat("é", 201) + " wrote:\ny"},
      {"200 characters before wrote: counted in characters",
       "x\n" + repeat("é", 199) + " wrote:\ny",
       {},
       "x"},
      {"carriage returns", "Hi\r\n\r\nOn Tue, Bob wrote:\r\n> x", {}, "Hi"},
      {"lone carriage return stays", "a\rb", {}, "a\rb"},
      {"inner lines keep their indentation", "  a\n  b", {}, "a\n  b"},
      {"signature cut", "Grazie mille.\nMario Rossi\nAcme S.r.l.\n", "Mario Rossi\nAcme S.r.l.",
       "Grazie mille."},
      {"signature trimmed before the search", "Thanks\n\nAnna Berg\nSales", "\n  Anna Berg  \n", "Thanks"},
      {"signature cut after the quote", "Ciao\nMario\n\nIl 1 gen 2024, Anna ha scritto:\n> Mario", "Mario",
       "Ciao"},
      {"absent signature changes nothing", "Ciao\nGiulia", "Mario Rossi", "Ciao\nGiulia"},
      {"blank signature ignored", "Ciao\n\u00a0\nGiulia", " \n\t", "Ciao\n\u00a0\nGiulia"},
      {"a stray byte as signature cannot split a character", "ok \u0662 end", "\xa2", "ok \u0662 end"},
      {"invalid bytes in body and signature", "Ciao \xff\nMario \xfe", "Mario \xfe", "Ciao \xef\xbf\xbd"},
      {"empty", "", {}, ""},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> sig;
    // The view points into the table row, which outlives the call below.
    if (c.signature) sig = *c.signature;
    EXPECT_EQ(authored_text(c.body, sig), c.expected) << c.name;
  }
}

TEST(TextPatterns, QuoteLines) {
  // These pairs mark the edges of the patterns. "wrote" may end a line without a colon, but "ha
  // scritto" needs one with nothing after it. Two hyphens are enough before a forwarding title and
  // one is not; the underscore rule has a minimum length and must fill the line.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"On Mon, 1 Jan 2024 at 10:00, Bob <bob@example.com> wrote:", true},
      {"ON TUESDAY BOB WROTE", true},
      {"Il giorno 3 mar 2024, Anna ha scritto :", true},
      {"Anna ha scritto:", true},
      {"Anna ha scritto", false},
      {"Anna ha scritto: ciao", false},
      {"--Forwarded message-- from Bob", true},
      {"-- forwarded message", true},
      {"- Original Message -", false},
      {"__________", true},
      {"_________", false},
      {"__________ x", false},
  };
  // A line that starts a quoted reply ends what the sender wrote; any other stays in it.
  for (const auto& [line, quote] : cases) {
    // The line after the tested one has no quote mark or header of its own, so a cut can come only
    // from the tested line. Without a match the whole body comes back unchanged.
    const std::string body = "Grazie.\n" + line + "\nTesto citato";
    EXPECT_EQ(authored_text(body), quote ? "Grazie." : body) << line;
  }
}

TEST(TextPatterns, HtmlTag) {
  // A known tag name must follow the < directly and end there: "<pre>" and "<tablex>" do not pass
  // for p and table, and "< p >" fails on its space. The tag need not be closed, since "<div" with
  // a line feed is enough, but a name at the very end of the text is not. Inline markup such as
  // `<b>` does not make a text HTML.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"<html>", true},          {"x<br/>y", true},   {"<BR>", true},
      {"<p class=\"a\">", true}, {"<p\u00a0>", true}, {"<div\n", true},
      {"<span/>", true},         {"<style>", true},   {"<pre>x", false},
      {"<b>bold</b>", false},    {"a<p", false},      {"<tablex>", false},
      {"a < p > b", false},      {"", false},
  };
  for (const auto& [text, html] : cases)
    EXPECT_EQ(looks_like_html(text), html) << text;
}

TEST(TextSnippet, Cases) {
  struct SnippetCase {
    const char* name;
    std::string text;
    size_t max;
    std::string expected;
  };
  // Lines are trimmed, blank and quoted ones are skipped, and the rest is joined with single
  // spaces before the cut. The cut is a plain count of characters, so it can end in the joining
  // space ("ab ") or inside a word. HTML is converted first, which is how "&gt; domanda?" comes to
  // be seen as a quote, and it is converted once, so an escaped "<div>" stays as text.
  const std::vector<SnippetCase> cases = {
      {"counted in characters", "àèì", 2, "àè"},
      {"quoted lines skipped", "a\n> q\nb", 160, "a b"},
      {"blank lines skipped, lines trimmed", "\n\n  a  \r\n\u3000\n b", 160, "a b"},
      {"zero", "abc", 0, ""},
      {"HTML body", "<div><p>Ciao Mario,</p><p>ecco il report.</p></div>", 160,
       "Ciao Mario, ecco il report."},
      {"HTML with a quoted block", "<p>Sì</p><p>&gt; domanda?</p>", 160, "Sì"},
      {"HTML read as text once", "<p>&lt;div&gt;a</p>", 160, "<div>a"},
      {"not HTML keeps angle text", "a < b, <pre>x</pre>", 160, "a < b, <pre>x</pre>"},
      {"no ellipsis, no word boundary", "Buongiorno a tutti", 7, "Buongio"},
      {"cut inside the joining space", "ab\ncd", 3, "ab "},
      {"invalid UTF-8", "a\xff\xfe", 2, "a\xef\xbf\xbd"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(snippet(c.text, c.max), c.expected) << c.name;
  // 700 ASCII characters on one line, so bytes and characters agree and substr can give the
  // expected text. The request for 300 shows that a maximum above 160 is honoured.
  const std::string body = repeat("parola ", 100);
  EXPECT_EQ(snippet(body, 160), body.substr(0, 160));
  EXPECT_EQ(snippet(body, 300), body.substr(0, 300));
}

TEST(TextHtml, EscapeAndFromPlain) {
  EXPECT_EQ(escape_html("'"), "&#39;");
  EXPECT_EQ(escape_html("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  // Existing references are escaped again, so text must go through this once; a second pass would
  // show "&amp;" to the reader.
  EXPECT_EQ(escape_html("&amp;"), "&amp;amp;");
  EXPECT_EQ(escape_html(R"(a&b<c>"d"'e &amp;)", Quotes::double_only),
            R"(a&amp;b&lt;c&gt;&quot;d&quot;'e &amp;amp;)");
  // Both "\r\n" and "\n" become one `<br>`, while a lone "\r" is left as it is. A final line feed
  // also gives a `<br>`, and empty text still gets its surrounding div.
  EXPECT_EQ(html_from_plain("a<b\r\nc"), "<div>a&lt;b<br>c</div>");
  EXPECT_EQ(html_from_plain("a\rb\n\nc\n"), "<div>a\rb<br><br>c<br></div>");
  EXPECT_EQ(html_from_plain(""), "<div></div>");
}

TEST(TextHtml, EscapeContentOnlyAndAppend) {
  // Element content keeps both quotes; the special characters still go, each one, also at the ends.
  EXPECT_EQ(escape_html(R"(&a"b'<>&)", Quotes::none), R"(&amp;a"b'&lt;&gt;&amp;)");
  EXPECT_EQ(escape_html("", Quotes::none), "");
  // Appending keeps what was there and escapes as the whole-text form does.
  std::string out = "<p>";
  append_escaped_html(out, "x & 'y'");
  // The quote mode applies to this call alone; the one before used the default, which turned its
  // single quotes into "&#39;".
  append_escaped_html(out, "\"z\"", Quotes::double_only);
  EXPECT_EQ(out, "<p>x &amp; &#39;y&#39;&quot;z&quot;");
}

TEST(TextWords, Count) {
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"", 0},         {"   ", 0},           {"a  b\tc", 3},         {"ciao\u3000mondo", 2},
      {"a\u200bb", 1}, {"\u00a0x\u00a0", 1}, {"Ciao,\nMario!\n", 2}, {"\xff \xfe", 2},
  };
  for (const auto& [text, n] : cases)
    EXPECT_EQ(word_count(text), n) << text;
}

TEST(TextPatterns, SharedAcrossThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so that each one writes its own element and the vector never
  // reallocates under them. No lock is needed for that.
  std::vector<std::string> results(8);
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = plain_text("<p>a &amp; b</p>") + snippet("x\n> y\nz", 10); });
  // Joining comes before any result is read, and a std::thread destroyed while still joinable
  // would end the program.
  for (auto& t : threads)
    t.join();
  for (const auto& r : results)
    EXPECT_EQ(r, "a & bx z");
}

}  // namespace
