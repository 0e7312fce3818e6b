#include <gtest/gtest.h>

#include <string>

#include "corvenzo/demo/demo.hpp"
#include "mail_core/store/direct_access.hpp"
#include "test_support/result.hpp"

namespace corvenzo::demo {
namespace {

using mail_core::sqlite::Connection;
using mail_core::store::MailStore;
using test_support::ok;

// The schema, the migration record and the connection's own tables, as text.
std::string describe(const MailStore& store) {
  return ok(with_db(store, [](Connection& c) -> base::Result<std::string> {
    std::string out;
    for (const char* sql : {"SELECT type||' '||name||' '||coalesce(sql,'') FROM sqlite_master ORDER BY name",
                            "SELECT identifier FROM grdb_migrations ORDER BY rowid",
                            "SELECT type||' '||name FROM sqlite_temp_master ORDER BY name"}) {
      auto st = c.prepare(sql);
      if (!st) return base::fail(st.error());
      while (true) {
        auto row = st->step();
        if (!row) return base::fail(row.error());
        if (!*row) break;
        out += std::string(st->column_text(0)) + "\n";
      }
      out += "--\n";
    }
    return out;
  }));
}

TEST(DemoArchive, StartsFromTheBytesOfAFreshArchive) {
  auto fresh = MailStore::open_in_memory();
  ASSERT_TRUE(fresh);
  const std::string made = ok(fresh->image());
  // The program carries exactly what a fresh archive is now, not an older build's schema.
  EXPECT_EQ(empty_archive_image().size(), made.size());
  EXPECT_TRUE(empty_archive_image() == made);
  auto demo = open_demo_archive();
  ASSERT_TRUE(demo);
  EXPECT_EQ(describe(*demo), describe(*fresh));
  EXPECT_TRUE(ok(demo->image()) == made);
  // And the demo's data set goes in as into a fresh archive.
  ASSERT_TRUE(seed_demo(*demo));
  EXPECT_FALSE(ok(demo->accounts()).empty());
}

}  // namespace
}  // namespace corvenzo::demo
