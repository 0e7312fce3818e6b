// tr and trf as views call them while drawing a frame, against the least a lookup can cost: one probe of a
// plain std::unordered_map keyed by the source text and the same copy of the result.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "corvenzo/i18n/tr.hpp"
#include "gui/entity.hpp"

namespace {

using corvenzo::i18n::Catalog;

// The labels of one frame: the menu entries, the settings sections and a few toasts and placeholders.
const std::vector<std::string_view>& frame_labels() {
  // A function-local static is built on the first call and then reused, so the timed loops only
  // walk string views into literals and allocate nothing for the labels. The list has 35 entries,
  // which is the number of lookups in one benchmark iteration.
  static const std::vector<std::string_view> labels = {"Nuovo messaggio",
                                                       "Cerca nella posta",
                                                       "Sincronizza ora",
                                                       "Home",
                                                       "In arrivo (tutti gli account)",
                                                       "Da rispondere",
                                                       "Inviata",
                                                       "To-do",
                                                       "Rispondi",
                                                       "Rispondi a tutti",
                                                       "Inoltra",
                                                       "Archivia",
                                                       "Sposta nel Cestino",
                                                       "Contrassegna",
                                                       "Segna come letto/non letto",
                                                       "Generale",
                                                       "Aspetto",
                                                       "Notifiche",
                                                       "Caselle",
                                                       "Firme",
                                                       "Lettura",
                                                       "Scrittura",
                                                       "Etichette",
                                                       "AI sul Mac",
                                                       "Claude e ChatGPT",
                                                       "Aggiornamenti",
                                                       "Supporto",
                                                       "Impostazioni…",
                                                       "Cosa c'è da fare?",
                                                       "Etichetta personalizzata",
                                                       "Aggiungi una nota…",
                                                       "Cerca contatto",
                                                       "Normale",
                                                       "Nascondi",
                                                       "Testo che nessun catalogo conosce"};
  return labels;
}

// The reference the catalog is measured against: an owning copy of the German texts in a plain
// map. Because the map holds its own strings, the catalog that supplied them can go away when the
// constructor returns.
struct Baseline {
  std::unordered_map<std::string, std::string> map;
  Baseline() {
    auto catalog = Catalog::create("de");
    // A label the catalog doesn't find gets no entry, so lookup() takes its miss path for it
    // instead of finding an empty text. Storing an empty string here would make a miss look like a
    // translation.
    for (auto label : frame_labels())
      if (const std::string* t = catalog.find(label)) map.emplace(std::string(label), *t);
  }
  // Returns an owned string on both paths, so a hit pays for the temporary key and for the copy of
  // the result. A miss hands back the source text unchanged.
  std::string lookup(std::string_view source) const {
    // The plain map needs an owned key to probe.
    auto it = map.find(std::string(source));
    return it == map.end() ? std::string(source) : it->second;
  }
};

// Times one frame of lookups in the plain map. The map is filled before the loop, so building it
// isn't counted.
void BM_RawMapFrame(benchmark::State& state) {
  Baseline base;
  // DoNotOptimize takes each returned string, which keeps the compiler from dropping a lookup
  // whose result nobody reads.
  for (auto _ : state)
    for (auto label : frame_labels())
      benchmark::DoNotOptimize(base.lookup(label));
  // One iteration counts as one item per label, so 1,000 iterations report 35,000 items. The rate
  // is thus per lookup and stays comparable if labels are added to the list.
  state.SetItemsProcessed(state.iterations() * frame_labels().size());
}
BENCHMARK(BM_RawMapFrame);

// The counterpart of BM_RawMapFrame, with the same labels in the same order, but each lookup goes
// through tr and the app.
void BM_TrFrame(benchmark::State& state) {
  gui::App app;
  // The catalog has to be installed before the loop: tr gets only the app and the label, and the
  // cost of loading must stay out of the timing.
  corvenzo::i18n::install_catalog(app, "de");
  for (auto _ : state)
    for (auto label : frame_labels())
      benchmark::DoNotOptimize(corvenzo::i18n::tr(app, label));
  state.SetItemsProcessed(state.iterations() * frame_labels().size());
}
BENCHMARK(BM_TrFrame);

// Toast texts with counts: the probe plus the fill.
const std::vector<std::string_view> kCounted = {"Archiviati: %lld", "Spostati nel Cestino: %lld",
                                                "Email catalogate: %lld", "«%@» aggiunta a %lld messaggi",
                                                "Leggo %lld di %lld: %@"};

// Times a map lookup followed by fill, the lower bound for trf. The same fill function is called
// here directly, so the gap to BM_TrfFrame comes from how the pattern is reached.
void BM_RawMapFill(benchmark::State& state) {
  Baseline base;
  auto catalog = Catalog::create("de");
  // The counted patterns aren't among the frame labels, so the constructor hasn't stored them.
  // Without this step each lookup would miss and fill would run on the Italian source text.
  for (auto s : kCounted)
    base.map.emplace(std::string(s), catalog.text(s));
  // One argument list serves all the patterns although they hold between one and three
  // placeholders. BM_TrfFrame passes the identical list; change both together or the two timings
  // stop being comparable.
  for (auto _ : state)
    for (auto s : kCounted)
      benchmark::DoNotOptimize(corvenzo::i18n::fill(base.lookup(s), {42, 7, "Clienti"}));
  state.SetItemsProcessed(state.iterations() * kCounted.size());
}
BENCHMARK(BM_RawMapFill);

// Same patterns and arguments as BM_RawMapFill, but trf does the lookup and the fill in one call.
void BM_TrfFrame(benchmark::State& state) {
  gui::App app;
  corvenzo::i18n::install_catalog(app, "de");
  for (auto _ : state)
    for (auto s : kCounted)
      benchmark::DoNotOptimize(corvenzo::i18n::trf(app, s, {42, 7, "Clienti"}));
  state.SetItemsProcessed(state.iterations() * kCounted.size());
}
BENCHMARK(BM_TrfFrame);

}  // namespace

BENCHMARK_MAIN();
