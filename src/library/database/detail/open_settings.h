#pragma once

// How Database::open sets a connection up. The library always opens with the
// defaults; the other values exist so that benchmarks and tests can measure
// the defaults against the settings of earlier builds.

namespace torvex::database::detail {

struct OpenSettings {
  // Switch the file to write-ahead logging, so that readers never wait for
  // the writer and the writer never waits for readers. The mode is kept in
  // the file itself; every SQLite reader understands it.
  bool write_ahead_log = true;
  // How long a statement that finds the file locked by another connection
  // retries before it fails with SQLite's busy error. Covers a normal write.
  int busy_timeout_ms = 5000;
  // Run the schema script only at the first open of a file in this process
  // (and again when the file's schema changed since); false runs it at every
  // open.
  bool schema_once_per_process = true;
};

}  // namespace torvex::database::detail
