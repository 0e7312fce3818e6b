#pragma once
// Sign-in codes and sign-in links in an arriving message, so that the user can copy the code or open the link
// without opening the message. Pure functions; the work per message is bounded (4096 bytes of subject, 131,072
// bytes of each body, 6000 characters of body text, 256 anchors).

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/regex.hpp"
#include "mail_core/foundation.hpp"

namespace mail_core::access {

struct AccessInfo {
  std::optional<std::string> code;       // numeric: its ASCII digits only; alphanumeric: as matched
  std::optional<std::string> code_text;  // the code as written, separator included
  std::optional<std::string> link;       // an absolute http(s) address, in the message's letter case

  // The site to show with the link: lower case, without "www.", no user information or port.
  std::optional<std::string> link_host() const;
};

// The code and link found in a message, or nothing when neither qualifies. A link that holds control
// characters or white space once its character references are decoded, that is longer than kMaxLinkBytes or
// that has no host is never handed out.
std::optional<AccessInfo> detect(std::string_view subject, std::optional<std::string_view> text_body,
                                 std::optional<std::string_view> html_body);

// Lower case with the common Latin accents removed (ß to s, ’ to ').
std::string fold(std::string_view text);
// Whether a folded text mentions a word of the list: short ASCII words as whole words, others anywhere.
bool mentions(std::string_view text, std::span<const std::string_view> words);

inline constexpr size_t kMaxSubjectBytes = 4096;
inline constexpr size_t kMaxBodyBytes = 131072;
inline constexpr size_t kMaxBodyChars = 6000;
inline constexpr size_t kMaxAnchors = 256;
inline constexpr size_t kMaxLinkBytes = 2048;

extern const Pattern DIGIT_CODE;
extern const Pattern ALNUM_CODE;
extern const Pattern CELL_END;
extern const Pattern ANCHOR;  // group 1 the address, group 2 the inner HTML
extern const Pattern URL;

inline constexpr std::array<std::string_view, 29> CODE_WORDS{
    "code",      "codice",    "codigo",        "otp",         "passcode",        "one-time",
    "one time",  "verification", "verifica",   "verificacion", "verificacao",    "pin",
    "2fa",       "two-factor", "two factor",   "token",       "bestatigungscode", "sicherheitscode",
    "anmeldecode", "einmalcode", "inlogcode",  "beveiligingscode", "認証",        "確認コード",
    "コード",    "验证码",    "校验码",        "确认码",      "驗證碼",
};

inline constexpr std::array<std::string_view, 36> NOT_CODE_WORDS{
    "sconto",   "discount", "promo",     "coupon",      "voucher",     "gift",     "regalo",   "fiscale",
    "postal",   "postale",  "zip",       "cap",         "tracking",    "spedizione", "shipment", "ordine",
    "order",    "fattura",  "invoice",   "cliente",     "customer",    "iban",     "partita iva", "vat",
    "pratica",  "ticket",   "riferimento", "reference", "prezzo",      "price",    "totale",   "total",
    "telefono", "phone",    "tel.",      "fax",
};

inline constexpr std::array<std::string_view, 38> SIGN_IN_WORDS{
    "sign in",    "sign-in",        "signin",        "log in",    "log-in",    "login",     "magic link",
    "link magico", "link di accesso", "accedi",      "accesso",   "verify",    "verifica",  "confirm",
    "conferma",   "reset",          "reimposta",     "connexion", "connecter", "verifier",  "confirmer",
    "anmelden",   "anmeldung",      "bestatigen",    "iniciar sesion", "inicia sesion", "acceder", "verificar",
    "confirmar",  "entrar",         "inloggen",      "aanmelden", "bevestig",  "ログイン",  "確認",
    "登录",       "登入",           "验证",
};

inline constexpr std::array<std::string_view, 25> LINK_WORDS{
    "sign in", "sign-in",  "log in",     "login",  "magic",    "accedi",    "verify",    "verifica", "confirm",
    "conferma", "reset",   "reimposta",  "activate", "attiva", "connexion", "anmelden",  "bestatigen",
    "iniciar", "verificar", "confirmar", "entrar", "inloggen", "bevestig",  "ログイン",  "登录",
};

// Compared by plain containment with the folded link text and the lower-cased address.
inline constexpr std::array<std::string_view, 32> LINK_EXCLUSIONS{
    "unsubscribe", "disiscriv",  "cancella iscrizione", "abmelden",   "desinscri",       "privacy",
    "terms",       "termini",    "condizioni",          "/legal",     "help",            "support",
    "assistenza",  "preferences", "preferenze",         "view in browser", "visualizza nel browser", "webversion",
    "facebook.com", "instagram.com", "twitter.com",     "linkedin.com", "youtube.com",   "tiktok.com",
    "//x.com",     "apps.apple.com", "play.google.com", "didn't request", "non hai richiesto", "not you",
    "report",      "segnala",
};

// Compared by plain containment with the lower-cased address.
inline constexpr std::array<std::string_view, 17> URL_WORDS{
    "token", "magic",   "login",   "signin", "sign-in",  "sign_in",      "auth",  "verify", "verification",
    "confirm", "reset", "session", "callback", "otp",    "passwordless", "code=", "key=",
};

}  // namespace mail_core::access
