// torvex-tool-args: the tools' argument records from the command line, for
// tests and for people checking what a client will be told.
//
//   torvex-tool-args schema RECORD        the record's input schema
//   torvex-tool-args schemas DIR          every record's schema as DIR/RECORD.json
//   torvex-tool-args read RECORD ARGS     the record read from ARGS, written back
//   torvex-tool-args coerce RECORD ARGS   ARGS coerced toward the record's schema
//   torvex-tool-args structured JSON      the success result of a tool answering JSON
//   torvex-tool-args error-result ERROR   the error result of an error object
//   torvex-tool-args ffi-error TOOL KIND MESSAGE
//                                         the error object of a core operation's failure
//
// ARGS, JSON and ERROR are JSON text, read as a surface reads a call's
// arguments. Answers are compact JSON (keys sorted) on standard output,
// schemas indented by two. A refusal prints its message on standard error
// and exits 1; a wrong command line exits 2.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ffi_common/ffi_error.h"
#include "foundation/json.h"
#include "mcp/errors.h"
#include "mcp/records.h"
#include "mcp/schema.h"
#include "mcp_params/mcp_params.h"

namespace {

using nlohmann::json;
using torvex::foundation::Result;
namespace mcp = torvex::mcp;
namespace mp = torvex::mcp_params;

// One record type reduced to a name and two plain function pointers, so that records of unrelated
// C++ types can share one table and be picked by name at run time. `name` is a view and does not
// own its text, so the string behind it must outlive the entry.
struct RecordEntry {
  std::string_view name;
  json (*schema)();
  Result<json> (*read)(const json& args);
};

// Builds the entry of R. The lambdas capture nothing, which is what lets them convert to the plain
// function pointers of RecordEntry; R is bound into them at compile time.
template <class R>
RecordEntry entry() {
  return RecordEntry{
      R::record_info().name,
      [] { return mcp::schema_object<R>(); },
      [](const json& args) -> Result<json> {
        // The answer is the record serialised again, not ARGS echoed, so it shows what deserialize
        // made of the input. A refusal comes back as the error.
        auto record = mp::deserialize<R>(args);
        if (!record) return record.error();
        return mp::to_json(*record);
      },
  };
}

// The table is built on the first call and is const from then on, so the pointers find_record
// hands out stay valid until the program ends. A record type must have a line here to be reached
// by schema, schemas, read and coerce alike.
const std::vector<RecordEntry>& records() {
  static const std::vector<RecordEntry> all{
      // mcp
      entry<mcp::AnalysisTrackParams>(),
      entry<mcp::ClipLoadParams>(),
      entry<mcp::ClipSlotOnlyParams>(),
      entry<mcp::ClipsQuantizeParams>(),
      entry<mcp::ClipsSetParams>(),
      entry<mcp::DeckEnabledParams>(),
      entry<mcp::DeckHotCueParams>(),
      entry<mcp::DeckLoopParams>(),
      entry<mcp::DeckParams>(),
      entry<mcp::DeckPathParams>(),
      entry<mcp::DeckRateParams>(),
      entry<mcp::DeckSeekParams>(),
      entry<mcp::LibrarySearchParams>(),
      entry<mcp::MixerCrossfaderParams>(),
      entry<mcp::MixerDeckCueParams>(),
      entry<mcp::MixerDeckGainParams>(),
      entry<mcp::MixerDeckTrimParams>(),
      entry<mcp::MixerDeckVolumeParams>(),
      entry<mcp::MixerMasterVolumeParams>(),
      entry<mcp::PlaylistCreateParams>(),
      entry<mcp::PlaylistDeleteParams>(),
      entry<mcp::PlaylistRenameParams>(),
      entry<mcp::ReadOptions>(),
      entry<mcp::RecordingStartParams>(),
      entry<mcp::RecordingStopParams>(),
      entry<mcp::SettingsSetParams>(),
      // mcp_params
      entry<mp::AnnounceParams>(),
      entry<mp::AutopilotStartParams>(),
      entry<mp::CamelotForKeyParams>(),
      entry<mp::ClipsBusGainParams>(),
      entry<mp::CrateCreateParams>(),
      entry<mp::CrateDeleteParams>(),
      entry<mp::CrateEditTracksParams>(),
      entry<mp::CrateQueryParams>(),
      entry<mp::CrateTracksParams>(),
      entry<mp::CrateUpdateParams>(),
      entry<mp::DeckEqKillParams>(),
      entry<mp::DeckEqParams>(),
      entry<mp::DeckTempoRangeParams>(),
      entry<mp::DeckWaveformParams>(),
      entry<mp::FxDelayParams>(),
      entry<mp::FxFilterParams>(),
      entry<mp::FxReverbParams>(),
      entry<mp::FxSetParams>(),
      entry<mp::FxTriggerParams>(),
      entry<mp::LibraryAllParams>(),
      entry<mp::MidiLearnParams>(),
      entry<mp::MidiLoadMapParams>(),
      entry<mp::MixerCrossfaderCurveParams>(),
      entry<mp::MixerCueMixParams>(),
      entry<mp::PlaylistIdOnlyParams>(),
      entry<mp::PlaylistReorderParams>(),
      entry<mp::PlaylistTrackIdsParams>(),
      entry<mp::PrepDuplicateDismissParams>(),
      entry<mp::PrepDuplicateResolveParams>(),
      entry<mp::PrepImportStartParams>(),
      entry<mp::PrepJobIdParams>(),
      entry<mp::PrepOnlyMissingParams>(),
      entry<mp::PrepSetAcoustidKeyParams>(),
      entry<mp::RecordStartParams>(),
      entry<mp::RecordStopParams>(),
      entry<mp::ScratchPatternParams>(),
      entry<mp::SetOutputDeviceParams>(),
      entry<mp::SettingsGetParams>(),
      entry<mp::StemKillParams>(),
      entry<mp::StemSetLevelParams>(),
      entry<mp::StemStatusParams>(),
      entry<mp::TrackByPathParams>(),
      entry<mp::TrackColorParams>(),
      entry<mp::TrackTagParams>(),
      entry<mp::VoiceStatusParams>(),
  };
  return all;
}

constexpr const char* kUsage =
    "usage: torvex-tool-args schema RECORD | schemas DIR | read RECORD ARGS | coerce RECORD ARGS |\n"
    "       structured JSON | error-result ERROR | ffi-error TOOL KIND MESSAGE\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int refuse(const std::string& message) {
  std::cerr << message << '\n';
  return 1;
}

// An exact, case-sensitive match against the table; null when there is none, which callers must
// check before using the entry.
const RecordEntry* find_record(std::string_view name) {
  for (const RecordEntry& r : records()) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

void print(const json& value) { std::cout << torvex::foundation::dump_json(value) << '\n'; }

std::string pretty(const json& schema) { return schema.dump(2, ' ', false, json::error_handler_t::replace) + "\n"; }

// Stops at the first file that cannot be written; the files written before it stay in the folder.
int write_schemas(const std::filesystem::path& dir) {
  std::error_code ec;
  // With an error_code this overload reports a failure instead of throwing, and a folder that
  // already exists is not a failure.
  std::filesystem::create_directories(dir, ec);
  if (ec) return refuse("cannot create " + dir.string() + ": " + ec.message());
  for (const RecordEntry& r : records()) {
    const auto path = dir / (std::string(r.name) + ".json");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << pretty(r.schema());
    // Closing first flushes the buffer, so a full disk shows in the stream's state. The one check
    // below also covers an open that failed, since writes to such a stream do nothing.
    out.close();
    if (!out) return refuse("cannot write " + path.string());
  }
  return 0;
}

// An error object as its record form writes it: {"code", "message", "data"}.
Result<mcp::ErrorObject> read_error_object(const json& value) {
  if (!value.is_object()) return torvex::foundation::Error("an error object is a map");
  const auto code = value.find("code");
  const auto message = value.find("message");
  // A value held as floating point, such as 3.0, is refused here even though it is whole.
  if (code == value.end() || !code->is_number_integer()) return torvex::foundation::Error("missing integer `code`");
  if (message == value.end() || !message->is_string()) return torvex::foundation::Error("missing string `message`");
  mcp::ErrorObject error;
  error.code = static_cast<std::int32_t>(code->get<std::int64_t>());
  error.message = message->get<std::string>();
  // `data` is optional: without the key the member keeps its initial value, while an explicit null
  // is still assigned.
  if (const auto data = value.find("data"); data != value.end()) error.data = *data;
  return error;
}

// Inverts written_kind by trying the numbers 1 to 7 and comparing the written names, so no second
// list of names has to be kept in step. A kind numbered above 7 would not be found until the bound
// is raised.
std::optional<torvex::ffi::FfiErrorKind> kind_named(std::string_view name) {
  for (int k = 1; k <= 7; ++k) {
    const auto kind = static_cast<torvex::ffi::FfiErrorKind>(k);
    if (torvex::ffi::written_kind(kind) == name) return kind;
  }
  return std::nullopt;
}

// Each command is matched together with its exact argument count, the command itself included, so
// `read` with only a RECORD matches no branch and falls through to usage() at the end.
int run(std::span<const std::string_view> args) {
  if (args.empty()) return usage();
  const std::string_view command = args[0];
  if (command == "schema" && args.size() == 2) {
    const RecordEntry* r = find_record(args[1]);
    if (r == nullptr) return refuse("unknown record " + std::string(args[1]));
    std::cout << pretty(r->schema());
    return 0;
  }
  if (command == "schemas" && args.size() == 2) return write_schemas(std::filesystem::path(std::string(args[1])));
  if ((command == "read" || command == "coerce") && args.size() == 3) {
    const RecordEntry* r = find_record(args[1]);
    if (r == nullptr) return refuse("unknown record " + std::string(args[1]));
    auto parsed = mp::parse_arguments(args[2]);
    if (!parsed) return refuse(parsed.error().message());
    if (command == "coerce") {
      // Returns before r->read, so the coerced arguments are shown even when the record would
      // refuse them.
      print(mp::coerce_args_to_schema(*parsed, r->schema()));
      return 0;
    }
    auto record = r->read(*parsed);
    if (!record) return refuse(record.error().message());
    print(*record);
    return 0;
  }
  if (command == "structured" && args.size() == 2) {
    auto parsed = mp::parse_arguments(args[1]);
    if (!parsed) return refuse(parsed.error().message());
    print(mcp::to_json(mcp::structured(std::move(parsed).value())));
    return 0;
  }
  if (command == "error-result" && args.size() == 2) {
    auto parsed = mp::parse_arguments(args[1]);
    if (!parsed) return refuse(parsed.error().message());
    auto error = read_error_object(*parsed);
    if (!error) return refuse(error.error().message());
    print(mcp::to_json(mcp::tool_error_result(std::move(error).value())));
    return 0;
  }
  if (command == "ffi-error" && args.size() == 4) {
    const auto kind = kind_named(args[2]);
    if (!kind) return refuse("unknown error kind " + std::string(args[2]));
    print(mcp::to_json(mcp::ffi_call_error(args[1], torvex::ffi::FfiError(*kind, std::string(args[3])))));
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // argv[0] is left out, so args[0] in run is the command. The views point into argv, which
    // lasts as long as main.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    return run(args);
  } catch (const std::exception& e) {
    // An exception ends with the same status as a refusal, told apart by the program's name in
    // front of its message.
    std::cerr << "torvex-tool-args: " << e.what() << '\n';
    return 1;
  }
}
