#pragma once
// The linear pass over a body before the HTML parser sees it. The parser checks each new attribute against
// every earlier one of its element, and each new element against the open ones below it, so one element
// with 2 MB of attributes, or a hundred thousand nested elements, keeps it busy for minutes. This pass keeps
// the first `kMaxAttributesPerElement` attributes of every tag and the outer `kMaxSourceNesting` levels of
// elements (the tags of deeper ones go, their text stays where the last kept level holds it), and copies
// everything else as it stands.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvenzo::html {

struct PrescanCuts {
  size_t attributes = 0;  // attributes left out, over all tags
  size_t tags = 0;        // start and end tags left out for lying deeper than the nesting cap
};

// The text the parser is to read: `html` itself when nothing had to go, else `storage` holding the cut copy.
std::string_view prescan(std::string_view html, std::string& storage, PrescanCuts& cuts);

}  // namespace corvenzo::html
