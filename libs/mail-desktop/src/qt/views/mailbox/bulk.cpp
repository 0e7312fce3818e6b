// The actions on several messages at once: the bulk panel's row and a list row's context menu, with the
// move entries both offer.
#include <algorithm>
#include <string>
#include <utility>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/ui/button.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/views/labels/labels.hpp"
#include "corvenzo/views/mailbox/page.hpp"
#include "corvenzo/views/mailbox/state.hpp"

namespace corvenzo::views::mailbox {

namespace {

using app::MailApp;
using i18n::tr;
using i18n::trf;
using mail_core::models::Folder;
using mail_core::models::FolderRole;
using ui::dropdown::DropdownItem;

// Each flag means that at least one message lacks the state, so a mixed set is offered the action
// that sets it. With three messages of which one is unread, some_unread is true and the entry
// marks them as read; only when all are read does it offer the reverse.
struct Facts {
  std::vector<std::string> ids;
  bool some_unread = false;
  bool some_unflagged = false;
};
// Collects everything in one pass and keeps the ids in the order of the targets. An empty input
// leaves both flags false, which the labels below would read as all seen and all flagged.
Facts facts_of(const std::vector<MailMessage>& targets) {
  Facts f;
  for (const auto& m : targets) {
    f.ids.push_back(m.id);
    if (!m.isSeen) f.some_unread = true;
    if (!m.isFlagged) f.some_unflagged = true;
  }
  return f;
}

// The default takes in every role without a case of its own. A new kind of destination needs a
// case both here and in move_name, or it appears with the junk icon and the name Spam.
std::string_view move_icon(FolderRole role) {
  switch (role) {
    case FolderRole::inbox:
      return "tray";
    case FolderRole::archive:
      return "archivebox";
    case FolderRole::trash:
      return "trash";
    default:
      return "xmark.bin";
  }
}
std::string move_name(FolderRole role, const gui::App& cx) {
  switch (role) {
    case FolderRole::inbox:
      return tr(cx, "In arrivo");
    case FolderRole::archive:
      return tr(cx, "Archivio");
    case FolderRole::trash:
      return tr(cx, "Cestino");
    default:
      return tr(cx, "Spam");
  }
}

// Variant and size are plain members, so they are set on a named button before it is moved into
// the chained call; callers then go on with on_click and render.
ui::button::Button bulk_button(const char* id, std::string text, std::string icon,
                               ui::button::Variant variant) {
  ui::button::Button b(id, std::move(text));
  b.variant = variant;
  b.size = ui::button::Size::Medium;
  return std::move(b).icon(std::move(icon));
}

// A menu entry that closes the context menu, then applies the code.
gui::AnyElement context_entry(gui::ElementId id, std::string text, uint8_t code, uint8_t argument,
                              const std::vector<std::string>& ids, gui::WeakEntity<MailApp> weak,
                              std::optional<std::string_view> icon = std::nullopt, bool danger = false) {
  DropdownItem item(std::move(id), std::move(text));
  if (icon) item.icon_name = std::string(*icon);
  item.is_destructive = danger;
  // The handler owns a copy of the ids, so the entry acts on the messages the menu was built for
  // even if the selection changes while it is open. The weak handle keeps an open menu from
  // holding MailApp alive.
  item.on_click_handler = [weak, ids, code, argument](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
    weak.update(a, [&](MailApp& m, Cx& c) {
      // Clearing the target takes nothing away from apply, which works on the captured ids. The
      // notify below then lets the next rendering leave the menu out.
      m.mailbox.context_target.reset();
      apply(m, code, argument, ids, w, c);
      c.notify();
    });
  };
  return gui::into_any(std::move(item));
}

}  // namespace

// Labels, icons and action arguments are all derived here from the same facts, so a click does
// what its button said when it was drawn, even if a message has changed since.
gui::Div bulk_actions(MailApp& app, const std::vector<MailMessage>& targets, gui::Window& window, Cx& cx) {
  const auto weak = app.handle;
  const Facts f = facts_of(targets);
  using ui::button::Variant;
  auto row = gui::div().flex_row().flex_wrap().justify_center().items_center().gap(8);

  // std::all_of is true for an empty range, so without targets the archive button is left out and
  // the trash button gets its delete label.
  const bool all_archived = std::all_of(targets.begin(), targets.end(), [](const MailMessage& m) {
    return m.folderRole == FolderRole::archive;
  });
  if (!all_archived)
    row = std::move(row).child(
        bulk_button("bulk-archive", tr(cx.app, "Archivia"), "archivebox", Variant::Primary)
            .on_click(action_handler(f.ids, kActionArchive, 0, weak))
            .render(window, cx.app));
  // This picks only the label. The action code sent is kActionTrash in both cases, so the
  // difference between moving and deleting is not decided in this row.
  const bool all_trashed = std::all_of(
      targets.begin(), targets.end(), [](const MailMessage& m) { return m.folderRole == FolderRole::trash; });
  row = std::move(row).child(
      bulk_button("bulk-trash", all_trashed ? tr(cx.app, "Elimina") : tr(cx.app, "Sposta nel Cestino"),
                  "trash", Variant::Secondary)
          .on_click(action_handler(f.ids, kActionTrash, 0, weak))
          .render(window, cx.app));

  // With no destination the whole dropdown is left out. The menu builder keeps its own copy of the
  // list, because it runs when the menu opens, after this function has returned.
  if (auto destinations = move_targets(app, targets); !destinations.empty())
    row = std::move(row).child(
        ui::dropdown::Dropdown::styled("bulk-move", tr(cx.app, "Sposta in"), std::string("folder"),
                                       Variant::Secondary, ui::button::Size::Medium, false)
            .width(280)
            .menu([weak, ids = f.ids, destinations](const ui::dropdown::MenuHandle& menu, gui::Window&,
                                                    gui::App& a) {
              std::vector<gui::AnyElement> items;
              for (const Folder& folder : destinations)
                items.push_back(gui::into_any(
                    menu.item(gui::ElementId("bulk-move-" + folder.id), move_name(folder.role, a))
                        .icon(std::string(move_icon(folder.role)))
                        .on_click([weak, ids, role = folder.role](const gui::ClickEvent&, gui::Window&,
                                                                  gui::App& x) {
                          // An empty list ends here, without a call to move_messages and without a
                          // redraw.
                          if (ids.empty()) return;
                          weak.update(x, [&](MailApp& m, Cx& c) {
                            m.move_messages(ids, role, c);
                            c.notify();
                          });
                        })));
              return items;
            })
            .render(window, cx.app));

  // The argument is the state to reach, not a toggle: 1 sets it, 0 removes it. If four of five
  // messages are flagged, some_unflagged is true, the button offers flagging and sends 1, so all
  // five end up alike.
  row = std::move(row)
            .child(bulk_button(
                       "bulk-seen",
                       f.some_unread ? tr(cx.app, "Segna come letti") : tr(cx.app, "Segna come non letti"),
                       f.some_unread ? "envelope.open" : "envelope.badge", Variant::Secondary)
                       .on_click(action_handler(f.ids, kActionSeen, f.some_unread ? 1 : 0, weak))
                       .render(window, cx.app))
            .child(bulk_button(
                       "bulk-flag",
                       f.some_unflagged ? tr(cx.app, "Contrassegna") : tr(cx.app, "Rimuovi contrassegno"),
                       f.some_unflagged ? "flag" : "flag.slash", Variant::Secondary)
                       .on_click(action_handler(f.ids, kActionFlagged, f.some_unflagged ? 1 : 0, weak))
                       .render(window, cx.app));

  row = std::move(row).child(
      ui::dropdown::Dropdown::styled("bulk-labels", tr(cx.app, "Etichette"), std::string("tag"),
                                     Variant::Secondary, ui::button::Size::Medium, false)
          .width(260)
          .menu([weak, targets](const ui::dropdown::MenuHandle& menu, gui::Window&, gui::App& a) {
            std::vector<gui::AnyElement> items;
            // Labels are read when the menu opens, so it shows those that exist by then, while the
            // targets are the ones captured at rendering. If MailApp is gone the menu is empty.
            if (auto e = weak.upgrade()) {
              const MailApp& m = e->read(a);
              std::vector<std::string> ids;
              for (const auto& t : targets)
                ids.push_back(t.id);
              items = labels::menu_items(weak, m.data().labels, targets, labels_of(m, ids), menu, a);
            }
            return items;
          })
          .render(window, cx.app));
  return row;
}

// A click on a row inside a selection of two or more stands for the whole selection; otherwise it
// stands for that row alone. With three rows selected and the click on a fourth, only the fourth
// is returned. Empty means there is no target or its message is no longer listed.
std::vector<MailMessage> context_targets(const MailApp& app) {
  const auto& state = app.mailbox;
  if (!state.context_target) return {};
  const std::string& id = state.context_target->first;
  const auto* clicked = state.listing->message(id);
  if (!clicked) return {};
  if (state.picker.selected.size() >= 2 && state.picker.selected.contains(id)) return selected_listed(app);
  return {*clicked};
}

// Rendering may change state here: a target whose message has gone is cleared, so the menu doesn't
// come back if the message reappears.
std::optional<gui::Deferred> context_menu(MailApp& app, gui::Window&, Cx& cx) {
  auto& state = app.mailbox;
  if (!state.context_target) return std::nullopt;
  const auto targets = context_targets(app);
  if (targets.empty()) {
    // Its message left the listing: the menu goes with it.
    state.context_target.reset();
    return std::nullopt;
  }
  const gui::Point at = state.context_target->second;
  const auto weak = app.handle;
  const Facts f = facts_of(targets);
  std::vector<gui::AnyElement> items;
  // The count heading appears from two messages up, to show that the entries act on more than the
  // clicked row.
  if (targets.size() >= 2) {
    items.push_back(gui::into_any(
        ui::dropdown::dropdown_label(
            trf(cx.app, "%lld messaggi selezionati", {static_cast<long long>(targets.size())}), cx.app)
            .id("ctx-count")));
    items.push_back(gui::into_any(ui::dropdown::dropdown_divider(cx.app)));
  }
  items.push_back(context_entry(
      "ctx-seen", f.some_unread ? tr(cx.app, "Segna come letto") : tr(cx.app, "Segna come non letto"),
      kActionSeen, f.some_unread ? 1 : 0, f.ids, weak));
  items.push_back(context_entry(
      "ctx-flag", f.some_unflagged ? tr(cx.app, "Contrassegna") : tr(cx.app, "Rimuovi contrassegno"),
      kActionFlagged, f.some_unflagged ? 1 : 0, f.ids, weak));
  items.push_back(gui::into_any(ui::dropdown::dropdown_divider(cx.app)));
  items.push_back(gui::into_any(ui::dropdown::dropdown_label(tr(cx.app, "Etichette"), cx.app)));
  // These entries are built at once, not when a dropdown opens, so there is no MenuHandle to pass
  // and std::nullopt takes its place.
  for (auto& entry :
       labels::menu_items(weak, app.data().labels, targets, labels_of(app, f.ids), std::nullopt, cx.app))
    items.push_back(std::move(entry));
  items.push_back(gui::into_any(ui::dropdown::dropdown_divider(cx.app)));
  items.push_back(context_entry("ctx-archive", tr(cx.app, "Archivia"), kActionArchive, 0, f.ids, weak));
  if (auto destinations = move_targets(app, targets); !destinations.empty()) {
    items.push_back(gui::into_any(ui::dropdown::dropdown_label(tr(cx.app, "Sposta in"), cx.app)));
    // The destination role travels as the one-byte argument of kActionMove, so moving uses the
    // same code and argument path as the other entries. Role values must therefore fit in a
    // uint8_t.
    for (const Folder& folder : destinations)
      items.push_back(context_entry(gui::ElementId("ctx-move-" + folder.id), move_name(folder.role, cx.app),
                                    kActionMove, static_cast<uint8_t>(folder.role), f.ids, weak,
                                    move_icon(folder.role)));
    // This divider belongs to the move block, so leaving the block out leaves no stray divider
    // behind.
    items.push_back(gui::into_any(ui::dropdown::dropdown_divider(cx.app)));
  }
  items.push_back(context_entry("ctx-trash", tr(cx.app, "Sposta nel Cestino"), kActionTrash, 0, f.ids, weak,
                                std::nullopt, true));
  // The callback handles a menu closed without a choice. It clears the target just as
  // context_entry does; otherwise the next rendering would build the menu again.
  return ui::dropdown::context_menu(
      std::move(items),
      [weak](gui::Window&, gui::App& a) {
        weak.update(a, [](MailApp& m, Cx& c) {
          m.mailbox.context_target.reset();
          c.notify();
        });
      },
      cx.app, at.x, at.y, 240);
}

}  // namespace corvenzo::views::mailbox
