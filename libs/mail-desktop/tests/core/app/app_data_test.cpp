// Which archive failures end the snapshot and which only leave a part of it empty.
#include <gtest/gtest.h>

#include "corvenzo/app/app_data.hpp"

namespace corvenzo::app {
namespace {

using mail_core::store::MailStore;

// Throws instead of using ASSERT_TRUE, because gtest's fatal assertions work only in functions
// returning void. The exception fails the calling test.
MailStore open_store() {
  auto store = MailStore::open_in_memory();
  if (!store) throw std::runtime_error(store.error().to_string());
  return std::move(*store);
}

// Each key is tried with broken JSON and with valid JSON of the wrong content. A bad agent policy
// must fail the whole load, while a bad style profile only leaves that field empty.
TEST(AppDataLoad, BrokenSettingsFailOnlyForTheAgentPolicy) {
  struct Case {
    const char* key;
    const char* value;
    bool loads;
  };
  const Case cases[] = {
      {"agent.policy", "{not json", false},
      {"agent.policy", "{\"mode\":\"sometimes\"}", false},
      {"style.profile", "{not json", true},
      {"style.profile", "[1,2]", true},
  };
  // A new store per case keeps one case's bad setting from affecting the next.
  for (const auto& c : cases) {
    MailStore store = open_store();
    ASSERT_TRUE(store.set_setting(c.key, std::string(c.value)));
    auto data = AppData::load(store, 7);
    EXPECT_EQ(data.has_value(), c.loads) << c.key << " " << c.value;
    if (data) {
      EXPECT_FALSE(data->style_profile);
    }
  }
}

// With no policy stored, the mode is off although the three allow flags are true, so a change to
// either default shows up here.
TEST(AppDataLoad, AnEmptyArchiveGivesTheDefaults) {
  MailStore store = open_store();
  auto data = AppData::load(store, 0);
  ASSERT_TRUE(data) << data.error().to_string();
  EXPECT_EQ(data->agent_policy, mail_core::agents::AgentAccessPolicy{});
  EXPECT_EQ(data->agent_policy.mode, mail_core::agents::AccessMode::off);
  EXPECT_TRUE(data->agent_policy.allowDrafts && data->agent_policy.allowTasks &&
              data->agent_policy.allowLabels);
  EXPECT_EQ(data->total_unread, 0u);
  EXPECT_TRUE(data->accounts.empty() && data->outbox.empty() && data->favicon_domains.empty());
}

}  // namespace
}  // namespace corvenzo::app
