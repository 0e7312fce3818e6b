// The columns and their cards: the card body with its chips, the placeholder and preview of a drag, the
// drop, the card menu and opening a task's source message.
#include <algorithm>

#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/theme/theme.hpp"
#include "corvenzo/ui/dropdown.hpp"
#include "corvenzo/ui/icon.hpp"
#include "corvenzo/ui/motion.hpp"
#include "corvenzo/views/home/dates.hpp"
#include "corvenzo/views/sheets.hpp"
#include "corvenzo/views/tasks/tasks.hpp"
#include "gui/animation.hpp"

namespace corvenzo::views::tasks {

using app::MailApp;
using i18n::tr;
using i18n::trf;
using namespace std::chrono_literals;

namespace {

const theme::Theme& theme_of(const gui::App& cx) {
  return cx.global<theme::Theme>();
}

// Used for the placeholder when the dragged card has no recorded size.
constexpr float kPlaceholderHeight = 72;
// The tier badge's bars: width, gap and each one's height.
constexpr float kBar = 2.5f, kBarGap = 1.5f, kBarHeights[] = {4, 6.5f, 9};
// Width of the drag preview when the payload carries no measured size; its height then follows the
// content.
constexpr float kPreviewWidth = 260;
// How far above and below the view column() still builds real cards.
constexpr float kViewMargin = 400;

// A linear search by id that returns null when the task is not loaded. The pointer leads into the
// app's own task list, so it must not be kept past a change to that list; context_menu copies what
// its handlers need.
const TaskItem* loaded_task(const MailApp& app, std::string_view id) {
  const auto& tasks = app.data().tasks;
  auto it = std::find_if(tasks.begin(), tasks.end(), [&](const TaskItem& t) { return t.id == id; });
  return it == tasks.end() ? nullptr : &*it;
}

gui::Hsla tier_color(Tier tier, const theme::Theme& t) {
  switch (tier) {
    case Tier::one:
      return t.danger;
    case Tier::two:
      return t.warning;
    case Tier::three:
      return t.accent;
    case Tier::four:
      return t.text_muted;
  }
  // Reached only by a value that matches no case, which gets the same muted colour as tier four.
  return t.text_muted;
}

// Without reasons the tooltip is just the title and shows no score. Otherwise the reasons are
// joined with commas: a score of 72 with reasons a and b gives "Punteggio 72/100 · a, b", before
// translation.
std::string tooltip_text(const TaskPair& pair, const gui::App& cx) {
  const Assessment& a = pair.second;
  if (a.reasons.empty()) return pair.first.title;
  std::string reasons;
  for (const auto& r : a.reasons) {
    if (!reasons.empty()) reasons += ", ";
    reasons += localize_reason(r, pair.first, cx);
  }
  return trf(cx, "Punteggio %lld/100 · %@", {static_cast<long long>(a.score), reasons});
}

// The task must have a due date, since it is dereferenced without a check; card_body tests for it
// first. Overdue and soon both get the heavier weight, but only overdue changes the icon.
gui::Div due_chip(const TaskItem& task, const gui::App& cx) {
  const theme::Theme& t = theme_of(cx);
  const DueState state = due_state(task, home::date_now(cx));
  const bool overdue = state == DueState::Overdue, soon = state == DueState::Soon;
  return compact_label(overdue ? "exclamationmark.circle" : "calendar", due_text(*task.dueDate, cx))
      .text_size(12)
      .font_weight(overdue || soon ? 480 : 380)
      .text_color(overdue ? t.danger
                  : soon  ? t.warning
                          : t.text_muted);
}

}  // namespace

// Today, tomorrow and yesterday are judged in the local time zone, and other days fall through to
// a short date in that zone. An instant at 23:30 UTC seen from UTC+1 is 00:30 of the following
// day, so that following day is the one shown.
std::string due_text(base::UtcInstant due, const gui::App& cx) {
  const base::LocalZone zone = base::local_zone();
  switch (due_day(due, home::date_now(cx), zone)) {
    case DueDay::Today:
      return tr(cx, "Oggi");
    case DueDay::Tomorrow:
      return tr(cx, "Domani");
    case DueDay::Yesterday:
      return tr(cx, "Ieri");
    case DueDay::Other:
      break;
  }
  return home::short_day(zone.to_local(due), cx);
}

// Neither shrinks nor wraps, and leaves text size and colour to the caller, as due_chip and the
// estimate in card_body do.
gui::Div compact_label(std::string_view icon, std::string text) {
  return gui::div()
      .flex_row()
      .flex_none()
      .items_center()
      .gap(3)
      .whitespace_nowrap()
      .child(ui::Icon(std::string(icon), 9).render())
      .child(gui::text(std::move(text)));
}

gui::Div tier_badge(Tier tier, const gui::App& cx) {
  const theme::Theme& t = theme_of(cx);
  const gui::Hsla colour = tier_color(tier, t), unlit = t.border_strong;
  // The three bars, bottom-aligned 1.5 apart, painted by one element: a board shows dozens of badges.
  const int lit = lit_bars(tier);
  // The element has a fixed size of 3 * 2.5 + 2 * 1.5 = 10.5 by 9, because a canvas has no content
  // to take a size from. The null first argument is the callback card() uses for measuring; here
  // only painting is needed.
  auto bars =
      gui::canvas(nullptr,
                  [colour, unlit, lit](const gui::Bounds& b, gui::Window& w, gui::App&) {
                    // Bars start 4 apart, at x offsets 0, 4 and 8. Subtracting each height from
                    // the tallest gives tops of 5, 2.5 and 0, so that all three end at 9. Bars
                    // with an index below `lit` take the tier's colour and the rest stay unlit.
                    for (int i = 0; i < 3; ++i)
                      w.paint_quad({gui::Bounds{gui::Point{b.origin.x + i * (kBar + kBarGap),
                                                           b.origin.y + kBarHeights[2] - kBarHeights[i]},
                                                gui::Size{kBar, kBarHeights[i]}},
                                    gui::Corners<float>::all(0.5f),
                                    gui::solid(i < lit ? colour : unlit),
                                    {},
                                    {}});
                  })
          .flex_none()
          .w(3 * kBar + 2 * kBarGap)
          .h(kBarHeights[2]);
  return gui::div()
      .flex_row()
      .flex_none()
      .items_center()
      .gap(4)
      .text_size(12)
      .text_color(colour)
      .whitespace_nowrap()
      .child(std::move(bars))
      .child(gui::text(tr(cx, tier_name(tier))));
}

// The dot takes its colour from label_color, as the filter menu's dots do, so a label looks the
// same in both places.
gui::Div label_chip(std::string_view label, const gui::App& cx) {
  return gui::div()
      .flex_row()
      .items_center()
      .gap(4)
      .text_size(12)
      .child(gui::div().flex_none().size(6).rounded_full().bg(gui::solid(label_color(label, cx))))
      .child(gui::text(label_title(label, cx)));
}

// Shared by the card and its drag preview, so the two show the same content. A done task has a
// muted, struck-through title and no tier badge; labels, due date, estimate and source appear only
// when the task has them.
gui::Div card_body(const TaskItem& task, Tier tier, const gui::App& cx) {
  const theme::Theme& t = theme_of(cx);
  const bool done = task.status == TaskStatus::done;
  auto body = gui::div().flex_col().gap(6).child(
      gui::div()
          .font_weight(480)
          .text_color(done ? t.text_muted : t.text)
          .line_clamp(3)
          .when(done, [](gui::Div& d) { d.line_through(gui::Underline{}); })
          .child(gui::text(task.title)));
  if (!task.labels.empty()) {
    auto labels = gui::div().flex_row().flex_wrap().gap_x(8).gap_y(2);
    for (const auto& l : task.labels)
      labels.child(label_chip(l, cx));
    body.child(std::move(labels));
  }
  // The chips in this row keep their full width, so on a narrow card the row clips what does not
  // fit.
  auto meta = gui::div().flex_row().items_center().gap(10).overflow_hidden();
  if (!done) meta.child(tier_badge(tier, cx).id(gui::ElementId("task-tier-" + task.id)));
  if (task.dueDate) meta.child(due_chip(task, cx));
  if (task.estimatedMinutes)
    meta.child(compact_label("clock", trf(cx, "%lld min", {static_cast<long long>(*task.estimatedMinutes)}))
                   .text_size(12)
                   .text_color(t.text_muted));
  body.child(std::move(meta));
  if (task.sourceFrom) {
    // The sender's name takes the remaining width and is cut short; the zero minimum width is what
    // lets it shrink below its text. The subject is offered as a tooltip only when it is present
    // and not empty.
    auto source =
        gui::div()
            .id(gui::ElementId("task-source-" + task.id))
            .flex_row()
            .items_center()
            .gap(4)
            .text_size(12)
            .text_color(t.text_muted)
            .child(ui::Icon("envelope", 9).render())
            .child(gui::div().flex_1().min_w(0).truncate().child(gui::text(source_sender(*task.sourceFrom))));
    if (task.sourceSubject && !task.sourceSubject->empty())
      source = std::move(source).tooltip(ui::tooltip(*task.sourceSubject));
    body.child(std::move(source));
  }
  return body;
}

// Draws from the payload's own copies of the task and assessment, so it does not need the board's
// data. Those copies are filled in when the drag starts, in card().
gui::AnyElement DraggedTask::render(gui::Window&, gui::App& cx) const {
  const theme::Theme& t = theme_of(cx);
  auto frame = gui::div()
                   .id("tasks-drag-preview")
                   .flex_col()
                   .p(12)
                   .gap(6)
                   .rounded(10)
                   .bg(gui::solid(t.surface))
                   .border(1)
                   .border_color(t.accent.multiply_alpha(0.45f))
                   .text_size(14)
                   .font_family("Google Sans Flex")
                   .text_color(t.text)
                   .shadow({{t.shadow.multiply_alpha(0.10f), {0, 2}, 12, 0, false},
                            {t.shadow.multiply_alpha(0.16f), {0, 10}, 48, 0, false}})
                   .child(card_body(task, assessment.tier, cx));
  // With a measured size the preview has exactly the dimensions of the card it was lifted from.
  frame = size ? std::move(frame).w(size->width).h(size->height) : std::move(frame).w(kPreviewWidth);
  // A short lift as p goes from 0 to 1: opacity rises from 0.9 to 1 and the frame moves up by 3.
  // At p = 0.5 that is 0.95 and 1.5 up. The key holds the task id, so each task's lift is a
  // separate animation.
  return gui::into_any(gui::with_animation(
      std::move(frame), ui::motion::key("task-lift", id), gui::Animation(90ms),
      [](gui::Div d, float p) { return std::move(d).opacity(0.9f + 0.1f * p).relative().top(-3 * p); }));
}

// Returns either a placeholder, for the task being dragged, or the interactive card inside a
// wrapper that records its size. The handlers run after this call, so they hold a weak app handle
// and copies of the id, not references to `task` or `state`.
gui::AnyElement card(const TaskPair& pair, MailApp& app, gui::Window&, Cx& cx) {
  const theme::Theme& t = theme_of(cx.app);
  const TaskItem& task = pair.first;
  TasksState& state = app.tasks_view;
  // column() looks up laid-out bounds under this same id string, so the two must change together.
  const gui::ElementId id("task-card-" + task.id);
  // 1. The card being dragged leaves a placeholder of its measured height.
  if (state.dragging == task.id) {
    // The placeholder has no measuring canvas, so the size recorded for the real card stays as it
    // was during the drag.
    const auto it = state.card_sizes->find(task.id);
    // A white tint shows on a dark surface, while a light theme uses its shadow colour. Both are
    // applied almost transparent, at 0.04 for the fill and 0.18 for the border.
    const gui::Hsla edge = t.dark ? gui::rgb(0xFFFFFF) : t.shadow;
    return gui::into_any(gui::div()
                             .id(id)
                             .w_full()
                             .flex_none()
                             .h(it == state.card_sizes->end() ? kPlaceholderHeight : it->second.height)
                             .rounded(10)
                             .bg(gui::solid(edge.multiply_alpha(0.04f)))
                             .border(1)
                             .border_color(edge.multiply_alpha(0.18f)));
  }
  const auto weak = cx.weak_entity();
  const gui::Hsla strong = t.border_strong, shadow = t.shadow;
  // The tooltip's text and the drag's copy of the task are made only when shown or dragged: the card keeps
  // its pair by a share of the board's kept order (a pair from elsewhere is copied once).
  const auto& order = state.board_order;
  // Tests whether `pair` is an element of the kept order's contiguous array, from its first
  // element up to but not including its end. Only then does sharing the order keep the pair alive.
  const bool kept = order && !order->pairs.empty() && &pair >= order->pairs.data() &&
                    &pair < order->pairs.data() + order->pairs.size();
  // The first form shares ownership of the whole order while pointing at this one pair, so no task
  // is copied and the pair outlives a replacement of the board's order. The second owns a copy of
  // its own.
  const std::shared_ptr<const TaskPair> shown =
      kept ? std::shared_ptr<const TaskPair>(order, &pair) : std::make_shared<const TaskPair>(pair);
  auto box =
      gui::div()
          .id(id)
          .flex_col()
          .w_full()
          .p(12)
          .gap(6)
          .rounded(10)
          .border(1)
          .border_color(t.border)
          .bg(gui::solid(t.surface))
          .shadow({{shadow.multiply_alpha(0.04f), {0, 1}, 4, 0, false}})
          .cursor_pointer()
          .hover([strong, shadow](gui::Style& s) {
            s.border_color = strong;
            s.box_shadows = {{shadow.multiply_alpha(0.08f), {0, 1}, 12, 0, false}};
          })
          .when(task.status == TaskStatus::done, [](gui::Div& d) { d.opacity(0.7f); })
          .tooltip(
              [shown](gui::Window& w, gui::App& a) { return ui::tooltip(tooltip_text(*shown, a))(w, a); })
          // 5. The drag's start completes the payload with the task, its assessment and the measured size,
          // and turns the card into its placeholder.
          .on_drag(DraggedTask{{}, task.id, {}, std::nullopt},
                   [weak, shown, sizes = state.card_sizes](DraggedTask& d, gui::Window&,
                                                           gui::App& a) -> gui::DragPreview {
                     // Until now the payload holds just the id. drop() compares the status in this
                     // copy with the target column's, so the task has to be filled in before the
                     // drag can end.
                     d.task = shown->first;
                     d.assessment = shown->second;
                     // A card with no recorded size leaves the field empty, and the preview falls
                     // back to its fixed width.
                     if (auto it = sizes->find(d.id); it != sizes->end()) d.size = it->second;
                     weak.update(a, [&](MailApp& m, Cx& c) {
                       // From the next render this makes card() return the placeholder for this
                       // task. The menu is closed too, so it does not stay open over a card that
                       // has left its place.
                       m.tasks_view.dragging = d.id;
                       m.tasks_view.card_menu.reset();
                       c.notify();
                     });
                     // Copies the payload after it has been completed; taken any earlier, the
                     // preview would lack the task, assessment and size.
                     return [preview = d](gui::Window& w, gui::App& b) { return preview.render(w, b); };
                   })
          // 6.
          .on_click([weak, task_id = task.id](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
            weak.update(a, [&](MailApp& m, Cx& c) {
              m.tasks_view.card_menu.reset();
              open_sheet(m, app::Sheet{app::Sheet::TaskDetail{task_id}}, &w, c);
            });
          })
          // 7.
          .on_mouse_down(
              gui::MouseButton::Right,
              [weak, task_id = task.id](const gui::MouseDownEvent& e, gui::Window& w, gui::App& a) {
                weak.update(a, [&](MailApp& m, Cx& c) {
                  // Keeps the task's id and the pointer position, from which context_menu finds
                  // the task again at each render and places the menu.
                  m.tasks_view.card_menu = std::pair(task_id, e.position);
                  // Moves focus to the handle the board tracks, so that Escape reaches the board's
                  // handlers.
                  w.focus(m.tasks_view.menu_focus);
                  c.notify();
                });
              })
          .child(card_body(task, pair.second.tier, cx.app));
  // 4. Measured at every layout by a box over the whole card; a card culled out of view keeps its last size.
  auto measured = gui::div()
                      .relative()
                      .w_full()
                      .flex_none()
                      .child(std::move(box))
                      .child(gui::canvas([sizes = state.card_sizes, task_id = task.id](
                                             const gui::Bounds& b, gui::Window&,
                                             gui::App&) { (*sizes)[task_id] = b.size; },
                                         nullptr)
                                 .absolute()
                                 .top(0)
                                 .left(0)
                                 .w_full()
                                 .h_full());
  // 8. The landing motion, once per landing.
  if (state.landed && state.landed->first == task.id)
    return gui::into_any(ui::motion::rise_in(
        std::move(measured), ui::motion::key("task-landed", state.landed->second), 100ms, -6));
  return gui::into_any(std::move(measured));
}

// Builds the header with its count, then either the empty text or a scrolling list that holds real
// cards near the view and blank boxes elsewhere. The entries of `pairs` point into the board order
// that render() holds for the frame, so they are used during this call and not stored.
gui::AnyElement column(TaskStatus status, const std::vector<const TaskPair*>& pairs, MailApp& app,
                       gui::Window& window, Cx& cx) {
  const theme::Theme& t = theme_of(cx.app);
  const std::string name(status_name(status));
  const gui::Hsla soft = t.accent_soft, accent = t.accent;
  auto col = gui::div()
                 .id(gui::ElementId("tasks-column-" + name))
                 .flex_col()
                 .flex_1()
                 .min_w(0)
                 .min_h(0)
                 .p(8)
                 .gap(12)
                 .rounded(16)
                 .bg(gui::solid(t.surface_alt))
                 .border(1)
                 .border_color(t.border.multiply_alpha(0.6f))
                 .drag_over<DraggedTask>([soft, accent](gui::Style& s) {
                   s.background = gui::solid(soft);
                   s.border_color = accent.multiply_alpha(0.55f);
                 })
                 .on_drop<DraggedTask>(
                     [weak = cx.weak_entity(), status](const DraggedTask& d, gui::Window&, gui::App& a) {
                       // The status is captured by value, which ties each column's handler to its
                       // own target.
                       weak.update(a, [&](MailApp& m, Cx& c) { drop(m, d, status, c); });
                     })
                 .child(gui::div()
                            .flex_row()
                            .items_baseline()
                            .gap(6)
                            .p_t(2)
                            .p_x(4)
                            .child(gui::div().text_size(15).font_weight(560).text_color(t.text).child(
                                gui::text(tr(cx.app, status_title(status)))))
                            .child(gui::div()
                                       .text_size(13)
                                       .text_color(t.text_muted)
                                       .child(gui::text(std::to_string(pairs.size())))));
  // An empty column returns early without a list, but it still accepts drops because the drop
  // handler sits on `col` itself.
  if (pairs.empty())
    return gui::into_any(std::move(col).child(gui::div()
                                                  .flex()
                                                  .min_h(80)
                                                  .p_x(12)
                                                  .items_center()
                                                  .justify_center()
                                                  .text_align(gui::TextAlign::Center)
                                                  .text_size(13)
                                                  .text_color(t.text_muted)
                                                  .child(gui::text(tr(cx.app, status_empty_text(status))))));
  // The gap of 8 and the vertical padding of 4 are repeated as plain numbers in the position sums
  // below. Changing one without the other would shift the computed positions away from the real
  // layout.
  auto list = gui::div()
                  .id(gui::ElementId("tasks-column-scroll-" + name))
                  .flex_col()
                  .flex_grow()
                  .flex_shrink()
                  .min_h(0)
                  .overflow_y_scroll()
                  .gap(8)
                  .p_y(4)
                  .p_x(2);
  // A card out of view, measured before, is stood in for by an empty box of its size: a column of hundreds
  // of cards lays out and paints only the few it shows, at the same scroll height. The margin keeps the cards
  // just outside ready for a scroll.
  const gui::ScrollHandle& scroll = app.tasks_view.column_scroll[static_cast<size_t>(status)];
  list = std::move(list).track_scroll(scroll);
  // The band in which cards are built, in the same coordinates as `y`. The window's height stands
  // for the column's. At offset 1000 in a window 800 high it runs from 600 to 2200.
  const float top = scroll.offset().y - kViewMargin,
              bottom = scroll.offset().y + window.viewport_size().height + kViewMargin;
  // A run of such cards is one box, as tall as the run with the gaps inside it, so that the hundreds out of
  // view cost one element, not one each.
  float y = 4, run = 0;
  bool in_run = false, unmeasured_before = false;
  // Puts the pending blank box into the list and starts afresh. It has to run before each real
  // card, or the box would land after cards that belong below it.
  const auto end_run = [&] {
    if (in_run) list.child(gui::div().w_full().flex_none().h(run));
    in_run = false;
    run = 0;
  };
  // The same map that the canvas in card() writes to, so sizes measured in one frame decide what
  // is built in a later one.
  auto& sizes = *app.tasks_view.card_sizes;
  for (const TaskPair* p : pairs) {
    auto measured = sizes.find(p->first.id);
    // A card laid out out of view was culled before its measure could run: the bounds its layout gave it
    // stand in, or it would be built, laid out and dropped again at every frame until scrolled to.
    if (measured == sizes.end())
      if (const auto laid_out = window.bounds_of(gui::ElementId("task-card-" + p->first.id)))
        measured = sizes.emplace(p->first.id, laid_out->size).first;
    const bool known = measured != sizes.end();
    const float height = known ? measured->second.height : 0;
    // A card that has just landed is built even out of view, so that its motion is attached to a
    // real element.
    const bool landing = app.tasks_view.landed && app.tasks_view.landed->first == p->first.id;
    // An unmeasured card counts no height, so `y` is where a card lies at the least: past a card not yet
    // measured, only one below the view is sure to be out of it.
    const bool out = y > bottom || (!unmeasured_before && y + height < top);
    if (known && !landing && app.tasks_view.dragging != p->first.id && out) {
      // The first card of a run adds its height alone and later ones add the gap before them:
      // three cards of 100 give 100, 208, then 316. The gaps around the box come from the list
      // itself, so the scroll height stays equal to that of the separate cards.
      run += in_run ? 8 + height : height;
      in_run = true;
    } else {
      // Unmeasured cards always come this way, since only a built card can be measured. The
      // dragged one does too, so that its placeholder is there.
      end_run();
      list.child(card(*p, app, window, cx));
    }
    // Updated after the test above, so it speaks only of the cards before the current one. Once
    // set it stays set, and from then on no card in this pass is skipped for lying above the view.
    unmeasured_before = unmeasured_before || !known;
    // Moves past the card and the gap after it: a first card at 4 with a height of 100 puts the
    // next at 112.
    y += height + 8;
  }
  // Without this last call a run reaching the end of the column would be lost, and the list would
  // be too short to scroll to those cards.
  end_run();
  return gui::into_any(std::move(col).child(std::move(list)));
}

// Ends the drag first, so the next render shows a card again in place of the placeholder. The
// landing motion is set up only when the column differs from the status the task had when the drag
// began, while move_task is called in both cases.
void drop(MailApp& app, const DraggedTask& dragged, TaskStatus status, Cx& cx) {
  TasksState& state = app.tasks_view;
  state.dragging.reset();
  if (dragged.task.status != status) {
    // The count goes into the motion's key in card(), so a task that lands twice gets a new key
    // and the motion plays again.
    ++state.landing_count;
    state.landed = std::pair(dragged.id, state.landing_count);
  }
  app.move_task(dragged.id, status, cx);
  cx.notify();
}

void open_message(MailApp& app, const std::string& message_id, Cx& cx) {
  auto read = app.store->message(message_id);
  // Two separate outcomes are tested: the read itself gave nothing, or it gave a result that holds
  // no message. Both end in the toast, with the open sheet and the selection left as they were.
  if (!read || !*read) {
    app.push_toast(tr(cx.app, "Messaggio non disponibile"), true, cx);
    return;
  }
  close_sheet(app, cx);
  // The folder comes from the stored message, which is why the read has to succeed before anything
  // is closed or selected.
  app.select(app::Selection{app::Selection::Folder{(*read)->folderId}}, cx);
  app.message_to_open = message_id;
  cx.notify();
}

// Built anew at each render from the stored id and position. It gives nothing when no menu is open
// or the task is no longer loaded, and the tick on the current status follows the loaded task.
std::optional<gui::AnyElement> context_menu(MailApp& app, gui::Window&, Cx& cx) {
  const auto& menu = app.tasks_view.card_menu;
  if (!menu) return std::nullopt;
  const TaskItem* task = loaded_task(app, menu->first);
  if (!task) return std::nullopt;
  const auto weak = cx.weak_entity();
  // A copy for the handlers, because `task` points into the loaded list and may be gone by the
  // time an entry is clicked.
  const std::string task_id = task->id;
  // Every entry first closes the menu.
  const auto act = [weak](std::function<void(MailApp&, gui::Window&, Cx&)> fn) {
    return [weak, fn = std::move(fn)](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
      weak.update(a, [&](MailApp& m, Cx& c) {
        m.tasks_view.card_menu.reset();
        fn(m, w, c);
        c.notify();
      });
    };
  };
  std::vector<gui::AnyElement> items;
  items.push_back(gui::into_any(ui::dropdown::dropdown_label(tr(cx.app, "Sposta in"), cx.app)));
  // The task's current status is listed too, shown as selected.
  for (TaskStatus status : kStatuses)
    items.push_back(
        gui::into_any(ui::dropdown::DropdownItem::create(
                          gui::ElementId("task-menu-move-" + std::string(status_menu_name(status))),
                          tr(cx.app, status_title(status)))
                          .selected(task->status == status)
                          .on_click(act([task_id, status](MailApp& m, gui::Window&, Cx& c) {
                            m.move_task(task_id, status, c);
                          }))));
  // Only a task linked to a message gets this entry, and its id is copied into the handler.
  if (task->sourceMessageId) {
    items.push_back(gui::into_any(ui::dropdown::dropdown_divider(cx.app)));
    items.push_back(gui::into_any(
        ui::dropdown::DropdownItem::create(gui::ElementId("task-menu-open"), tr(cx.app, "Apri email"))
            .icon("envelope")
            .on_click(act([message_id = *task->sourceMessageId](MailApp& m, gui::Window&, Cx& c) {
              open_message(m, message_id, c);
            }))));
  }
  items.push_back(gui::into_any(ui::dropdown::dropdown_divider(cx.app)));
  items.push_back(gui::into_any(
      ui::dropdown::DropdownItem::create(gui::ElementId("task-menu-delete"), tr(cx.app, "Elimina"))
          .icon("trash")
          .destructive()
          .on_click(act([task_id](MailApp& m, gui::Window& w, Cx& c) {
            // Nothing is deleted here: the entry opens a confirmation sheet that carries the
            // task's id.
            open_sheet(
                m, app::Sheet{app::Sheet::Confirm{app::Confirmation{app::Confirmation::DeleteTask{task_id}}}},
                &w, c);
          }))));
  // Placed where the right click happened. The callback handles a dismissal without a choice and
  // clears the stored menu, or the next render would build it again.
  return gui::into_any(ui::dropdown::context_menu(
      std::move(items),
      [weak](gui::Window&, gui::App& a) {
        weak.update(a, [](MailApp& m, Cx& c) {
          m.tasks_view.card_menu.reset();
          c.notify();
        });
      },
      cx.app, menu->second.x, menu->second.y));
}

}  // namespace corvenzo::views::tasks
