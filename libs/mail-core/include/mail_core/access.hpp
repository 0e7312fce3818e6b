#pragma once
// Sign-in codes and sign-in links in an arriving message, so that the user can copy the code or open the link
// without opening the message. Pure functions; the work per message is bounded (4096 bytes of subject,
// 131,072 bytes of each body, 6000 characters of body text, 256 anchors).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mail_core/foundation.hpp"

namespace mail_core::access {

struct AccessInfo {
  std::optional<std::string> code;       // numeric: its ASCII digits only; alphanumeric: as matched
  std::optional<std::string> code_text;  // the code as written, separator included
  std::optional<std::string> link;       // an absolute http(s) address, in the message's letter case

  // The site to show with the link: lower case, without "www.", no user information or port.
  std::optional<std::string> link_host() const;
};

// The code and link found in a message, or nothing when neither qualifies. A link that holds control
// characters or white space once its character references are decoded, that is longer than kMaxLinkBytes or
// that has no host is never handed out.
std::optional<AccessInfo> detect(std::string_view subject, std::optional<std::string_view> text_body,
                                 std::optional<std::string_view> html_body);

// Lower case with the common Latin accents removed (ß to s, ’ to ').
std::string fold(std::string_view text);
// Whether a folded text mentions a word of the list: short ASCII words as whole words, others anywhere.
bool mentions(std::string_view text, std::span<const std::string_view> words);

// The bounds of the work per message.
inline constexpr size_t kMaxSubjectBytes = 4096;
inline constexpr size_t kMaxBodyBytes = 131072;
inline constexpr size_t kMaxBodyChars = 6000;
inline constexpr size_t kMaxAnchors = 256;
inline constexpr size_t kMaxLinkBytes = 2048;

}  // namespace mail_core::access
