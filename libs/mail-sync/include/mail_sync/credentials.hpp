#pragma once
// Account passwords in the operating system's keychain, one generic item per account under one service.
//
//   SystemCredentialStore keychain;
//   if (auto saved = keychain.set_password(account.id, password); !saved) return base::fail(saved.error());
//   auto stored = keychain.password(account.id);  // none when the keychain has no item for the account
//
// The engine is written against `CredentialStore`, so tests and other back-ends can stand in for the
// keychain. Every operation blocks until the keychain answers; any thread may call it.

#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "mail_core/secret_string.hpp"

namespace mail_sync::credentials {

// The service of every item; the account attribute tells the accounts apart.
inline constexpr std::string_view kService = "it.belvanti.quillpost";

inline constexpr std::string_view kStoreUnavailable = "Archivio credenziali non disponibile";
inline constexpr std::string_view kReadFailed = "Impossibile leggere la password dall'archivio credenziali";
inline constexpr std::string_view kSaveFailed = "Impossibile salvare la password nell'archivio credenziali";
inline constexpr std::string_view kDeleteFailed =
    "Impossibile eliminare la password dall'archivio credenziali";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored password, or none when the account has no item.
  virtual base::Result<std::optional<mail_core::SecretString>> password(
      std::string_view account_id) const = 0;
  // Creates the item or replaces its secret.
  virtual base::Result<void> set_password(std::string_view account_id,
                                          const mail_core::SecretString& password) const = 0;
  // A missing item counts as deleted.
  virtual base::Result<void> delete_password(std::string_view account_id) const = 0;
};

// The keychain of the user's session: libsecret's default collection on Linux, the default keychain's
// generic passwords on macOS. The connection to it is set up once per process, on first use; when that
// failed, every later call fails with the same error (`password` under kStoreUnavailable, the other two with
// the keychain's own error).
class SystemCredentialStore final : public CredentialStore {
 public:
  base::Result<std::optional<mail_core::SecretString>> password(std::string_view account_id) const override;
  base::Result<void> set_password(std::string_view account_id,
                                  const mail_core::SecretString& password) const override;
  base::Result<void> delete_password(std::string_view account_id) const override;
};

}  // namespace mail_sync::credentials
