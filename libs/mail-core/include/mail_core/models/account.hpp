#pragma once
// A mail account, the provider presets it can be made from, and its signature: plain text, hand-written HTML
// or a card built from fields. All three signature forms stay stored whatever the kind in force, so switching
// the kind in the editor loses nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/codec.hpp"
#include "base/time.hpp"
#include "mail_core/foundation.hpp"

namespace mail_core::models {

enum class MailProvider {
  aruba,
  arubaPEC,
  gmail,
  hostinger,
  custom,
  icloud,
  yahoo,
  aol,
  fastmail,
  gmx,
  webde,
  orange,
  libero,
  virgilio,
  tiscali,
  ovh,
};

enum class SignatureKind { none, text, html, builder };

}  // namespace mail_core::models

template <>
struct base::codec::EnumTraits<mail_core::models::MailProvider> {
  using E = mail_core::models::MailProvider;
  static constexpr std::array<std::pair<E, std::string_view>, 16> values{{
      {E::aruba, "aruba"},
      {E::arubaPEC, "arubaPEC"},
      {E::gmail, "gmail"},
      {E::hostinger, "hostinger"},
      {E::custom, "custom"},
      {E::icloud, "icloud"},
      {E::yahoo, "yahoo"},
      {E::aol, "aol"},
      {E::fastmail, "fastmail"},
      {E::gmx, "gmx"},
      {E::webde, "webde"},
      {E::orange, "orange"},
      {E::libero, "libero"},
      {E::virgilio, "virgilio"},
      {E::tiscali, "tiscali"},
      {E::ovh, "ovh"},
  }};
};

template <>
struct base::codec::EnumTraits<mail_core::models::SignatureKind> {
  using E = mail_core::models::SignatureKind;
  static constexpr std::array<std::pair<E, std::string_view>, 4> values{{
      {E::none, "none"},
      {E::text, "text"},
      {E::html, "html"},
      {E::builder, "builder"},
  }};
};

namespace mail_core::models {

// The servers of a preset, which account setup shows and the user may change.
struct ServerSettings {
  std::string imapHost;
  std::string smtpHost;
  uint16_t imapPort = 0;
  uint16_t smtpPort = 0;

  bool operator==(const ServerSettings&) const = default;
};

// The preset's servers; none for custom, where the user enters them.
std::optional<ServerSettings> default_servers(MailProvider provider);

inline constexpr std::string_view kDefaultAccentHex = "#34A181";

struct SignatureFields {
  std::string fullName;
  std::string role;
  std::string company;
  std::string phone;
  std::string mobile;
  std::string email;
  std::string website;
  std::string address;
  std::string logoURL;
  std::string accentHex{kDefaultAccentHex};
  std::string note;

  // Every field empty but the accent colour; the same as a value-initialised SignatureFields.
  static SignatureFields defaults() { return SignatureFields{}; }
  // True when nothing but the accent colour is filled in (white space does not count as filled).
  bool is_empty() const;

  bool operator==(const SignatureFields&) const = default;

  static constexpr std::string_view kTypeName = "SignatureFields";
  static const auto& fields() {
    using codec::field;
    using F = SignatureFields;
    static const auto t = codec::table<F>(
        field("fullName", &F::fullName), field("role", &F::role), field("company", &F::company),
        field("phone", &F::phone), field("mobile", &F::mobile), field("email", &F::email),
        field("website", &F::website), field("address", &F::address), field("logoURL", &F::logoURL),
        field("accentHex", &F::accentHex), field("note", &F::note));
    return t;
  }
};

struct AccountSignature {
  SignatureKind kind = SignatureKind::none;
  std::string text;
  std::string html;
  // JSON key "fields"; the member cannot share its name with the record's field table.
  SignatureFields cardFields;
  bool includeInReplies = true;

  // The signature as HTML for the composer and the editor's preview; none when the form in force is empty.
  std::optional<std::string> rendered_html() const;
  // The signature as plain text; none when the form in force is empty.
  std::optional<std::string> plain_text() const;

  bool operator==(const AccountSignature&) const = default;

  static constexpr std::string_view kTypeName = "AccountSignature";
  static const auto& fields() {
    using codec::field;
    using S = AccountSignature;
    static const auto t =
        codec::table<S>(field("kind", &S::kind), field("text", &S::text), field("html", &S::html),
                        field("fields", &S::cardFields), field("includeInReplies", &S::includeInReplies));
    return t;
  }
};

// Renders signature fields as a card: one table with inline styles only, since mail programs show no style
// sheets. Every field value is escaped, in attributes and content alike.
struct SignatureBuilder {
  static std::string html(const SignatureFields& fields);
  // & < > and the double quote; the apostrophe is left alone, every attribute of the card being
  // double-quoted.
  static std::string escape(std::string_view text);
};

struct Account {
  std::string id;
  std::string displayName;
  std::string email;
  std::string senderName;
  MailProvider provider = MailProvider::custom;
  std::string imapHost;
  uint16_t imapPort = 0;
  std::string smtpHost;
  uint16_t smtpPort = 0;
  std::string username;
  std::string colorHex;
  std::string signature;  // the older plain-text signature, in force while signatureConfig is absent
  int64_t sortOrder = 0;
  std::optional<UtcInstant> lastSyncAt;
  std::optional<std::string> lastError;
  std::optional<std::string> iconDomain;
  std::optional<AccountSignature> signatureConfig;

  // A new account with a fresh id, no signature, sort order 0 and no synchronisation state.
  static Account create(std::string displayName, std::string email, std::string senderName,
                        MailProvider provider, ServerSettings servers, std::string username,
                        std::string colorHex);

  // The site whose icon stands for the account: the icon domain when set, else the address's domain.
  std::string favicon_domain() const;
  // The configured signature, or one made from the older text.
  AccountSignature effective_signature() const;

  bool operator==(const Account&) const = default;

  static constexpr std::string_view kTypeName = "Account";
  static const auto& fields() {
    using codec::field;
    using A = Account;
    static const auto t = codec::table<A>(
        field("id", &A::id), field("displayName", &A::displayName), field("email", &A::email),
        field("senderName", &A::senderName), field("provider", &A::provider), field("imapHost", &A::imapHost),
        field("imapPort", &A::imapPort), field("smtpHost", &A::smtpHost), field("smtpPort", &A::smtpPort),
        field("username", &A::username), field("colorHex", &A::colorHex), field("signature", &A::signature),
        field("sortOrder", &A::sortOrder), field("lastSyncAt", &A::lastSyncAt),
        field("lastError", &A::lastError), field("iconDomain", &A::iconDomain),
        field("signatureConfig", &A::signatureConfig));
    return t;
  }
};

}  // namespace mail_core::models

namespace mail_core::models {

// The name a provider preset is shown by, in the tool server and in the desktop.
std::string_view provider_name(MailProvider provider);

}  // namespace mail_core::models
