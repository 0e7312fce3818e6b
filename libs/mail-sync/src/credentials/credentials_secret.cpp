// The keychain on Linux: the Secret Service (gnome-keyring, KWallet, ...) through libsecret.
#ifndef __APPLE__

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mail_sync/credentials.hpp"
#include "mail_sync/credentials/secret_library.hpp"

namespace mail_sync::credentials {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"it.belvanti.quillpost",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// The message of a GError, which it frees; a stand-in when libsecret gave none.
std::string take_message(GError* error, std::string_view fallback) {
  if (error == nullptr) return std::string(fallback);
  std::string text = error->message != nullptr ? error->message : std::string(fallback);
  g_error_free(error);
  return text;
}

// The process-wide connection to the Secret Service, made once. libsecret keeps the service object it
// returns as its shared default, which the password calls below use; holding our reference keeps it alive for
// the life of the process. The outcome of the first attempt is final: a session bus that appears later is
// not looked for, nor a library installed later.
struct Setup {
  const SecretLibrary* api = nullptr;
  SecretService* service = nullptr;
  std::string error;
};

const Setup& setup() {
  static std::once_flag once;
  static Setup result;
  std::call_once(once, [] {
    result.api = secret_library();
    if (result.api == nullptr) {
      result.error = kSecretMissing;
      return;
    }
    GError* error = nullptr;
    result.service = result.api->secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (result.service == nullptr)
      result.error = take_message(error, "Secret Service unavailable");
    else if (error != nullptr)
      g_error_free(error);
  });
  return result;
}

// libsecret's attributes are NUL-terminated strings.
std::string attribute(std::string_view text) {
  return std::string(text);
}

}  // namespace

base::Result<std::optional<mail_core::SecretString>> SystemCredentialStore::password(
    std::string_view account_id) const {
  const Setup& s = setup();
  if (s.service == nullptr) return base::fail(base::Error(s.error).context(std::string(kStoreUnavailable)));
  std::string account = attribute(account_id);
  GError* error = nullptr;
  // Read into memory that is never swapped out; it is wiped when libsecret frees it.
  gchar* secret = s.api->secret_password_lookup_nonpageable_sync(
      schema(), nullptr, &error, "service", kService.data(), "account", account.c_str(), nullptr);
  if (error != nullptr) {
    if (secret != nullptr) s.api->secret_password_free(secret);
    return base::fail(base::Error(take_message(error, "lookup failed")).context(std::string(kReadFailed)));
  }
  if (secret == nullptr) return std::optional<mail_core::SecretString>();
  mail_core::SecretString out{std::string_view(secret)};
  s.api->secret_password_free(secret);
  return std::optional<mail_core::SecretString>(std::move(out));
}

base::Result<void> SystemCredentialStore::set_password(std::string_view account_id,
                                                       const mail_core::SecretString& password) const {
  const Setup& s = setup();
  if (s.service == nullptr) return base::fail(s.error);
  std::string account = attribute(account_id);
  std::string label = std::string(kService) + " " + account;
  // The password goes to libsecret as a NUL-terminated text; this copy is wiped before it is released.
  std::string secret(password.view());
  GError* error = nullptr;
  gboolean stored = s.api->secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                      secret.c_str(), nullptr, &error, "service",
                                                      kService.data(), "account", account.c_str(), nullptr);
  mail_core::secure_wipe(secret.data(), secret.size());
  if (!stored || error != nullptr) {
    return base::fail(base::Error(take_message(error, "store failed")).context(std::string(kSaveFailed)));
  }
  return {};
}

base::Result<void> SystemCredentialStore::delete_password(std::string_view account_id) const {
  const Setup& s = setup();
  if (s.service == nullptr) return base::fail(s.error);
  std::string account = attribute(account_id);
  GError* error = nullptr;
  // False without an error: there was no such item, which counts as deleted.
  s.api->secret_password_clear_sync(schema(), nullptr, &error, "service", kService.data(), "account",
                                    account.c_str(), nullptr);
  if (error != nullptr) {
    return base::fail(base::Error(take_message(error, "clear failed")).context(std::string(kDeleteFailed)));
  }
  return {};
}

}  // namespace mail_sync::credentials

#endif
