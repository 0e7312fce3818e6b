#pragma once
// Deterministic synthetic archives for the benchmarks: accounts, folders and messages with realistic sizes,
// a Zipf-distributed vocabulary of about 50,000 words in several languages, flags and threads. The same seed
// gives the same archive on every machine.

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mail_core/models/account.hpp"
#include "mail_core/models/message.hpp"
#include "mail_core/store/sqlite.hpp"

struct sqlite3;

namespace bench_support {

class Vocabulary {
 public:
  // About `size` distinct words made of Italian, English, German, French and Spanish syllables.
  explicit Vocabulary(size_t size = 50'000, uint64_t seed = 1);
  // A word drawn with Zipf's law (exponent about 1): a few words are very common, most are rare.
  const std::string& word(std::mt19937_64& rng) const;
  std::string words(std::mt19937_64& rng, size_t n) const;
  size_t size() const { return words_.size(); }

 private:
  std::vector<std::string> words_;
  std::vector<double> cdf_;
};

struct ArchiveShape {
  size_t accounts = 3;
  size_t messages = 10'000;
  uint64_t seed = 42;
};

struct SyntheticArchive {
  std::vector<mail_core::models::Account> accounts;
  std::vector<mail_core::models::Folder> folders;
  std::vector<mail_core::models::MailMessage> messages;  // bodies filled, as after fetching
};

// The records of an archive; `first_uid` lets several calls add new messages to the same folders.
SyntheticArchive generate(const ArchiveShape& shape, const Vocabulary& vocabulary, int64_t first_uid = 1);

// A plain-text body of about `bytes` bytes, with a quoted reply below it.
std::string text_body(std::mt19937_64& rng, const Vocabulary& vocabulary, size_t bytes);
// An HTML newsletter-like body of about `bytes` bytes.
std::string html_body(std::mt19937_64& rng, const Vocabulary& vocabulary, size_t bytes);

// The path of a ready archive of `messages` messages in the build folder, made on first use.
std::string ensure_archive(size_t messages);

// The raw twin of a store query, for ratios against it: one statement on the C API, its values bound, every
// column of every row read but nothing decoded. Returns the number of rows.
// Latencies in milliseconds of every timed benchmark, by name, for the summary a benchmark prints at the end.
std::map<std::string, std::vector<double>>& samples();
// The value below which a share `p` of the samples lie (nearest rank).
double percentile(std::vector<double> v, double p);

size_t run_raw(sqlite3* db, const std::string& sql, const std::vector<mail_core::sqlite::Value>& values);

}  // namespace bench_support
