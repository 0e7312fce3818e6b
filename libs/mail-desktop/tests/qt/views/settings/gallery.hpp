/*
 * Builds a whole settings page from fixed Italian texts and a few live preference values. Rows are
 * gathered as type-erased elements in a vector, the vector is moved into a titled group, and the
 * group is appended to the page's column, so the order of the statements is the order on screen.
 * The column passes by move through every builder call and has to be stored back before the next
 * one. Element ids given to the value and menu rows are the handles that a test clicks, with a
 * suffix such as "-copy" or "-trigger" added.
 */
#pragma once
// One settings page of every widget, for the golden images and the frame benchmark: rows with and without
// icon and description, a disabled switch row, a link, steps, status lines, a footnote, value rows (one
// copied) and two menu rows, the last one to be opened by a click on "gallery-open-trigger".

#include <string>
#include <utility>
#include <vector>

#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/surfaces.hpp"
#include "corvenzo/views/settings/components.hpp"
#include "corvenzo/views/settings/menu.hpp"
#include "corvenzo/views/settings/settings.hpp"
#include "corvenzo/views/settings/value_row.hpp"

namespace corvenzo::views::settings::testing {

// Has the parameters that a window's render callback receives, so a test can forward to it
// directly and have the page rebuilt from the current preferences on a redraw. It is inline
// because the definition sits in a header that more than one source may include.
inline gui::AnyElement gallery(app::MailApp& m, gui::Window& w, app::MailApp::Cx& c) {
  using namespace components;
  namespace mp = mail_platform;
  const theme::Theme& t = c.app.global<theme::Theme>();
  ui::surfaces::Page page = ui::surfaces::page("settings-gallery", c.app, kPageWidth);
  // The builder consumes the column and returns the changed one. Leaving out the assignment back
  // would leave a moved-from column for the groups that follow.
  page.column = std::move(page.column).gap(kPageGap);

  std::vector<gui::AnyElement> rows;
  // The first optional after the title is the description; passing nullopt for all of them gives
  // the plainest row, to compare with the described row after it.
  rows.push_back(gui::into_any(row("Titolo senza descrizione", std::nullopt, std::nullopt, std::nullopt, c)));
  rows.push_back(
      gui::into_any(row("Titolo con descrizione", std::string("Una riga di spiegazione sotto il titolo."),
                        std::nullopt, std::nullopt, c)));
  // The first flag is the switch's value and the second disables the row. This one follows the
  // stored preference, while the next is fixed at on and disabled, so its look does not depend on
  // what the preferences hold.
  rows.push_back(gui::into_any(toggle_row(toggles::kNotifySound, "Un breve suono quando arriva la posta.",
                                          "bell", m.prefs.notifySound, false, c)));
  rows.push_back(gui::into_any(toggle_row(toggles::kMenuBarIcon, std::nullopt, "gearshape", true, true, c)));
  rows.push_back(gui::into_any(link_row(links::kLinkSignatures, "La firma di ogni casella.", c)));
  page.column = std::move(page.column)
                    .child(group(std::string("Righe"), std::string("Una riga disattivata resta leggibile."),
                                 std::move(rows), c));

  // Unlike group, which takes a vector of rows, group_block takes one ready element. The padding
  // and the gaps between the steps, the status lines and the footnote therefore have to be set on
  // the inner column here.
  page.column =
      std::move(page.column)
          .child(group_block(
              "Passaggi", std::nullopt,
              gui::into_any(
                  gui::div()
                      .p(20)
                      .flex_col()
                      .gap(16)
                      .child(steps({{"Apri **Claude** sul Mac", true},
                                    {"Scegli **Collega** qui sopra", true},
                                    {"Riavvia l'app", false},
                                    {"Chiedi a Claude di leggere la posta", false}},
                                   c))
                      .child(status_line("checkmark.circle.fill", "Collegato e aggiornato", t.success))
                      .child(status_line("exclamationmark.triangle.fill",
                                         "Impossibile leggere la configurazione: accesso negato", t.danger))
                      .child(footnote("lock", "Le email non partono mai senza di te.", c))),
              c));

  // The ids are part of the contract with the tests: a click on "support-email-copy" reaches the
  // first row through the id given here.
  std::vector<gui::AnyElement> values;
  values.push_back(gui::into_any(value_row("support-email", "Email", "aiuto@corvenzo.it", true, m, c)));
  values.push_back(gui::into_any(value_row("diag-version", "Versione", "1.0.1", true, m, c)));
  // The text is made longer than the row is wide, so the picture shows how an overlong value is
  // cut.
  values.push_back(gui::into_any(value_row(
      "diag-os", std::string_view("Sistema"),
      std::string("Debian GNU/Linux 12 (bookworm), x86_64, Qt 6.4.2, un valore lungo che il riquadro taglia"),
      false, m, c)));
  page.column =
      std::move(page.column).child(group(std::string("Valori"), std::nullopt, std::move(values), c));

  std::vector<gui::AnyElement> menus;
  // Pairs of stored value and label. The row finds the label to show by comparing these values
  // with the current preference, and the position in the list is the order in the panel.
  const MenuOptions<mp::AiLength> lengths{{mp::AiLength::short_, "Brevi"},
                                          {mp::AiLength::balanced, "Equilibrati"},
                                          {mp::AiLength::detailed, "Dettagliati"}};
  // The setter gets the preferences to change as an argument and captures nothing, so it holds no
  // reference to the app or to this function's locals, which are gone by the time a choice is
  // made.
  menus.push_back(gui::into_any(
      menu_row<mp::AiLength>("gallery-closed", "Lunghezza dei testi", std::nullopt, m.prefs.aiLength, lengths,
                             false, w, c, [](mp::Preferences& p, mp::AiLength v) { p.aiLength = v; })));
  const MenuOptions<mp::AiCreativity> creativity{{mp::AiCreativity::precise, "Precisa"},
                                                 {mp::AiCreativity::balanced, "Equilibrata"},
                                                 {mp::AiCreativity::creative, "Creativa"}};
  // The id yields "gallery-open-trigger" for the clickable part. Keeping this row last means the
  // opened panel falls over the empty space below and hides no other group.
  menus.push_back(gui::into_any(menu_row<mp::AiCreativity>(
      "gallery-open", "Creatività", "Quanto l'AI si allontana dal tuo testo.", m.prefs.aiCreativity,
      creativity, false, w, c, [](mp::Preferences& p, mp::AiCreativity v) { p.aiCreativity = v; })));
  page.column = std::move(page.column).child(group(std::string("Menu"), std::nullopt, std::move(menus), c));
  // Empty space of 160 units under the last menu. Without flex_shrink_0 the layout could squeeze
  // it away when the column is taller than the window.
  page.column = std::move(page.column).child(gui::div().h(160).flex_shrink_0());
  return gui::into_any(ui::surfaces::page_finish(std::move(page)));
}

}  // namespace corvenzo::views::settings::testing
