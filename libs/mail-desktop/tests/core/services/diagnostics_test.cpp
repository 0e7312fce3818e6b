/*
 * Fills a DiagnosticsInput by hand, passes it to diagnostics(), and compares the support report it
 * returns, whole in two tests and by one fragment in the last. The report is Italian whatever the
 * language field holds, so the expected strings hold fixed Italian labels. Error texts pass
 * through the masking that redact() does for one account, which has a table of its own. Nothing
 * here reads the clock or a real mailbox, so the texts depend just on the input and the build
 * platform.
 */
#include "corvenzo/services/diagnostics.hpp"

#include <string>

#include <gtest/gtest.h>

#include "test_support/clock.hpp"

namespace {

namespace services = corvenzo::services;
using mail_core::models::Account;
using mail_core::models::Folder;
using mail_core::models::MailProvider;

// Five strings in a row share one type, so a swapped pair compiles and only changes what gets
// masked. The ports are defaults that a test may overwrite, as the second account below does.
Account account(std::string id, std::string email, std::string username, std::string display,
                std::string sender, MailProvider provider) {
  Account a;
  a.id = std::move(id);
  a.email = std::move(email);
  a.username = std::move(username);
  a.displayName = std::move(display);
  a.senderName = std::move(sender);
  a.provider = provider;
  a.imapPort = 993;
  a.smtpPort = 465;
  return a;
}

Folder folder(std::string account_id) {
  Folder f;
  f.accountId = std::move(account_id);
  return f;
}

#if defined(__linux__) && defined(__x86_64__)
const std::string kSystemLine = "Sistema: Linux (linux, x86_64)";
#elif defined(__APPLE__) && defined(__aarch64__)
const std::string kSystemLine = "Sistema: macOS (macos, aarch64)";
#else
// On other platforms the line is built from build_platform() itself, so the tests there check the
// layout but cannot catch a wrong platform name, as the two literals above can.
const std::string kSystemLine = "Sistema: " + std::string(corvenzo::services::build_platform().name) + " (" +
                                std::string(corvenzo::services::build_platform().os) + ", " +
                                std::string(corvenzo::services::build_platform().arch) + ")";
#endif

TEST(Diagnostics, NoAccountsNoErrors) {
  services::DiagnosticsInput in;
  in.language = "de";
  in.syncMinutes = 5;
  in.dataDir = "/home/u/.local/share/Corvenzo-Next";
  EXPECT_EQ(services::diagnostics(in), "Corvenzo 1.0.1 (desktop Next/Vela)\n" + kSystemLine +
                                           "\n"
                                           "Lingua: de (preferenza: de)\n"
                                           "Modalità demo: no\n"
                                           "Cartella dati: /home/u/.local/share/Corvenzo-Next\n"
                                           "Sincronizzazione: ogni 5 min, ultima mai\n"
                                           "Caselle: 0");
}

// Follows two accounts through the report. The username "an" survives in the first error because
// it has two bytes, while "Bob", with three, is masked.
TEST(Diagnostics, AccountsFoldersAndMaskedErrors) {
  services::DiagnosticsInput in;
  in.language = "fr";
  in.syncMinutes = 4294967295u;
  in.demo = true;
  // The byte 0xff is not valid UTF-8, so the report must carry U+FFFD in its place, the bytes EF
  // BF BD.
  in.dataDir = "/data/\xff";
  // The 59 seconds are cut off, not rounded: the report says 09:05.
  in.lastSync = test_support::at(2026, 3, 7, 9, 5, 59);
  Account first = account("a1", "anna@example.it", "an", "Anna Rossi", "Anna R.", MailProvider::arubaPEC);
  first.lastSyncAt = test_support::at(2026, 3, 7, 9, 4);
  first.lastError = "login anna@example.it refused for anna@example.it (user an)";
  Account second = account("a2", "bob@mail.test", "bob@mail.test", "Bob", "", MailProvider::custom);
  second.imapPort = 143;
  second.smtpPort = 587;
  in.accounts = {first, second};
  // Folders are counted by account id: two for "a1", one for "a2", and the one for "other" adds to
  // neither line.
  in.folders = {folder("a1"), folder("a2"), folder("a1"), folder("other")};
  // These errors belong to no single account, so the names and addresses of both accounts have to
  // be masked in each text.
  in.syncErrors = {"anna@example.it and bob@mail.test: timeout", "Anna Rossi wrote to Bob"};
  EXPECT_EQ(
      services::diagnostics(in),
      "Corvenzo 1.0.1 (desktop Next/Vela)\n" + kSystemLine +
          "\n"
          "Lingua: fr (preferenza: fr)\n"
          "Modalità demo: sì\n"
          "Cartella dati: /data/\xEF\xBF\xBD\n"
          "Sincronizzazione: ogni 4294967295 min, ultima 2026-03-07 09:05 UTC\n"
          "Caselle: 2\n"
          "  1. Aruba PEC · IMAP porta 993 · SMTP porta 465 · 2 cartelle · ultima sincronizzazione "
          "2026-03-07 09:04 UTC · errore: login [casella] refused for [casella] (user an)\n"
          "  2. Altro IMAP · IMAP porta 143 · SMTP porta 587 · 1 cartelle · ultima sincronizzazione mai\n"
          "Errori di sincronizzazione:\n"
          "  - [casella] and [casella]: timeout\n"
          "  - [casella] wrote to [casella]");
}

// A value is masked from three bytes up, measured after trimming. "Maria" is replaced at both
// places, while "me" and "M" stay because masking such short strings would hit ordinary words.
TEST(Redact, Table) {
  const Account a = account("x", "me@ex.it", "me", "  M  ", "Maria", MailProvider::gmail);
  const std::pair<const char*, const char*> cases[] = {
      {"me@ex.it failed", "[casella] failed"},
      {"me@ex.it,me@ex.it", "[casella],[casella]"},
      {"user me", "user me"},        // two bytes: left visible
      {"  M   here", "  M   here"},  // one byte once trimmed
      {"ME@EX.IT", "ME@EX.IT"},      // exact case only
      {"Maria Maria", "[casella] [casella]"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(services::redact(text, a), expected) << text;
}

TEST(Diagnostics, TimesOutsideFourDigitYears) {
  services::DiagnosticsInput in;
  in.language = "it";
  // Second zero is a real time and must print as a date. Only an unset lastSync prints "mai", as
  // in the first test.
  in.lastSync = base::UtcInstant::from_unix(0);
  EXPECT_NE(services::diagnostics(in).find("ultima 1970-01-01 00:00 UTC\n"), std::string::npos);
}

}  // namespace
