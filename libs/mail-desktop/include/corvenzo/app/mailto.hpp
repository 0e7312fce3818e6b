#pragma once
// A "mailto:" link as a compose request: the recipients of its path and of its "to" keys, its subject and
// its body, each percent-decoded. A decoded value holding a control character (the body: other than tab and
// line breaks) is ignored. It builds the composer's stand-in request until D3/D4 bring the real one.

#include <string_view>

#include "corvenzo/app/stand_ins.hpp"

namespace corvenzo::app::stand_in {

ComposeRequest from_mailto(std::string_view link);

}  // namespace corvenzo::app::stand_in
