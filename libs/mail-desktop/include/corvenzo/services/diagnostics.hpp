#pragma once
// The plain-text technical summary that the support page copies and puts into a support e-mail. Nothing in
// it is translated; account names and addresses are masked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "mail_core/models/account.hpp"
#include "mail_core/models/message.hpp"

namespace corvenzo::services {

inline constexpr std::string_view kAppVersion = "1.0.1";
inline constexpr std::string_view kMasked = "[casella]";

// What the summary reads of the application's state; MailApp fills it.
struct DiagnosticsInput {
  std::string language;  // the preference as stored
  uint32_t syncMinutes = 0;
  bool demo = false;
  std::string dataDir;
  std::optional<base::UtcInstant> lastSync;
  std::vector<mail_core::models::Account> accounts;  // in list order
  std::vector<mail_core::models::Folder> folders;
  std::vector<std::string> syncErrors;  // of the last synchronisation
};

// The summary's lines joined by line feeds, without one after the last.
std::string diagnostics(const DiagnosticsInput& state);

// `text` with every occurrence of the account's email, username, displayName and senderName (in that
// order; each only when at least three bytes long once trimmed) replaced by kMasked.
std::string redact(std::string_view text, const mail_core::models::Account& account);

// The build's platform, as the system line shows it: name, identifier, processor.
struct BuildPlatform {
  std::string_view name;
  std::string_view os;
  std::string_view arch;
};
BuildPlatform build_platform();

}  // namespace corvenzo::services
