// The card header's texts and the reply buttons' recipient lists, as tables of messages.
#include "corvenzo/views/reader/header.hpp"

#include <gtest/gtest.h>

namespace corvenzo::views::reader {
namespace {

using mail_core::models::MailAddress;
using mail_core::models::MailMessage;

MailAddress addr(std::optional<std::string> name, std::string address) {
  return MailAddress{std::move(name), std::move(address)};
}

MailMessage message(std::optional<std::string> name, std::string address, std::vector<MailAddress> to = {},
                    std::vector<MailAddress> cc = {}) {
  MailMessage m;
  m.fromName = std::move(name);
  m.fromAddress = std::move(address);
  m.toList = std::move(to);
  m.ccList = std::move(cc);
  return m;
}

TEST(ReaderHeader, SubjectKeepsItsSpacesAndBlankFallsBack) {
  const struct {
    std::string subject, shown;
  } cases[] = {
      {"Riunione", "Riunione"},        {"  Riunione ", "  Riunione "},       {"", "(nessun oggetto)"},
      {" \t\r\n", "(nessun oggetto)"}, {"\u00a0\u2003", "(nessun oggetto)"},  // White_Space beyond ASCII
  };
  for (const auto& c : cases) {
    MailMessage m;
    m.subject = c.subject;
    EXPECT_EQ(shown_subject(m, "(nessun oggetto)"), c.shown) << c.subject;
  }
}

TEST(ReaderHeader, SenderNameFallsBackToTheLocalPart) {
  const struct {
    std::optional<std::string> name;
    std::string address, shown;
  } cases[] = {
      {"Giulia Neri", "giulia@example.com", "Giulia Neri"},
      {std::nullopt, "giulia@example.com", "giulia"},
      {"", "giulia@example.com", "giulia"},
      {"giulia@example.com", "giulia@example.com", "giulia@example.com"},  // shown once by the card
      {std::nullopt, "postmaster", "postmaster"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown_sender_name(message(c.name, c.address)), c.shown) << c.address;
}

TEST(ReaderHeader, RecipientsLineJoinsToThenCc) {
  const RecipientLabels labels{[](const std::string& s) { return "A: " + s; },
                               [](const std::string& s) { return "Cc: " + s; }};
  const auto anna = addr("Anna", "anna@example.com");
  const auto bea = addr(std::nullopt, "bea@example.com");
  const auto carlo = addr("Carlo", "carlo@example.com");
  EXPECT_EQ(recipients_line(message("X", "x@example.com"), labels), "");
  EXPECT_EQ(recipients_line(message("X", "x@example.com", {}, {carlo}), labels), "Cc: Carlo");
  EXPECT_EQ(recipients_line(message("X", "x@example.com", {anna, bea}, {carlo}), labels),
            "A: Anna, bea  \u00b7  Cc: Carlo");
}

std::string and_more(int64_t n) {
  return "e altri " + std::to_string(n);
}

TEST(ReaderReplies, PrimaryAndOtherRecipients) {
  const std::vector<std::string> mine{"Me@Example.com"};
  const auto me = addr("Io", "me@example.com");
  const auto boss = addr("Capo", "boss@example.com");
  const auto c1 = addr("Anna", "anna@example.com");
  const auto c2 = addr("Bruno", "bruno@example.com");

  // From someone else, To: me, Cc: two colleagues.
  auto received = reply_recipients(message("Capo", "boss@example.com", {me}, {c1, c2}), mine);
  EXPECT_EQ(received.reply_tooltip(), "Capo");
  EXPECT_EQ(received.names(), (std::vector<std::string>{"Capo", "Anna", "Bruno"}));
  EXPECT_EQ(received.reply_all_tooltip(and_more), "Capo, Anna e altri 1");

  // Two names in all: both, no count.
  auto pair = reply_recipients(message("Capo", "boss@example.com", {me, c1}), mine);
  EXPECT_EQ(pair.reply_all_tooltip(and_more), "Capo, Anna");

  // My own sent message to one person: the reply goes back to them, nobody else.
  auto sent = reply_recipients(message("Io", "me@example.com", {boss}), mine);
  EXPECT_EQ(sent.reply_tooltip(), "Capo");
  EXPECT_EQ(sent.reply_all_tooltip(and_more), std::nullopt);

  // My address in another case in Cc is not another recipient.
  auto cased =
      reply_recipients(message("Capo", "boss@example.com", {me}, {addr("Io", "ME@EXAMPLE.COM")}), mine);
  EXPECT_TRUE(cased.others.empty());
  EXPECT_EQ(cased.reply_all_tooltip(and_more), std::nullopt);

  // The sender repeated in Cc is left out; duplicates between To and Cc stay.
  auto repeated = reply_recipients(
      message("Capo", "boss@example.com", {c1}, {addr("Capo", "boss@example.com"), c1}), mine);
  EXPECT_EQ(repeated.names(), (std::vector<std::string>{"Capo", "Anna", "Anna"}));
}

}  // namespace
}  // namespace corvenzo::views::reader
