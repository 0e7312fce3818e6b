// The support page's texts: the mail link's encoding, the archive size with and without its side files, and
// the size's wording in languages with a decimal point and a decimal comma.
#include "corvenzo/views/settings/support.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

namespace corvenzo::views::settings::product {
namespace {

// Encoding works on UTF-8 bytes, so one letter can give several escapes: à is the bytes C3 A0 and
// becomes %C3%A0. The characters ~ - . _ stay as they are. A space becomes %20 and a literal plus
// %2B, so the two can't be confused.
TEST(SupportTexts, PercentEncoding) {
  const struct {
    std::string text, encoded;
  } cases[] = {
      {"Assistenza Corvenzo", "Assistenza%20Corvenzo"},
      {"riga\naltra", "riga%0Aaltra"},
      {"à", "%C3%A0"},
      {"a~b-c.d_e", "a~b-c.d_e"},
      {"— Informazioni tecniche —", "%E2%80%94%20Informazioni%20tecniche%20%E2%80%94"},
      {"50% & ?=/+", "50%25%20%26%20%3F%3D%2F%2B"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(percent_encode(c.text), c.encoded) << c.text;
  // The address is not encoded.
  EXPECT_EQ(support_mailto("aiuto+mac@corvenzo.example", "Ciao à", "a\nb"),
            "mailto:aiuto+mac@corvenzo.example?subject=Ciao%20%C3%A0&body=a%0Ab");
}

// Units step by 1000, not 1024, and bytes are shown without a decimal. GB is the largest unit, so
// 7,000,000,000,000 bytes stay 7000.0 GB.
TEST(SupportTexts, SizeWording) {
  const struct {
    uint64_t bytes;
    std::string language, text;
  } cases[] = {
      {0, "it", "0 byte"},
      {999, "en", "999 byte"},
      {1000, "en", "1.0 KB"},
      {1000, "it", "1,0 KB"},
      {2'500'000, "en", "2.5 MB"},
      {2'500'000, "it", "2,5 MB"},
      {2'500'000, "de", "2,5 MB"},
      {2'500'000, "ja", "2.5 MB"},
      {2'500'000, "zh-Hans", "2.5 MB"},
      {3'200'000'000, "fr", "3,2 GB"},
      {7'000'000'000'000, "en", "7000.0 GB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(size_text(c.bytes, c.language), c.text) << c.bytes << " " << c.language;
}

// A missing file adds nothing: 0 before the archive exists, 700 with it alone, then 700 + 200 +
// 100 = 1000. Each ofstream is a temporary that closes at the end of its statement, so the bytes
// are on disk before the size is read.
TEST(SupportTexts, ArchiveSizeCountsTheSideFiles) {
  test_support::TempDir dir{"corvenzo-support"};
  const std::string archive = dir.file("mail.sqlite");
  EXPECT_EQ(archive_size(archive), 0u) << "no archive at all";
  std::ofstream(archive) << std::string(700, 'a');
  EXPECT_EQ(archive_size(archive), 700u);
  std::ofstream(archive + "-wal") << std::string(200, 'w');
  std::ofstream(archive + "-shm") << std::string(100, 's');
  EXPECT_EQ(archive_size(archive), 1000u);
}

// A repeated scheme and repeated closing slashes go completely, while a path inside the address
// stays.
TEST(SupportTexts, TheSiteAsShown) {
  EXPECT_EQ(site_text("https://corvenzo.example/"), "corvenzo.example");
  EXPECT_EQ(site_text("https://https://corvenzo.example//"), "corvenzo.example");
  EXPECT_EQ(site_text("http://corvenzo.example/aiuto/"), "corvenzo.example/aiuto");
  EXPECT_EQ(site_text("corvenzo.example"), "corvenzo.example");
}

}  // namespace
}  // namespace corvenzo::views::settings::product
