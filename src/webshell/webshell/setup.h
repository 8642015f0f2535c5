#pragma once

// The web-view shell's set-up: the one task that prepares the shared data
// folder and creates the long-lived states the commands take, one after the
// other, on the shell's executor while the front end may already call.
//
// Steps, each after the previous one:
//   1. the shared data folder (app_paths::shared_app_data_dir of the
//      shell's own folder); without one the task ends, nothing registered;
//   2. the folder and its missing parents created, new ones mode 0700 (the
//      folder holds the library); an existing folder keeps its mode; a
//      failure is ignored;
//   3. the earlier build's library ("app.torvex.studio" beside the folder)
//      copied in when the folder has none; a failure is written to
//      standard error ("Failed to migrate legacy library database: ...");
//   4. the controller runtime started once for the folder (it logs its
//      own failure);
//   5. the stems cache pointed into the folder;
//   6. "music_library.db" opened; when it opens: the shared database
//      (ExportDatabaseState), AlbumArtState (when its manager starts),
//      SearchState, LoopState and EffectsEngineState (44100 Hz, the shared
//      database in its slot); when it does not, none of the five;
//   7. MusicBrainzState, when the client can be made;
//   8. the MIDI subsystem and its event thread ("Failed to initialize MIDI
//      subsystem: ..." on standard error);
//   9. MixerState at its start values and the meter service, started
//      ("vu-meter-update" every 50 ms), as VuMeterServiceState;
//  10. RecordingState with an idle recorder at 44100 Hz;
//  11. the MCP controller, registered as shell_mcp's McpController and as
//      the McpController the MCP commands find;
//  12. when "mcp_server_enabled" is exactly "true", the MCP server started
//      (its answer discarded).
//
// Threads: run() blocks on file I/O and the database; the executor runs it.

#include <utility>

#include "shell_handle/shell_handle.h"

namespace torvex::webshell {

class LegacySetupTask {
 public:
  explicit LegacySetupTask(ShellHandle shell) : shell_(std::move(shell)) {}
  void run() const;

 private:
  ShellHandle shell_;
};

}  // namespace torvex::webshell
