#pragma once
// Which "href"s of a mail body become links. Only web, mail and telephone addresses are followed; anything
// else (relative paths, fragments, script and other schemes) leaves the text plain.

#include <optional>
#include <string>
#include <string_view>

namespace corvenzo::html {

// The link target of an `a` element's "href", or nothing when the element is not to be a link. The text
// keeps its case; "www." addresses get "https://" in front. Tabs and line breaks inside are dropped; any
// other control character makes it no link.
std::optional<std::string> link_target(std::string_view href);

}  // namespace corvenzo::html
