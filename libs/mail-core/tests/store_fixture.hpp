#pragma once
// What the archive tests set up again and again: an account with its folders.

#include <string>
#include <utility>
#include <vector>

#include "mail_core/store/store.hpp"
#include "test_support/result.hpp"

namespace store_fixture {

using test_support::ok;

using FolderSpec = std::pair<const char*, mail_core::models::FolderRole>;

// Saves a custom account `id` with address `email` and one folder per (path, role), with ids "<id>|<path>";
// returns the folders. Throws when the archive refuses them, which fails the calling test.
inline std::vector<mail_core::models::Folder> add_account(const mail_core::store::MailStore& store,
                                                          const std::string& id, const std::string& email,
                                                          std::initializer_list<FolderSpec> folders) {
  mail_core::models::Account a;
  a.id = id;
  a.displayName = id;
  a.email = email;
  a.senderName = id;
  a.provider = mail_core::models::MailProvider::custom;
  a.colorHex = "#336699";
  ok(store.save_account(a));
  std::vector<mail_core::models::Folder> out;
  for (const auto& [path, role] : folders) {
    mail_core::models::Folder f;
    f.accountId = id;
    f.path = path;
    f.id = id + "|" + path;
    f.name = path;
    f.role = role;
    out.push_back(f);
  }
  ok(store.upsert_folders(out));
  return out;
}

}  // namespace store_fixture
