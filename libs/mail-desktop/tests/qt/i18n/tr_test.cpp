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
  install_catalog(app, "xx");
  EXPECT_EQ(language(app), "xx");
  EXPECT_EQ(tr(app, "Archivia"), "Archivia");
}

TEST(Tr, ReinstallingTheSameLanguageKeepsTheCatalogue) {
  gui::App app;
  install_catalog(app, "de");
  const Catalog* first = app.try_global<Catalog>();
  install_catalog(app, "de");
  EXPECT_EQ(app.try_global<Catalog>(), first);
  install_catalog(app, "en");
  EXPECT_EQ(tr(app, "Archivia"), "Archive");
}

}  // namespace
}  // namespace corvenzo::i18n
