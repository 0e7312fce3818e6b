// Sending and connection tests against aiosmtpd on loopback, on the real ports 465 and 587.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mail_sync/failure.hpp"
#include "mail_sync/smtp/message.hpp"
#include "mail_sync/smtp/transport.hpp"
#include "test_peers/smtp.hpp"
#include "test_peers/test_ca.hpp"

namespace {

using namespace mail_sync::smtp;
using mail_core::SecretString;
using test_peers::SmtpPeer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sends mail and checks connections through the real transport, with a loopback peer that records
// what reaches it. Each test points an account at a peer's address and port, builds a message with
// a hidden recipient where it needs one, and compares the outcome with the peer's record. The port
// alone selects the kind of TLS, so the peers must sit on the real ports. Failures are judged by
// the outermost message, which is the text shown to the user.
Account account_for(const std::string& host, uint16_t port) {
  Account a;
  a.id = "acc";
  a.email = "Mario@Example.org";
  a.senderName = "Mario";
  a.smtpHost = host;
  a.smtpPort = port;
  a.username = "alice";
  return a;
}

// Gives the message a Bcc recipient and a 300,000-byte attachment. The build is checked with
// EXPECT because ASSERT can't be used in a function that returns a value. The result is moved out,
// so the caller owns the message.
BuiltMessage message_for(const Account& account) {
  auto mail = OutgoingMail::from_account(account, {MailAddress{"Anna", "anna@example.net"}}, "Ciao", "Testo");
  mail.bcc = {MailAddress{{}, "hidden@example.net"}};
  mail.attachments.push_back({"a.bin", "application/octet-stream", std::string(300'000, '\x01')});
  auto built = build_message(account, mail);
  EXPECT_TRUE(built);
  return std::move(*built);
}

class SmtpTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)test_peers::TestCa::shared(); }
  // The peers accept this password; ConnectionTest shows that another one is refused.
  const SecretString password{std::string_view("secret")};
};

TEST_F(SmtpTest, SendsOnBothPortsWithBccInTheEnvelopeOnly) {
  for (auto mode : {SmtpPeer::Mode::implicit_tls, SmtpPeer::Mode::starttls}) {
    auto peer = SmtpPeer::start({.mode = mode});
    SCOPED_TRACE(peer->port());
    Account account = account_for(peer->address(), peer->port());
    BuiltMessage built = message_for(account);
    auto sent = send_prepared(account, password, built);
    ASSERT_TRUE(sent) << sent.error().to_string();
    auto received = peer->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].mail_from, "mario@example.org");
    // The To address comes first and the Bcc after it. The envelope must name both, or the hidden
    // recipient would get nothing.
    EXPECT_THAT(received[0].rcpt_to, ElementsAre("anna@example.net", "hidden@example.net"));
    // The peer must hold exactly the bytes that format() gives, so nothing may be changed or added
    // on the way.
    EXPECT_EQ(received[0].data, built.format());
    EXPECT_THAT(received[0].data, ::testing::Not(HasSubstr("hidden@example.net")));
  }
}

TEST_F(SmtpTest, RefusedConnections) {
  struct Case {
    const char* name;
    SmtpPeer::Options options;
  };
  // This certificate comes from the shared test CA, so its issuer is accepted and only the names
  // in it can be the reason for the refusal.
  const auto other_name = test_peers::TestCa::shared().issue({"other.example"}, {"127.0.0.254"});
  // The first peer offers no STARTTLS on 587, and the client must give up there instead of going
  // on in the clear.
  Case cases[] = {
      {"587 without STARTTLS", {.mode = SmtpPeer::Mode::plain}},
      {"certificate for another name",
       {.mode = SmtpPeer::Mode::implicit_tls,
        .cert_file = other_name.cert_file,
        .key_file = other_name.key_file}},
      {"unknown CA", {.mode = SmtpPeer::Mode::starttls, .untrusted_ca = true}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = SmtpPeer::start(c.options);
    Account account = account_for(peer->address(), peer->port());
    auto sent = send_prepared(account, password, message_for(account));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "Invio SMTP non confermato; verificare prima di riprovare");
    EXPECT_TRUE(peer->received().empty());
    // The connection check must refuse the same peers, under its own message, since no mail was at
    // stake.
    auto tested = test_connection(account, password);
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error().message(), "Verifica connessione SMTP fallita");
  }
}

TEST_F(SmtpTest, OtherPortsAreRefusedBeforeConnecting) {
  const std::string address = SmtpPeer::fresh_address();
  // Opening port 25 needs the right to bind below 1024, as 465 and 587 do.
  for (uint16_t port : {25, 2525}) {
    SCOPED_TRACE(port);
    // Non-blocking, so that accept returns -1 at once when nobody has connected; otherwise the
    // check at the end of the loop would wait for a client that must not come.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    Account account = account_for(address, port);
    auto sent = send_prepared(account, password, message_for(account));
    ASSERT_FALSE(sent);
    // The error is about the port and not about an unconfirmed send: nothing left the machine, so
    // there is nothing to verify before trying again.
    EXPECT_EQ(sent.error().message(), "SMTP: usare 465 per TLS oppure 587 per STARTTLS obbligatorio");
    auto tested = test_connection(account, password);
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error().message(), "SMTP: usare 465 per TLS oppure 587 per STARTTLS obbligatorio");
    // Nothing knocked: the listener's queue is empty.
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);
    close(listener);
  }
}

TEST_F(SmtpTest, ServerRefusalsAreNotConfirmedSends) {
  struct Case {
    SmtpPeer::Failure failure;
    bool message_arrived;
  };
  // In the last case the peer has the message and the connection is cut before the client hears
  // so. The send still counts as failed although the mail arrived, and this is why the error asks
  // to verify before retrying.
  const Case cases[] = {{SmtpPeer::Failure::auth, false},
                        {SmtpPeer::Failure::rcpt, false},
                        {SmtpPeer::Failure::data, false},
                        {SmtpPeer::Failure::cut_after_data, true}};
  for (const auto& c : cases) {
    auto peer = SmtpPeer::start({.mode = SmtpPeer::Mode::implicit_tls, .failure = c.failure});
    SCOPED_TRACE(static_cast<int>(c.failure));
    Account account = account_for(peer->address(), peer->port());
    auto sent = send_prepared(account, password, message_for(account));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "Invio SMTP non confermato; verificare prima di riprovare");
    EXPECT_GE(sent.error().chain().size(), 2u);
    // Only the refused login carries the authentication kind; a refused recipient or message says
    // nothing about the password.
    EXPECT_EQ(sent.error().kind(), c.failure == SmtpPeer::Failure::auth ? &mail_sync::kAuthFailure : nullptr);
    EXPECT_EQ(peer->received().size(), c.message_arrived ? 1u : 0u);
  }
}

TEST_F(SmtpTest, ConnectionTest) {
  {
    auto peer = SmtpPeer::start({.mode = SmtpPeer::Mode::starttls});
    Account account = account_for(peer->address(), peer->port());
    auto ok = test_connection(account, password);
    EXPECT_TRUE(ok) << ok.error().to_string();
    // The same peer accepted the right password just before, so only the password can explain this
    // failure.
    auto wrong = test_connection(account, SecretString(std::string_view("wrong")));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "Verifica connessione SMTP fallita");
    EXPECT_TRUE(peer->received().empty());
  }
  {
    // Here the login passes and the peer refuses the NOOP that follows, which has a message of its
    // own.
    auto peer = SmtpPeer::start({.mode = SmtpPeer::Mode::implicit_tls, .failure = SmtpPeer::Failure::noop});
    auto refused = test_connection(account_for(peer->address(), peer->port()), password);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Il server SMTP non ha confermato la connessione");
  }
}

TEST_F(SmtpTest, TransportChecksBeforeAnything) {
  EXPECT_EQ(transport(account_for("", 465), password).error().message(), "Server o porta non validi");
  EXPECT_EQ(transport(account_for("smtp://x", 465), password).error().message(),
            "Il server deve essere un nome host, senza URL o caratteri di controllo");
  // A bare IPv6 address gets brackets in the URL, since its colons would otherwise run into the
  // one before the port. On 587 the scheme is plain smtp with STARTTLS required; 465 gives smtps.
  auto v6 = transport(account_for("::1", 587), password);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->url, "smtp://[::1]:587");
  EXPECT_TRUE(v6->starttls);
  EXPECT_EQ(transport(account_for("mail.example.org", 465), password)->url, "smtps://mail.example.org:465");
}

}  // namespace
