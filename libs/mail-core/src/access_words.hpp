#pragma once
// The word lists of sign-in detection and its numeric code shape, shared with the tests of the word rules and
// with the detection benchmark's single-scan yardstick. The words are written
// folded (see access::fold).

#include <array>
#include <string_view>

#include "base/regex.hpp"
#include "mail_core/foundation.hpp"

namespace mail_core::access {

// Three or four digits, a blank or dash, three or four digits; or four to eight digits.
extern const Pattern DIGIT_CODE;

// Words that say a number nearby is a code.
inline constexpr std::array<std::string_view, 29> CODE_WORDS{
    "code",
    "codice",
    "codigo",
    "otp",
    "passcode",
    "one-time",
    "one time",
    "verification",
    "verifica",
    "verificacion",
    "verificacao",
    "pin",
    "2fa",
    "two-factor",
    "two factor",
    "token",
    "bestatigungscode",
    "sicherheitscode",
    "anmeldecode",
    "einmalcode",
    "inlogcode",
    "beveiligingscode",
    "認証",
    "確認コード",
    "コード",
    "验证码",
    "校验码",
    "确认码",
    "驗證碼",
};

// Words that say it is some other number: a price, a postcode, an order, a phone.
inline constexpr std::array<std::string_view, 36> NOT_CODE_WORDS{
    "sconto",   "discount", "promo",       "coupon",    "voucher",  "gift",       "regalo",      "fiscale",
    "postal",   "postale",  "zip",         "cap",       "tracking", "spedizione", "shipment",    "ordine",
    "order",    "fattura",  "invoice",     "cliente",   "customer", "iban",       "partita iva", "vat",
    "pratica",  "ticket",   "riferimento", "reference", "prezzo",   "price",      "totale",      "total",
    "telefono", "phone",    "tel.",        "fax",
};

// Words of a subject that asks the user to sign in, so that a link is looked for without a code.
inline constexpr std::array<std::string_view, 38> SIGN_IN_WORDS{
    "sign in",        "sign-in",       "signin",          "log in",    "log-in",    "login",
    "magic link",     "link magico",   "link di accesso", "accedi",    "accesso",   "verify",
    "verifica",       "confirm",       "conferma",        "reset",     "reimposta", "connexion",
    "connecter",      "verifier",      "confirmer",       "anmelden",  "anmeldung", "bestatigen",
    "iniciar sesion", "inicia sesion", "acceder",         "verificar", "confirmar", "entrar",
    "inloggen",       "aanmelden",     "bevestig",        "ログイン",  "確認",      "登录",
    "登入",           "验证",
};

// Words of a link text that opens a session.
inline constexpr std::array<std::string_view, 25> LINK_WORDS{
    "sign in",   "sign-in",  "log in",     "login",   "magic",     "accedi",    "verify",
    "verifica",  "confirm",  "conferma",   "reset",   "reimposta", "activate",  "attiva",
    "connexion", "anmelden", "bestatigen", "iniciar", "verificar", "confirmar", "entrar",
    "inloggen",  "bevestig", "ログイン",   "登录",
};

// Compared by plain containment with the folded link text and the lower-cased address.
inline constexpr std::array<std::string_view, 32> LINK_EXCLUSIONS{
    "unsubscribe",
    "disiscriv",
    "cancella iscrizione",
    "abmelden",
    "desinscri",
    "privacy",
    "terms",
    "termini",
    "condizioni",
    "/legal",
    "help",
    "support",
    "assistenza",
    "preferences",
    "preferenze",
    "view in browser",
    "visualizza nel browser",
    "webversion",
    "facebook.com",
    "instagram.com",
    "twitter.com",
    "linkedin.com",
    "youtube.com",
    "tiktok.com",
    "//x.com",
    "apps.apple.com",
    "play.google.com",
    "didn't request",
    "non hai richiesto",
    "not you",
    "report",
    "segnala",
};

// Compared by plain containment with the lower-cased address.
inline constexpr std::array<std::string_view, 17> URL_WORDS{
    "token",   "magic", "login",   "signin",   "sign-in", "sign_in",      "auth",  "verify", "verification",
    "confirm", "reset", "session", "callback", "otp",     "passwordless", "code=", "key=",
};

}  // namespace mail_core::access
