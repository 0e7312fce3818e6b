/*
 * Checks the text of a mail server's host and port before a URL is made from them, without any DNS
 * query. Empty or blank-edged input is refused first, then a numeric address is accepted as it
 * stands, and anything else is walked as a dotted name, label by label.
 */
#include "mail_sync/smtp/endpoint.hpp"

#include <arpa/inet.h>

#include <string>

namespace mail_sync::smtp {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_ip_literal(std::string_view host) {
  std::string text(host);  // inet_pton wants a terminated string
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_valid_label(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!is_label_char(c)) return false;
  }
  return true;
}

}  // namespace

base::Result<void> validate_endpoint(std::string_view host, uint16_t port) {
  if (host.empty() || port == 0 || is_blank(host.front()) || is_blank(host.back())) {
    return base::fail(std::string(kBadEndpoint));
  }
  if (host.find('\0') == std::string_view::npos && is_ip_literal(host)) return {};
  if (host.size() > 253) return base::fail(std::string(kBadHostName));
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    // A trailing dot counts as an empty last label: "mail." yields "mail", then "", and is
    // refused.
    std::string_view label = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    if (!is_valid_label(label)) return base::fail(std::string(kBadHostName));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return {};
}

}  // namespace mail_sync::smtp
