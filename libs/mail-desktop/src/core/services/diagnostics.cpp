/*
 * Builds a plain-text report in Italian on the state of the application: platform, language,
 * synchronisation, accounts and errors. diagnostics collects the lines and joins them at the end,
 * with format_time and build_platform supplying parts of them. Account lines name the provider,
 * ports and folder count, not the mail address, and error texts pass through redact first.
 */
#include "corvenzo/services/diagnostics.hpp"

#include <cstdio>

#include "base/unicode.hpp"
#include "corvenzo/services/language.hpp"

namespace corvenzo::services {

namespace {

// A missing time becomes "mai", Italian for "never". Seconds are left out.
std::string format_time(const std::optional<base::UtcInstant>& t) {
  if (!t) return "mai";
  const base::CivilTime c = base::to_civil_utc(*t);
  char year[32];
  // Years outside 0 to 9999 carry a sign, so the number of digits cannot mislead: -5 gives "-0005"
  // and 12024 gives "+12024".
  if (c.year < 0)
    std::snprintf(year, sizeof year, "-%04lld", static_cast<long long>(-c.year));
  else if (c.year > 9999)
    std::snprintf(year, sizeof year, "+%lld", static_cast<long long>(c.year));
  else
    std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(c.year));
  char rest[32];
  std::snprintf(rest, sizeof rest, "-%02u-%02u %02u:%02u UTC", c.month, c.day, c.hour, c.minute);
  return std::string(year) + rest;
}

}  // namespace

// The values are fixed at compile time, so they describe the target of the build and not the
// machine it runs on.
BuildPlatform build_platform() {
#if defined(__APPLE__)
  constexpr std::string_view name = "macOS", os = "macos";
#elif defined(__linux__)
  constexpr std::string_view name = "Linux", os = "linux";
#else
  constexpr std::string_view name = "Unix", os = "unix";
#endif
#if defined(__x86_64__)
  constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
  constexpr std::string_view arch = "aarch64";
#else
  constexpr std::string_view arch = "unknown";
#endif
  return {name, os, arch};
}

// Works on a copy and masks exact matches, including case. The address comes before the user name:
// if the name is part of the address, masking it first would break the match and leave the domain
// readable.
std::string redact(std::string_view text, const mail_core::models::Account& account) {
  std::string out(text);
  for (const std::string* field :
       {&account.email, &account.username, &account.displayName, &account.senderName}) {
    // Very short values would mask parts of unrelated words, and an empty one would match at every
    // position. The size is in bytes after trimming, but the search uses the untrimmed field.
    if (base::unicode::trim(*field).size() < 3) continue;
    // The search resumes behind the inserted mask, so it ends even if the mask contains the field.
    for (size_t pos = out.find(*field); pos != std::string::npos;
         pos = out.find(*field, pos + kMasked.size()))
      out.replace(pos, field->size(), kMasked);
  }
  return out;
}

std::string diagnostics(const DiagnosticsInput& state) {
  const BuildPlatform platform = build_platform();
  std::vector<std::string> lines;
  lines.push_back("Corvenzo " + std::string(kAppVersion) + " (desktop Next/Vela)");
  lines.push_back("Sistema: " + std::string(platform.name) + " (" + std::string(platform.os) + ", " +
                  std::string(platform.arch) + ")");
  lines.push_back("Lingua: " + resolve_language(state.language) + " (preferenza: " + state.language + ")");
  lines.push_back(std::string("Modalità demo: ") + (state.demo ? "sì" : "no"));
  // A path on Unix systems can hold arbitrary bytes, which would otherwise make the report invalid
  // UTF-8.
  lines.push_back("Cartella dati: " + base::unicode::make_valid_utf8(state.dataDir));
  lines.push_back("Sincronizzazione: ogni " + std::to_string(state.syncMinutes) + " min, ultima " +
                  format_time(state.lastSync));
  lines.push_back("Caselle: " + std::to_string(state.accounts.size()));
  for (size_t i = 0; i < state.accounts.size(); ++i) {
    const auto& account = state.accounts[i];
    size_t folders = 0;
    for (const auto& folder : state.folders)
      if (folder.accountId == account.id) ++folders;
    std::string line = "  " + std::to_string(i + 1) + ". " +
                       std::string(mail_core::models::provider_name(account.provider)) + " · IMAP porta " +
                       std::to_string(account.imapPort) + " · SMTP porta " +
                       std::to_string(account.smtpPort) + " · " + std::to_string(folders) +
                       " cartelle · ultima sincronizzazione " + format_time(account.lastSyncAt);
    // This error belongs to one account, so that account's fields are enough for masking.
    if (account.lastError) line += " · errore: " + redact(*account.lastError, account);
    lines.push_back(std::move(line));
  }
  if (!state.syncErrors.empty()) {
    lines.push_back("Errori di sincronizzazione:");
    for (const auto& error : state.syncErrors) {
      // These errors are not tied to an account here, so each is masked against all accounts in
      // turn.
      std::string masked = error;
      for (const auto& account : state.accounts)
        masked = redact(masked, account);
      lines.push_back("  - " + masked);
    }
  }
  std::string out;
  // Newlines go between the lines only, so the report does not end in one.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace corvenzo::services
