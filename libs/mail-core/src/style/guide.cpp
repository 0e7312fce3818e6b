/*
 * Turns a stored writing style profile into a short English text with one fact per line.
 * prompt_guide collects the lines in a vector, leaving out facts whose field is empty or unknown,
 * and joins them at the end. When a recipient is given, the lines for the matching contact come
 * last.
 */
#include <cmath>
#include <string>
#include <vector>

#include "base/unicode.hpp"
#include "mail_core/models/style.hpp"

namespace mail_core::style {

// An unknown register gives an empty string. Both uses in prompt_guide test for unknown first, so
// no line with a blank description is written.
std::string_view register_description(Register form) {
  switch (form) {
    case Register::tu:
      return "informal (first-name terms, e.g. Italian \"tu\")";
    case Register::lei:
      return "formal (polite form, e.g. Italian \"Lei\"/\"Voi\")";
    case Register::mixed:
      return "mixed formal and informal";
    case Register::unknown:
      break;
  }
  return "";
}

std::string WritingStyleProfile::prompt_guide(const std::optional<std::string>& recipient) const {
  std::vector<std::string> lines;
  if (aiSummary && !aiSummary->empty()) lines.push_back("Style description: " + *aiSummary);
  const double sentence = averageSentenceWords;
  // Not a number and negative figures both mean "no usable figure"; llround rounds halves away from zero.
  const long long rounded = std::isnan(sentence) || sentence < 0 ? 0 : std::llround(sentence);
  lines.push_back("Typical length: about " + std::to_string(medianWords) + " words, sentences of about " +
                  std::to_string(rounded) + " words.");
  if (!topGreetings.empty()) {
    // The vector's order decides which greeting is named. The {nome} placeholder is written by
    // parse() and is explained here only when the greeting contains it.
    const std::string& greeting = topGreetings.front().text;
    lines.push_back(
        "Usual opening greeting: \"" + greeting + "\"" +
        (greeting.find("{nome}") != std::string::npos ? " ({nome} = the recipient's first name)" : "") + ".");
  }
  if (!topClosings.empty()) lines.push_back("Usual closing: \"" + topClosings.front().text + "\".");
  if (signOffName) lines.push_back("Signs off as: \"" + *signOffName + "\".");
  if (overallRegister != Register::unknown)
    lines.push_back("Usual register: " + std::string(register_description(overallRegister)) + ".");
  if (exclamationRate < 0.2) lines.push_back("Rarely uses exclamation marks.");
  if (emojiRate < 0.05) lines.push_back("Never uses emoji.");
  if (!commonPhrases.empty()) {
    std::string list;
    // At most the first six phrases are listed; the index test puts the comma before each one but
    // the first.
    for (size_t i = 0; i < commonPhrases.size() && i < 6; ++i)
      list += (i ? ", \"" : "\"") + commonPhrases[i].text + "\"";
    lines.push_back("Recurring phrases: " + list + ".");
  }
  if (recipient) {
    const std::string wanted = base::unicode::to_lower(base::unicode::trim(*recipient));
    for (const auto& contact : contacts) {
      // Only the recipient was trimmed and lower-cased; the contact's address is compared as
      // stored, so it must already be in that form to match. The break below ends the search at
      // the first hit.
      if (contact.address != wanted) continue;
      lines.push_back("With " + (contact.name ? *contact.name : contact.address) + " (" +
                      std::to_string(contact.messageCount) + " emails sent):");
      if (contact.greeting) lines.push_back("- opens with \"" + *contact.greeting + "\"");
      if (contact.closing) lines.push_back("- closes with \"" + *contact.closing + "\"");
      if (contact.contactRegister != Register::unknown)
        lines.push_back("- register: " + std::string(register_description(contact.contactRegister)));
      break;
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace mail_core::style
