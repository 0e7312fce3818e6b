/*
 * Opens and closes the palette by setting app.palette.open alone, without a window, a context or a
 * redraw request.
 */
#include "corvenzo/actions/view_stand_ins.hpp"

#include "corvenzo/actions/actions.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/views/mailbox/state.hpp"

namespace corvenzo::app::stand_in {

void open_palette(MailApp& app) {
  app.palette.open = true;
}

void close_palette(MailApp& app) {
  app.palette.open = false;
}

}  // namespace corvenzo::app::stand_in
