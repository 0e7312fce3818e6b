/*
 * Turns a language preference into a language code. An empty or "system" preference follows the
 * platform: system_locale reads the user's first choice, language_for_locale maps it to a code,
 * and SYSTEM keeps that answer for the life of the process, so later environment changes go
 * unseen. Other preferences pass through unchecked.
 */
#include "corvenzo/services/language.hpp"

#include <cstdlib>

#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#endif

#include "base/unicode.hpp"

namespace corvenzo::services {

std::string_view language_for_locale(std::string_view locale) {
  std::string text = base::unicode::to_lower(base::unicode::trim(locale));
  for (char& c : text)
    if (c == '_') c = '-';
  // With no separator the whole text is the primary subtag. "pt_PT.UTF-8" becomes "pt-pt.utf-8",
  // then "pt", and gives "pt-BR"; "C" is one letter and falls to "en".
  const std::string_view primary = std::string_view(text).substr(0, text.find_first_of("-.@"));
  if (primary.size() == 2) {
    constexpr std::pair<std::string_view, std::string_view> kMap[] = {
        {"it", "it"}, {"de", "de"}, {"es", "es"},    {"fr", "fr"},
        {"ja", "ja"}, {"nl", "nl"}, {"pt", "pt-BR"}, {"zh", "zh-Hans"},
    };
    for (const auto& [subtag, code] : kMap)
      if (primary == subtag) return code;
  }
  return "en";
}

std::string system_locale() {
#if defined(__APPLE__)
  std::string out;
  CFArrayRef languages = CFLocaleCopyPreferredLanguages();
  if (!languages) return out;
  if (CFArrayGetCount(languages) > 0) {
    // The array owns this string, so it must be copied out before the release below.
    auto first = static_cast<CFStringRef>(CFArrayGetValueAtIndex(languages, 0));
    char buffer[256];
    if (first && CFStringGetCString(first, buffer, sizeof buffer, kCFStringEncodingUTF8)) out = buffer;
  }
  CFRelease(languages);
  return out;
#else
  if (const char* language = std::getenv("LANGUAGE")) {
    std::string_view list(language);
    std::string_view first = list.substr(0, list.find(':'));
    if (!first.empty()) return std::string(first);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return {};
#endif
}

const std::string& ResolveLanguage::SYSTEM() {
  static const std::string system(language_for_locale(system_locale()));
  return system;
}

std::string ResolveLanguage::operator()(std::string_view preference) const {
  if (preference.empty() || preference == "system") return SYSTEM();
  return std::string(preference);
}

}  // namespace corvenzo::services
