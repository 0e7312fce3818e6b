#pragma once
// The application's own faces, loaded as the program loads them at start-up, so that goldens show its own
// typography. Unload them after the test: other tests of the process map the family to a stand-in face, which
// a loaded face of that name would take over.

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <string>

#include "corvenzo/embedded/embedded.hpp"
#include "corvenzo/ui/field.hpp"
#include "gui/platform.hpp"

namespace corvenzo::testing {

inline void load_application_fonts() {
  for (const char* face : {"Regular", "Medium", "SemiBold", "Bold", "Italic", "BoldItalic"}) {
    auto bytes = embedded::embedded(std::string("fonts/GoogleSansFlex-") + face + ".ttf");
    EXPECT_TRUE(bytes && gui::load_font_from_bytes(*bytes)) << face;
  }
  ui::field::install_font_substitutions();
}

inline void unload_application_fonts() {
  QFontDatabase::removeAllApplicationFonts();
}

}  // namespace corvenzo::testing
