/*
 * Checks labels on messages: the label list, who assigned a label and when, unread counts,
 * deletion, and the local pass that proposes labels by itself. The fixture opens an archive on
 * disk with two accounts and seven folders each; the tests build messages in memory, save them,
 * and then label them. Assignments hang on the account and a message key, not on one stored copy,
 * so copies with the same Message-ID share them. Assignments are read back through
 * labels_by_message, or through rows() when their source and creation time matter.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <stdexcept>

#include "mail_core/models/ids.hpp"
#include "mail_core/store/direct_access.hpp"
#include "mail_core/store/store.hpp"
#include "store_fixture.hpp"
#include "test_support/temp_dir.hpp"

using namespace mail_core;
using namespace mail_core::models;
using mail_core::labels::LabelSource;
using mail_core::labels::MailLabel;
using mail_core::sqlite::Connection;
using mail_core::sqlite::Value;
using mail_core::store::MailStore;

namespace {

using store_fixture::ok;

// Noon UTC on 1 January 2024 plus n days; negative n goes back, so day(-1) is 31 December 2023 at
// noon.
UtcInstant day(int64_t n) {
  return from_civil_utc({2024, 1, 1, 12, 0, 0, 0}).plus_seconds(n * 86'400);
}

// Both accounts get the same folder paths, so a folder is identified only by account and path
// together. The store shares clock_ with the test, which lets a test decide the creation time of
// an assignment.
class LabelArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace(ok(MailStore::open(dir_ + "/mail.sqlite", clock_)));
    for (const char* id : {"A1", "A2"}) {
      auto added = store_fixture::add_account(store(), id, std::string(id) + "@example.it",
                                              {{"INBOX", FolderRole::inbox},
                                               {"Archive", FolderRole::archive},
                                               {"Sent", FolderRole::sent},
                                               {"Trash", FolderRole::trash},
                                               {"Junk", FolderRole::junk},
                                               {"Drafts", FolderRole::drafts},
                                               {"Lists", FolderRole::other}});
      folders_.insert(folders_.end(), added.begin(), added.end());
    }
  }
  // Closes the archive while its temporary directory still exists.
  void TearDown() override { store_.reset(); }
  const MailStore& store() const { return *store_; }
  // The reference points into folders_, which is filled in SetUp and must not grow afterwards. A
  // mistyped path throws and so fails the test at once.
  const Folder& folder(const std::string& account, const char* path) const {
    for (const auto& f : folders_)
      if (f.id == account + "|" + path) return f;
    throw std::logic_error("no folder");
  }
  // Builds a message without saving it. The uid rises across all folders, so no two messages of a
  // test share one.
  MailMessage mail(const Folder& f, std::string subject, std::string from, UtcInstant date,
                   std::optional<std::string> message_id = std::string()) {
    NewMessage n;
    n.accountId = f.accountId;
    n.folderId = f.id;
    n.folderRole = f.role;
    n.uid = next_uid_++;
    // An empty message_id, the default, asks for a generated one, such as "<1@test>" for uid 1;
    // nullopt makes a message without any. A test that needs an empty Message-ID must therefore
    // set it after this call.
    n.messageId = message_id && message_id->empty() ? "<" + std::to_string(n.uid) + "@test>" : message_id;
    n.subject = std::move(subject);
    n.from = MailAddress::create(std::nullopt, std::move(from));
    n.date = date;
    return MailMessage::create(n);
  }
  // Saving under an id already in use rewrites that label, and a refusal by the archive throws.
  MailLabel save_label(const char* id, const char* name, const char* description = "", int64_t order = 0) {
    MailLabel l{id, name, "#4C6FFF", description, order};
    ok(store().save_label(l));
    return l;
  }
  // (source, createdAt) of every assignment, keyed by account, message key and label.
  std::map<std::tuple<std::string, std::string, std::string>, std::pair<std::string, std::string>> rows()
      const {
    // Reads the table directly because labels_by_message returns label ids alone, without source
    // or time.
    return ok(with_db(
        store(),
        [](Connection& c) -> Result<std::map<std::tuple<std::string, std::string, std::string>,
                                             std::pair<std::string, std::string>>> {
          auto st = c.prepare("SELECT accountId,messageKey,labelId,source,createdAt FROM messageLabel");
          std::map<std::tuple<std::string, std::string, std::string>, std::pair<std::string, std::string>>
              out;
          // The texts are copied into strings because SQLite keeps a column's text only until the
          // next step.
          while (*st->step())
            out[{std::string(st->column_text(0)), std::string(st->column_text(1)),
                 std::string(st->column_text(2))}] = {std::string(st->column_text(3)),
                                                      std::string(st->column_text(4))};
          return out;
        }));
  }

  // Declared before dir_, which is initialised from it; members are built in declaration order, so
  // the two must not be swapped.
  test_support::TempDir tmp_{"corvenzo-labels"};
  const std::string dir_ = tmp_.path();
  // The present as the test starts, unless a test sets its own.
  std::shared_ptr<base::FixedClock> clock_ = std::make_shared<base::FixedClock>(base::system_clock().now());
  // Optional so that SetUp can open the archive once the directory exists and TearDown can close
  // it at a chosen moment.
  std::optional<MailStore> store_;
  std::vector<Folder> folders_;
  int64_t next_uid_ = 1;
};

}  // namespace

TEST_F(LabelArchive, LabelListSaveAndOrder) {
  save_label("L2", "beta", "", 1);
  save_label("L1", "Alfa", "", 1);
  save_label("L3", "zeta", "", 0);
  // Same id as the first label saved, so this edits that label and the list still has three
  // entries.
  MailLabel edited{"L2", "Beta rinominata", "#E5484D", "d", 1};
  ok(store().save_label(edited));
  auto all = ok(store().labels());
  ASSERT_EQ(all.size(), 3u);
  // The order number comes first, then the name: "zeta" leads with 0, and "Alfa" precedes "Beta
  // rinominata" because both have 1.
  EXPECT_EQ(all[0].id, "L3");
  EXPECT_EQ(all[1].id, "L1");
  EXPECT_EQ(all[2], edited);
}

TEST_F(LabelArchive, SetLabelUpsertBySource) {
  save_label("L", "Lavoro");
  const Folder& inbox = folder("A1", "INBOX");
  MailMessage m = mail(inbox, "s", "a@b.it", day(0));
  ok(store().save_messages({m}));
  // With a Message-ID present, the message key is that id unchanged.
  const auto key = std::tuple<std::string, std::string, std::string>{"A1", *m.messageId, "L"};
  // One step from an existing assignment, or none, to a new one. `counted` is what set_label must
  // return: 1 when the row was inserted or its source changed, 0 when it was left alone.
  struct Case {
    std::optional<LabelSource> existing;
    LabelSource next;
    const char* source_after;
    int64_t counted;
  };
  // A local assignment gives way to a user or an agent, while those two are never overwritten, not
  // even by each other. Labelling again with the same source changes nothing.
  const Case cases[] = {
      {std::nullopt, LabelSource::local, "local", 1},
      {std::nullopt, LabelSource::user, "user", 1},
      {LabelSource::local, LabelSource::user, "user", 1},
      {LabelSource::local, LabelSource::agent, "agent", 1},
      {LabelSource::local, LabelSource::local, "local", 0},
      {LabelSource::user, LabelSource::local, "user", 0},
      {LabelSource::user, LabelSource::agent, "user", 0},
      {LabelSource::agent, LabelSource::user, "agent", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.existing ? codec::enum_text(*c.existing) : "none") + " -> " +
                 std::string(codec::enum_text(c.next)));
    // Removes what the previous case left, so each case starts without an assignment. The count is
    // not checked, as the first case has nothing to remove.
    ok(store().set_label({m}, "L", false, LabelSource::user));
    if (c.existing) {
      // The two days tell the writes apart: going from local to user must end with source "user"
      // but still carry day(1), the time of the first assignment.
      clock_->set(day(1));
      ASSERT_EQ(ok(store().set_label({m}, "L", true, *c.existing)), 1);
    }
    clock_->set(day(2));
    EXPECT_EQ(ok(store().set_label({m}, "L", true, c.next)), c.counted);
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[key].first, c.source_after);
    EXPECT_EQ(r[key].second, sqlite_date(c.existing ? day(1) : day(2)));  // createdAt never moves
  }
  // The row from the last case has source agent, and a removal by the user still takes it away.
  EXPECT_EQ(ok(store().set_label({m}, "L", false, LabelSource::user)), 1);
  EXPECT_EQ(ok(store().set_label({m}, "L", false, LabelSource::user)), 0);  // not carried
  EXPECT_EQ(ok(store().set_label({}, "L", true, LabelSource::user)), 0);
}

TEST_F(LabelArchive, KeysCopiesAndForeignKeys) {
  save_label("L", "Lavoro", "", 0);
  save_label("K", "Casa", "", 1);
  MailMessage in_inbox = mail(folder("A1", "INBOX"), "s", "a@b.it", day(0), std::string("<same@x>"));
  // Same Message-ID and account as the inbox copy, so both have one key.
  MailMessage in_archive = mail(folder("A1", "Archive"), "s", "a@b.it", day(0), std::string("<same@x>"));
  MailMessage no_id = mail(folder("A1", "INBOX"), "n", "a@b.it", day(0), std::nullopt);
  MailMessage empty_id = mail(folder("A2", "INBOX"), "e", "a@b.it", day(0), std::string(""));
  // Set by hand because mail() would have replaced an empty id with a generated one.
  empty_id.messageId = "";
  ok(store().save_messages({in_inbox, in_archive, no_id, empty_id}));

  // Two messages but one key, hence a count of 1.
  EXPECT_EQ(ok(store().set_label({in_inbox, in_archive}, "L", true, LabelSource::user)), 1);
  // Without a usable Message-ID the key becomes "id:" plus the message's own id; a missing and an
  // empty one are treated alike.
  EXPECT_EQ(ok(store().set_label({no_id, empty_id}, "K", true, LabelSource::local)), 2);
  // Labels only the archive copy, yet the inbox copy must show K below as well.
  ok(store().set_label({in_archive}, "K", true, LabelSource::user));
  auto r = rows();
  EXPECT_TRUE(r.count({"A1", "id:" + no_id.id, "K"}));
  EXPECT_TRUE(r.count({"A2", "id:" + empty_id.id, "K"}));

  auto by = ok(store().labels_by_message({in_inbox, in_archive, no_id, empty_id}, false));
  EXPECT_EQ(by[in_inbox.id], (std::vector<std::string>{"L", "K"}));  // label order
  EXPECT_EQ(by[in_archive.id], (std::vector<std::string>{"L", "K"}));
  EXPECT_EQ(by[no_id.id], std::vector<std::string>{"K"});
  // The second argument leaves out local assignments. The two messages whose only label is local
  // vanish from the map instead of appearing with an empty list, so one entry remains.
  auto without_local = ok(store().labels_by_message({in_inbox, no_id, empty_id}, true));
  EXPECT_EQ(without_local.size(), 1u);
  EXPECT_TRUE(ok(store().labels_by_message({}, false)).empty());

  // A missing label or account fails the whole call; nothing of it stays.
  MailMessage fresh = mail(folder("A1", "INBOX"), "f", "a@b.it", day(0));
  ok(store().save_messages({fresh}));
  EXPECT_FALSE(store().set_label({fresh, in_inbox}, "NOPE", true, LabelSource::user));
  // The account A9 does not exist. `fresh` is valid and comes first in the list, so it would keep
  // its label if the call were not undone as a whole.
  MailMessage stranger = fresh;
  stranger.accountId = "A9";
  stranger.messageId = "<other>";
  EXPECT_FALSE(store().set_label({fresh, stranger}, "L", true, LabelSource::user));
  EXPECT_FALSE(ok(store().labels_by_message({fresh}, false)).count(fresh.id));
}

TEST_F(LabelArchive, LabelsByMessageBeyondOneStatement) {
  save_label("L", "Lavoro");
  std::vector<MailMessage> ms;
  // Odd positions go to A1 and even ones to A2, so the lookup has to keep keys of two accounts
  // apart.
  for (int i = 0; i < 401; ++i)
    ms.push_back(mail(folder(i % 2 ? "A1" : "A2", "INBOX"), "s", "a@b.it", day(i)));
  ok(store().save_messages(ms));
  // The labelled messages sit at the very start and the very end, so a lookup that drops its last
  // portion would lose ms[400].
  std::vector<MailMessage> labelled = {ms[0], ms[399], ms[400]};
  ok(store().set_label(labelled, "L", true, LabelSource::agent));
  auto by = ok(store().labels_by_message(ms, true));
  EXPECT_EQ(by.size(), 3u);
  EXPECT_TRUE(by.count(ms[400].id));
}

TEST_F(LabelArchive, UnreadCountsAndClearingLocal) {
  save_label("L", "Lavoro");
  save_label("K", "Casa");
  MailMessage a = mail(folder("A1", "INBOX"), "s", "a@b.it", day(0), std::string("<dup>"));
  MailMessage b = mail(folder("A1", "INBOX"), "s", "a@b.it", day(0), std::string("<dup>"));
  MailMessage read = mail(folder("A1", "INBOX"), "r", "a@b.it", day(0));
  read.isSeen = true;
  MailMessage archived = mail(folder("A1", "Archive"), "x", "a@b.it", day(0));
  ok(store().save_messages({a, b, read, archived}));
  ok(store().set_label({a, read, archived}, "L", true, LabelSource::user));
  ok(store().set_label({read}, "K", true, LabelSource::local));
  // K is missing rather than zero: the only message carrying it at this point has been read.
  EXPECT_EQ(ok(store().label_unread_counts()), (std::map<std::string, int64_t>{{"L", 2}}));

  ok(store().set_label({archived}, "K", true, LabelSource::agent));
  ok(store().set_label({a}, "K", true, LabelSource::local));
  // The local rows are K on `read` and K on `a`. Four others remain: L on `a`, `read` and
  // `archived`, and K from the agent on `archived`.
  EXPECT_EQ(ok(store().clear_local_labels()), 2);
  auto r = rows();
  EXPECT_EQ(r.size(), 4u);
  for (const auto& [k, v] : r)
    EXPECT_NE(v.first, "local");
  EXPECT_EQ(ok(store().clear_local_labels()), 0);
}

TEST_F(LabelArchive, DeleteLabelRewritesSavedFiltersAtomically) {
  save_label("L", "Lavoro");
  save_label("K", "Casa");
  MailMessage m = mail(folder("A1", "INBOX"), "s", "a@b.it", day(0));
  ok(store().save_messages({m}));
  ok(store().set_label({m}, "L", true, LabelSource::user));
  // Combines the label with a word, to show that deletion removes the label condition alone and
  // keeps the filter and its other conditions.
  filter::MessageFilter on_l;
  on_l.label = "L";
  on_l.words = "fattura";
  filter::MessageFilter on_k;
  on_k.label = "K";
  auto a = filter::SavedFilter::create("Lavoro", on_l), b = filter::SavedFilter::create("Casa", on_k);
  ok(store().set_saved_filters({a, b}));

  ok(store().delete_label("L"));
  auto left = ok(store().saved_filters());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].filter.label, std::nullopt);
  EXPECT_EQ(left[0].filter.words, "fattura");
  EXPECT_EQ(left[1], b);
  // Deleting the label takes its assignments along, even one made by the user.
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(ok(store().labels()).size(), 1u);

  // A missing id still clears the filters that name it.
  filter::MessageFilter on_gone;
  on_gone.label = "GONE";
  ok(store().set_saved_filters({filter::SavedFilter::create("x", on_gone)}));
  ok(store().delete_label("GONE"));
  EXPECT_EQ(ok(store().saved_filters())[0].filter.label, std::nullopt);

  // When the saved filters cannot be read, the label stays as well: both or neither.
  const std::string broken = R"([{"id":"X"}])";
  // The entry is valid JSON but cannot be decoded as a saved filter, so delete_label fails before
  // it can rewrite the list.
  ok(store().set_setting(store::kSavedFiltersKey, broken));
  EXPECT_FALSE(store().delete_label("K"));
  EXPECT_EQ(ok(store().labels()).size(), 1u);
  // The unreadable text stays exactly as it was; a failed deletion does not reset the setting.
  EXPECT_EQ(ok(store().setting(store::kSavedFiltersKey)), broken);
}

TEST_F(LabelArchive, CataloguingPass) {
  EXPECT_EQ(ok(store().catalogue_locally(day(0), 2000)), 0);  // no labels

  // The address in the description works as a rule: mail from that domain gets the label even when
  // its text says nothing, as c_rule shows below.
  MailLabel invoices = save_label("F", "Fatture", "Fornitori: @fornitore.it", 0);
  MailLabel trips = save_label("V", "Viaggi", "", 1);
  EXPECT_EQ(ok(store().catalogue_locally(day(0), 2000)), 0);  // no candidates

  const Folder& inbox = folder("A1", "INBOX");
  // A fixed seed and a generator whose output the C++ standard defines give the same bodies on
  // every run, so the classifier's outcome does not vary.
  std::mt19937_64 rng(5);
  const char* invoice_words[] = {"fattura", "importo", "scadenza", "pagamento", "iva"};
  const char* trip_words[] = {"volo", "biglietto", "albergo", "prenotazione", "imbarco"};
  auto body = [&](const char* const* words) {
    std::string s;
    for (int i = 0; i < 12; ++i)
      s += std::string(words[rng() % 5]) + " ";
    return s;
  };
  // Invoice and trip examples alternate, six of each, so even positions are invoices and odd ones
  // trips; the labelling loop further down relies on this.
  std::vector<MailMessage> examples, candidates;
  for (int i = 0; i < 6; ++i) {
    MailMessage f = mail(inbox, "Fattura " + std::to_string(i), "conti@studio.it", day(-100 + i));
    f.textBody = body(invoice_words);
    MailMessage v = mail(inbox, "Prenotazione volo", "booking@viaggi.example", day(-90 + i));
    v.textBody = body(trip_words);
    examples.push_back(f);
    examples.push_back(v);
  }
  // A trashed example and a local-only one teach nothing.
  MailMessage trashed = mail(folder("A1", "Trash"), "Prenotazione volo", "x@y.it", day(-80));
  trashed.textBody = body(invoice_words);
  MailMessage local_only = mail(inbox, "Prenotazione volo", "x@y.it", day(-79));
  local_only.textBody = body(invoice_words);

  MailMessage c_invoice =
      mail(inbox, "Nuova fattura", "amministrazione@studio.it", day(0));  // exactly at since
  c_invoice.textBody = body(invoice_words);
  MailMessage c_trip = mail(folder("A2", "Lists"), "Il tuo volo", "news@airline.example", day(3));
  c_trip.textBody = body(trip_words);
  // Has no body and an unremarkable subject, so only the sender can decide; mail.fornitore.it must
  // match as a subdomain of fornitore.it.
  MailMessage c_rule = mail(folder("A2", "Archive"), "Documento", "uff@mail.fornitore.it", day(4));
  MailMessage c_none = mail(inbox, "Cena sabato", "amico@posta.example", day(5));
  c_none.textBody = "ci vediamo sabato sera per cena";
  MailMessage c_user = mail(inbox, "Fattura viaggio", "conti@studio.it", day(6));
  c_user.textBody = body(invoice_words);
  // One day before the start of the pass, so it must not be offered although its text fits.
  MailMessage old = mail(inbox, "Fattura vecchia", "conti@studio.it", day(-1));
  old.textBody = body(invoice_words);
  std::vector<MailMessage> never;
  // Their date and text would qualify them; only the role of their folder keeps them out.
  for (const char* path : {"Sent", "Drafts", "Trash", "Junk"}) {
    MailMessage x = mail(folder("A1", path), "Fattura", "conti@studio.it", day(2));
    x.textBody = body(invoice_words);
    never.push_back(x);
  }
  std::vector<MailMessage> all = examples;
  for (const auto& x : {trashed, local_only, c_invoice, c_trip, c_rule, c_none, c_user, old})
    all.push_back(x);
  all.insert(all.end(), never.begin(), never.end());
  ok(store().save_messages(all));
  // Even positions get F and odd ones V. The source is agent at 0, 4 and 8, so half of the invoice
  // examples come from an agent and the pass must learn from both sources.
  for (size_t i = 0; i < examples.size(); ++i)
    ok(store().set_label({examples[i]}, i % 2 ? "V" : "F", true,
                         i % 4 == 0 ? LabelSource::agent : LabelSource::user));
  ok(store().set_label({trashed}, "F", true, LabelSource::user));
  ok(store().set_label({local_only}, "F", true, LabelSource::local));
  ok(store().set_label({c_user}, "V", true, LabelSource::user));  // the user's choice, not the classifier's

  auto learned = ok(store().labelled_examples(2000));
  // Twelve examples plus c_user make 13.
  EXPECT_EQ(learned.size(), examples.size() + 1);  // the user's labelled candidate teaches too
  for (const auto& [m, ids] : learned) {
    EXPECT_NE(m.id, trashed.id);
    EXPECT_NE(m.id, local_only.id);
  }
  // nullopt means all accounts. What is left is unlabelled, dated day(0) or later and in an
  // eligible folder: c_user already has a label and `old` is too early.
  auto offered = ok(store().unlabelled_messages(std::nullopt, day(0), 100));
  std::set<std::string> offered_ids;
  for (const auto& m : offered)
    offered_ids.insert(m.id);
  EXPECT_EQ(offered_ids, (std::set<std::string>{c_invoice.id, c_trip.id, c_rule.id, c_none.id}));
  // Restricted to A2, only c_trip and c_rule remain.
  EXPECT_EQ(ok(store().unlabelled_messages(std::set<std::string>{"A2"}, day(0), 100)).size(), 2u);

  // Three of the four offered messages get a label; c_none resembles neither group and stays
  // without one instead of being forced into the nearest.
  EXPECT_EQ(ok(store().catalogue_locally(day(0), 2000)), 3);
  auto by = ok(store().labels_by_message({c_invoice, c_trip, c_rule, c_none, c_user}, false));
  EXPECT_EQ(by[c_invoice.id], std::vector<std::string>{"F"});
  EXPECT_EQ(by[c_trip.id], std::vector<std::string>{"V"});
  EXPECT_EQ(by[c_rule.id], std::vector<std::string>{"F"});
  EXPECT_FALSE(by.count(c_none.id));
  // The text speaks of invoices, but the user chose V, and the pass adds no second label.
  EXPECT_EQ(by[c_user.id], std::vector<std::string>{"V"});
  auto r = rows();
  // Looks in the snapshot taken just above, so later changes to the archive do not show. A missing
  // assignment yields an empty text, which fails the comparison.
  auto source = [&](const MailMessage& m, const char* label) {
    return r[{m.accountId, *m.messageId, label}].first;
  };
  EXPECT_EQ(source(c_invoice, "F"), "local");
  EXPECT_EQ(source(c_user, "V"), "user");

  // Labelled candidates are not offered again; clearing leaves the user's and agents' labels.
  EXPECT_EQ(ok(store().catalogue_locally(day(0), 2000)), 0);
  EXPECT_EQ(ok(store().clear_local_labels()), 4);  // three proposals and the local-only example
  EXPECT_EQ(ok(store().labelled_examples(2000)).size(), examples.size() + 1);  // trashed stays out
  (void)invoices;
  (void)trips;
}
