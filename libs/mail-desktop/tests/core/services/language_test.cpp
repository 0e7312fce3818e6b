/*
 * Checks how a locale string becomes one of the application's language codes, how the locale is
 * found in the environment, and how a stored preference is resolved. The system language is kept
 * after its first reading, so the test of that runs in a new process, where no earlier test can
 * have triggered the reading. The environment test calls system_locale() directly, which reads the
 * variables afresh each time.
 */
#include "corvenzo/services/language.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace services = corvenzo::services;

// The language part must match as a whole, in either case: "ita" does not count as "it". Region
// and script are dropped, so "pt_PT" still gives "pt-BR" and "zh-Hant-TW" gives "zh-Hans". What is
// not recognised falls back to "en".
TEST(LanguageForLocale, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"en-US", "en"},
      {"  FR_ca \t", "fr"},
      {"pt_PT", "pt-BR"},
      {"pt-BR", "pt-BR"},
      {"zh-Hant-TW", "zh-Hans"},
      {"ja@calendar=japanese", "ja"},
      {"it.UTF-8", "it"},
      {"de_DE.UTF-8@euro", "de"},
      {"es", "es"},
      {"nl_BE", "nl"},
      {"nb", "en"},
      {"ita", "en"},
      {"", "en"},
      {"C", "en"},
      {"-it", "en"},
      {"\xC4\xB0T", "en"},  // İT: its lower case is three bytes
  };
  for (const auto& [locale, code] : cases)
    EXPECT_EQ(services::language_for_locale(locale), code) << '"' << locale << '"';
}

// The match on "system" is exact, so "System" comes back untouched, and an unknown code is not
// replaced by a fallback.
TEST(ResolveLanguage, PreferenceOtherThanSystemIsKept) {
  EXPECT_EQ(services::resolve_language("de"), "de");
  EXPECT_EQ(services::resolve_language("System"), "System");
  EXPECT_EQ(services::resolve_language("xx-unknown"), "xx-unknown");
}

// LANGUAGE is a colon-separated list of which only the first entry counts. With ":nl" that entry
// is empty, so the search moves on past the empty LC_ALL to "fr_FR" and never reaches "nl".
TEST(SystemLocale, EnvironmentOrder) {
  struct Env {
    const char *language, *lc_all, *lc_messages, *lang, *expected;
  };
  const Env cases[] = {
      {"pt_BR:en", "de_DE", "fr_FR", "it_IT", "pt_BR"}, {"", "de_DE", "fr_FR", "it_IT", "de_DE"},
      {":nl", "", "fr_FR", "it_IT", "fr_FR"},           {nullptr, nullptr, "", "it_IT", "it_IT"},
      {nullptr, nullptr, nullptr, nullptr, ""},
  };
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::string saved[4];
  bool had[4];
  for (int i = 0; i < 4; ++i) {
    const char* v = std::getenv(names[i]);
    // Unset and empty are different states to restore, so presence is recorded apart from the
    // text.
    had[i] = v != nullptr;
    if (v) saved[i] = v;
  }
  for (const Env& e : cases) {
    const char* values[] = {e.language, e.lc_all, e.lc_messages, e.lang};
    for (int i = 0; i < 4; ++i)
      values[i] ? ::setenv(names[i], values[i], 1) : ::unsetenv(names[i]);
    EXPECT_EQ(services::system_locale(), e.expected);
  }
  for (int i = 0; i < 4; ++i)
    had[i] ? ::setenv(names[i], saved[i].c_str(), 1) : ::unsetenv(names[i]);
}

// Run only in a fresh process of this binary (below): SYSTEM is read once per run, so the process must
// not have read it before.
TEST(LanguageChild, DISABLED_SystemIsReadOnce) {
  ::setenv("LANGUAGE", "fr_CA:de", 1);
  EXPECT_EQ(services::resolve_language("system"), "fr");
  ::setenv("LANGUAGE", "ja_JP", 1);
  EXPECT_EQ(services::resolve_language(""), "fr");
  EXPECT_EQ(services::resolve_language("system"), "fr");
  EXPECT_EQ(services::ResolveLanguage::SYSTEM(), "fr");
}

// A bare fork would copy a language already read by the parent, hence the exec. The filter must
// follow the child test's name: if it matched nothing, the child would run no test and still exit
// with 0.
TEST(ResolveLanguage, SystemIsReadOnceInARun) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=LanguageChild.DISABLED_SystemIsReadOnce",
            "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    // Reached only if exec fails. 127 makes the parent's check fail, and _exit skips the exit
    // handlers copied from the parent.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
