/*
 * Makes repeatable mail archives for benchmarks and holds helpers for measuring against them. A
 * Vocabulary supplies skewed random words, the body functions turn them into plain or HTML text,
 * and generate combines both into accounts, folders and messages. All random choices in one
 * generate call come from a single generator, so adding, removing or moving a draw changes
 * everything after it. ensure_archive stores such a set in a SQLite file once and hands out its
 * path from then on, while run_raw and percentile serve the timing side.
 */
#include "archive_gen.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "base/unicode.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "test_support/result.hpp"

namespace bench_support {

using namespace mail_core;
using namespace mail_core::models;

namespace {
// Five lists of twenty syllables, one per language. Some hold accented letters, so a word's byte
// count can exceed its number of characters.
const std::vector<std::vector<const char*>>& syllables() {
  static const std::vector<std::vector<const char*>> s = {
      {"ca",  "sa",  "ri", "no", "to",  "la", "men", "zio", "ne", "per",
       "che", "gio", "vi", "ta", "bel", "co", "di",  "ra",  "mo", "re"},
      {"the", "in",  "er",  "ing",  "tion", "re", "con", "ment", "ly", "ex",
       "pro", "ver", "sta", "port", "work", "ac", "com", "ness", "al", "day"},
      {"sch", "ein", "ung", "ver",  "ber", "ge",   "lich", "keit", "hau",  "stra",
       "ße",  "zei", "tig", "mann", "wer", "über", "kön",  "rech", "nung", "fahr"},
      {"tion", "eau", "oi",  "ment", "pré", "ré",  "con", "qué",  "ble", "ais",
       "ien",  "cha", "mai", "sou",  "vé",  "lle", "dé",  "fran", "çai", "tre"},
      {"ción", "ar", "es", "ma", "ña", "do", "ra", "mien", "to", "pe",
       "lo",   "se", "bi", "ne", "ca", "cu", "ti", "gu",   "zo", "dad"},
  };
  return s;
}
}  // namespace

Vocabulary::Vocabulary(size_t size, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::set<std::string> seen;
  const auto& syl = syllables();
  // Repeats are skipped until enough distinct words exist. One to four syllables from one list
  // allow at most 5 * (20 + 400 + 8,000 + 160,000) = 842,100 combinations, so size must stay well
  // below that or the loop cannot finish.
  while (words_.size() < size) {
    const auto& lang = syl[rng() % syl.size()];
    size_t n = 1 + rng() % 4;
    std::string w;
    for (size_t i = 0; i < n; ++i)
      w += lang[rng() % lang.size()];
    if (seen.insert(w).second) words_.push_back(std::move(w));
  }
  cdf_.resize(words_.size());
  double total = 0;
  for (size_t i = 0; i < words_.size(); ++i) {
    // A word's position is its rank, so words made early are the common ones. The first weighs 1,
    // the second about 0.48 and the tenth about 0.085; dividing by the total afterwards makes the
    // running sums end at 1.
    total += 1.0 / std::pow(static_cast<double>(i + 1), 1.07);
    cdf_[i] = total;
  }
  for (double& c : cdf_)
    c /= total;
}

const std::string& Vocabulary::word(std::mt19937_64& rng) const {
  double u = std::uniform_real_distribution<double>(0, 1)(rng);
  // Binary search for the first running sum not below u. With two words the sums are about 0.68
  // and 1, so u = 0.7 picks the second. The vocabulary must not be empty, since the clamp below
  // needs a last index.
  size_t i = static_cast<size_t>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
  return words_[std::min(i, words_.size() - 1)];
}

std::string Vocabulary::words(std::mt19937_64& rng, size_t n) const {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // About one separator in twelve is a line break, so the result can span several lines, in
    // subjects and snippets as well as bodies.
    if (i) out.push_back(rng() % 12 == 0 ? '\n' : ' ');
    out += word(rng);
  }
  return out;
}

std::string text_body(std::mt19937_64& rng, const Vocabulary& v, size_t bytes) {
  std::string out = "Ciao,\n\n";
  // Own text fills three quarters of the size and the quoted reply the rest: for 1,000 bytes,
  // sentences up to 750, then the quote up to 1,000. Size is tested before a line is added, so the
  // body runs over by up to one line.
  while (out.size() < bytes * 3 / 4)
    out += v.words(rng, 12) + ".\n";
  out += "\nGiulia\n\nIl giorno lun 6 mag 2024 alle 09:12 Marco ha scritto:\n";
  while (out.size() < bytes)
    out += "> " + v.words(rng, 10) + "\n";
  return out;
}

std::string html_body(std::mt19937_64& rng, const Vocabulary& v, size_t bytes) {
  std::string out =
      "<html><head><style>body{font-family:Helvetica}.x{color:#333}</style></head><body><table "
      "width=\"600\">";
  // Rows are added whole and the closing tags follow, so the result is somewhat longer than asked.
  while (out.size() < bytes) {
    out += "<tr><td class=\"x\"><p>" + v.words(rng, 20) + " <a href=\"https://news.example.com/" +
           v.word(rng) + "\">" + v.words(rng, 3) + "</a>&nbsp;&amp; <b>" + v.words(rng, 2) +
           "</b></p></td></tr>";
  }
  out += "</table></body></html>";
  return out;
}

SyntheticArchive generate(const ArchiveShape& shape, const Vocabulary& v, int64_t first_uid) {
  // Mixing in first_uid gives a later batch different messages, while the accounts and folders
  // below use no random draw and come out the same.
  std::mt19937_64 rng(shape.seed + static_cast<uint64_t>(first_uid));
  SyntheticArchive a;
  const char* names[] = {"Lavoro", "Casa", "Associazione", "Studio", "Progetti"};
  for (size_t i = 0; i < shape.accounts; ++i) {
    Account acc;
    acc.id = "ACCOUNT-" + std::to_string(i);
    acc.displayName = names[i % 5];
    acc.email = "utente" + std::to_string(i) + "@example.it";
    acc.senderName = "Utente " + std::to_string(i);
    acc.provider = MailProvider::custom;
    acc.imapHost = "imap.example.it";
    acc.imapPort = 993;
    acc.smtpHost = "smtp.example.it";
    acc.smtpPort = 465;
    acc.username = acc.email;
    acc.colorHex = "#3366CC";
    acc.sortOrder = static_cast<int64_t>(i);
    a.accounts.push_back(acc);
    struct FolderDef {
      const char* path;
      FolderRole role;
    };
    for (FolderDef s :
         {FolderDef{"INBOX", FolderRole::inbox}, FolderDef{"Sent", FolderRole::sent},
          FolderDef{"Archive", FolderRole::archive}, FolderDef{"Newsletter", FolderRole::other}}) {
      Folder f;
      f.accountId = acc.id;
      f.path = s.path;
      // The path repeats in each account, so the account id is put in front to keep folder ids
      // distinct, as in ACCOUNT-0|INBOX.
      f.id = acc.id + "|" + s.path;
      f.name = s.path;
      f.role = s.role;
      a.folders.push_back(f);
    }
  }
  std::vector<std::string> recent_ids;  // message ids that later messages reply to
  const char* people[] = {"Giulia Rossi", "Marco Bianchi", "Anna Müller",
                          "Jean Dupont",  "Lucía García",  "Li Wei"};
  for (size_t i = 0; i < shape.messages; ++i) {
    // Needs at least one account, as the remainder of a division by zero folders is undefined.
    const Folder& f = a.folders[rng() % a.folders.size()];
    NewMessage n;
    n.accountId = f.accountId;
    n.folderId = f.id;
    n.folderRole = f.role;
    n.uid = first_uid + static_cast<int64_t>(i);
    n.messageId = "<" + std::to_string(rng()) + "." + std::to_string(n.uid) + "@mail.example.it>";
    // About a third of the messages answer an earlier one, from any folder or account. The
    // message's own id is stored after this choice, so it cannot reply to itself.
    if (!recent_ids.empty() && rng() % 3 == 0) {
      n.inReplyTo = recent_ids[rng() % recent_ids.size()];
      n.references = {*n.inReplyTo};
    }
    if (recent_ids.size() < 2000) {
      recent_ids.push_back(*n.messageId);
    } else {
      // Once 2,000 ids are held, a new one overwrites a random slot, which bounds the memory while
      // a few old ids may linger.
      recent_ids[rng() % recent_ids.size()] = *n.messageId;
    }
    n.subject = (n.inReplyTo ? "Re: " : "") + v.words(rng, 3 + rng() % 7);
    const char* who = people[rng() % std::size(people)];
    n.from = MailAddress::create(std::string(who), "p" + std::to_string(rng() % 500) + "@example.com");
    n.to = {MailAddress::create(std::nullopt, f.accountId + "@example.it")};
    if (rng() % 4 == 0) n.cc = {MailAddress::create(std::string("Team"), "team@example.org")};
    // Dates are drawn independently of the uid and of the message replied to, so neither order
    // follows the other.
    n.date = UtcInstant{1'600'000'000 + static_cast<int64_t>(rng() % 130'000'000),
                        static_cast<uint32_t>(rng() % 1000) * 1'000'000};
    n.isSeen = rng() % 10 < 8;
    n.isFlagged = rng() % 20 == 0;
    n.isAnswered = rng() % 6 == 0;
    MailMessage m = MailMessage::create(n);
    // Sizes spread like real mail: mostly short, a long tail.
    size_t bytes = 300 + static_cast<size_t>(std::exp(std::normal_distribution<double>(7.0, 0.9)(rng)));
    // exp(7) is about 1,097, so the median size is near 1,400 bytes; one deviation up, exp(7.9)
    // gives about 3,000. The cap holds back the rare huge draw.
    bytes = std::min<size_t>(bytes, 60'000);
    if (rng() % 10 < 3) {
      m.htmlBody = html_body(rng, v, bytes);
      m.textBody = std::nullopt;
    } else {
      m.textBody = text_body(rng, v, bytes);
    }
    // Cut by characters and not bytes, so an accented letter is not split. The words are drawn
    // anew and do not come from the body.
    m.snippet = std::string(unicode::prefix_scalars(v.words(rng, 25), 160));
    m.bodyFetched = true;
    a.messages.push_back(std::move(m));
  }
  return a;
}

std::string ensure_archive(size_t messages) {
  namespace fs = std::filesystem;
  fs::path dir = fs::current_path() / "bench-archives";
  if (const char* env = std::getenv("CORVENZO_BENCH_DIR")) dir = env;
  fs::create_directories(dir);
  // The version in the name retires archives made by an older generator.
  fs::path path = dir / ("archive-v2-" + std::to_string(messages) + ".sqlite");
  // An existing file is returned as it is, so a change to the generator has no effect until the
  // version in the name is raised.
  if (fs::exists(path)) return path.string();
  std::fprintf(stderr, "[bench] generating %s ...\n", path.c_str());
  // The archive grows under another name and gets its final one at the very end, so an interrupted
  // run leaves nothing that the check above would accept.
  fs::path tmp = path;
  tmp += ".partial";
  fs::remove(tmp);
  {
    auto store = store::MailStore::open(tmp.string());
    if (!store) {
      std::fprintf(stderr, "%s", render_failure(store.error()).c_str());
      std::exit(1);
    }
    Vocabulary v;
    SyntheticArchive a = generate(ArchiveShape{3, messages, 42}, v);
    for (const auto& acc : a.accounts)
      test_support::must(store->save_account(acc));
    test_support::must(store->upsert_folders(a.folders));
    // Saved in batches of 500: 1,200 messages go in as 500, 500 and 200.
    for (size_t i = 0; i < a.messages.size(); i += 500) {
      std::vector<MailMessage> batch(
          a.messages.begin() + static_cast<long>(i),
          a.messages.begin() + static_cast<long>(std::min(i + 500, a.messages.size())));
      if (auto r = store->save_messages(batch); !r) {
        std::fprintf(stderr, "%s", render_failure(r.error()).c_str());
        std::exit(1);
      }
    }
    // Moves the write-ahead log into the main file. Without it, deleting the -wal file below could
    // lose rows; the block also ends here so the store closes before the files are removed and
    // renamed.
    test_support::must(
        with_db(*store, [](sqlite::Connection& c) { return c.exec("PRAGMA wal_checkpoint(TRUNCATE)"); }));
  }
  fs::remove(fs::path(tmp.string() + "-wal"));
  fs::remove(fs::path(tmp.string() + "-shm"));
  fs::rename(tmp, path);
  return path.string();
}

size_t run_raw(sqlite3* db, const std::string& sql, const std::vector<sqlite::Value>& values) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "raw prepare: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  // SQLite numbers statement parameters from 1.
  int k = 1;
  for (const auto& v : values) {
    if (auto* s = std::get_if<std::string>(&v)) {
      // SQLITE_STATIC makes SQLite use the string in place without a copy; the caller's values
      // outlive the statement, which is finalized before returning.
      sqlite3_bind_text64(st, k, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else if (auto* i = std::get_if<int64_t>(&v)) {
      sqlite3_bind_int64(st, k, *i);
    } else if (auto* d = std::get_if<double>(&v)) {
      sqlite3_bind_double(st, k, *d);
    } else {
      sqlite3_bind_null(st, k);
    }
    ++k;
  }
  size_t rows = 0;
  // Volatile keeps the compiler from discarding the column reads, whose results are used nowhere
  // else.
  volatile size_t bytes = 0;
  const int cols = sqlite3_column_count(st);
  while (sqlite3_step(st) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < cols; ++c) {
      if (sqlite3_column_type(st, c) == SQLITE_INTEGER) {
        bytes = bytes + static_cast<size_t>(sqlite3_column_int64(st, c));
      } else {
        // Asking for the text first settles the column's form, so the byte count that follows
        // refers to that text. A NULL column adds 0.
        sqlite3_column_text(st, c);
        bytes = bytes + static_cast<size_t>(sqlite3_column_bytes(st, c));
      }
    }
  }
  sqlite3_finalize(st);
  return rows;
}

std::map<std::string, std::vector<double>>& samples() {
  static std::map<std::string, std::vector<double>> m;
  return m;
}

// Takes its own copy, so sorting leaves the caller's order alone; no samples give 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Rounds to the nearest index, with p between 0 and 1. For ten samples, 0.5 gives 4.5 + 0.5 = 5,
  // the sixth smallest, and 0.95 gives 9.05, cut to 9, the largest.
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace bench_support
