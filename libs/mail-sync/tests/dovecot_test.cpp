// The session against a real Dovecot started by the test on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mail_sync/failure.hpp"
#include "mail_sync/imap/session.hpp"
#include "test_peers/dovecot.hpp"
#include "test_peers/test_ca.hpp"

namespace {

using mail_core::models::FolderRole;
using mail_sync::imap::TlsImapSession;
using test_peers::Dovecot;
using testing::HasSubstr;

// The quote and the backslash both need escaping in an IMAP quoted string, and the accented letter
// is not ASCII, so a login that sends the password unescaped or assumes plain ASCII fails here.
const std::string kPassword = "pa\"ss\\wordè";

// The port is read from the running server, so the server must be up before this is called. The
// password is not part of the account; connect() hands it over separately.
mail_core::models::Account account(const Dovecot& d, std::string host) {
  mail_core::models::Account a;
  a.id = "acc";
  a.imapHost = std::move(host);
  a.imapPort = d.port();
  a.username = "alice";
  return a;
}

// The host is left to the caller because the same loopback server is reached both by name and by
// address, and the certificate check differs between the two. The default password fits the user
// made by DovecotSession; the variant tests pass "secret" instead.
base::Result<TlsImapSession> connect(const Dovecot& d, std::string host,
                                     std::string_view password = kPassword) {
  return TlsImapSession::connect(account(d, std::move(host)), mail_core::SecretString(password));
}

// One server serves the whole suite, so the mailboxes made in SetUpTestSuite are shared state. A
// test that added or removed mail here would upset the exact counts
// SelectAndExamineReportTheFigures expects.
class DovecotSession : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_peers::TestCa::shared();
    Dovecot::Options o;
    o.users = {{"alice", kPassword}};
    // release() gives up the owning pointer; from here the raw static pointer owns the server
    // until TearDownTestSuite deletes it.
    server_ = Dovecot::start(o).release();
    // "Posta inviata" competes with Sent for the sent role. Creating "Lavoro/Clienti" without
    // "Lavoro" leaves a parent that exists in the hierarchy but cannot be selected.
    server_->doveadm({"mailbox", "create", "-u", "alice", "Posta inviata", "Lavoro/Clienti"});
    // These three messages are the figure 3 that the SELECT of INBOX must report.
    for (int i = 0; i < 3; ++i) {
      server_->doveadm({"save", "-u", "alice", "-m", "INBOX"},
                       "From: a@example.com\r\nSubject: " + std::to_string(i) + "\r\n\r\nbody\r\n");
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static Dovecot* server_;
};
Dovecot* DovecotSession::server_ = nullptr;

TEST_F(DovecotSession, LogsInByNameAndByAddressWithAHardPassword) {
  for (const char* host : {"localhost", "127.0.0.1"}) {
    auto s = connect(*server_, host);
    ASSERT_TRUE(s) << host << ": " << s.error().to_string();
    EXPECT_TRUE(s->has_capability("IDLE").value());
  }
  // The message is the fixed text for the user, the kind is compared by address, and the server's
  // own response code must still be found in the full text of the error.
  auto wrong = connect(*server_, "localhost", "wrong");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), mail_sync::imap::kLoginFailed);
  EXPECT_EQ(wrong.error().kind(), &mail_sync::kAuthFailure);
  EXPECT_THAT(wrong.error().to_string(), HasSubstr("AUTHENTICATIONFAILED"));
}

TEST_F(DovecotSession, ListsAndClassifiesFolders) {
  auto s = connect(*server_, "localhost");
  ASSERT_TRUE(s) << s.error().to_string();
  auto folders = s->folders("acc");
  ASSERT_TRUE(folders) << folders.error().to_string();
  // Keyed by path for the lookups below. The map sorts its keys, so the order of the server's list
  // survives only in the folders vector.
  std::map<std::string, FolderRole> roles;
  std::map<std::string, std::string> names;
  for (const auto& f : *folders) {
    roles[f.path] = f.role;
    names[f.path] = f.name;
    EXPECT_EQ(f.id, "acc|" + f.path);
  }
  // count() is used because operator[] would insert the missing path with a zero value and hide
  // its absence; the asserts on the two created folders guard their lookups in the same way.
  EXPECT_EQ(roles.count("Lavoro"), 0u) << "the \\Noselect parent is no folder";
  EXPECT_EQ(roles["INBOX"], FolderRole::inbox);
  EXPECT_EQ(roles["Drafts"], FolderRole::drafts);
  EXPECT_EQ(roles["Trash"], FolderRole::trash);
  EXPECT_EQ(roles["Junk"], FolderRole::junk);
  EXPECT_EQ(roles["Archive"], FolderRole::archive);
  // Sent took the role first by its attribute; the second candidate by name stays other.
  ASSERT_EQ(roles.count("Posta inviata"), 1u);
  ASSERT_EQ(roles.count("Lavoro/Clienti"), 1u);
  // The name is the last segment of the path, while the path keeps the whole hierarchy.
  EXPECT_EQ(names["Lavoro/Clienti"], "Clienti");
  // Of the two sent candidates, the first in LIST order holds the role and the other stays other.
  std::vector<std::string> sent_candidates;
  // The vector is walked again, not the map, because which candidate comes first in the list
  // decides who holds the role.
  for (const auto& f : *folders) {
    if (f.path == "Sent" || f.path == "Posta inviata") sent_candidates.push_back(f.path);
  }
  // Both candidates must be present before the two are indexed below.
  ASSERT_EQ(sent_candidates.size(), 2u);
  EXPECT_EQ(roles[sent_candidates[0]], FolderRole::sent);
  EXPECT_EQ(roles[sent_candidates[1]], FolderRole::other);
}

TEST_F(DovecotSession, SelectAndExamineReportTheFigures) {
  auto s = connect(*server_, "127.0.0.1");
  ASSERT_TRUE(s) << s.error().to_string();
  // The figure comes from doveadm, not from the session, so the two values compared below are
  // obtained independently.
  auto status = server_->doveadm({"-f", "flow", "mailbox", "status", "-u", "alice", "uidvalidity", "INBOX"});
  auto selected = s->select("INBOX", false);
  ASSERT_TRUE(selected) << selected.error().to_string();
  EXPECT_EQ(selected->exists, 3u);
  EXPECT_THAT(status, HasSubstr("uidvalidity=" + std::to_string(selected->uidValidity)));
  auto examined = s->select("Posta inviata", true);
  ASSERT_TRUE(examined) << examined.error().to_string();
  // An empty mailbox has no messages but still has a UIDVALIDITY, which IMAP defines as non-zero.
  EXPECT_EQ(examined->exists, 0u);
  EXPECT_NE(examined->uidValidity, 0u);
  // The server's NO comes back as an error that keeps the reply, not as a selection with zero
  // messages.
  auto missing = s->select("Nope", true);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().to_string(), HasSubstr("IMAP NO"));
}

TEST(DovecotVariants, CapabilitiesPerVariant) {
  test_peers::TestCa::shared();
  struct Case {
    Dovecot::Capabilities variant;
    bool idle, move, uidplus;
  };
  // A row clears just the capabilities its variant leaves out, so the remaining true values show
  // that nothing else disappeared with them.
  const Case cases[] = {{Dovecot::Capabilities::without_idle, false, true, true},
                        {Dovecot::Capabilities::without_move, true, false, true},
                        {Dovecot::Capabilities::without_move_and_uidplus, true, false, false}};
  for (const Case& c : cases) {
    Dovecot::Options o;
    o.capabilities = c.variant;
    // A new server for each row. The session is declared after it and is therefore destroyed
    // before the server goes down.
    auto d = Dovecot::start(o);
    auto s = connect(*d, "localhost", "secret");
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(s->has_capability("IDLE").value(), c.idle);
    EXPECT_EQ(s->has_capability("MOVE").value(), c.move);
    EXPECT_EQ(s->has_capability("UIDPLUS").value(), c.uidplus);
  }
}

TEST(DovecotVariants, RefusedServers) {
  const auto& ca = test_peers::TestCa::shared();
  struct Case {
    std::string name;
    Dovecot::Options options;
  };
  // Issued by the same CA as the other certificates, but for a name and an address that are not
  // used to connect, so the mismatch is the sole ground for refusal.
  auto other_name = ca.issue({"imap.other.example"}, {"127.0.0.9"});
  // The reverse case: name and address both fit the connection, and the issuer alone is wrong.
  auto unknown = test_peers::TestCa::untrusted().issue({"localhost"}, {"127.0.0.1"});
  Case cases[] = {{"certificate for another name", {}}, {"unknown CA", {}}, {"TLS 1.1 only", {}}};
  cases[0].options.cert_file = other_name.cert_file;
  cases[0].options.key_file = other_name.key_file;
  cases[1].options.cert_file = unknown.cert_file;
  cases[1].options.key_file = unknown.key_file;
  cases[2].options.tls11_only = true;
  for (const Case& c : cases) {
    auto d = Dovecot::start(c.options);
    if (c.options.tls11_only) {
      // The control: this server does complete a TLS 1.1 handshake with a client that allows it.
      auto probe =
          test_peers::run_program({"sh", "-c",
                                   "openssl s_client -connect 127.0.0.1:" + std::to_string(d->port()) +
                                       " -tls1_1 -cipher DEFAULT@SECLEVEL=0 -brief 2>&1"});
      // The handshake's own report (on standard error), not the greeting: s_client may read its empty input
      // and leave before the server's first line arrives.
      EXPECT_THAT(probe.output, HasSubstr("Protocol version: TLSv1.1"))
          << "the TLS 1.1 server does not speak TLS 1.1";
    }
    // Each refusal must hold for both hosts, since a check skipped for IP addresses would pass
    // unnoticed with the name alone.
    for (const char* host : {"localhost", "127.0.0.1"}) {
      auto s = connect(*d, host, "secret");
      ASSERT_FALSE(s) << c.name << " " << host;
      EXPECT_EQ(s.error().message(), mail_sync::imap::kTlsFailed) << c.name << " " << host;
      // The general TLS text is the outer link; at least one more link must carry the underlying
      // cause, which is printed below.
      EXPECT_GE(s.error().chain().size(), 2u);
      std::cerr << c.name << " / " << host << ": " << s.error().to_string() << "\n";
    }
  }
}

}  // namespace
