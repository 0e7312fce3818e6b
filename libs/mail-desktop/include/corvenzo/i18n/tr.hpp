#pragma once
// Translation through the catalogue installed as a global of the UI framework. With no catalogue
// installed, every text is shown in Italian.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "corvenzo/i18n/catalog.hpp"
#include "corvenzo/i18n/fill.hpp"

namespace gui {
class App;
}

namespace corvenzo::i18n {

// Installs the catalogue of `code` unless the installed one already has that code.
void install_catalog(gui::App& cx, std::string_view code);
// The code of the installed catalogue, "it" when none is installed (dates and numbers follow it).
std::string language(const gui::App& cx);

std::string tr(const gui::App& cx, std::string_view source);
// For a source text with two meanings the catalogue must tell apart (Italian "Annulla" is both a button's
// Cancel and the Edit menu's Undo): the key `context` + "\x04" + `source`, gettext's convention, else the
// plain translation of `source`.
std::string tr_in(const gui::App& cx, std::string_view context, std::string_view source);
std::string trf(const gui::App& cx, std::string_view source, std::span<const Arg> args);
inline std::string trf(const gui::App& cx, std::string_view source, std::initializer_list<Arg> args) {
  return trf(cx, source, std::span<const Arg>(args.begin(), args.size()));
}

}  // namespace corvenzo::i18n
