#pragma once
// The decoders' libraries are loaded on first use: a function of one is looked up by name into the slot its
// header's declaration types, as every lazily loaded library's are.
#include "mail_platform/library_loader.hpp"

namespace corvenzo::untrusted_media {

using mail_platform::resolve;

}  // namespace corvenzo::untrusted_media
