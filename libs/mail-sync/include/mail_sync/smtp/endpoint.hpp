#pragma once
// The check every server address of an account passes before anything reaches the network, for IMAP and
// SMTP alike, and in the account forms.

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace mail_sync::smtp {

inline constexpr std::string_view kBadEndpoint = "Server o porta non validi";
inline constexpr std::string_view kBadHostName =
    "Il server deve essere un nome host, senza URL o caratteri di controllo";

// Nothing when `host` is a bare IPv4 or IPv6 address (no brackets) or a DNS name of letters, digits and
// hyphens (labels of 1 to 63 characters, 253 bytes at most) and `port` is not 0.
base::Result<void> validate_endpoint(std::string_view host, uint16_t port);

}  // namespace mail_sync::smtp
