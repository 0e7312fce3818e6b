#pragma once
// A keychain in memory, for the code above the system credential store: passwords by account id. One account
// can be made to throw instead of answering, and writes and deletions can be refused, to see what a caller
// leaves behind. Header-only, so that only the test targets that link mail_sync need it.

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mail_sync/credentials.hpp"

namespace test_peers {

class MemoryCredentials final : public mail_sync::credentials::CredentialStore {
 public:
  void put(const std::string& id, const std::string& password) {
    std::lock_guard lock(mutex_);
    items_[id] = password;
  }
  void throw_for(const std::string& id) {
    std::lock_guard lock(mutex_);
    throwing_ = id;
  }
  void refuse_writes(bool on) {
    std::lock_guard lock(mutex_);
    refuse_writes_ = on;
  }
  std::optional<std::string> stored(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

  base::Result<std::optional<mail_core::SecretString>> password(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    if (!throwing_.empty() && id == throwing_) throw std::runtime_error("credential store failure");
    auto it = items_.find(std::string(id));
    if (it == items_.end()) return std::optional<mail_core::SecretString>();
    return std::optional<mail_core::SecretString>(mail_core::SecretString(std::string_view(it->second)));
  }
  base::Result<void> set_password(std::string_view id, const mail_core::SecretString& p) const override {
    std::lock_guard lock(mutex_);
    if (refuse_writes_) return base::fail("Impossibile salvare la password nell'archivio credenziali");
    items_[std::string(id)] = std::string(p.view());
    return {};
  }
  base::Result<void> delete_password(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    if (refuse_writes_) return base::fail("Impossibile eliminare la password dall'archivio credenziali");
    items_.erase(std::string(id));
    return {};
  }

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string> items_;
  std::string throwing_;
  bool refuse_writes_ = false;
};

}  // namespace test_peers
