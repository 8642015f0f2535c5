/*
 * Finds an fpcalc program, runs it on an audio file and turns its JSON answer into a checked
 * fingerprint and duration. generate_fingerprint resolves the program anew for each run, hands the
 * command to the process runner, then passes the result through a chain of checks: start, exit
 * status, encoding, JSON, reported error, fingerprint, duration. The first check that fails
 * decides the error text, so their order matters. validate_dependencies uses the same lookup to
 * test that the program starts, and to_standard_base64 is a separate conversion that
 * generate_fingerprint does not apply.
 */
#include "fingerprint/fingerprint.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "foundation/unicode.h"
#include "foundation/utf8.h"
#include "process_runner/process_runner.h"
#include "strict_json/record_reader.h"

namespace torvex::fingerprint {

namespace fs = std::filesystem;
using foundation::Error;
using foundation::Result;

namespace {

bool names_regular_file(const fs::path& path) {
  std::error_code ec;
  // With the error_code overload, a missing or unreachable path gives false instead of throwing,
  // so the lookup moves on to the next candidate.
  return fs::is_regular_file(path, ec);  // follows links
}

std::optional<fs::path> running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Without a readable /proc link the folders around the executable drop out of the lookup; the
  // variable and PATH still count.
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<fs::path> on_search_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty entry, as in "/usr/bin::/bin", is skipped and not taken as the current folder.
    if (!dir.empty()) {
      fs::path candidate = fs::path(std::string(dir)) / std::string(name);
      if (names_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::string trimmed(std::string_view text) { return std::string(foundation::trim_unicode_space(text)); }

// Chromaprint 1.5.1 built with FFmpeg 5 (Debian 12) reports reaching the end
// of every file shorter than its 120 s window as a decoding error and exits
// with status 3, after writing a complete answer. Such a run counts as a
// success when that report is all it wrote to standard error.
bool only_end_of_file_report(std::string_view standard_error) {
  // Stays false for empty or blank output, so a failing run that says nothing is still treated as
  // a failure.
  bool any = false;
  while (!standard_error.empty()) {
    const auto end = standard_error.find('\n');
    const std::string line = trimmed(standard_error.substr(0, end));
    if (!line.empty()) {
      if (line != "ERROR: Error decoding audio frame (End of file)") return false;
      any = true;
    }
    if (end == std::string_view::npos) break;
    standard_error.remove_prefix(end + 1);
  }
  return any;
}

}  // namespace

fs::path resolve_fpcalc_binary() { return resolve_fpcalc_binary_for(running_executable()); }

fs::path resolve_fpcalc_binary_for(const std::optional<fs::path>& executable) {
  std::vector<fs::path> candidates;
  if (const char* value = std::getenv(std::string(kFpcalcVariable).c_str()); value != nullptr) {
    // validate_utf8 returns a value when the text is bad, hence the negation: a variable that is
    // not valid UTF-8 is ignored and the lookup goes on.
    if (!foundation::validate_utf8(value)) {
      std::string path = trimmed(value);
      if (!path.empty()) candidates.emplace_back(path);
    }
  }
  const std::string bundled(kBundledFpcalc);
  if (executable && executable->has_parent_path()) {
    const fs::path dir = executable->parent_path();
    candidates.push_back(dir / "fpcalc");
    candidates.push_back(dir / bundled);
    // The root folder is its own parent, so the comparison stops there. For /opt/app/bin/player
    // the folder below becomes /opt/app/libexec/torvex-dj.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
      const fs::path resources = dir.parent_path() / "libexec" / "torvex-dj";
      candidates.push_back(resources / "fpcalc");
      candidates.push_back(resources / bundled);
      candidates.push_back(resources / "binaries" / "fpcalc");
      candidates.push_back(resources / "binaries" / bundled);
    }
  }
  // The order in which candidates were added is their priority; PATH is searched after all of
  // them.
  for (const auto& candidate : candidates) {
    if (names_regular_file(candidate)) return candidate;
  }
  if (auto found = on_search_path("fpcalc")) return *found;
  return fs::path("fpcalc");
}

Result<FingerprintResult> generate_fingerprint(const fs::path& audio_file, const FingerprintOptions& options) {
  struct stat info {};
  if (::stat(audio_file.c_str(), &info) != 0) {
    return Error(fmt::format("Audio file does not exist: {}", audio_file.string()));
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(audio_file, ec);
  if (ec) return Error(fmt::format("Audio file does not exist: {}", audio_file.string()));

  process_runner::Command command;
  command.program = resolve_fpcalc_binary();
  command.arguments = {"-json", "--", absolute.string()};
  command.time_limit = options.time_limit;
  command.cancel = options.cancel;
  command.standard_output.capture = true;
  command.standard_error.capture = true;
  auto ran = process_runner::run(command);
  if (!ran) {
    const Error& error = ran.error();
    // The "spawn " prefix of the runner's message is what marks a program that could not be
    // started. validate_dependencies tests the same prefix, and if the runner's wording changed it
    // would report success for a missing fpcalc.
    if (error.message().rfind("spawn ", 0) == 0) {
      return Error(fmt::format("Failed to execute fpcalc. Set {} or bundle {}", kFpcalcVariable, kBundledFpcalc),
                   error);
    }
    return error;  // time-out, cancel, pipe or wait failure
  }
  const auto& exit = *ran;
  // The end-of-file excuse needs an exit code as well as the matching report, so a run that ended
  // without one fails whatever it wrote. An excused run still has to pass the checks below.
  if (!exit.success() && !(exit.exit_code && only_end_of_file_report(exit.standard_error))) {
    return Error(fmt::format("fpcalc failed: {}", trimmed(foundation::to_utf8_lossy(exit.standard_error))));
  }
  // Comes before parsing because the parse error quotes this output in its message.
  if (foundation::validate_utf8(exit.standard_output)) return Error("Invalid UTF-8 in fingerprint output");
  auto answer = strict_json::read_record_text<FpcalcJson>(exit.standard_output);
  if (!answer) {
    return Error(fmt::format("Failed to parse fpcalc JSON response: {}", trimmed(exit.standard_output)),
                 answer.error());
  }
  // Tested before the fields, so fpcalc's own reason is reported and not just a missing
  // fingerprint.
  if (answer->error) return Error(fmt::format("Fingerprint generation failed: {}", *answer->error));
  // Trimming serves the blank test alone; the returned text keeps its original form.
  if (!answer->fingerprint || trimmed(*answer->fingerprint).empty()) {
    return Error("fpcalc did not return a fingerprint");
  }
  // Written as a negated comparison so that NaN is refused too; a plain <= 0.0 test would let it
  // through.
  if (!answer->duration || !(*answer->duration > 0.0)) return Error("fpcalc did not return a positive duration");
  return FingerprintResult{*answer->fingerprint, *answer->duration};
}

Result<void> validate_dependencies() {
  process_runner::Command command;
  command.program = resolve_fpcalc_binary();
  command.arguments = {"-version"};
  command.time_limit = std::chrono::seconds(120);
  auto ran = process_runner::run(command);
  // A time-out or a non-zero exit status passes, since the program did start.
  if (!ran && ran.error().message().rfind("spawn ", 0) == 0) {
    return Error(fmt::format("fpcalc (the fingerprint tool) was not found: put {} into the build's binaries folder "
                             "or install fpcalc on the search path (Debian: libchromaprint-tools)",
                             kBundledFpcalc),
                 ran.error());
  }
  return {};
}

// Input that already holds "+", "/" or "=" is refused, so converting a padded result a second time
// can fail. Empty text gives empty text.
Result<std::string> to_standard_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 3);
  for (char c : text) {
    if (c == '-') {
      out += '+';
    } else if (c == '_') {
      out += '/';
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else {
      return Error("fingerprint is not URL-safe Base64");
    }
  }
  // A lone character left over from groups of four carries 6 bits, less than one byte, so no valid
  // text has that length. After this test at most two "=" are needed: "ab-_cd" becomes "ab+/cd==".
  if (out.size() % 4 == 1) return Error("fingerprint is not URL-safe Base64");
  while (out.size() % 4 != 0) out += '=';
  return out;
}

}  // namespace torvex::fingerprint
