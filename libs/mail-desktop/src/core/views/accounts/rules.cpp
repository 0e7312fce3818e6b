/*
 * Holds the table of mail providers and the rules for adding an account: what a form proposes,
 * what it accepts and how failures are worded. The table drives the search, the proposed names and
 * the fallback to the custom provider. A filled form goes through read_add_form, which trims the
 * fields, parses the ports, builds an Account and passes it to validate_account; the first problem
 * found comes back as a message. Connection errors take a separate path, by matching their text
 * against groups of known phrases. The functions keep no state between calls.
 */
#include "corvenzo/views/accounts/rules.hpp"

#include <algorithm>
#include <cmath>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "corvenzo/i18n/catalog.hpp"
#include "corvenzo/i18n/fill.hpp"
#include "mail_core/models/message.hpp"
#include "mail_sync/smtp/endpoint.hpp"
#include "mail_sync/smtp/message.hpp"

namespace corvenzo::views::accounts {

namespace {

using P = MailProvider;
constexpr std::string_view kMailServices = i18n::source("Servizi di posta");
constexpr std::string_view kEurope = i18n::source("Posta in Europa");
constexpr std::string_view kHosting = i18n::source("Domini e hosting");
constexpr std::string_view kOther = i18n::source("Altro");
constexpr std::string_view kAppPassword = i18n::source("Con password per le app");
constexpr std::string_view kImapOn = i18n::source("Con accesso IMAP attivo nelle impostazioni");
constexpr std::string_view kItalianFree = i18n::source("Posta gratuita italiana (IMAP)");
constexpr std::string_view kSameAsWebmail = "La password della casella, la stessa della webmail.";
constexpr std::string_view kYahooHint =
    "Serve una password per le app, da generare nelle impostazioni di sicurezza dell'account.";
constexpr std::string_view kGmxHint =
    "La password della casella. Attiva prima l'accesso POP3/IMAP nelle impostazioni della webmail.";
constexpr std::string_view kArubaHint = "La password della casella, la stessa della Webmail Aruba.";

// Short names for the table below: rows with L name a logo, rows with T leave both logo and color
// empty.
constexpr ProviderIcon L = ProviderIcon::logo;
constexpr ProviderIcon T = ProviderIcon::letter;

// The order of the rows is the order in which matching_providers returns them. The custom row must
// stay last, because preset() falls back to the last one. The size is written out: a row removed
// without lowering it would leave an empty entry at the end, which would then become the fallback.
const std::array<ProviderPreset, 16> kPresets = {{
    {P::gmail, "Gmail", i18n::source("Account Google con password per le app"), kMailServices, L,
     "logo.gmail", "#EA4335", false, "gmail.com",
     "Usa una password per le app (Account Google › Sicurezza › Verifica in due passaggi › Password per le "
     "app) e verifica che IMAP sia attivo in Gmail."},
    {P::icloud, "iCloud Mail", i18n::source("Indirizzi @icloud.com, @me.com e @mac.com"), kMailServices, L,
     "logo.icloud", "#3693F3", false, "icloud.com",
     "Serve una password specifica per le app: account.apple.com › Accesso e sicurezza › Password "
     "specifiche per le app."},
    {P::yahoo, "Yahoo Mail", kAppPassword, kMailServices, L, "logo.yahoo", "#6001D2", false, "yahoo.com",
     kYahooHint},
    {P::aol, "AOL Mail", kAppPassword, kMailServices, L, "logo.aol", "", true, "aol.com", kYahooHint},
    {P::fastmail, "Fastmail", kAppPassword, kMailServices, T, "", "", false, "fastmail.com",
     "Serve una password per le app: Impostazioni › Privacy e sicurezza › Password per le app."},
    {P::gmx, "GMX", kImapOn, kEurope, L, "logo.gmx", "#1C449B", false, "gmx.net", kGmxHint},
    {P::webde, "WEB.DE", kImapOn, kEurope, L, "logo.webdotde", "#E8B800", false, "web.de", kGmxHint},
    {P::orange, "Orange", i18n::source("Indirizzi @orange.fr e @wanadoo.fr"), kEurope, L, "logo.orange",
     "#FF7900", false, "orange.fr", kSameAsWebmail},
    {P::libero, "Libero Mail", kItalianFree, kEurope, T, "", "", false, "libero.it", kSameAsWebmail},
    {P::virgilio, "Virgilio Mail", kItalianFree, kEurope, T, "", "", false, "virgilio.it", kSameAsWebmail},
    {P::tiscali, "Tiscali Mail", kItalianFree, kEurope, T, "", "", false, "tiscali.it", kSameAsWebmail},
    {P::aruba, "Aruba", i18n::source("Caselle @dominio su Aruba (IMAP)"), kHosting, T, "", "", false,
     "aruba.it", kArubaHint},
    {P::arubaPEC, "Aruba PEC", i18n::source("Posta Elettronica Certificata"), kHosting, T, "", "", false,
     "aruba.it", kArubaHint},
    {P::hostinger, "Hostinger", i18n::source("Caselle @dominio su Hostinger (IMAP)"), kHosting, L,
     "logo.hostinger", "#673DE6", false, "hostinger.com",
     "La password della casella impostata in hPanel › Email."},
    {P::ovh, "OVHcloud", i18n::source("Caselle @dominio su OVHcloud (MX Plan)"), kHosting, L, "logo.ovh",
     "#123F6D", false, "ovh.com", kSameAsWebmail},
    {P::custom, i18n::source("Altro IMAP"), i18n::source("Qualsiasi server IMAP/SMTP"), kOther,
     ProviderIcon::gear_tile, "", "", false, "", ""},
}};

// Cuts at the first "@"; a text without one is returned whole, so a half-typed address still
// yields a name.
std::string_view local_part(std::string_view email) {
  const size_t at = email.find('@');
  return at == std::string_view::npos ? email : email.substr(0, at);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

// The span points into a constant with static lifetime, so callers may keep it.
std::span<const ProviderPreset> provider_presets() {
  return kPresets;
}

const ProviderPreset& preset(MailProvider provider) {
  for (const auto& p : kPresets)
    if (p.provider == provider) return p;
  return kPresets.back();
}

// Decodes one code point just to learn its length in bytes, so that a letter of several bytes is
// not cut in half.
std::string provider_letter(const ProviderPreset& p) {
  size_t pos = 0;
  base::unicode::decode_next(p.name, pos);
  return std::string(p.name.substr(0, pos));
}

// Lightens dark logo colors for dark mode while keeping hue and saturation. #1C449B has lightness
// 0.36, hue about 221 and saturation 0.69; with lightness 0.62 it becomes #5B85E1.
uint32_t logo_tint(uint32_t rgb, bool dark) {
  if (!dark) return rgb;
  const double r = ((rgb >> 16) & 0xFF) / 255.0, g = ((rgb >> 8) & 0xFF) / 255.0, b = (rgb & 0xFF) / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double l = (mx + mn) / 2;
  // Colors that are light enough already keep their exact value; #FF7900 has lightness 0.5 and is
  // returned as it is.
  if (l >= 0.4) return rgb;
  double h = 0, s = 0;
  const double d = mx - mn;
  // Greys have no hue and skip this block, which also avoids dividing by zero for black. With
  // saturation 0 they end up as the grey #9E9E9E.
  if (d > 0) {
    s = d / (1 - std::abs(2 * l - 1));
    // The largest channel picks the section of the color wheel. Adding 6 before the remainder
    // keeps the hue from going negative when blue exceeds green.
    if (mx == r)
      h = std::fmod((g - b) / d + 6, 6);
    else if (mx == g)
      h = (b - r) / d + 2;
    else
      h = (r - g) / d + 4;
    h *= 60;
  }
  // Back from HSL with the new lightness.
  const double nl = 0.62;
  // c is the spread between the largest and smallest channel, x the middle channel above the
  // smallest, and m the amount added to all three to reach the lightness.
  const double c = (1 - std::abs(2 * nl - 1)) * s;
  const double x = c * (1 - std::abs(std::fmod(h / 60, 2) - 1));
  const double m = nl - c / 2;
  double rr = 0, gg = 0, bb = 0;
  if (h < 60)
    rr = c, gg = x;
  else if (h < 120)
    rr = x, gg = c;
  else if (h < 180)
    gg = c, bb = x;
  else if (h < 240)
    gg = x, bb = c;
  else if (h < 300)
    rr = x, bb = c;
  else
    rr = c, bb = x;
  // The clamp absorbs rounding errors that could push a channel slightly outside 0 to 1, which
  // would spill into the neighboring byte.
  auto byte = [&](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v + m, 0.0, 1.0) * 255)); };
  return (byte(rr) << 16) | (byte(gg) << 8) | byte(bb);
}

// A case-insensitive substring search. An empty query returns all providers.
std::vector<MailProvider> matching_providers(std::string_view search, const Translate& tr) {
  const std::string query = base::unicode::to_lower(base::unicode::trim(search));
  std::vector<MailProvider> out;
  for (const auto& p : kPresets) {
    const bool match = query.empty() || [&] {
      // The name is tried both as written and translated, so either spelling finds the provider.
      // Fields are tested one at a time, so a query cannot match across two of them.
      for (const std::string& field :
           {std::string(p.name), tr(p.name), tr(p.subtitle), tr(p.group), std::string(p.domain)})
        if (contains(base::unicode::to_lower(field), query)) return true;
      return false;
    }();
    if (match) out.push_back(p.provider);
  }
  return out;
}

std::string default_display_name(std::string_view email, MailProvider provider) {
  const std::string_view local = local_part(email);
  if (local.empty()) return {};
  size_t first = 0;
  base::unicode::decode_next(local, first);
  std::string out(preset(provider).name);
  out += " · ";
  out += base::unicode::to_upper(local.substr(0, first));
  out += local.substr(first);
  return out;
}

// Tells a proposed name from one typed by hand. All presets are tried, so "Gmail · Mario" is still
// recognised after the provider has changed. The address must be the one the name was made from,
// since another local part gives other proposals.
bool is_proposed_display_name(std::string_view display_name, std::string_view email) {
  if (display_name.empty()) return true;
  return std::any_of(kPresets.begin(), kPresets.end(), [&](const ProviderPreset& p) {
    return display_name == default_display_name(email, p.provider);
  });
}

// The palette repeats: with as many accounts loaded as it has colors, the next one gets the first
// color again.
std::string_view proposed_color(size_t loaded_accounts) {
  return kPalette[loaded_accounts % kPalette.size()];
}

std::optional<std::string> preview_icon_domain(std::string_view email, std::string_view icon_site) {
  const size_t last_at = email.rfind('@');
  if (last_at == std::string_view::npos) return std::nullopt;
  const std::string_view site = base::unicode::trim(icon_site);
  // Without an icon site the domain must contain a dot, so "mario@gma" gives no preview yet. With
  // an icon site the dot is not needed, but the "@" still is.
  if (site.empty() && !contains(email.substr(last_at + 1), ".")) return std::nullopt;
  // A throwaway account lets favicon_domain decide, so the preview follows the same rule as an
  // account that has been added.
  Account scratch = Account::create("", std::string(email), "", MailProvider::custom, {}, "", "");
  if (!site.empty()) scratch.iconDomain = std::string(site);
  return scratch.favicon_domain();
}

// Accepts 1 to 65535 with optional outer white space and one leading plus sign: " +993" gives 993
// and "0993" does too, while "0", "99a" and "65536" give nullopt.
std::optional<uint16_t> parse_port(std::string_view text) {
  std::string_view t = base::unicode::trim(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint32_t value = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checking after each digit keeps the value below 655360 before this test, so a long run of
    // digits cannot overflow.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// A check for presence only; address and servers are judged later by validate_account. The
// password is not trimmed, so one made of spaces counts as filled in.
bool add_form_complete(std::string_view email, std::string_view password, std::string_view imap_host,
                       std::string_view smtp_host) {
  return contains(email, "@") && !password.empty() && !base::unicode::trim(imap_host).empty() &&
         !base::unicode::trim(smtp_host).empty();
}

bool address_acceptable(std::string_view email) {
  const size_t at = email.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = email.substr(at + 1);
  // The address ends where the domain ends, so testing its last character also catches a domain
  // with a trailing dot.
  if (domain.empty() || contains(domain, "@") || !contains(domain, ".") || domain.front() == '.' ||
      email.back() == '.' || contains(domain, ".."))
    return false;
  // Goes over the whole address by code point, so white space and control characters outside ASCII
  // are caught as well.
  for (size_t pos = 0; pos < email.size();) {
    const char32_t c = base::unicode::decode_next(email, pos);
    if (base::unicode::is_white_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    // The range test must come first: narrowed to a char, U+013C would become 0x3C and be mistaken
    // for "<".
    if (c < 0x80 && std::string_view("<>()[],;:\"\\").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

// Builds a message from the account to itself and keeps nothing but whether that worked, so an
// account is held to the same rules as the mail it will send.
bool sender_headers_valid(const Account& account) {
  const auto to =
      mail_core::models::MailAddress::create(std::nullopt, base::unicode::to_lower(account.email));
  const auto mail = mail_sync::smtp::OutgoingMail::from_account(account, {to}, "Corvenzo", "");
  return mail_sync::smtp::build_message(account, mail).has_value();
}

// Returns the first problem found, so the order decides which message the user sees.
AccountCheck validate_account(const Account& account, std::span<const Account> loaded) {
  if (!address_acceptable(account.email)) return AccountCheck::bad_address;
  // Compares without regard to ASCII case, since a loaded address may have been stored in another
  // spelling.
  for (const auto& other : loaded)
    if (base::ascii::iequals(other.email, account.email)) return AccountCheck::duplicate;
  if (account.imapPort == 0) return AccountCheck::bad_imap_port;
  // Ports are settled before the endpoints, which take the port as well; a wrong port would
  // otherwise be reported as a wrong host.
  if (account.smtpPort != 465 && account.smtpPort != 587) return AccountCheck::bad_smtp_port;
  if (!mail_sync::smtp::validate_endpoint(account.imapHost, account.imapPort))
    return AccountCheck::bad_imap_host;
  if (!mail_sync::smtp::validate_endpoint(account.smtpHost, account.smtpPort))
    return AccountCheck::bad_smtp_host;
  if (sender_headers_valid(account)) return AccountCheck::valid;
  // The header check does not say which field failed, so it is repeated without the sender name.
  // If that succeeds the name was at fault, otherwise the address is blamed.
  Account nameless = account;
  nameless.senderName.clear();
  return sender_headers_valid(nameless) ? AccountCheck::bad_sender_name : AccountCheck::bad_address;
}

std::string_view check_message(AccountCheck check) {
  switch (check) {
    case AccountCheck::bad_address:
      return i18n::source(
          "Indirizzo email non valido: scrivilo per intero, ad esempio mario.rossi@example.com.");
    case AccountCheck::duplicate:
      return i18n::source("Questa casella è già collegata.");
    case AccountCheck::bad_imap_port:
      return kBadImapPort;
    case AccountCheck::bad_smtp_port:
      return kBadSmtpPort;
    case AccountCheck::bad_imap_host:
      return i18n::source("Server IMAP non valido: scrivi solo il nome, ad esempio imap.example.com.");
    case AccountCheck::bad_smtp_host:
      return i18n::source("Server SMTP non valido: scrivi solo il nome, ad esempio smtp.example.com.");
    case AccountCheck::bad_sender_name:
      return i18n::source("Il nome mittente contiene caratteri non validi.");
    case AccountCheck::valid:
      break;
  }
  return {};
}

// Depends on the numeric values of AccountCheck, so adding or reordering enumerators changes the
// answer. read_add_form passes it on in FormProblem, next to the plain true it gives for
// unreadable ports.
bool check_opens_servers(AccountCheck check) {
  const int code = static_cast<int>(check);
  return code >= 2 && code <= 5;
}

// Returns either an account ready to be added or the first problem. Ports are parsed before the
// account is built, because the server settings need numbers, so a bad port is reported ahead of a
// bad address.
std::variant<Account, FormProblem> read_add_form(const AddForm& form, std::span<const Account> loaded) {
  using base::unicode::trim;
  // Lower case is applied here, so the names that fall back to the address below are in lower case
  // too.
  const std::string email = base::unicode::to_lower(trim(form.email));
  const std::string display(trim(form.display_name));
  const std::string sender(trim(form.sender_name));
  const std::string user(trim(form.username));
  const std::string icon_site(trim(form.icon_site));
  const auto imap_port = parse_port(form.imap_port);
  if (!imap_port) return FormProblem{kBadImapPort, true};
  const auto smtp_port = parse_port(form.smtp_port);
  if (!smtp_port) return FormProblem{kBadSmtpPort, true};
  mail_core::models::ServerSettings servers{std::string(trim(form.imap_host)),
                                            std::string(trim(form.smtp_host)), *imap_port, *smtp_port};
  Account account =
      Account::create(display.empty() ? email : display, email, sender.empty() ? email : sender,
                      form.provider, std::move(servers), user.empty() ? email : user, form.color);
  if (!icon_site.empty()) account.iconDomain = icon_site;
  // With three accounts loaded the new one gets 3, which places it last when the others are
  // numbered from 0.
  account.sortOrder = static_cast<int64_t>(loaded.size());
  const AccountCheck check = validate_account(account, loaded);
  if (check != AccountCheck::valid) return FormProblem{check_message(check), check_opens_servers(check)};
  return account;
}

// Matches the lower-cased error chain against known phrases and returns the translated advice of
// the first group that fits.
std::string connection_error(const base::Error& error, MailProvider provider, const Translate& tr) {
  const std::string chain = error.to_string();
  const std::string text = base::unicode::to_lower(chain);
  struct Group {
    std::initializer_list<std::string_view> needles;
    std::string_view message;
  };
  // Phrases must be in lower case to match. The order matters: "TLS handshake timed out" fits two
  // groups and gets the timeout message, because that group comes first.
  static const Group kGroups[] = {
      {{"risoluzione server", "lookup", "nodename nor servname", "name or service not known", "no such host",
        "dns", "resolve"},
       i18n::source("Server non trovato: controlla il nome del server e la connessione a internet.")},
      {{"timed out", "timeout"},
       i18n::source("Il server non risponde: controlla la connessione a internet, il server e la porta.")},
      {{"refused", "unreachable"},
       i18n::source("Connessione rifiutata dal server: controlla il server e la porta.")},
      {{"tls", "certificate", "handshake", "ssl"},
       i18n::source(
           "Connessione sicura non riuscita: controlla il server e la porta (IMAP 993, SMTP 465 o 587).")},
      {{"accesso imap fallito", "authentication", "auth", "credentials", "login", "535", "534"},
       i18n::source("Nome utente o password non accettati dal server.")},
  };
  for (size_t g = 0; g < std::size(kGroups); ++g) {
    const auto& group = kGroups[g];
    if (std::none_of(group.needles.begin(), group.needles.end(),
                     [&](std::string_view n) { return contains(text, n); }))
      continue;
    std::string message = tr(group.message);
    // 4 is the position of the login group in kGroups; a group inserted before it shifts the
    // number.
    if (g == 4 && provider == MailProvider::gmail)
      message += " " + tr(i18n::source("Con Gmail serve una password per le app."));
    return message;
  }
  // With no known phrase the chain is shown with its original capitals, not the lower-cased copy
  // used for the search.
  return i18n::fill(tr(i18n::source("Connessione non riuscita: %@")), {chain});
}

}  // namespace corvenzo::views::accounts
