/*
 * Prepares the data folder and fills the shell's state registry, from which commands take their
 * long-lived objects. LegacySetupTask::run drives the helpers in a fixed order: folder and library
 * file first, then the states that share one database handle, then MIDI, mixer, recorder and MCP,
 * and the meter at the end. Without a data folder nothing is registered, while a later step that
 * fails costs its own states and the rest still run. The mixer made in run is shared with the
 * meter service, and one MCP controller is registered under two types.
 */
#include "webshell/setup.h"

#include <cstdio>
#include <memory>
#include <string>

#include "album_art_commands/album_art_commands.h"
#include "database/database.h"
#include "effects_commands/effects_commands.h"
#include "export_commands/export_commands.h"
#include "loop_commands/loop_commands.h"
#include "mcp/status.h"
#include "mcp_commands/mcp_commands.h"
#include "midi_commands/midi_commands.h"
#include "midi_runtime/midi_runtime.h"
#include "migrate_legacy_library/migrate_legacy_library.h"
#include "mixer_commands/mixer_commands.h"
#include "musicbrainz_commands/musicbrainz_commands.h"
#include "recording_commands/recording_commands.h"
#include "search_commands/search_commands.h"
#include "shell_mcp/shell_mcp.h"
#include "stems/stems.h"
#include "vu_meter_service/vu_meter_service.h"

namespace torvex::webshell {

namespace {

constexpr std::uint32_t kSampleRate = 44100;

// The MCP commands' view of the shell's MCP controller: the same record,
// its status written as the commands answer it.
class McpCommandsController final : public mcp_commands::McpController {
 public:
  explicit McpCommandsController(std::shared_ptr<mcp::McpController> controller)
      : controller_(std::move(controller)) {}

  nlohmann::ordered_json runtime_status() override { return mcp::to_json(mcp::runtime_status(*controller_)); }

  void set_token_revealed(bool revealed) override {
    controller_->with_record([revealed](mcp::McpServerRuntime& r) { r.token_revealed = revealed; });
  }

  foundation::Result<nlohmann::ordered_json, std::string> set_mcp_enabled(const ShellHandle& shell,
                                                                          bool enabled) override {
    // Switching goes through the shell rather than controller_; the result is turned into JSON on
    // success, and the error text is moved out unchanged.
    auto status = mcp::set_mcp_enabled(shell, enabled);
    if (!status) return std::move(status).error();
    return mcp::to_json(*status);
  }

 private:
  std::shared_ptr<mcp::McpController> controller_;
};

// The format puts nothing between the two parts, so what must end with its own separator, such as
// ": ".
void write_failure(const char* what, const std::string& cause) {
  std::fprintf(stderr, "%s%s\n", what, cause.c_str());
}

// The library's states over one shared connection; none when the library
// does not open.
void register_library_states(const ShellHandle& shell, const std::filesystem::path& folder) {
  auto db = database::Database::open(folder / foundation::kLibraryFileName);
  if (!db) return;
  StateRegistry& states = shell.states();
  // The opened database moves into one shared handle, which the export state, album art, search,
  // loops and effects are all given.
  auto shared = std::make_shared<SharedDatabaseHandle>(std::move(*db));
  states.put(std::make_shared<export_commands::ExportDatabaseState>(export_commands::ExportDatabaseState{shared}));

  // Album art and search may each fail to start; that leaves out the one state and the others are
  // still registered.
  if (auto art = album_art_commands::init_album_art_manager(folder, shared)) states.put(std::move(*art));
  if (auto search = search_commands::init_search_executor(*shared)) states.put(std::move(*search));
  states.put(loop_commands::init_loop_engine(shared));
  auto effects = effects_commands::init_effects_engine(kSampleRate);
  // The database goes into the engine before the engine is registered, so a command that finds the
  // state finds its database too.
  effects_commands::set_effects_database(*effects, shared);
  states.put(std::move(effects));
}

// The meter starts last: a front end takes the first "vu-meter-update" as
// the set-up's end and calls any command at once (the mixer's, the
// recorder's, the MCP server's), so every state is there before it goes out.
void start_meter(const ShellHandle& shell, const std::shared_ptr<mixer_commands::MixerState>& mixer) {
  auto meter = std::make_shared<vu_meter_service::VuMeterServiceState>();
  {
    // The inner block releases the lock before the pointer is moved into the registry.
    auto guard = meter->mutex.lock();
    meter->service.start(mixer->mixer, mixer_commands::vu_meter_emitter(shell));
  }
  shell.states().put(std::move(meter));
}

void start_mcp(const ShellHandle& shell) {
  auto controller = mcp::init_controller(shell);
  shell.states().put(controller);
  // The explicit type registers the adapter under the interface the MCP commands look up, not
  // under its own class.
  shell.states().put<mcp_commands::McpController>(std::make_shared<McpCommandsController>(controller));
  // Runs after both registrations, so the controller is already in place when the server starts.
  if (mcp::persisted_enabled(shell)) (void)mcp::set_mcp_enabled(shell, true);
}

}  // namespace

void LegacySetupTask::run() const {
  auto resolved = shared_data_dir(shell_, "");
  if (!resolved) return;
  const std::filesystem::path folder = *resolved;

  (void)create_private_folders(folder);
  // Comes before register_library_states so that a library copied in here is the one opened there.
  if (auto migrated = migrate_legacy_library(folder); !migrated) {
    write_failure("Failed to migrate legacy library database: ", migrated.error().to_string());
  }
  (void)midi_runtime::ensure_started(folder);
  stems::set_data_dir(folder);

  register_library_states(shell_, folder);
  if (auto client = musicbrainz_commands::init_musicbrainz_state()) shell_.states().put(std::move(*client));

  if (auto midi = midi_commands::init_midi_subsystem(shell_); !midi) {
    write_failure("Failed to initialize MIDI subsystem: ", midi.error());
  }
  // Kept in a local because start_meter reads levels from this same mixer.
  auto mixer = mixer_commands::init_mixer();
  shell_.states().put(mixer);
  shell_.states().put(recording_commands::init_recorder());
  start_mcp(shell_);
  start_meter(shell_, mixer);
}

}  // namespace torvex::webshell
