#pragma once
// A "mailto:" link as a compose request: the recipients of its path and of its "to" keys, its subject and
// its body, each percent-decoded.

#include <string_view>

#include "corvenzo/app/stand_ins.hpp"

namespace corvenzo::app::stand_in {

ComposeRequest from_mailto(std::string_view link);

}  // namespace corvenzo::app::stand_in
