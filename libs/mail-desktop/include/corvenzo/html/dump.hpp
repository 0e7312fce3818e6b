#pragma once
// A textual form of a block tree, one line per block and inline, indented by nesting: kind, margins, sizes,
// alignment, and the text with its runs and link ranges. For tests and for looking at a mail by hand.

#include <string>
#include <vector>

#include "corvenzo/html/blocks.hpp"

namespace corvenzo::html {

std::string dump_blocks(const std::vector<Spaced>& blocks);

}  // namespace corvenzo::html
