#pragma once
// What the account sheets decide without a window: the provider presets in picker order, the picker's
// search, the display name the form proposes, the colour palette, port parsing, the checks a new account
// passes before any server is contacted, and the readable message for a failed connection.
//
// Texts here are Italian source texts; the callers translate them (`Translate` is the window's `tr`).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "corvenzo/i18n/catalog.hpp"
#include "mail_core/models/account.hpp"

namespace corvenzo::views::accounts {

using mail_core::models::Account;
using mail_core::models::MailProvider;
using Translate = std::function<std::string(std::string_view)>;

// The one example domain of the placeholders and messages.
inline constexpr std::string_view kExampleDomain = "example.com";
inline constexpr std::string_view kExampleAddress = "mario.rossi@example.com";
inline constexpr std::string_view kExampleImapHost = "imap.example.com";
inline constexpr std::string_view kExampleSmtpHost = "smtp.example.com";

enum class ProviderIcon { logo, letter, gear_tile };

struct ProviderPreset {
  MailProvider provider;
  std::string_view name;      // untranslated: element ids, letters and proposed display names use it
  std::string_view subtitle;  // source text
  std::string_view group;     // source text
  ProviderIcon icon;
  std::string_view logo;            // the icon name of a logo provider
  std::string_view tint;            // "#RRGGBB" of a logo; empty when none or `tint_is_foreground`
  bool tint_is_foreground = false;  // drawn in the theme's foreground colour
  std::string_view domain;          // a representative public mail domain for the search; empty for custom
  std::string_view password_hint;   // source text; empty for none
};

// The sixteen presets in picker order (which is not the order of MailProvider).
std::span<const ProviderPreset> provider_presets();
const ProviderPreset& preset(MailProvider provider);
// The first character of the untranslated name, as UTF-8.
std::string provider_letter(const ProviderPreset& preset);

// A logo tint as 0xRRGGBB: on a dark theme a colour whose HSL lightness is below 0.4 gets lightness 0.62
// (hue and saturation kept), so dark brand colours stay readable.
uint32_t logo_tint(uint32_t rgb, bool dark);

// The providers in picker order whose untranslated name, representative domain or translated name,
// subtitle or group holds the trimmed, lower-cased search; every provider for an empty search.
std::vector<MailProvider> matching_providers(std::string_view search, const Translate& tr);

// "<name> · <Local part with its first character upper-cased>"; empty when the part before the first at sign
// (the whole text without one) is empty.
std::string default_display_name(std::string_view email, MailProvider provider);
// True when the display name is empty or still the proposal for `email` and one of the sixteen providers:
// choosing a provider replaces such a name, a name the user typed stays.
bool is_proposed_display_name(std::string_view display_name, std::string_view email);

// The sheets' account colours; the n-th account added is offered entry n mod 6.
inline constexpr std::array<std::string_view, 6> kPalette = {"#34A181", "#4C6FFF", "#F2994A",
                                                             "#B15CF0", "#E5484D", "#0EA5B7"};
std::string_view proposed_color(size_t loaded_accounts);

// The preview's icon domain: with an at sign in the e-mail and either an icon site or a dot after the last
// at sign, the favicon domain of a scratch account; none otherwise.
std::optional<std::string> preview_icon_domain(std::string_view email, std::string_view icon_site);

// An optional "+" and decimal digits, trimmed, 1 to 65535.
std::optional<uint16_t> parse_port(std::string_view text);

// The add form's primary-button condition.
bool add_form_complete(std::string_view email, std::string_view password, std::string_view imap_host,
                       std::string_view smtp_host);

// The checks of a new account, in the order they run; the first failing one is the result.
enum class AccountCheck {
  bad_address = 0,
  duplicate = 1,
  bad_imap_port = 2,
  bad_smtp_port = 3,
  bad_imap_host = 4,
  bad_smtp_host = 5,
  bad_sender_name = 6,
  valid = 7,
};
AccountCheck validate_account(const Account& account, std::span<const Account> loaded);
// Whether a test message from the account to itself can be built; nothing is sent.
bool sender_headers_valid(const Account& account);
// The address rules of the first check alone.
bool address_acceptable(std::string_view email);
// The source text shown for a failed check; empty for `valid`.
std::string_view check_message(AccountCheck check);
// Checks about servers open the form's server section, so the field at fault is visible.
bool check_opens_servers(AccountCheck check);

inline constexpr std::string_view kBadImapPort = i18n::source("Porta IMAP non valida.");
inline constexpr std::string_view kBadSmtpPort =
    i18n::source("Porta SMTP non valida: usa 465 (SSL) o 587 (STARTTLS).");

// The add form's texts as typed.
struct AddForm {
  MailProvider provider = MailProvider::custom;
  std::string email;
  std::string display_name;
  std::string sender_name;
  std::string username;
  std::string icon_site;
  std::string imap_host;
  std::string imap_port;
  std::string smtp_host;
  std::string smtp_port;
  std::string color;
};
// Why the form cannot be connected: the message's source text, and whether it opens the server section.
struct FormProblem {
  std::string_view message;
  bool open_servers = false;
};
// The account the form describes (trimmed, the address lower-cased, blank names filled with it, sortOrder
// the number of loaded accounts), or the first problem of the form.
std::variant<Account, FormProblem> read_add_form(const AddForm& form, std::span<const Account> loaded);

// The message for a failed connection test or save, chosen from the lower-cased error chain; translated.
std::string connection_error(const base::Error& error, MailProvider provider, const Translate& tr);

}  // namespace corvenzo::views::accounts
