/*
 * Prepares the texts of a message header and works out who a reply goes to. reply_recipients
 * splits people into primary, for a plain reply, and others, whom a reply to all adds; the
 * tooltips are built from those two lists.
 */
#include "corvenzo/views/reader/header.hpp"

#include <set>

#include "base/unicode.hpp"

namespace corvenzo::views::reader {

namespace {

std::string joined_names(const std::vector<mail_core::models::MailAddress>& list) {
  std::string out;
  for (const auto& a : list) {
    if (!out.empty()) out += ", ";
    out += a.display_name();
  }
  return out;
}

}  // namespace

bool has_visible_text(std::string_view s) {
  return !base::unicode::trim(s).empty();
}

std::string shown_subject(const mail_core::models::MailMessage& message, std::string_view fallback) {
  return has_visible_text(message.subject) ? message.subject : std::string(fallback);
}

// Without a name, shows the part of the address before the "@", or the whole address if it has
// none.
std::string shown_sender_name(const mail_core::models::MailMessage& message) {
  const auto from = message.from();
  if (from.name && !from.name->empty()) return *from.name;
  const auto at = from.address.find('@');
  return at == std::string::npos ? from.address : from.address.substr(0, at);
}

std::string recipients_line(const mail_core::models::MailMessage& message, const RecipientLabels& labels) {
  std::string out;
  // An empty list adds neither text nor separator, so the dot stands just between two filled
  // parts.
  auto part = [&](const std::vector<mail_core::models::MailAddress>& list, const auto& format) {
    if (list.empty()) return;
    if (!out.empty()) out += "  \u00b7  ";
    out += format(joined_names(list));
  };
  part(message.toList, labels.to);
  part(message.ccList, labels.cc);
  return out;
}

}  // namespace corvenzo::views::reader

namespace corvenzo::views::reader {

namespace {

// Changes ASCII letters alone; the bytes of other characters stay as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

ReplyRecipients reply_recipients(const mail_core::models::MailMessage& message,
                                 const std::vector<std::string>& account_emails) {
  std::set<std::string> mine;
  for (const auto& e : account_emails)
    mine.insert(lower(e));
  ReplyRecipients out;
  const auto sender = message.from();
  // For a message the user sent, a reply goes to its recipients, not back to the user. The To list
  // is then all in primary, and only Cc can add to others.
  if (mine.contains(lower(sender.address)))
    out.primary = message.toList;
  else
    out.primary = {sender};
  auto consider = [&](const mail_core::models::MailAddress& a) {
    // The user's own addresses never enter others, whatever their ASCII case.
    if (mine.contains(lower(a.address))) return;
    for (const auto& p : out.primary)
      if (p.address == a.address) return;
    out.others.push_back(a);
  };
  for (const auto& a : message.toList)
    consider(a);
  for (const auto& a : message.ccList)
    consider(a);
  return out;
}

std::vector<std::string> ReplyRecipients::names() const {
  std::vector<std::string> out;
  for (const auto& a : primary)
    out.push_back(a.display_name());
  for (const auto& a : others)
    out.push_back(a.display_name());
  return out;
}

std::string ReplyRecipients::reply_tooltip() const {
  std::string out;
  for (const auto& a : primary) {
    if (!out.empty()) out += ", ";
    out += a.display_name();
  }
  return out;
}

// Gives nothing when a reply to all would reach no one beyond a plain reply. Two names are shown
// in full; with five, the first two are shown and and_more receives 3.
std::optional<std::string> ReplyRecipients::reply_all_tooltip(
    const std::function<std::string(int64_t)>& and_more) const {
  if (others.empty()) return std::nullopt;
  const auto all = names();
  if (all.size() < 3) {
    std::string out;
    for (const auto& n : all) {
      if (!out.empty()) out += ", ";
      out += n;
    }
    return out;
  }
  return all[0] + ", " + all[1] + " " + and_more(static_cast<int64_t>(all.size() - 2));
}

}  // namespace corvenzo::views::reader
