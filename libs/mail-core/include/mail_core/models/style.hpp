#pragma once
// The writing-style profile: how the user writes, as the writing-style analysis found it in the sent mail. It
// is kept whole as the JSON text of the archive setting "style.profile"; the priority context reads its
// contacts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/codec.hpp"
#include "base/time.hpp"
#include "mail_core/foundation.hpp"

namespace mail_core::style {

// The form of address: first-name terms, the polite form, both, or no evidence.
enum class Register { tu, lei, mixed, unknown };

}  // namespace mail_core::style

template <>
struct base::codec::EnumTraits<mail_core::style::Register> {
  using E = mail_core::style::Register;
  static constexpr std::array<std::pair<E, std::string_view>, 4> values{{
      {E::tu, "tu"},
      {E::lei, "lei"},
      {E::mixed, "mixed"},
      {E::unknown, "unknown"},
  }};
};

namespace mail_core::style {

// What the style guide says of a register; empty for unknown, which the guide never describes.
std::string_view register_description(Register form);

struct PhraseCount {
  std::string text;
  uint64_t count = 0;  // messages that carry the text

  bool operator==(const PhraseCount&) const = default;

  static constexpr std::string_view kTypeName = "PhraseCount";
  static const auto& fields() {
    static const auto t = codec::table<PhraseCount>(codec::field("text", &PhraseCount::text),
                                                    codec::field("count", &PhraseCount::count));
    return t;
  }
};

// How the user writes to one correspondent.
struct ContactStyle {
  std::string address;  // lower-case
  std::optional<std::string> name;
  uint64_t messageCount = 0;  // mails the user sent to this contact
  std::optional<std::string> greeting;
  std::optional<std::string> closing;
  // JSON key "register", a reserved word in C++.
  Register contactRegister = Register::unknown;
  UtcInstant lastSent;

  bool operator==(const ContactStyle&) const = default;

  static constexpr std::string_view kTypeName = "ContactStyle";
  static const auto& fields() {
    using codec::field;
    using C = ContactStyle;
    static const auto t = codec::table<C>(
        field("address", &C::address), field("name", &C::name), field("messageCount", &C::messageCount),
        field("greeting", &C::greeting), field("closing", &C::closing),
        field("register", &C::contactRegister), field("lastSent", &C::lastSent));
    return t;
  }
};

struct WritingStyleProfile {
  uint64_t analyzedCount = 0;
  UtcInstant analyzedAt;
  std::string language;
  uint64_t averageWords = 0;
  uint64_t medianWords = 0;
  double averageSentenceWords = 0;
  double exclamationRate = 0;
  double questionRate = 0;
  double emojiRate = 0;
  double leiShare = 0;
  Register overallRegister = Register::unknown;
  std::vector<PhraseCount> topGreetings;
  std::vector<PhraseCount> topClosings;
  std::optional<std::string> signOffName;
  std::vector<PhraseCount> commonPhrases;
  std::vector<ContactStyle> contacts;  // most written-to first
  std::vector<std::string> samples;
  std::optional<std::string> aiSummary;

  // The style guide: short English lines that tell a writer how the user writes, narrowed to the recipient
  // (an e-mail address, matched trimmed and lower-cased) when the profile knows them.
  std::string prompt_guide(const std::optional<std::string>& recipient = std::nullopt) const;

  bool operator==(const WritingStyleProfile&) const = default;

  static constexpr std::string_view kTypeName = "WritingStyleProfile";
  static const auto& fields() {
    using codec::field;
    using P = WritingStyleProfile;
    static const auto t = codec::table<P>(
        field("analyzedCount", &P::analyzedCount), field("analyzedAt", &P::analyzedAt),
        field("language", &P::language), field("averageWords", &P::averageWords),
        field("medianWords", &P::medianWords), field("averageSentenceWords", &P::averageSentenceWords),
        field("exclamationRate", &P::exclamationRate), field("questionRate", &P::questionRate),
        field("emojiRate", &P::emojiRate), field("leiShare", &P::leiShare),
        field("overallRegister", &P::overallRegister), field("topGreetings", &P::topGreetings),
        field("topClosings", &P::topClosings), field("signOffName", &P::signOffName),
        field("commonPhrases", &P::commonPhrases), field("contacts", &P::contacts),
        field("samples", &P::samples), field("aiSummary", &P::aiSummary));
    return t;
  }
};

}  // namespace mail_core::style
