/*
 * Translates interface text through a Catalog kept as an app global, falling back to the source
 * text when there is no catalog or no entry. install_catalog replaces the global unless its code
 * already matches.
 */
#include "corvenzo/i18n/tr.hpp"

#include "gui/entity.hpp"

namespace corvenzo::i18n {

void install_catalog(gui::App& cx, std::string_view code) {
  if (const Catalog* installed = cx.try_global<Catalog>(); installed && installed->code() == code) return;
  cx.set_global(Catalog::create(code));
}

std::string language(const gui::App& cx) {
  const Catalog* installed = cx.try_global<Catalog>();
  return installed ? installed->code() : std::string("it");
}

std::string tr(const gui::App& cx, std::string_view source) {
  if (const Catalog* catalog = cx.try_global<Catalog>())
    if (const std::string* t = catalog->find(source)) return *t;
  return std::string(source);
}

// The key joins context and source with the byte 0x04: "menu" and "Open" look up "menu\x04Open",
// and a miss tries plain "Open" through tr.
std::string tr_in(const gui::App& cx, std::string_view context, std::string_view source) {
  if (const Catalog* catalog = cx.try_global<Catalog>()) {
    std::string key(context);
    key += '\x04';
    key += source;
    if (const std::string* t = catalog->find(key)) return *t;
  }
  return tr(cx, source);
}

std::string trf(const gui::App& cx, std::string_view source, std::span<const Arg> args) {
  if (const Catalog* catalog = cx.try_global<Catalog>())
    if (const std::string* t = catalog->find(source)) return fill(*t, args);
  return fill(source, args);
}

}  // namespace corvenzo::i18n
