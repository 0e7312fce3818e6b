/*
 * Builds the texts a composer starts from when a message is answered or forwarded, and reads
 * mailto: links into a ComposeRequest. The plain forms, reply_quote and forward_block, and the
 * HTML form, quoted_html, share long_date and sender_text, and take their wording from the catalog
 * by its Italian source text. For a link, from_mailto cuts out the address and the query, decodes
 * both through parse_form, and stores only what passes the control character checks. Nothing is
 * kept between calls; the prefix lists and date names are constant.
 */
#include "corvenzo/views/composer/prepare.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "corvenzo/i18n/fill.hpp"
#include "corvenzo/views/recipients/addresses.hpp"
#include "mail_core/text.hpp"

namespace corvenzo::views::composer {

namespace {

using mail_core::models::MailMessage;

// Both lists use the ASCII colon, also after the Chinese words.
constexpr std::array<std::string_view, 6> kReplyPrefixes = {"re:", "r:", "aw:", "sv:", "antw:", "回复:"};
constexpr std::array<std::string_view, 8> kForwardPrefixes = {
    "fwd:", "fw:", "i:", "wg:", "tr:", "rv:", "enc:", "转发:"};

// The names long_date needs for one language. The Japanese and Chinese rows leave the months empty
// because their format writes the month as a number.
struct DateNames {
  std::string_view code;
  std::array<std::string_view, 7> weekdays;  // Monday first
  std::array<std::string_view, 12> months;
};

// The Italian row has to stay first: long_date starts from it and keeps it when no code matches.
const std::array<DateNames, 9> kNames = {{
    {"it",
     {"lunedì", "martedì", "mercoledì", "giovedì", "venerdì", "sabato", "domenica"},
     {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre",
      "ottobre", "novembre", "dicembre"}},
    {"en",
     {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"},
     {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
      "November", "December"}},
    {"de",
     {"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"},
     {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
      "November", "Dezember"}},
    {"es",
     {"lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "domingo"},
     {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
      "noviembre", "diciembre"}},
    {"fr",
     {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"},
     {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre",
      "novembre", "décembre"}},
    {"nl",
     {"maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag", "zondag"},
     {"januari", "februari", "maart", "april", "mei", "juni", "juli", "augustus", "september", "oktober",
      "november", "december"}},
    {"pt-BR",
     {"segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira", "sábado", "domingo"},
     {"janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro",
      "novembro", "dezembro"}},
    {"ja", {"月曜日", "火曜日", "水曜日", "木曜日", "金曜日", "土曜日", "日曜日"}, {}},
    {"zh-Hans", {"星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期日"}, {}},
}};

std::string tr(const i18n::Catalog& catalog, std::string_view source) {
  return catalog.text(source);
}
std::string trf(const i18n::Catalog& catalog, std::string_view source,
                std::initializer_list<i18n::Arg> args) {
  return i18n::fill(catalog.text(source), args);
}

// Changes only the bytes A to Z and so keeps the length. quoted_html depends on that: positions
// found in the lowered copy are used to cut the original.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Decodes whole code points, so white space outside ASCII is found as well; decode_next moves pos
// forward.
bool has_white_space(std::string_view s) {
  for (size_t pos = 0; pos < s.size();)
    if (base::unicode::is_white_space(base::unicode::decode_next(s, pos))) return true;
  return false;
}

}  // namespace

// Adds the prefix unless the subject already starts with one of its kind in any listed language:
// "AW: Offer" answered with "Re: " stays as it is. Case and leading white space are ignored for
// the test only; the subject itself is returned or appended unchanged.
std::string prefixed(std::string_view prefix, std::string_view subject) {
  const std::string lower = base::unicode::to_lower(base::unicode::trim_start(subject));
  // The comparison is exact, including the trailing blank. Any other prefix is checked against the
  // forward list.
  const bool reply = prefix == "Re: ";
  const auto check = [&](const auto& list) {
    for (std::string_view p : list)
      if (std::string_view(lower).starts_with(p)) return true;
    return false;
  };
  if (reply ? check(kReplyPrefixes) : check(kForwardPrefixes)) return std::string(subject);
  std::string out(prefix);
  out += subject;
  return out;
}

// Gives the id in exactly one pair of angle brackets, or nothing when the text cannot be a message
// id. An id without brackets gains them, and "<<id>>" is reduced to "<id>".
std::optional<std::string> normalized_message_id(std::string_view text) {
  std::string_view id = base::unicode::trim(text);
  if (id.empty() || id.starts_with("subject:") || id.find('@') == std::string_view::npos ||
      has_white_space(id))
    return std::nullopt;
  while (!id.empty() && id.front() == '<')
    id.remove_prefix(1);
  while (!id.empty() && id.back() == '>')
    id.remove_suffix(1);
  // The outer brackets are gone by now, so one that is left stands inside, as between two ids run
  // together without a blank: "<id1><id2>" is refused.
  if (id.empty() || id.find_first_of("<>") != std::string_view::npos) return std::nullopt;
  return fmt::format("<{}>", id);
}

// Writes weekday, date and time in the local zone, in the manner of the given language. The code
// must match a row exactly: "pt" does not find "pt-BR" and falls back to Italian.
std::string long_date(base::UtcInstant time, std::string_view code) {
  const base::CivilTime t = base::local_zone().to_local(time);
  // Days before 1970 are negative, and so is their remainder in C++; adding 7 and taking the
  // remainder again brings it into 0 to 6. Day -4 gives -1, then 6, a Sunday.
  const int64_t days = base::days_from_civil(t.year, t.month, t.day);
  // 1970-01-01 was a Thursday, index 3 counted from Monday.
  const auto weekday = static_cast<size_t>(((days + 3) % 7 + 7) % 7);
  const DateNames* names = &kNames[0];
  for (const DateNames& n : kNames)
    if (n.code == code) names = &n;
  const std::string_view w = names->weekdays[weekday];
  const std::string_view m = names->months[t.month - 1];
  const std::string hm = fmt::format("{:02}:{:02}", t.hour, t.minute);
  // Taken from the row found rather than from the argument, so an unknown code gets the Italian
  // format along with the Italian names.
  const std::string_view c = names->code;
  if (c == "en") {
    // Midnight and noon both have remainder 0 and are shown as 12: hour 0 is 12 AM, 12 is 12 PM,
    // and 13 is 1 PM.
    const unsigned h12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    return fmt::format("{}, {} {}, {} at {}:{:02} {}", w, m, t.day, t.year, h12, t.minute,
                       t.hour < 12 ? "AM" : "PM");
  }
  if (c == "de") return fmt::format("{}, {}. {} {} um {}", w, t.day, m, t.year, hm);
  if (c == "es") return fmt::format("{}, {} de {} de {}, {}", w, t.day, m, t.year, hm);
  if (c == "fr") return fmt::format("{} {} {} {} à {}", w, t.day, m, t.year, hm);
  if (c == "nl") return fmt::format("{} {} {} {} om {}", w, t.day, m, t.year, hm);
  if (c == "pt-BR") return fmt::format("{}, {} de {} de {} às {}", w, t.day, m, t.year, hm);
  if (c == "ja" || c == "zh-Hans") return fmt::format("{}年{}月{}日 {} {}", t.year, t.month, t.day, w, hm);
  return fmt::format("{} {} {} {} alle ore {}", w, t.day, m, t.year, hm);
}

std::string sender_text(const MailMessage& message) {
  const mail_core::models::MailAddress from = message.from();
  // A name that is present is used even when empty; only a missing one leaves the bare address.
  if (from.name) return fmt::format("{} <{}>", *from.name, from.address);
  return from.address;
}

// Puts the attribution line first and then the text that authored_text returns, with "> " before
// every line. There is no line break at the end unless the text's own last line is empty.
std::string reply_quote(const MailMessage& message, const i18n::Catalog& catalog) {
  std::string out =
      trf(catalog,
          "Il giorno %@ %@ ha scritto:", {long_date(message.date, catalog.code()), sender_text(message)});
  out += '\n';
  // Held in a variable of its own because rest is a view into it for the whole loop.
  const std::string text = mail_core::text::authored_text(message.plain_body());
  std::string_view rest = text;
  // Breaks go between lines, and the last line is handled before the loop ends. An empty text
  // therefore still gives one "> ", and "a\n" gives "> a" followed by an empty quoted line.
  for (bool first = true;; first = false) {
    if (!first) out += '\n';
    const size_t lf = rest.find('\n');
    out += "> ";
    // Without a further line break lf is npos, and substr then takes all that remains.
    out += rest.substr(0, lf);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return out;
}

// Every line after the title brings its own leading line break, so the block ends with the message
// body and nothing after it. The attachments line appears only when there are attachments.
std::string forward_block(const MailMessage& message, const i18n::Catalog& catalog) {
  std::string out = tr(catalog, "---------- Messaggio inoltrato ----------");
  const auto line = [&](std::string text) {
    out += '\n';
    out += text;
  };
  line(trf(catalog, "Da: %@", {sender_text(message)}));
  line(trf(catalog, "Data: %@", {long_date(message.date, catalog.code())}));
  line(trf(catalog, "Oggetto: %@", {message.subject}));
  line(trf(catalog, "A: %@", {recipients::join(message.toList)}));
  if (!message.attachments.empty()) {
    std::string names;
    for (const auto& a : message.attachments) {
      if (!names.empty()) names += ", ";
      names += a.filename;
    }
    line(trf(catalog, "Allegati: %@", {names}));
  }
  // Leaves one empty line between the header lines and the body.
  line("");
  line(message.plain_body());
  return out;
}

// The HTML counterpart of reply_quote and forward_block, built from the original message. The
// plain quoted text serves only as a switch: when it is empty nothing is quoted, otherwise its
// content is not used.
std::string quoted_html(const std::optional<MailMessage>& original, std::string_view quoted, ComposeKind kind,
                        const i18n::Catalog& catalog) {
  if (!original || quoted.empty()) return {};
  const std::string date = long_date(original->date, catalog.code());
  std::string body;
  if (original->htmlBody) {
    const std::string& html = *original->htmlBody;
    // Tag names may be in either case, so the search runs on a lowered copy while the text is cut
    // from the original.
    const std::string lower = lower_ascii(html);
    body = html;
    // Keeps only what lies inside the body element, since the result is placed within another
    // document. HTML without a complete opening body tag is taken whole.
    if (const size_t open = lower.find("<body"); open != std::string::npos)
      if (const size_t gt = lower.find('>', open); gt != std::string::npos) {
        const size_t start = gt + 1;
        // The last closing tag is the one that counts. If there is none, or it stands before the
        // content begins, the body runs to the end of the HTML.
        const size_t close = lower.rfind("</body>");
        const size_t end = close != std::string::npos && close >= start ? close : html.size();
        body = html.substr(start, end - start);
      }
  } else {
    body = mail_core::text::html_from_plain(original->plain_body());
  }
  // sender_text may write the address in angle brackets, which would be read as a tag if they were
  // not escaped. The subject is escaped for the same reason below.
  const std::string sender = mail_core::text::escape_html(sender_text(*original));
  std::string out = "<br><br><div style=\"color:#5f5f69;font-size:13px;\">";
  if (kind == ComposeKind::Forward) {
    out += tr(catalog, "---------- Messaggio inoltrato ----------");
    out += "<br>" + trf(catalog, "Da: %@", {sender});
    out += "<br>" + trf(catalog, "Data: %@", {date});
    out += "<br>" + trf(catalog, "Oggetto: %@", {mail_core::text::escape_html(original->subject)});
    out += "<br><br></div>";
    out += body;
  } else {
    out += trf(catalog, "Il giorno %@ %@ ha scritto:", {date, sender});
    // Closes the coloured attribution div first, so that its colour and font size do not apply to
    // the quoted body.
    out += "</div><blockquote style=\"margin:6px 0 0 4px;border-left:2px solid #d4d4d8;padding-left:12px;\">";
    out += body;
    out += "</blockquote>";
  }
  return out;
}

// ---- mailto: links

namespace {

// Returns -1 for a character that is no hex digit, which form_decode uses to recognise a malformed
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One name or value of form data: "+" a blank, "%XX" its byte, a malformed escape as written, then the bytes
// read as UTF-8 with every malformed sequence as U+FFFD.
std::string form_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      bytes += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A.
      bytes += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      bytes += s[i];
    }
  }
  // Validity can only be judged once all bytes are gathered, because one character may be spread
  // over several escapes: "%C3%A9" is a single é.
  return base::unicode::make_valid_utf8(bytes);
}

// application/x-www-form-urlencoded as the URL standard reads it: pairs at "&", empty pieces skipped, name
// and value at the first "=".
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> out;
  while (true) {
    const size_t amp = input.find('&');
    const std::string_view piece = input.substr(0, amp);
    if (!piece.empty()) {
      const size_t eq = piece.find('=');
      // Only the first "=" separates, so "a=b=c" has the value "b=c". A piece without "=" is a
      // name with an empty value.
      out.emplace_back(form_decode(piece.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    input.remove_prefix(amp + 1);
  }
  return out;
}

// A "+" in a link is a plus sign, not the blank of form data.
std::string plus_kept(std::string_view s) {
  // The escape written here is turned back into "+" by form_decode, so this has to run before
  // parse_form.
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '+')
      out += "%2B";
    else
      out += c;
  }
  return out;
}

// Percent escapes can carry what a link could not hold raw: a line break or NUL in a recipient or the
// subject would reach the message's headers, so such a value is ignored, as links with raw control
// characters are. The body keeps its tabs and line breaks ("%0D%0A" is how links write them).
bool has_control(std::string_view text, bool is_body) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_body && (c == '\t' || c == '\n' || c == '\r')) continue;
    if (c < 0x20 || c == 0x7F) return true;
    // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80)
      return true;
  }
  return false;
}

// The recipients of one value without those that hold a control character; nothing when none is left.
std::optional<std::string> clean_recipients(std::string value) {
  if (!has_control(value, false)) return value;
  std::string kept;
  size_t start = 0;
  while (start <= value.size()) {
    // A missing comma is moved to the end of the value, so the last recipient is handled like the
    // others and start then passes the size. The value is already decoded, so a comma written as
    // "%2C" separates too.
    const size_t comma = std::min(value.find(',', start), value.size());
    const std::string_view one = std::string_view(value).substr(start, comma - start);
    if (!has_control(one, false)) kept += (kept.empty() ? "" : ",") + std::string(one);
    start = comma + 1;
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace

// Reads the address before "?" and the fields after it. Fields other than to, subject and body are
// ignored, and their names are matched in either case. A rejected value leaves its field as it
// was.
ComposeRequest ComposeRequest::from_mailto(std::string_view link) {
  ComposeRequest request;
  // The scheme is not compared: the handler is only given "mailto:" links.
  std::string_view rest;
  // Seven is the length of "mailto:". A byte of the form 10xxxxxx at the cut would mean it falls
  // inside a UTF-8 character; rest then stays empty, and so does the request.
  if (link.size() >= 7 && (link.size() == 7 || (static_cast<unsigned char>(link[7]) & 0xC0) != 0x80))
    rest = link.substr(7);
  const size_t q = rest.find('?');
  // The made-up name "x" lets the address go through the same decoder as the fields. Only the
  // first pair is used, so anything after an "&" in the address part is dropped.
  const auto address = parse_form("x=" + plus_kept(rest.substr(0, q)));
  if (!address.empty() && !address.front().second.empty())
    request.to = clean_recipients(address.front().second);
  if (q == std::string_view::npos) return request;
  for (auto& [name, value] : parse_form(plus_kept(rest.substr(q + 1)))) {
    const std::string key = lower_ascii(name);
    if (key == "to") {
      // Recipients add up: "mailto:A?to=B&to=C" gives "A, B, C". Subject and body are replaced
      // instead, so the last accepted one stays.
      if (auto to = clean_recipients(std::move(value)))
        request.to = request.to ? *request.to + ", " + *to : *to;
    } else if (key == "subject") {
      if (!has_control(value, false)) request.subject = std::move(value);
    } else if (key == "body") {
      if (!has_control(value, true)) request.body = std::move(value);
    }
  }
  return request;
}

}  // namespace corvenzo::views::composer
