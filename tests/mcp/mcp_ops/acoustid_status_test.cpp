// The AcoustID key status on a real library and the private keyring of the
// test services: where the key comes from, never the key itself.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/database.h"
#include "mcp_ops/mcp_ops.h"
#include "prep_jobs/prep_jobs.h"
#include "secret_store/secret_store.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace torvex {
namespace {

using nlohmann::json;

// Checks which source the key status reports as the key moves from a legacy database row to the
// keyring, and how the environment variable and the built-in key rank. Each test opens a library
// of its own in a temporary directory, but the keyring entry lives outside it, so the fixture
// deletes that entry before and after each test.
class AcoustidStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)secret_store::delete_password(prep_jobs::kAcoustidAccount);
    auto db = database::Database::open(dir_ / "music_library.db");
    ASSERT_TRUE(db) << db.error().to_string();
    db_.emplace(std::move(db).value());
  }
  void TearDown() override { (void)secret_store::delete_password(prep_jobs::kAcoustidAccount); }

  test::TempDir dir_;
  // Declared after the directory so that the database is destroyed first, while its folder still
  // exists. It is optional because opening can fail.
  std::optional<database::Database> db_;
};

TEST_F(AcoustidStatus, ALegacyRowMovesIntoTheKeyringAndIsNeverShown) {
  test::ScopedEnv env{"ACOUSTID_API_KEY", std::nullopt};
  ASSERT_TRUE(db_->set_setting(prep_jobs::kAcoustidAccount, "  legacykey1 "));
  // Asking for the status is what moves the key: this call reports where it was found, and the
  // next one finds it in the keyring.
  const json first = mcp_ops::acoustid_status_json(*db_);
  EXPECT_EQ(first, (json{{"present", true}, {"source", "legacy_db"}}));
  EXPECT_EQ(first.dump().find("legacykey1"), std::string::npos);
  EXPECT_EQ(*db_->get_setting(prep_jobs::kAcoustidAccount), std::nullopt);
  EXPECT_EQ(mcp_ops::acoustid_status_json(*db_), (json{{"present", true}, {"source", "keychain"}}));
}

TEST_F(AcoustidStatus, ABlankVariableFallsThroughToTheBuiltInKey) {
  test::ScopedEnv env{"ACOUSTID_API_KEY", "   "};
  const json status = mcp_ops::acoustid_status_json(*db_);
  // Whether a key is built in depends on the build, so both outcomes are accepted.
  if (prep_jobs::builtin_acoustid_key().empty()) {
    EXPECT_EQ(status, (json{{"present", false}, {"source", nullptr}}));
  } else {
    EXPECT_EQ(status, (json{{"present", true}, {"source", "built-in"}}));
  }
  // A variable with text in it wins over the built-in key, where a blank one did not.
  test::ScopedEnv set{"ACOUSTID_API_KEY", " envkey0001 "};
  EXPECT_EQ(mcp_ops::acoustid_status_json(*db_), (json{{"present", true}, {"source", "env"}}));
}

}  // namespace
}  // namespace torvex
