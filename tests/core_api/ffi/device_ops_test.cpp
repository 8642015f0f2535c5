/*
 * Checks how the chosen main and cue outputs are stored, applied and reported, by comparing the
 * returned text, the rows in the settings database and the running engine's stats. Rows are seeded
 * either straight through the database or through the setters, then read back along another path.
 * The setters need initialize() first, while the persisted-name reader and the boot step take the
 * library folder as an argument and work without it. A virtual engine has to be started before a
 * test can expect a device to be applied.
 */
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_engine/realtime_engine.h"
#include "audio_engine/virtual_output.h"
#include "core_api/ffi/ffi_test_support.h"
#include "database/database.h"
#include "ffi/device_ops.h"
#include "ffi_chrome/ffi_chrome.h"
#include "ffi_common/core_state.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace torvex::ffi {
namespace {

using ffi_chrome::ffi_chrome_apply_boot_devices;
using ffi_chrome::ffi_chrome_persisted_devices;
using nlohmann::json;
using test_support::settings_row;
using test_support::text;

// The process-wide engine on a virtual output with the devices "system"
// (the default) and "S2". Each test runs in a process of its own.
std::shared_ptr<audio_engine::RealtimeEngine> start_engine() {
  audio_engine::VirtualOutputBackend::Options options;
  options.devices = {audio_engine::VirtualDevice{"system"}, audio_engine::VirtualDevice{"S2"}};
  // The backend has to be in place before running_engine() is called, so that the engine comes up
  // on these two devices.
  audio_engine::use_output_backend_for_process_engine(std::make_shared<audio_engine::VirtualOutputBackend>(options));
  return audio_engine::running_engine();
}

// Seeds a row as an earlier run would have left it, without going through initialize() or the
// setters. A failed ASSERT here returns from this helper, not from the calling test.
void store(const torvex::test::TempDir& dir, const char* key, const char* value) {
  auto db = database::Database::open(dir / "music_library.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->set_setting(key, value));
}

json parse(const std::string& text) { return json::parse(text); }

// The report for one output when there is no name to apply: the error is null too, because having
// no choice stored does not count as a failure.
const json kNothingApplied = json::parse(R"({"applied":false,"error":null,"persisted":null})");

TEST(DeviceOps, BeforeInitialiseTheSettersFailButThePersistedReaderAnswers) {
  torvex::test::TempDir dir;
  store(dir, "master_output_device", "S2");
  const std::string not_initialised = "[not_initialized] " + std::string(kNotInitializedMessage);
  EXPECT_EQ(text(ffi_set_output_device(std::string("S2"))), not_initialised);
  EXPECT_EQ(text(ffi_set_cue_device(std::nullopt)), not_initialised);
  // The result is compared as raw text, so key order and the lack of spaces are part of what is
  // checked. The cue has no row and reads as null.
  EXPECT_EQ(ffi_chrome_persisted_devices(dir.path().string()), R"({"cue":null,"master":"S2"})");
  // Whitespace around the folder is stripped before the database is looked up.
  EXPECT_EQ(ffi_chrome_persisted_devices("  " + dir.path().string() + " \n"), R"({"cue":null,"master":"S2"})");
  EXPECT_EQ(ffi_chrome_persisted_devices("/nonexistent/folder"), R"({"cue":null,"master":null})");
}

TEST(DeviceOps, AChoiceIsStoredFirstAndBlankOnesDeleteTheRow) {
  torvex::test::TempDir dir;
  ASSERT_TRUE(initialize(dir.path().string()));
  auto engine = start_engine();
  ASSERT_NE(engine, nullptr);
  const auto db = dir / "music_library.db";

  EXPECT_EQ(text(ffi_set_output_device(std::string("S2"))), "ok");
  EXPECT_EQ(settings_row(db, "master_output_device"), "S2");
  EXPECT_EQ(engine->stats().main_device, "S2");
  EXPECT_EQ(text(ffi_set_cue_device(std::string("system"))), "ok");
  EXPECT_EQ(engine->stats().cue_device, "system");
  EXPECT_EQ(ffi_chrome_persisted_devices(dir.path().string()), R"({"cue":"system","master":"S2"})");

  // The two outputs differ when cleared: this deletes the row but leaves the main output on S2,
  // whereas the blank cue name below deletes its row and also closes the output.
  EXPECT_EQ(text(ffi_set_output_device(std::nullopt)), "ok");
  EXPECT_EQ(settings_row(db, "master_output_device"), "<none>");
  EXPECT_EQ(engine->stats().main_device, "S2") << "no name: the output plays on where it is, and says so";
  EXPECT_EQ(text(ffi_set_cue_device(std::string("   "))), "ok");
  EXPECT_EQ(settings_row(db, "cue_output_device"), "<none>");
  EXPECT_EQ(engine->stats().cue_device, std::nullopt) << "a blank name closes the cue output";
  EXPECT_EQ(ffi_chrome_persisted_devices(dir.path().string()), R"({"cue":null,"master":null})");

  // An unknown device is stored, then refused by the engine.
  EXPECT_EQ(text(ffi_set_output_device(std::string("No Such Device"))),
            "[audio_error] output device not found: No Such Device");
  EXPECT_EQ(settings_row(db, "master_output_device"), "No Such Device");
  // Boot reads the row that the refused choice left behind and meets the same refusal, this time
  // without the "[audio_error] " prefix.
  const json boot = parse(ffi_chrome_apply_boot_devices(dir.path().string()));
  EXPECT_EQ(boot["master"], json::parse(R"({"applied":false,"error":"output device not found: No Such Device",
                                           "persisted":"No Such Device"})"));
  EXPECT_EQ(boot["cue"], kNothingApplied);
}

TEST(DeviceOps, BootAppliesTrimmedNamesAndReportsThemAsStored) {
  torvex::test::TempDir dir;
  // The spaces are dropped for the device lookup, so the engine ends up on "S2", while the report
  // keeps the stored " S2 " unchanged.
  store(dir, "master_output_device", " S2 ");
  store(dir, "cue_output_device", "system");
  auto engine = start_engine();
  ASSERT_NE(engine, nullptr);
  const json boot = parse(ffi_chrome_apply_boot_devices(dir.path().string()));
  EXPECT_EQ(boot["master"], json::parse(R"({"applied":true,"error":null,"persisted":" S2 "})"));
  EXPECT_EQ(boot["cue"], json::parse(R"({"applied":true,"error":null,"persisted":"system"})"));
  EXPECT_EQ(engine->stats().main_device, "S2");
  EXPECT_EQ(engine->stats().cue_device, "system");
}

TEST(DeviceOps, BootWithNothingStoredWithoutAnEngineOrWithoutALibrary) {
  torvex::test::TempDir dir;
  // No engine has been started in this test, yet both errors stay null: a blank or absent name
  // leaves nothing to apply.
  store(dir, "cue_output_device", "  ");
  EXPECT_EQ(parse(ffi_chrome_apply_boot_devices(dir.path().string())),
            json::parse(R"({"cue":{"applied":false,"error":null,"persisted":"  "},
                            "master":{"applied":false,"error":null,"persisted":null}})"));
  store(dir, "master_output_device", "S2");
  {
    // With a real name stored the engine is needed, and the headless setting makes it unavailable,
    // so the name is reported together with an error.
    torvex::test::ScopedEnv headless("TORVEX_HEADLESS", "1");
    const json boot = parse(ffi_chrome_apply_boot_devices(dir.path().string()));
    EXPECT_EQ(boot["master"], json::parse(R"({"applied":false,"error":"realtime engine unavailable",
                                             "persisted":"S2"})"));
  }
  torvex::test::TempDir empty;
  std::filesystem::create_directory(empty / "music_library.db");  // a folder where the file should be
  const json broken = parse(ffi_chrome_apply_boot_devices(empty.path().string()));
  for (const char* output : {"cue", "master"}) {
    EXPECT_FALSE(broken[output]["applied"].get<bool>());
    EXPECT_TRUE(broken[output]["persisted"].is_null());
    // rfind with position 0 tests for a prefix, leaving the database's own wording after it open.
    EXPECT_EQ(broken[output]["error"].get<std::string>().rfind("settings db: ", 0), 0u) << broken.dump();
  }
}

TEST(DeviceOps, TheDeviceListIsTheAudioServersOwn) {
  // The run's JACK dummy server has one output device, "system", the default.
  const auto listed = ffi_output_devices();
  ASSERT_TRUE(listed) << listed.error().to_string();
  const json devices = parse(*listed);
  ASSERT_TRUE(devices.is_array());
  // Whole JSON objects are compared, so key order is irrelevant but an extra field would make the
  // match fail.
  EXPECT_NE(std::find(devices.begin(), devices.end(), json::parse(R"({"is_default":true,"name":"system"})")),
            devices.end())
      << *listed;
  EXPECT_EQ(listed->find(' '), std::string::npos) << "compact";
}

}  // namespace
}  // namespace torvex::ffi
