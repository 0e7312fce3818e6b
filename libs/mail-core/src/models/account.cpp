/*
 * Supplies server presets and names for mail providers, builds new accounts, and turns signature
 * settings into HTML or plain text. effective_signature settles which configuration applies, and
 * rendered_html turns it into markup according to its kind. The builder kind goes through
 * SignatureBuilder::html, which escapes field text before placing it in the markup. For the html
 * and builder kinds plain_text is derived from that same markup, so the two forms can't drift
 * apart. A nullopt from either rendering means the account has no signature to show.
 */
#include "mail_core/models/account.hpp"

#include "base/unicode.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/models/ids.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/text.hpp"

namespace mail_core::models {

namespace {

// The gmail preset's consumer domains show the webmail's icon: their own sites have none worth showing.
constexpr std::string_view kGmailDomains[] = {"gmail.com", "googlemail.com"};
constexpr std::string_view kGmailWebmailHost = "mail.google.com";

// The font name is in single quotes because this text goes unescaped into style attributes
// delimited by double quotes.
constexpr std::string_view kFont = "font-family:-apple-system,'Helvetica Neue',Helvetica,Arial,sans-serif";
constexpr std::string_view kEntrySeparator = "&nbsp;&nbsp;·&nbsp;&nbsp;";

bool is_blank(std::string_view s) {
  return unicode::trim(s).empty();
}

// Every non-overlapping occurrence, left to right; replaced text is not scanned again.
std::string remove_all(std::string_view text, std::string_view needle) {
  std::string out;
  size_t start = 0;
  // The needle must not be empty: find would then match at start without moving on, and the loop
  // would never end.
  for (size_t at; (at = text.find(needle, start)) != std::string_view::npos; start = at + needle.size())
    out.append(text.substr(start, at - start));
  out.append(text.substr(start));
  return out;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The number as a tel: link needs it: numeric characters and "+" only.
std::string dial_digits(std::string_view number) {
  std::string out;
  for (size_t pos = 0; pos < number.size();) {
    size_t start = pos;
    char32_t c = unicode::decode_next(number, pos);
    // The source bytes are copied rather than the decoded character, so "+39 02-123" becomes
    // "+3902123" without any re-encoding.
    if (c == U'+' || unicode::is_numeric(c)) out.append(number.substr(start, pos - start));
  }
  return out;
}

// Style and content are inserted as they are, so callers must escape field text first; content may
// itself be markup, such as a link.
std::string div(std::string_view style, std::string_view content) {
  std::string out = "<div style=\"";
  out.append(style).append("\">").append(content).append("</div>");
  return out;
}

// The same rule holds here: href and content must arrive already escaped, since nothing is checked
// on the way in.
std::string link(std::string_view href, std::string_view style, std::string_view content) {
  std::string out = "<a href=\"";
  out.append(href).append("\" style=\"").append(style).append("\">").append(content).append("</a>");
  return out;
}

// The separator is added only when out already holds something, so skipped fields leave no leading
// or doubled separator.
void join_into(std::string& out, std::string_view separator, std::string_view entry) {
  if (!out.empty()) out.append(separator);
  out.append(entry);
}

// Only an explicit web scheme makes the text a link target as it stands: a bare host that merely starts with
// the letters "http" ("httpbin.org") must still get a scheme, or it would become a relative link.
std::string website_target(std::string_view website) {
  if (starts_with_ascii_nocase(website, "http://") || starts_with_ascii_nocase(website, "https://"))
    return std::string(website);
  return "https://" + std::string(website);
}

}  // namespace

std::optional<ServerSettings> default_servers(MailProvider provider) {
  // IMAP is on port 993 for every preset; SMTP is on 465 unless the case passes its own port, as
  // iCloud and WEB.DE do with 587.
  auto preset = [](std::string_view imap, std::string_view smtp, uint16_t smtp_port = 465) {
    return ServerSettings{std::string(imap), std::string(smtp), 993, smtp_port};
  };
  switch (provider) {
    case MailProvider::aruba:
      return preset("imaps.aruba.it", "smtps.aruba.it");
    case MailProvider::arubaPEC:
      return preset("imaps.pec.aruba.it", "smtps.pec.aruba.it");
    case MailProvider::gmail:
      return preset("imap.gmail.com", "smtp.gmail.com");
    case MailProvider::hostinger:
      return preset("imap.hostinger.com", "smtp.hostinger.com");
    case MailProvider::custom:
      // A custom provider has no known hosts, so the caller has to get the settings elsewhere.
      return std::nullopt;
    case MailProvider::icloud:
      return preset("imap.mail.me.com", "smtp.mail.me.com", 587);
    case MailProvider::yahoo:
      return preset("imap.mail.yahoo.com", "smtp.mail.yahoo.com");
    case MailProvider::aol:
      return preset("imap.aol.com", "smtp.aol.com");
    case MailProvider::fastmail:
      return preset("imap.fastmail.com", "smtp.fastmail.com");
    case MailProvider::gmx:
      return preset("imap.gmx.com", "mail.gmx.com");
    case MailProvider::webde:
      return preset("imap.web.de", "smtp.web.de", 587);
    case MailProvider::orange:
      return preset("imap.orange.fr", "smtp.orange.fr");
    case MailProvider::libero:
      return preset("imapmail.libero.it", "smtp.libero.it");
    case MailProvider::virgilio:
      return preset("in.virgilio.it", "out.virgilio.it");
    case MailProvider::tiscali:
      return preset("imap.tiscali.it", "smtp.tiscali.it");
    case MailProvider::ovh:
      return preset("ssl0.ovh.net", "ssl0.ovh.net");
  }
  // Reached only by a value outside the listed cases. With no default label, a compiler can warn
  // when a new provider lacks a case.
  return std::nullopt;
}

// Whitespace counts as empty. The accent colour is not consulted, so a card with nothing but a
// colour set is still empty.
bool SignatureFields::is_empty() const {
  return is_blank(fullName) && is_blank(role) && is_blank(company) && is_blank(phone) && is_blank(mobile) &&
         is_blank(email) && is_blank(website) && is_blank(address) && is_blank(logoURL) && is_blank(note);
}

std::optional<std::string> AccountSignature::rendered_html() const {
  switch (kind) {
    case SignatureKind::none:
      return std::nullopt;
    case SignatureKind::text:
      // Only a zero-length text is dropped here; one made of spaces is still rendered, whereas the
      // html kind below is tested after trimming.
      if (text.empty()) return std::nullopt;
      return ::mail_core::text::html_from_plain(text);
    case SignatureKind::html:
      if (is_blank(html)) return std::nullopt;
      return html;
    case SignatureKind::builder:
      if (cardFields.is_empty()) return std::nullopt;
      return SignatureBuilder::html(cardFields);
  }
  return std::nullopt;
}

std::optional<std::string> AccountSignature::plain_text() const {
  switch (kind) {
    case SignatureKind::none:
      return std::nullopt;
    case SignatureKind::text:
      if (text.empty()) return std::nullopt;
      return text;
    case SignatureKind::html:
    case SignatureKind::builder: {
      // Going through rendered_html applies its emptiness rules here too, so both forms are absent
      // together.
      auto rendered = rendered_html();
      if (!rendered) return std::nullopt;
      return ::mail_core::text::plain_text(*rendered);
    }
  }
  return std::nullopt;
}

// Attributes in the card are delimited by double quotes, so an unescaped double quote in a field
// would end the attribute early.
std::string SignatureBuilder::escape(std::string_view text) {
  return ::mail_core::text::escape_html(text, ::mail_core::text::Quotes::double_only);
}

// Builds the text rows first, then wraps them in a one-row table with optional logo cells, and
// puts the note after it. An empty field adds no row, so the order of the blocks below is the
// order on the card.
std::string SignatureBuilder::html(const SignatureFields& f) {
  // Escaped like the other fields because it ends up inside style attributes; an empty value falls
  // back to the default colour.
  const std::string accent = escape(f.accentHex.empty() ? kDefaultAccentHex : std::string_view(f.accentHex));
  const std::string link_style = "color:" + accent + ";text-decoration:none;";

  std::string rows;
  if (!f.fullName.empty()) rows += div("font-size:15px;font-weight:600;color:#18181b;", escape(f.fullName));

  // Role "CTO" and company "Acme" give "CTO · Acme"; either one alone appears without the dot.
  std::string role_line;
  if (!f.role.empty()) join_into(role_line, " · ", escape(f.role));
  if (!f.company.empty()) join_into(role_line, " · ", escape(f.company));
  if (!role_line.empty()) rows += div("font-size:13px;color:#5f5f69;margin-top:2px;", role_line);

  std::string phone_line;
  auto phone_entry = [&](std::string_view label, const std::string& number) {
    if (number.empty()) return;
    std::string entry(label);
    // The link target keeps only the dialable characters, while the visible text stays as the user
    // typed it.
    entry += " " + link("tel:" + dial_digits(number), "color:#18181b;text-decoration:none;", escape(number));
    join_into(phone_line, kEntrySeparator, entry);
  };
  phone_entry("T", f.phone);
  phone_entry("M", f.mobile);
  if (!phone_line.empty())
    rows += div("font-size:12px;color:#5f5f69;margin-top:8px;line-height:1.6;", phone_line);

  std::string web_line;
  if (!f.email.empty())
    join_into(web_line, kEntrySeparator, link("mailto:" + escape(f.email), link_style, escape(f.email)));
  if (!f.website.empty()) {
    std::string visible = remove_all(remove_all(f.website, "https://"), "http://");
    join_into(web_line, kEntrySeparator,
              link(escape(website_target(f.website)), link_style, escape(visible)));
  }
  if (!web_line.empty()) {
    std::string style = "font-size:12px;color:#5f5f69;margin-top:";
    // Without a phone line above, this row needs the 8px gap itself; with one, 0 keeps the two
    // contact lines together as one block.
    style += phone_line.empty() ? "8" : "0";
    style += "px;line-height:1.6;";
    rows += div(style, web_line);
  }

  if (!f.address.empty()) rows += div("font-size:12px;color:#8e8e98;margin-top:2px;", escape(f.address));

  const bool has_logo = !f.logoURL.empty();
  std::string out = "<table cellpadding=\"0\" cellspacing=\"0\" border=\"0\" style=\"";
  out.append(kFont).append(";border-collapse:collapse;\"><tr>");
  if (has_logo) {
    // The logo's alternative text is the company name, which is an empty attribute when no company
    // is set.
    out += "<td style=\"padding-right:14px;vertical-align:middle;\"><img src=\"" + escape(f.logoURL) +
           "\" alt=\"" + escape(f.company) +
           "\" width=\"64\" style=\"display:block;width:64px;height:auto;border:0;\"></td>";
    out += "<td style=\"width:3px;background:" + accent + ";border-radius:2px;\"></td>";
  }
  out += "<td style=\"padding-left:";
  // The 14px set the text apart from the accent bar; without a logo there is no bar, and the text
  // starts at the left edge.
  out += has_logo ? "14" : "0";
  out += "px;vertical-align:middle;\">" + rows + "</td></tr></table>";

  if (!f.note.empty()) {
    // The note sits outside the table and so doesn't inherit the table's font, which is why kFont
    // is repeated here.
    std::string style(kFont);
    style += ";font-size:10px;color:#8e8e98;margin-top:12px;max-width:520px;line-height:1.4;";
    out += div(style, escape(f.note));
  }
  return out;
}

// Each call draws a fresh id, so two calls with the same email give two distinct accounts. Fields
// not assigned here, such as iconDomain and signatureConfig, keep their defaults.
Account Account::create(std::string displayName, std::string email, std::string senderName,
                        MailProvider provider, ServerSettings servers, std::string username,
                        std::string colorHex) {
  Account a;
  a.id = new_id();
  a.displayName = std::move(displayName);
  a.email = std::move(email);
  a.senderName = std::move(senderName);
  a.provider = provider;
  a.imapHost = std::move(servers.imapHost);
  a.imapPort = servers.imapPort;
  a.smtpHost = std::move(servers.smtpHost);
  a.smtpPort = servers.smtpPort;
  a.username = std::move(username);
  a.colorHex = std::move(colorHex);
  return a;
}

std::string Account::favicon_domain() const {
  // An explicit icon domain wins and skips the Gmail mapping below; a blank one counts as not set.
  if (iconDomain && !is_blank(*iconDomain)) return MailAddress::normalized_domain(*iconDomain);
  // rest and domain are views into this string, so it has to live until the function returns.
  const std::string lowered = unicode::to_lower(email);
  std::string_view rest = lowered;
  std::string_view domain;
  // The last non-empty piece between at signs, so "name@" gives "name".
  while (!rest.empty()) {
    size_t at = rest.rfind('@');
    std::string_view piece = at == std::string_view::npos ? rest : rest.substr(at + 1);
    if (!piece.empty()) {
      domain = piece;
      break;
    }
    // at can't be npos here, because a remainder without an at sign is a non-empty piece and has
    // already ended the loop. Each pass therefore shortens rest.
    rest = rest.substr(0, at);
  }
  for (std::string_view d : kGmailDomains)
    if (domain == d) return std::string(kGmailWebmailHost);
  return std::string(domain);
}

AccountSignature Account::effective_signature() const {
  // A stored configuration is final, even of kind none; the plain signature field is used only
  // when there is no configuration at all.
  if (signatureConfig) return *signatureConfig;
  AccountSignature s;
  s.kind = signature.empty() ? SignatureKind::none : SignatureKind::text;
  s.text = signature;
  s.cardFields = SignatureFields::defaults();
  // A signature held only in the plain field is also added to replies.
  s.includeInReplies = true;
  return s;
}

}  // namespace mail_core::models

namespace mail_core::models {

// This switch and the one in default_servers are separate, so a new provider needs a case in both.
// A value outside the list gets the same name as custom.
std::string_view provider_name(MailProvider provider) {
  using P = MailProvider;
  switch (provider) {
    case P::aruba:
      return "Aruba";
    case P::arubaPEC:
      return "Aruba PEC";
    case P::gmail:
      return "Gmail";
    case P::hostinger:
      return "Hostinger";
    case P::custom:
      return "Altro IMAP";
    case P::icloud:
      return "iCloud Mail";
    case P::yahoo:
      return "Yahoo Mail";
    case P::aol:
      return "AOL Mail";
    case P::fastmail:
      return "Fastmail";
    case P::gmx:
      return "GMX";
    case P::webde:
      return "WEB.DE";
    case P::orange:
      return "Orange";
    case P::libero:
      return "Libero Mail";
    case P::virgilio:
      return "Virgilio Mail";
    case P::tiscali:
      return "Tiscali Mail";
    case P::ovh:
      return "OVHcloud";
  }
  return "Altro IMAP";
}

}  // namespace mail_core::models
