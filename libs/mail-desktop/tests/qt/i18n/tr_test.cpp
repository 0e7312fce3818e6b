/*
 * Checks the lookup of interface texts, whose Italian wording doubles as the key: a text the
 * installed catalogue lacks comes back unchanged. The language belongs to the App, so each test
 * starts from a fresh one and installs languages in turn to see the latest take effect.
 */
#include "corvenzo/i18n/tr.hpp"

#include <gtest/gtest.h>

#include "gui/entity.hpp"

namespace corvenzo::i18n {
namespace {

TEST(Tr, ItalianUntilACatalogueIsInstalled) {
  gui::App app;
  EXPECT_EQ(language(app), "it");
  EXPECT_EQ(tr(app, "Archivia"), "Archivia");
  EXPECT_EQ(trf(app, "Leggo %lld di %lld: %@", {2, 10, "Fattura"}), "Leggo 2 di 10: Fattura");

  install_catalog(app, "fr");
  EXPECT_EQ(language(app), "fr");
  EXPECT_EQ(tr(app, "Archivia"), "Archiver");
  EXPECT_EQ(tr(app, "Testo che non è una chiave"), "Testo che non è una chiave");
  EXPECT_EQ(trf(app, "Spostati: %lld", {3}), "Déplacés : 3");
  EXPECT_EQ(trf(app, "Non una chiave: %@", {"x"}), "Non una chiave: x");

  install_catalog(app, "it");
  EXPECT_EQ(trf(app, "Leggo %lld di %lld: %@", {2, 10, "Fattura"}), "Leggo 2 di 10: Fattura");
  // A code without translations is still stored as the language, but lookups must drop the French
  // ones and return the Italian keys.
  install_catalog(app, "xx");
  EXPECT_EQ(language(app), "xx");
  EXPECT_EQ(tr(app, "Archivia"), "Archivia");
}

TEST(Tr, ReinstallingTheSameLanguageKeepsTheCatalogue) {
  gui::App app;
  install_catalog(app, "de");
  const Catalog* first = app.try_global<Catalog>();
  install_catalog(app, "de");
  // Comparing addresses shows that the object itself survived; a rebuilt catalogue with equal
  // contents would fail here.
  EXPECT_EQ(app.try_global<Catalog>(), first);
  install_catalog(app, "en");
  EXPECT_EQ(tr(app, "Archivia"), "Archive");
}

// "Annulla" is a button's Cancel and the Edit menu's Undo; the menu's meaning has a key of its own.
TEST(Tr, ATextWithTwoMeaningsIsToldApartByItsContext) {
  gui::App app;
  EXPECT_EQ(tr_in(app, "Modifica", "Annulla"), "Annulla");
  struct Case {
    const char* code;
    const char* cancel;
    const char* undo;
  };
  for (const Case& c : {Case{"en", "Cancel", "Undo"}, Case{"de", "Abbrechen", "Widerrufen"},
                        Case{"it", "Annulla", "Annulla"}, Case{"xx", "Annulla", "Annulla"}}) {
    install_catalog(app, c.code);
    EXPECT_EQ(tr(app, "Annulla"), c.cancel) << c.code;
    EXPECT_EQ(tr_in(app, "Modifica", "Annulla"), c.undo) << c.code;
    // A context without a key of its own falls back to the plain lookup.
    EXPECT_EQ(tr_in(app, "Un contesto senza chiave", "Archivia"), tr(app, "Archivia")) << c.code;
  }
}

}  // namespace
}  // namespace corvenzo::i18n
