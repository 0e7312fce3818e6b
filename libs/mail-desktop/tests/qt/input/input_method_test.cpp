// The field reached through Qt's own objects: input-method events and queries, and the system clipboard.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QRectF>

#include "field_window.hpp"

namespace corvenzo::input::testing {
namespace {

// Sends one composition update with the caret `cursor` UTF-16 units into the text. The attribute's
// length of 1 keeps that caret visible, as Qt reads a length of 0 as hidden.
void preedit(gui::InputHandler& h, const char* text, int cursor) {
  const QList<QInputMethodEvent::Attribute> attrs{{QInputMethodEvent::Cursor, cursor, 1, QVariant()}};
  gui::apply_input_method_event(h, QInputMethodEvent(QString::fromUtf8(text), attrs));
}
// The event carries a commit string and an empty preedit, so it inserts the text and ends a
// running composition in one step.
void commit(gui::InputHandler& h, const char* text) {
  QInputMethodEvent e;
  e.setCommitString(QString::fromUtf8(text));
  gui::apply_input_method_event(h, e);
}

// A field ready for input-method events. Focus comes before the draw, because it is the focused
// field's paint that gives the window a handler.
struct ImeField : FieldWindow {
  explicit ImeField(Field kind = Field::single) : FieldWindow(kind) {
    focus();
    draw();
  }
  gui::InputHandler& handler() {
    auto h = w.window().input_handler();
    EXPECT_TRUE(h) << "the field's paint registers its handler";
    return *h;
  }
};

TEST(FieldInputMethod, CompositionUpdatesCommitAndCancel) {
  ImeField f;
  f.set("ab", 2);
  f.draw();
  preedit(f.handler(), "に", 1);
  preedit(f.handler(), "にほ", 2);
  EXPECT_EQ(f.text(), "abにほ") << "each update replaces the composition before it";
  // Ranges count UTF-8 bytes: "ab" takes 2 and each kana 3, so two kana after it span 2 to 8.
  EXPECT_EQ(f.t().marked_range, (ByteRange{2, 8}));
  EXPECT_EQ(f.t().selected_range, (ByteRange{8, 8}));
  preedit(f.handler(), "にほ", 1);
  // Cursor 1 lies after the first kana, and 2 + 3 bytes gives 5: the UTF-16 position is converted,
  // not added as it comes.
  EXPECT_EQ(f.t().selected_range, (ByteRange{5, 5})) << "the caret follows the input method";
  f.draw();
  EXPECT_EQ(f.geometry().composition, (ByteRange{2, 8})) << "drawn underlined";

  commit(f.handler(), "日本");
  EXPECT_EQ(f.text(), "ab日本");
  EXPECT_FALSE(f.t().marked_range);
  EXPECT_EQ(f.t().selected_range, (ByteRange{8, 8}));

  preedit(f.handler(), "か", 1);
  // An event built without arguments has neither preedit nor commit text, which is how an input
  // method drops a composition.
  gui::apply_input_method_event(f.handler(), QInputMethodEvent());
  EXPECT_EQ(f.text(), "ab日本") << "an empty composition cancels it";
  EXPECT_FALSE(f.t().marked_range);

  // One undo reaches past the cancelled "か" to the commit, so a cancelled composition must leave
  // no undo step behind.
  f.run([](TextInput& t, Cx& cx) { t.undo(cx); });
  EXPECT_EQ(f.text(), "abにほ") << "undoing the commit shows the composition as typed";
}

TEST(FieldInputMethod, ReadOnlyIgnoresCompositionAndCommit) {
  ImeField f;
  f.set("ab", 2);
  f.run([](TextInput& t, Cx&) { t.read_only = true; });
  // Drawing again after the flag is set makes sure the events go to a handler registered by the
  // read-only field.
  f.draw();
  preedit(f.handler(), "に", 1);
  commit(f.handler(), "x");
  EXPECT_EQ(f.text(), "ab");
}

TEST(FieldInputMethod, QueriesAnswerInUtf16AndTheCursorRectangleFollowsTheCaret) {
  ImeField f;
  unsigned told = 0;
  f.w.window().on_input_method_update = [&](unsigned q) { told |= q; };
  f.set("a\xF0\x9F\x98\x80 ok", 5);  // after the emoji
  f.draw();
  gui::InputHandler& h = f.handler();
  // The caret is at byte 5, but Qt counts UTF-16 units: one for "a" and a surrogate pair for the
  // emoji make 3.
  EXPECT_EQ(gui::query_input_method(h, Qt::ImCursorPosition).toInt(), 3);
  EXPECT_EQ(gui::query_input_method(h, Qt::ImSurroundingText).toString(),
            QString::fromUtf8("a\xF0\x9F\x98\x80 ok"));
  EXPECT_TRUE(gui::query_input_method(h, Qt::ImEnabled).toBool());

  auto rect = gui::query_input_method(h, Qt::ImCursorRectangle).toRectF();
  const auto caret = *f.geometry().caret;
  EXPECT_FLOAT_EQ(rect.left(), caret.left());
  // The caret bar starts one point below the top of its row, while the rectangle given to Qt
  // covers the full row, hence the offset of 1.
  EXPECT_FLOAT_EQ(rect.top(), caret.top() - 1);
  EXPECT_FLOAT_EQ(rect.height(), f.t().line_height);

  // Cleared so that the flags checked below can only come from the caret movement, not from the
  // earlier frames.
  told = 0;
  ASSERT_TRUE(f.w.simulate_keystrokes("right right"));
  f.w.run_until_drawn();
  EXPECT_TRUE(told & Qt::ImCursorRectangle) << "the frame after the caret moved tells the input method";
  EXPECT_TRUE(told & Qt::ImCursorPosition);
  // Each paint registers the handler afresh: ask the current one.
  const auto moved = gui::query_input_method(f.handler(), Qt::ImCursorRectangle).toRectF();
  EXPECT_GT(moved.left(), rect.left());
  EXPECT_FLOAT_EQ(moved.left(), f.geometry().caret->left());
}

TEST(FieldInputMethod, AMaskedFieldIsHiddenFromTheInputMethod) {
  ImeField f(Field::masked);
  f.set("secret", 6);
  f.draw();
  gui::InputHandler& h = f.handler();
  const int hints = gui::query_input_method(h, Qt::ImHints).toInt();
  EXPECT_TRUE(hints & Qt::ImhHiddenText);
  EXPECT_TRUE(hints & Qt::ImhSensitiveData);
  EXPECT_TRUE(hints & Qt::ImhNoPredictiveText);
  // The surrounding text and, after selecting everything, the current selection are both answered
  // with an empty string, so the secret does not leave the field through a query.
  EXPECT_EQ(gui::query_input_method(h, Qt::ImSurroundingText).toString(), QString());
  f.run([](TextInput& t, Cx& cx) { t.select_all(cx); });
  EXPECT_EQ(gui::query_input_method(h, Qt::ImCurrentSelection).toString(), QString());

  // The candidate window goes where the caret is drawn, among the bullets.
  f.set("\xC3\xA9\xC3\xA9\xC3\xA9", 6);
  // Each "é" takes two bytes but its bullet takes three, so byte 6 of the value has to be mapped
  // to byte 9 of the drawn text before the caret is placed.
  f.draw();
  const auto rect = gui::query_input_method(f.handler(), Qt::ImCursorRectangle).toRectF();
  EXPECT_FLOAT_EQ(rect.left(), f.geometry().caret->left());
}

// Source and target have separate Apps and share nothing but the system clipboard, so the bold run
// can only arrive through it.
TEST(FieldClipboard, RichSelectionRoundTripsThroughTheSystemClipboard) {
  ImeField from(Field::rich);
  from.app.set_clipboard(gui::make_system_clipboard());
  from.set("bold plain", 0);
  from.run([](TextInput& t, Cx& cx) {
    t.selected_range = {0, 4};
    t.toggle_mark(cx, rich::Mark::bold);
    // Bold covers the first four bytes only; widening the selection to all ten makes the copy span
    // a bold and a plain run.
    t.selected_range = {0, 10};
  });
  from.draw();
  ASSERT_TRUE(from.w.window().dispatch_action(text_input::Copy{}));
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->hasFormat("text/plain")) << "other programs read plain text";
  EXPECT_EQ(data->text(), "bold plain");

  ImeField to(Field::rich);
  to.app.set_clipboard(gui::make_system_clipboard());
  ASSERT_TRUE(to.w.window().dispatch_action(text_input::Paste{}));
  EXPECT_EQ(to.text(), "bold plain");
  ASSERT_TRUE(to.t().runs);
  EXPECT_TRUE(to.t().runs->attrs_at(1).b) << "the runs came back";
  EXPECT_FALSE(to.t().runs->attrs_at(6).b);

  // Text another program copies later carries no stale runs.
  QGuiApplication::clipboard()->setText("bold plain");
  // The text equals the one copied earlier, so the field cannot tell the two apart by comparing
  // text; pasting must also notice that the clipboard's owner has changed it.
  to.set("", 0);
  to.w.window().dispatch_action(text_input::Paste{});
  EXPECT_EQ(to.text(), "bold plain");
  EXPECT_FALSE(to.t().runs->attrs_at(1).b);
}

}  // namespace
}  // namespace corvenzo::input::testing
