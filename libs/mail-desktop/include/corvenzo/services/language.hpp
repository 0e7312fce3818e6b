#pragma once
// The interface language: the code whose catalogue the application installs, from the language preference.

#include <array>
#include <string>
#include <string_view>

namespace corvenzo::services {

inline constexpr std::array<std::string_view, 9> kSupportedLanguages = {"it", "en", "de",    "es",     "fr",
                                                                        "ja", "nl", "pt-BR", "zh-Hans"};

// One of kSupportedLanguages for a locale identifier ("en_US.UTF-8", "pt-PT", "ja@calendar=japanese"): its
// primary subtag when that is a language the application speaks ("pt" gives "pt-BR", "zh" "zh-Hans"), else
// "en".
std::string_view language_for_locale(std::string_view locale);

// The system's locale identifier: on Linux the first entry of LANGUAGE, else the first non-empty of
// LC_ALL, LC_MESSAGES and LANG; on macOS the first preferred language. Empty when there is none.
std::string system_locale();

struct ResolveLanguage {
  // The preference itself, unless it is empty or exactly "system": then SYSTEM.
  std::string operator()(std::string_view preference) const;
  // language_for_locale of the system locale, read at the first use in a run and kept until exit; a
  // concurrent first use computes it once.
  static const std::string& SYSTEM();
};
inline constexpr ResolveLanguage resolve_language{};

}  // namespace corvenzo::services
