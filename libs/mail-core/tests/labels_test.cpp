/*
 * Checks labels and the classifier that suggests them for a message. Text becomes weighted terms
 * through `add_words` and `message_terms`; `train` turns these into one centroid for each label
 * that has any terms, and the addresses in a label's description into sender rules. `suggest`
 * weighs a message's terms, scores them against the centroids and lets a matching sender rule
 * raise the result. Several tests fill in a classifier by hand instead of training it, so that the
 * scores are known in advance.
 */
#include "mail_core/labels.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/codec.hpp"

using namespace mail_core;
using namespace mail_core::labels;
using mail_core::models::MailMessage;

namespace {

// The empty default description gives no sender rule, and the default colour is the first one that
// `next_color` hands out.
MailLabel label(const char* id, const char* name, const char* description = "",
                const char* color = "#4C6FFF") {
  return MailLabel{id, name, color, description, 0};
}

// The id is derived from the subject, so messages with equal subjects share an id. Leaving out the
// text means no text body at all, which differs from an empty one.
MailMessage message(const char* from, const char* subject, std::optional<std::string> text = std::nullopt) {
  MailMessage m;
  m.id = std::string("M-") + subject;
  m.accountId = "A";
  m.fromAddress = from;
  m.subject = subject;
  m.textBody = std::move(text);
  return m;
}

}  // namespace

TEST(MailLabelRecord, CleanNameNextColorAndCreate) {
  EXPECT_EQ(MailLabel::clean_name("  Lavoro   urgente \t\n casa  "), "Lavoro urgente casa");
  EXPECT_EQ(MailLabel::clean_name(" \u00a0\t\n"), std::nullopt);
  EXPECT_EQ(MailLabel::clean_name(std::string(70, 'x')), std::string(60, 'x'));
  // The blank is the 60th character, so the cut falls right after it and it stays: trimming
  // happens before shortening, not after.
  EXPECT_EQ(MailLabel::clean_name(std::string(59, 'x') + " èé"), std::string(59, 'x') + " ");
  EXPECT_EQ(MailLabel::clean_name("città"), "città");

  EXPECT_EQ(MailLabel::next_color({}), "#4C6FFF");
  // Colours are compared without regard to letter case, so the first one counts as used.
  EXPECT_EQ(MailLabel::next_color({label("1", "a", "", "#4c6fff")}), "#34A181");
  std::vector<MailLabel> rest;
  // Takes every colour but the first, which is then the only one free.
  for (size_t i = 1; i < 8; ++i)
    rest.push_back(label("x", "x", "", std::string(kPalette[i]).c_str()));
  EXPECT_EQ(MailLabel::next_color(rest), "#4C6FFF");
  rest.push_back(label("x", "x", "", "#4C6FFF"));
  rest.push_back(label("x", "x", "", "#4C6FFF "));  // a different length uses no colour
  EXPECT_EQ(rest.size(), 9u);
  // With all eight colours in use the choice follows the number of labels: 9 modulo 8 is 1, the
  // second colour.
  EXPECT_EQ(MailLabel::next_color(rest), "#34A181");

  MailLabel l = MailLabel::create("  Spese ", "#F2994A");
  EXPECT_EQ(l.id.size(), 36u);
  // `create` keeps the name as given, so a caller that wants it tidy has to use `clean_name`
  // first.
  EXPECT_EQ(l.name, "  Spese ");
  EXPECT_EQ(l.description, "");
  EXPECT_EQ(l.sortOrder, 0);
  EXPECT_EQ(codec::to_text(MailLabel{"I", "N", "#000000", "D", 3}),
            R"({"id":"I","name":"N","colorHex":"#000000","description":"D","sortOrder":3})");
  // Unlike the filter records, a label does not fall back to a default for a missing description.
  auto missing = codec::from_text<MailLabel>(R"({"id":"I","name":"N","colorHex":"#000000","sortOrder":1})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("missing field `description`"), std::string::npos);
  // A label can also be read from an array that holds its fields in order.
  EXPECT_TRUE(codec::from_text<MailLabel>(R"(["I","N","#000000","D",3])"));
}

TEST(AddWords, FoldsStemsAndSkips) {
  struct Case {
    const char* text;
    TermMap want;
  };
  // Numbers, short words and common words such as "del" or "grazie" give no term, though digits
  // mixed with letters do. Endings are cut, so "Fatture" and "fattura" both add 2 to "fattur",
  // making 4. A word of 24 letters is kept and one of 25 is dropped. Accents are removed from
  // letters such as À and Ö, but Å only becomes lower case.
  const Case cases[] = {
      {"Re: Fattura n. 2024/118 del 03-05", {{"fattur", 2}}},
      {"Più città", {{"citt", 2}}},
      {"Fatture fattura", {{"fattur", 4}}},
      {"Preventivi cases Grazie ok", {{"preventiv", 2}, {"case", 2}}},
      {"a4b mp3 123456 ÅNGSTRÖM", {{"a4b", 2}, {"mp3", 2}, {"ångstrom", 2}}},
      {"abcdefghijklmnopqrstuvwx abcdefghijklmnopqrstuvwxy", {{"abcdefghijklmnopqrstuvwx", 2}}},
      {"user_name@example-mail: ciao!", {{"user", 2}, {"name", 2}, {"exampl", 2}, {"mail", 2}}},
      {"ΣΟΦΊΑ", {{"σοφία", 2}}},
      {"ΟΔΟΣ", {{"οδος", 2}}},  // the full mapping: a final sigma
      {"İSTANBUL", {{"i\u0307stanbul", 2}}},
      {"Ǆemal ÀÉÎÕÜÇÑ", {{"ǆemal", 2}, {"aeioucn", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TermMap t;
    add_words(t, c.text, 2);
    EXPECT_EQ(t, c.want);
  }
}

TEST(MessageTerms, SenderSubjectAndBodyChoice) {
  MailMessage m =
      message("Mario.Rossi@Ditta-Rossi.IT", "Preventivo cucina", std::string("Il preventivo allegato."));
  TermMap t = message_terms(m);
  // The full address weighs 3 and its domain 2, both lower-cased, while a body word adds 1 for
  // each occurrence.
  EXPECT_EQ(t.at("from:mario.rossi@ditta-rossi.it"), 3);
  EXPECT_EQ(t.at("domain:ditta-rossi.it"), 2);
  EXPECT_EQ(t.at("preventiv"), 3);  // twice in the subject's weight 2 plus once in the body
  EXPECT_EQ(t.at("cucin"), 2);
  EXPECT_EQ(t.at("allegat"), 1);

  // Even an empty sender leaves the term "from:" with weight 3; the threshold test below builds on
  // this.
  EXPECT_EQ(message_terms(message("", "")), (TermMap{{"from:", 3}}));
  // This provider's domain gives no term of its own, so only the full address is counted.
  EXPECT_FALSE(message_terms(message("anna@gmail.com", "")).count("domain:gmail.com"));

  // The plain text holds markup, so it is not used as the body: the HTML body is taken if it was
  // fetched, the snippet otherwise.
  MailMessage html = message("a@b", "", std::string("<p>testo html</p>"));
  html.htmlBody = "<div>corpo pagina</div>";
  html.snippet = "anteprima";
  html.bodyFetched = true;
  EXPECT_TRUE(message_terms(html).count("corp"));
  html.bodyFetched = false;
  EXPECT_TRUE(message_terms(html).count("anteprim"));
  // A text of blanks only is treated as missing, so the snippet is still chosen.
  html.textBody = " \n\t ";
  EXPECT_TRUE(message_terms(html).count("anteprim"));
  html.textBody = std::nullopt;
  html.bodyFetched = true;
  EXPECT_TRUE(message_terms(html).count("corp"));
}

TEST(SenderPatterns, AddressesAndDomains) {
  EXPECT_EQ(
      sender_patterns("Fatture da Ufficio <Amministrazione@Fornitore.IT>, @banca.it. e ufficio.it (x@y@z.it) "
                      "info@nodot @Posta.Ditta.it;a@b.c..."),
      (std::vector<std::string>{"amministrazione@fornitore.it", "@banca.it", "@posta.ditta.it", "a@b.c"}));
  EXPECT_TRUE(sender_patterns("").empty());
}

TEST(LabelClassifier, TrainingArithmetic) {
  // Trained without any messages, so the only term comes from the label's own name.
  LabelClassifier c = LabelClassifier::train({label("F", "Fatture")}, {}, {});
  EXPECT_EQ(c.default_idf, std::log(2.0f) + 1.0f);
  ASSERT_EQ(c.centroids.size(), 1u);
  EXPECT_EQ(c.centroids[0].first, "F");
  ASSERT_EQ(c.centroids[0].second.size(), 1u);
  // A centroid is scaled to length 1, so a single term ends up with weight 1 whatever its idf.
  EXPECT_NEAR(c.centroids[0].second.at("fattur"), 1.0f, 1e-6);
  EXPECT_TRUE(c.sender_rules.empty());
  // A label with no words and no pattern has no centroid and no rule.
  EXPECT_TRUE(LabelClassifier::train({label("X", "!!")}, {}, {}).centroids.empty());

  // Five examples weigh the label's own words at half the weight that four do. The documents are kept the
  // same (four examples plus one unlabelled copy) so that the idf values agree.
  MailMessage trip = message("agenzia@viaggi-sole.it", "Biglietti Roma Parigi");
  // The labelled and unlabelled copies always add up to five, so only the number of examples
  // changes between calls.
  auto centroid = [&](size_t examples) {
    std::vector<std::pair<MailMessage, std::vector<std::string>>> ex(examples, {trip, {"V"}});
    std::vector<MailMessage> others(5 - examples, trip);
    return LabelClassifier::train({label("V", "Vacanze")}, ex, others).centroids.at(0).second;
  };
  TermMap four = centroid(4), five = centroid(5);
  // Scaling to length 1 changes all weights of a centroid by the same factor, so only the ratio of
  // two terms can be compared between the centroids. "vacanz" comes from the label alone,
  // "bigliett" from the examples alone.
  float r4 = four.at("vacanz") / four.at("bigliett"), r5 = five.at("vacanz") / five.at("bigliett");
  EXPECT_NEAR(r4, 2 * r5, 1e-5);
  float norm = 0;
  for (const auto& [term, w] : five)
    norm += w * w;
  EXPECT_NEAR(norm, 1.0f, 1e-6);
}

TEST(LabelClassifier, SuggestThresholdsAndRules) {
  // A message whose only term is "from:" weighs {"from:": 1}, so a centroid's weight on that term is its
  // score.
  const MailMessage bare = message("", "");
  // The idf that makes the weighed "from:" (tf 3) exactly 2 before scaling, and so exactly 1 after it.
  const float base = 1.0f + std::log(3.0f);
  // 1 + ln 3 is about 2.0986, so the idf is near 0.953. The quotient is rounded, and the product
  // may miss 2 by a tiny step; the loop moves the idf to neighbouring floats until it is exact.
  float exact_idf = 2.0f / base;
  for (int i = 0; i < 16 && base * exact_idf != 2.0f; ++i)
    exact_idf = std::nextafter(exact_idf, base * exact_idf < 2.0f ? 10.0f : 0.0f);
  // The cases below test a score of exactly 0.16, so they mean nothing unless this holds.
  ASSERT_EQ(base * exact_idf, 2.0f);
  // The weight given for "from:" becomes the label's score, because the message weighs exactly 1
  // on that term.
  auto with_scores = [&](std::vector<std::pair<const char*, float>> scores) {
    LabelClassifier c;
    c.default_idf = exact_idf;
    for (auto [id, s] : scores)
      c.centroids.push_back({id, TermMap{{"from:", s}}});
    return c;
  };
  auto ids = [](const std::vector<LabelSuggestion>& s) {
    std::vector<std::string> out;
    for (const auto& x : s)
      out.push_back(x.label_id);
    return out;
  };
  struct Case {
    std::vector<std::pair<const char*, float>> scores;
    std::vector<std::string> want;
  };
  // A score of 0.16 is just enough. A second label is added only when it comes close to the best:
  // 0.52 beside 0.6 is, 0.5 is not. Ties keep the order of the centroids, and at most two labels
  // are returned.
  const Case cases[] = {
      {{{"A", 0.16f}, {"B", 0.1599f}}, {"A"}},
      {{{"A", 0.6f}, {"B", 0.5f}}, {"A"}},
      {{{"A", 0.52f}, {"B", 0.6f}}, {"B", "A"}},
      {{{"A", 0.7f}, {"B", 0.7f}, {"C", 0.7f}}, {"A", "B"}},
      {{{"A", 0.0f}}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(with_scores(c.scores).suggest(bare)), c.want);
  }
  auto exact = with_scores({{"A", 0.16f}}).suggest(bare);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].confidence, 0.16f);

  // Sender rules: a domain and its subdomains, an exact address compared lower-cased.
  LabelClassifier rules = LabelClassifier::train(
      {label("D", "", "@ditta.it"), label("P", "", "Anna <Anna.Bianchi@Studio.IT>")}, {}, {});
  struct Rule {
    const char* sender;
    std::vector<std::string> want;
  };
  // "miaditta.it" ends in "ditta.it" but not at a dot, so it is no subdomain. The last address
  // only starts with the one in the rule, and an address has to match whole.
  for (const Rule& r : {Rule{"x@ditta.it", {"D"}}, Rule{"x@mail.DITTA.it", {"D"}}, Rule{"x@miaditta.it", {}},
                        Rule{"ANNA.bianchi@studio.it", {"P"}}, Rule{"anna.bianchi@studio.it.evil", {}}}) {
    SCOPED_TRACE(r.sender);
    auto s = rules.suggest(message(r.sender, ""));
    EXPECT_EQ(ids(s), r.want);
    if (!s.empty()) {
      // A matching rule gives a fixed confidence of 0.9.
      EXPECT_EQ(s[0].confidence, 0.9f);
    }
  }

  // A rule never lowers a better centroid score; three rules give the first two in centroid-then-rule order.
  const MailMessage from_ditta = message("x@ditta.it", "");
  LabelClassifier c;
  // The weighed message has length 1, so a centroid that is this vector times k scores k against
  // it.
  TermMap v = c.weigh(message_terms(from_ditta));
  auto scaled = [&](float k) {
    TermMap t = v;
    for (auto& [term, w] : t)
      w *= k;
    return t;
  };
  c.centroids = {{"A", scaled(0.95f)}};
  c.sender_rules = {{"A", {"@ditta.it"}}};
  auto kept = c.suggest(from_ditta);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NEAR(kept[0].confidence, 0.95f, 1e-6);
  // Both scores are raised to 0.9 by their rules, and L2 gets 0.9 from its rule alone. In the
  // three-way tie L1 and L3 come first because they have centroids, although the rule for L2 is
  // listed first.
  c.centroids = {{"L1", scaled(0.3f)}, {"L3", scaled(0.2f)}};
  c.sender_rules = {{"L2", {"@ditta.it"}}, {"L1", {"@ditta.it"}}, {"L3", {"x@ditta.it"}}};
  auto three = c.suggest(from_ditta);
  EXPECT_EQ(ids(three), (std::vector<std::string>{"L1", "L3"}));
  for (const auto& s : three)
    EXPECT_EQ(s.confidence, 0.9f);
}

TEST(LabelClassifier, IndexedScoringMatchesTheMaps) {
  std::vector<MailLabel> ls = {label("F", "Fatture", "@fornitore.it"), label("V", "Viaggi e vacanze"),
                               label("C", "Casa")};
  std::vector<std::pair<MailMessage, std::vector<std::string>>> ex = {
      {message("conti@studio.it", "Fattura marzo", std::string("importo fattura scadenza pagamento")), {"F"}},
      {message("booking@viaggi.example", "Volo Roma", std::string("volo biglietto imbarco vacanza")), {"V"}},
      {message("amm@casa.example", "Condominio casa", std::string("rata condominio casa fattura")),
       {"C", "F"}},
  };
  // The probes cover a sender rule, a match on words alone, a message with no relevant words and
  // one whose words point to two labels.
  std::vector<MailMessage> probes = {
      message("x@fornitore.it", "Documento", std::string("fattura importo")),
      message("a@b.example", "Vacanze al mare", std::string("volo vacanza casa")),
      message("", "", std::string("niente di rilevante qui")),
      message("amm@casa.example", "Rata casa", std::string("condominio fattura rata")),
  };
  LabelClassifier indexed = LabelClassifier::train(ls, ex, probes);
  ASSERT_TRUE(indexed.index);
  LabelClassifier plain = indexed;
  // Dropping the index from the copy makes it score from the term maps, with weights otherwise
  // identical to those of the trained classifier.
  plain.index.reset();
  for (const auto& m : probes) {
    SCOPED_TRACE(m.subject);
    // The comparison has no tolerance, so a change in how either path adds up its floats can make
    // this fail.
    EXPECT_EQ(indexed.suggest(m), plain.suggest(m));
  }
  // Makes sure that the agreement above is not just two empty lists.
  EXPECT_EQ(indexed.suggest(probes[0]).at(0).label_id, "F");
  EXPECT_EQ(indexed.suggest(probes[1]).at(0).label_id, "V");
}
