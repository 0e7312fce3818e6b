#pragma once
// The user's labels and the local label classifier: a term-weight classifier that learns from labelled mail
// and from the labels' own names and descriptions, and proposes at most two labels for a message.
//
// All arithmetic is single precision and follows a fixed order of operations (maps are walked in key
// order), so that with -ffp-contract=off every machine computes the same suggestions.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/codec.hpp"
#include "mail_core/foundation.hpp"
#include "mail_core/models/message.hpp"

namespace mail_core::labels {

// Who assigned a label to a message.
enum class LabelSource { user, local, agent };

}  // namespace mail_core::labels

template <>
struct base::codec::EnumTraits<mail_core::labels::LabelSource> {
  using E = mail_core::labels::LabelSource;
  static constexpr std::array<std::pair<E, std::string_view>, 3> values{{
      {E::user, "user"},
      {E::local, "local"},
      {E::agent, "agent"},
  }};
};

namespace mail_core::labels {

inline constexpr std::array<std::string_view, 8> kPalette{"#4C6FFF", "#34A181", "#F2994A", "#E5484D",
                                                          "#B15CF0", "#0EA5B7", "#D6409F", "#8E8E98"};

struct MailLabel {
  std::string id;
  std::string name;
  std::string colorHex;
  std::string description;  // may name senders whose mail belongs to the label
  int64_t sortOrder = 0;

  // A fresh id, the name and colour as given, no description, first place.
  static MailLabel create(std::string name, std::string color_hex);
  // White-space runs become single blanks, the ends are trimmed, at most 60 characters; none when empty.
  static std::optional<std::string> clean_name(std::string_view text);
  // The first palette colour no label uses (ASCII case ignored); with all in use, the one at the label count.
  static std::string next_color(const std::vector<MailLabel>& labels);

  bool operator==(const MailLabel&) const = default;

  static constexpr std::string_view kTypeName = "MailLabel";
  static const auto& fields() {
    using codec::field;
    static const auto t = codec::table<MailLabel>(
        field("id", &MailLabel::id), field("name", &MailLabel::name), field("colorHex", &MailLabel::colorHex),
        field("description", &MailLabel::description), field("sortOrder", &MailLabel::sortOrder));
    return t;
  }
};

struct LabelSuggestion {
  std::string label_id;
  float confidence = 0;  // a cosine score in [0, 1], or at least 0.9 when a sender rule matched
  bool operator==(const LabelSuggestion&) const = default;
};

// Term to weight. Words are lower-case, accent-folded and stemmed; "from:" and "domain:" terms name the
// sender. Ordered, so that sums are taken in the same order everywhere.
using TermMap = std::map<std::string, float, std::less<>>;

// Adds the weight once per occurrence of each kept word of the text.
void add_words(TermMap& terms, std::string_view text, float weight);
// The sender, its brand domain, the subject (weight 2) and up to 4000 characters of body text (weight 1).
TermMap message_terms(const models::MailMessage& message);
// The sender patterns of a label description: addresses and "@domain" patterns, lower-cased.
std::vector<std::string> sender_patterns(std::string_view description);

struct LabelClassifier {
  std::vector<std::pair<std::string, TermMap>> centroids;                      // unit vectors, label order
  std::vector<std::pair<std::string, std::vector<std::string>>> sender_rules;  // label order
  TermMap idf;
  float default_idf = 1;
  // Built by train: the same figures by term number, so that scoring a message costs one hash look-up per
  // term instead of a search in every centroid. A classifier assembled by hand scores through the maps, with
  // the same arithmetic in the same order.
  struct Index;
  std::shared_ptr<const Index> index;

  // `others` only count towards the document frequencies.
  static LabelClassifier train(
      const std::vector<MailLabel>& labels,
      const std::vector<std::pair<models::MailMessage, std::vector<std::string>>>& examples,
      const std::vector<models::MailMessage>& others);
  // The same with the term maps of `others` already made (message_terms), so that a caller that scores those
  // messages afterwards makes them once.
  static LabelClassifier train_with_terms(
      const std::vector<MailLabel>& labels,
      const std::vector<std::pair<models::MailMessage, std::vector<std::string>>>& examples,
      const std::vector<TermMap>& other_terms);
  // The idf-weighted, unit-length form of a term map; empty for an empty map.
  TermMap weigh(const TermMap& terms) const;
  // At most two labels, best first.
  std::vector<LabelSuggestion> suggest(const models::MailMessage& message) const;
  // The same with the message's term map already made.
  std::vector<LabelSuggestion> suggest(const models::MailMessage& message, const TermMap& terms) const;
};

}  // namespace mail_core::labels
