#pragma once
// What the actions need of the palette until its view exists: the least each action relies
// on, over the view states that MailApp holds. Replaced by V8 (open_palette, close_palette).

#include <string>
#include <utility>
#include <vector>

#include "corvenzo/app/mail_app.hpp"

namespace corvenzo::app::stand_in {

void open_palette(MailApp& app);
void close_palette(MailApp& app);

}  // namespace corvenzo::app::stand_in
