#include "corvenzo/views/composer/composer.hpp"

#include <algorithm>
#include <set>

#include "base/unicode.hpp"
#include "corvenzo/i18n/tr.hpp"
#include "corvenzo/rich/runs.hpp"

namespace corvenzo::views::composer {

namespace {

using input::TextInput;
using recipients::RecipientField;

std::string joined(const gui::Entity<RecipientField>& field, const gui::App& cx) {
  return recipients::join(field.read(cx).all_addresses(cx));
}

}  // namespace

Composer::Composer(Env env, ComposeKind compose_kind, gui::Window& composer_window, gui::App& cx)
    : prefs(std::move(env.prefs)),
      accounts(std::move(env.accounts)),
      store(std::move(env.store)),
      app(std::move(env.app)),
      demo(env.demo),
      window(&composer_window),
      kind(compose_kind) {
  std::set<std::string> own;
  for (const Account& a : accounts)
    own.insert(base::unicode::to_lower(a.email));
  to = RecipientField::create(store, own, i18n::tr(cx, "Nome o indirizzo"), composer_window, cx);
  cc = RecipientField::create(store, own, "", composer_window, cx);
  bcc = RecipientField::create(store, own, "", composer_window, cx);
  subject = cx.new_entity<TextInput>(TextInput("", false));
  TextInput rich_body("", true);
  rich_body.runs = rich::Runs{};
  body = cx.new_entity<TextInput>(std::move(rich_body));
  link_input = cx.new_entity<TextInput>(TextInput("", false));
}

ComposerState Composer::state(const gui::App& cx) const {
  ComposerState s;
  s.kind = kind;
  s.account_id = account_id;
  s.to = joined(to, cx);
  s.cc = joined(cc, cx);
  s.bcc = joined(bcc, cx);
  s.subject = *subject.read(cx).text;
  s.body = *body.read(cx).text;
  s.body_format = body_format(cx);
  s.quoted = quoted;
  s.show_quoted = show_quoted;
  s.include_signature = include_signature;
  s.show_cc = show_cc;
  s.in_reply_to = in_reply_to;
  s.references = references;
  if (original) s.original_id = original->id;
  s.draft = draft;
  s.opened_draft = opened_draft;
  return s;
}

Snapshot Composer::snapshot(const gui::App& cx) const {
  return Snapshot{account_id,
                  joined(to, cx),
                  joined(cc, cx),
                  joined(bcc, cx),
                  *subject.read(cx).text,
                  *body.read(cx).text,
                  body_format(cx).value_or(std::string())};
}

std::optional<std::string> Composer::body_format(const gui::App& cx) const {
  const TextInput& b = body.read(cx);
  if (!b.runs || b.runs->empty()) return std::nullopt;
  const auto& items = b.runs->items();
  if (std::all_of(items.begin(), items.end(), [](const rich::Run& r) { return r.attrs.is_plain(); }))
    return std::nullopt;
  return rich::write_json(*b.runs);
}

const Account* Composer::account() const {
  auto it =
      std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == account_id; });
  return it == accounts.end() ? nullptr : &*it;
}

void Composer::set_formatted_body(std::string_view text, std::optional<std::string_view> runs_json,
                                  gui::App& cx) {
  std::optional<rich::Runs> runs;
  if (runs_json)
    if (auto r = rich::read_json(*runs_json)) runs = std::move(*r);
  body.update(cx, [&](TextInput& t, input::Cx& icx) { t.set_formatted(icx, text, std::move(runs)); });
}

}  // namespace corvenzo::views::composer
