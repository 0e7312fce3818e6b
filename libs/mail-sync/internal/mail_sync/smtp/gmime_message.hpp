#pragma once
// The GMime side of the message builder, for the library itself and for the tests, benchmarks and fuzz
// targets that look at the tree or check addresses the way the builder does.

#include "mail_sync/mime/gmime.hpp"
#include "mail_sync/smtp/message.hpp"

namespace mail_sync::smtp {

struct BuiltMessage::Tree {
  mime::gmime::GPtr<GMimeMessage> message;
};

struct GMimeAccess {
  static GMimeMessage* message(const BuiltMessage& built) { return built.tree_->message.get(); }
};

// The built message's tree, which the caller may change (a test removing a header).
inline GMimeMessage* gmime_message(const BuiltMessage& built) {
  return GMimeAccess::message(built);
}

// The builder's mailbox for an address, name and address as given; the checks of a header address.
base::Result<mime::gmime::GPtr<InternetAddressMailbox>> mailbox(const MailAddress& address);

}  // namespace mail_sync::smtp
