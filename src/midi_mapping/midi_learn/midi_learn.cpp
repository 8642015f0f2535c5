/*
 * Turns a control the user moves into a binding in a map file. start installs the runtime hooks
 * and opens the single session; the runtime then passes events to offer, which parks the first
 * matching one as pending, next moves it to current and reports it, and assign binds it, rewrites
 * the map in use and reloads the runtime. The session is shared by the hooks and the request
 * calls, so it is touched only under session_mutex. Assign can also work without a session, from a
 * control and device named in the request. The JSON readers report bad fields as errors before
 * assign runs.
 */
#include "midi_learn/midi_learn.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "foundation/ascii.h"
#include "foundation/quote.h"
#include "foundation/unicode.h"
#include "midi_config/midi_config.h"
#include "midi_runtime/midi_runtime.h"

namespace torvex::midi_learn {

namespace {

using foundation::Error;
using midi_mapping::MidiEventType;
using Clock = std::chrono::steady_clock;
using Failure = std::string;

// A capture passes through two slots: offer fills pending, next moves it to current. While pending
// is full, later events do not displace it; current stays until the next capture is fetched, so
// several assigns can use it.
struct Session {
  std::optional<std::string> device;
  std::optional<Captured> pending;
  std::optional<Captured> current;
  // Read only by status, for the session's age; a session does not expire by itself.
  Clock::time_point started;
};

// Guards session. It is held only for short copies and checks, not during file work or sleeps,
// because offer needs it for incoming events.
std::mutex session_mutex;
std::optional<Session> session;
// Assign loads, changes and writes a map file as one step: two at once
// would otherwise each rewrite the file without the other's binding.
std::mutex assign_mutex;

std::string trimmed(std::string_view text) { return std::string(foundation::trim_unicode_space(text)); }

// ---- reading the request -------------------------------------------------------

std::string kind_of(const nlohmann::json& v) {
  // Describes a value for the "invalid type" and "invalid value" messages: the text "x" gives its
  // quoted form after "string", and 300 gives "integer `300`".
  if (v.is_string()) return "string " + foundation::debug_quoted(v.get<std::string>());
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number_integer()) return "integer `" + v.dump() + "`";
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  return "null";
}

// Null passes as an empty optional, so an explicit null and an absent field mean the same; the
// caller decides whether the field is required.
foundation::Result<std::optional<std::string>> opt_text(const nlohmann::json& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return Error("invalid type: " + kind_of(v) + ", expected a string");
  return std::optional<std::string>(v.get<std::string>());
}

// 127 is returned as a byte, 300 and -1 are an "invalid value", and 1.5 or "7" an "invalid type".
// The integer test must come second, since it also holds for the unsigned numbers that were too
// large.
foundation::Result<std::optional<std::uint8_t>> opt_u8(const nlohmann::json& v) {
  if (v.is_null()) return std::optional<std::uint8_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 255)
    return std::optional<std::uint8_t>(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
  if (v.is_number_integer()) return Error("invalid value: " + kind_of(v) + ", expected u8");
  return Error("invalid type: " + kind_of(v) + ", expected u8");
}

// Integers are accepted too and widened, so 1 reads as 1.0.
foundation::Result<std::optional<double>> opt_f64(const nlohmann::json& v) {
  if (v.is_null()) return std::optional<double>();
  if (!v.is_number()) return Error("invalid type: " + kind_of(v) + ", expected f64");
  return std::optional<double>(v.get<double>());
}

// The fields of a record given as an object (known keys only) or as an
// array in field order; absent fields come back as null.
foundation::Result<std::vector<nlohmann::json>> fields_of(const nlohmann::json& v,
                                                          const std::vector<std::string>& names,
                                                          const std::string& record) {
  // Starting with nulls lets both shapes leave fields out: a short array fills only the leading
  // slots, and an object only the slots it names.
  std::vector<nlohmann::json> out(names.size(), nullptr);
  if (v.is_array()) {
    if (v.size() > names.size())
      return Error("invalid length " + std::to_string(v.size()) + ", expected " + record + " with " +
                   std::to_string(names.size()) + " elements");
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i];
    return out;
  }
  if (!v.is_object()) return Error("invalid type: " + kind_of(v) + ", expected " + record);
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::size_t i = 0;
    while (i < names.size() && names[i] != it.key()) ++i;
    // The search ran off the end, so the key is unknown. It is refused rather than dropped, so a
    // misspelt field does not quietly fall back to its default.
    if (i == names.size()) {
      std::string expected;
      for (const auto& n : names) expected += (expected.empty() ? "`" : ", `") + n + "`";
      return Error("unknown field `" + it.key() + "`, expected one of " + expected);
    }
    out[i] = it.value();
  }
  return out;
}

// Accepts an object or an array such as ["note_on", 0], which leaves the number empty. Only the
// number may be missing, as pitch bend has none.
foundation::Result<AssignControl> read_control(const nlohmann::json& v) {
  auto f = fields_of(v, {"eventType", "channel", "number"}, "struct AssignControl");
  if (!f) return std::move(f).error();
  if ((*f)[0].is_null()) return Error("missing field `eventType`");
  if ((*f)[1].is_null()) return Error("missing field `channel`");
  auto type = opt_text((*f)[0]);
  if (!type) return std::move(type).error();
  auto channel = opt_u8((*f)[1]);
  if (!channel) return std::move(channel).error();
  auto number = opt_u8((*f)[2]);
  if (!number) return std::move(number).error();
  // The double dereference unwraps the result and then the optional; the null checks above
  // guarantee that both optionals hold a value.
  return AssignControl{**type, **channel, *number};
}

// Missing limits and curve stay empty here; assign fills in the defaults.
foundation::Result<AssignValueMapping> read_value_mapping(const nlohmann::json& v) {
  auto f = fields_of(v, {"inputMin", "inputMax", "outputMin", "outputMax", "curve"}, "struct AssignValueMapping");
  if (!f) return std::move(f).error();
  AssignValueMapping out;
  auto a = opt_u8((*f)[0]);
  if (!a) return std::move(a).error();
  auto b = opt_u8((*f)[1]);
  if (!b) return std::move(b).error();
  auto c = opt_f64((*f)[2]);
  if (!c) return std::move(c).error();
  auto d = opt_f64((*f)[3]);
  if (!d) return std::move(d).error();
  auto e = opt_text((*f)[4]);
  if (!e) return std::move(e).error();
  return AssignValueMapping{*a, *b, *c, *d, *e};
}

std::string_view shape_of(MidiEventType type) {
  switch (type) {
    case MidiEventType::ControlChange:
      return "continuous";
    case MidiEventType::PitchBend:
      return "bipolar_14bit";
    default:
      return "button";
  }
}

// The match is exact, including case; nullopt lets assign answer with the list of accepted names.
std::optional<MidiEventType> event_type_named(std::string_view name) {
  for (auto t : {MidiEventType::NoteOn, MidiEventType::NoteOff, MidiEventType::ControlChange, MidiEventType::PitchBend})
    if (midi_mapping::name_of(t) == name) return t;
  return std::nullopt;
}

constexpr std::string_view kNoControl =
    "no captured control — run mode=start, move a control, mode=next (or pass control={eventType, channel, number} "
    "explicitly)";

}  // namespace

// ---- captures ----------------------------------------------------------------------

Captured Captured::from_event(std::string device_id, std::string device, const midi::MidiEvent& event) {
  // Notes and control changes fall out of the switch to take number and value. Pitch bend returns
  // early with its bend as the value and no number, which descriptor then reports as null.
  Captured c;
  c.device_id = std::move(device_id);
  c.device = std::move(device);
  c.channel = event.channel;
  switch (event.kind) {
    case midi::MidiEvent::Kind::NoteOn:
      c.event_type = MidiEventType::NoteOn;
      break;
    case midi::MidiEvent::Kind::NoteOff:
      c.event_type = MidiEventType::NoteOff;
      break;
    case midi::MidiEvent::Kind::ControlChange:
      c.event_type = MidiEventType::ControlChange;
      break;
    case midi::MidiEvent::Kind::PitchBend:
      c.event_type = MidiEventType::PitchBend;
      c.value = event.bend;
      return c;
  }
  c.number = event.number;
  c.value = event.value;
  return c;
}

Reply Captured::descriptor() const {
  return Reply{{"channel", channel},
               {"device", device},
               {"device_id", device_id},
               {"event_type", std::string(midi_mapping::name_of(event_type))},
               {"number", number ? Reply(*number) : Reply(nullptr)},
               {"value", value},
               {"value_shape", std::string(shape_of(event_type))}};
}

foundation::Result<AssignRequest> AssignRequest::read(const nlohmann::json& value) {
  if (!value.is_object()) return Error("invalid type: " + kind_of(value) + ", expected struct AssignRequest");
  AssignRequest out;
  // Answers a copy, with null for a missing key. The contains check is required, because indexing
  // a const JSON object by an absent key is undefined.
  auto get = [&](const char* key) { return value.contains(key) ? value[key] : nlohmann::json(nullptr); };
  if (get("action").is_null()) return Error("missing field `action`");
  // Kept as raw JSON: assign parses it, and also uses it for the label and the reply.
  out.action = get("action");
  for (auto [key, slot] : {std::pair{"device", &out.device}, {"deck", &out.deck}, {"label", &out.label}}) {
    auto text = opt_text(get(key));
    if (!text) return std::move(text).error();
    *slot = *text;
  }
  if (!get("valueMapping").is_null()) {
    auto vm = read_value_mapping(get("valueMapping"));
    if (!vm) return std::move(vm).error();
    out.value_mapping = *vm;
  }
  if (!get("control").is_null()) {
    auto control = read_control(get("control"));
    if (!control) return std::move(control).error();
    out.control = *control;
  }
  return out;
}

// ---- the learn state ------------------------------------------------------------------

bool session_active() {
  std::lock_guard lock(session_mutex);
  return session.has_value();
}

// Answers true for each event that passes the session's filter, including those not stored because
// a capture is already waiting. False means there is no session or the event comes from another
// device.
bool offer(const std::string& device_id, const std::string& device_name, const midi::MidiEvent& event) {
  std::lock_guard lock(session_mutex);
  if (!session) return false;
  if (session->device) {
    const auto& filter = *session->device;
    // The filter matches the device name with ASCII case ignored, or the device id exactly.
    // Comparing sizes first spares the lowered copies when the lengths differ.
    const bool by_name =
        filter.size() == device_name.size() && foundation::ascii_lower(filter) == foundation::ascii_lower(device_name);
    if (!by_name && filter != device_id) return false;
  }
  // The first event wins: a knob sending 64, 65, 66 is captured with value 64. Once next has taken
  // it, a knob still turning fills the slot again.
  if (!session->pending) session->pending = Captured::from_event(device_id, device_name, event);
  return true;
}

Reply start(const std::optional<std::string>& device) {
  // The runtime asks learn about every event and every cycle from now on.
  midi_runtime::set_learn_hooks({&session_active, &offer});
  std::optional<std::string> filter;
  if (device) {
    auto text = trimmed(*device);
    // A blank device counts as no filter, so the session listens to every device.
    if (!text.empty()) filter = std::move(text);
  }
  {
    std::lock_guard lock(session_mutex);
    // Replaces a running session outright, dropping its pending and current captures and
    // restarting its age.
    session = Session{filter, std::nullopt, std::nullopt, Clock::now()};
  }
  return Reply{{"device", filter ? Reply(*filter) : Reply(nullptr)},
               {"hint", "move exactly one control on the controller, then call mode=next"},
               {"status", "listening"}};
}

foundation::Result<Reply, std::string> next(std::uint64_t wait_ms) {
  // The wait is capped at 5000 ms. Capping before the conversion also keeps a huge wait_ms from
  // overflowing the deadline.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::min<std::uint64_t>(wait_ms, 5000));
  for (;;) {
    {
      // The lock is taken anew each round and released before the sleep, so offer can deliver in
      // between. The session is looked up again as well, so a stop during the wait ends it with
      // the failure below.
      std::lock_guard lock(session_mutex);
      if (!session) return Failure("no learn session — call mode=start first");
      if (session->pending) {
        session->current = std::move(session->pending);
        // A moved-from optional still holds a value; without the reset, offer would see the slot
        // as taken and the next call would report an emptied capture.
        session->pending.reset();
        return Reply{{"captured", session->current->descriptor()}};
      }
    }
    // Tested after the slot, so a wait of 0 still makes one check and returns a capture that is
    // already there.
    if (Clock::now() >= deadline)
      return Reply{{"captured", nullptr},
                   {"hint", "nothing received — is the controller connected? (hot-plug polls every 1.5 s)"}};
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

Reply stop() {
  std::lock_guard lock(session_mutex);
  const bool was = session.has_value();
  // The hooks stay installed; with no session, session_active and offer simply answer false.
  // Stopping twice is harmless and reports was_active false the second time.
  session.reset();
  return Reply{{"status", "stopped"}, {"was_active", was}};
}

Reply status() {
  std::lock_guard lock(session_mutex);
  if (!session) return Reply{{"active", false}};
  // Whole seconds, rounded down: 2.9 s reads as 2.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - session->started).count();
  return Reply{{"active", true},
               {"age_seconds", age},
               {"current", session->current ? session->current->descriptor() : Reply(nullptr)},
               {"device", session->device ? Reply(*session->device) : Reply(nullptr)},
               {"pending", session->pending ? session->pending->descriptor() : Reply(nullptr)}};
}

// Builds a map file name from a device name: "My Pad (2)" is lowered, becomes "my-pad--2-", and
// ends as "my-pad--2.toml". Each other character gives its own hyphen, so inner runs are kept
// while hyphens at the ends are cut.
std::string file_name_for(std::string_view device) {
  const std::string lowered = midi_mapping::lower_unicode(device);
  std::string name;
  for (std::size_t i = 0; i < lowered.size();) {
    const std::size_t begin = i;
    const int c = foundation::next_code_point(lowered, i);
    // A negative code point marks bytes that could not be decoded; they become a hyphen too.
    // Letters are copied as their original byte range, which keeps multi-byte characters whole.
    if (c >= 0 && midi_mapping::is_letter_or_digit(static_cast<char32_t>(c))) {
      name.append(lowered, begin, i - begin);
    } else {
      name += '-';
    }
  }
  const auto first = name.find_first_not_of('-');
  // Nothing but hyphens, or an empty name: a fixed name is used instead of a bare ".toml".
  if (first == std::string::npos) return "controller.toml";
  name = name.substr(first, name.find_last_not_of('-') - first + 1);
  return name + ".toml";
}

// ---- assign ---------------------------------------------------------------------------------

foundation::Result<Reply, std::string> assign(const std::filesystem::path& data_dir, const AssignRequest& request) {
  // 1. The control.
  MidiEventType event_type = MidiEventType::NoteOn;
  std::uint8_t channel = 0;
  std::optional<std::uint8_t> number;
  std::optional<std::string> captured_device;
  std::optional<std::string> filter;
  {
    // Copies what is needed from the session and lets go of the lock before the parsing and file
    // work below, so incoming events are not held up. The session is left unchanged, so a second
    // assign binds the same control again.
    std::lock_guard lock(session_mutex);
    // Read even when the request names its control, since the filter may still supply the device.
    if (session) filter = session->device;
    if (!request.control) {
      if (!session) return Failure(kNoControl);
      // The capture that next has reported comes first; a pending one serves when next has not
      // been called yet.
      const auto& capture = session->current ? session->current : session->pending;
      if (!capture) return Failure(kNoControl);
      event_type = capture->event_type;
      channel = capture->channel;
      number = capture->number;
      captured_device = capture->device;
    }
  }
  if (request.control) {
    const auto type = event_type_named(request.control->event_type);
    if (!type)
      return Failure("unknown event_type " + foundation::debug_quoted(request.control->event_type) +
                     " (note_on | note_off | control_change | pitch_bend)");
    event_type = *type;
    channel = request.control->channel;
    number = request.control->number;
  }
  // 2. Ranges: a number above 127 would make a file that no longer loads.
  if (channel > 15) return Failure("channel " + std::to_string(channel) + " out of range (0-15)");
  if (number && *number > 127) return Failure("note_or_cc " + std::to_string(*number) + " out of range (0-127)");
  // 3. The device.
  std::string device;
  // The order is the request's device, then the one the control was captured from, then the
  // session's filter. With an explicit control there is no captured device, so the filter comes
  // second.
  if (request.device && !trimmed(*request.device).empty()) {
    device = trimmed(*request.device);
  } else if (captured_device) {
    device = *captured_device;
  } else if (filter) {
    device = *filter;
  } else {
    return Failure("no device — capture a control first or pass device=<port name>");
  }
  // 4. The action.
  auto action = midi_mapping::read_action_json_value(request.action);
  // The action, deck and curve are all checked before the map folder is touched, so a bad request
  // changes no file.
  if (!action)
    return Failure("bad action: " + action.error().to_string() +
                   " (use the map TOML shape, e.g. {\"type\": \"PlayPause\"})");
  // 5. The deck.
  midi_mapping::DeckTarget deck = midi_mapping::DeckTarget::Focused;
  if (request.deck && !trimmed(*request.deck).empty()) {
    const auto lowered = foundation::ascii_lower(trimmed(*request.deck));
    using D = midi_mapping::DeckTarget;
    if (lowered == "a") {
      deck = D::A;
    } else if (lowered == "b") {
      deck = D::B;
    } else if (lowered == "c") {
      deck = D::C;
    } else if (lowered == "d") {
      deck = D::D;
    } else if (lowered != "focused") {
      // Reached by neither a deck letter nor "focused"; "focused" itself keeps the initial value,
      // as does a blank deck.
      return Failure("unknown deck " + foundation::debug_quoted(lowered) + " (a | b | c | d | focused)");
    }
  }
  // 6. The value mapping.
  std::optional<midi_mapping::ValueMapping> value_mapping;
  if (request.value_mapping) {
    const auto& vm = *request.value_mapping;
    midi_mapping::ValueMapping m;
    // Each missing limit gets its own default, so a request with only outputMax 0.5 maps 0-127 to
    // 0.0-0.5.
    m.input_min = vm.input_min.value_or(0);
    m.input_max = vm.input_max.value_or(127);
    m.output_min = vm.output_min.value_or(0.0);
    m.output_max = vm.output_max.value_or(1.0);
    // A missing or blank curve and "linear" both keep the curve that ValueMapping starts with.
    const auto curve = vm.curve ? foundation::ascii_lower(trimmed(*vm.curve)) : std::string();
    if (curve == "exponential") {
      m.curve = midi_mapping::MappingCurve::Exponential;
    } else if (curve == "logarithmic") {
      m.curve = midi_mapping::MappingCurve::Logarithmic;
    } else if (!curve.empty() && curve != "linear") {
      return Failure("unknown curve " + foundation::debug_quoted(curve) + " (linear | exponential | logarithmic)");
    }
    value_mapping = m;
  } else if (event_type == MidiEventType::ControlChange) {
    // A control change without a mapping gets the default one; notes and pitch bend are stored
    // without any.
    value_mapping = midi_mapping::ValueMapping{};
  }

  std::filesystem::path path;
  std::string target;
  std::size_t replaced = 0;
  std::size_t count = 0;
  {
    // Held from loading the maps until the file is written, so a second assign starts from the
    // first one's result.
    std::lock_guard serial(assign_mutex);
    // 7-8. The map in use for the port.
    const auto maps = midi_config::load_all(data_dir);
    const auto folder = midi_config::mappings_dir(data_dir);
    const auto pinned = midi_runtime::read_override(data_dir, device);
    const midi_config::LoadedMap* chosen = nullptr;
    bool automatic = true;
    // An override of "none" rules out every existing map, including the automatic choice, so the
    // binding goes into a new map.
    if (pinned && foundation::ascii_lower(*pinned) == "none") {
      automatic = false;
    } else if (pinned) {
      for (const auto& m : maps) {
        if (m.matches_key(*pinned)) {
          // The first map that answers to the override settles the matter: if it is unsupported, a
          // new map is started instead of choosing another automatically. Only an override that
          // matches nothing leaves the automatic choice on.
          chosen = m.config.unsupported_reason ? nullptr : &m;
          automatic = false;
          break;
        }
      }
    }
    if (automatic) {
      // The result points into maps, which must stay alive and unchanged while chosen is in use.
      chosen = midi_config::resolve_for_device(maps, device);
      if (chosen && chosen->config.unsupported_reason) chosen = nullptr;
    }
    // 9. The target.
    midi_mapping::MappingConfig config;
    if (chosen) {
      // A map without a path goes into the folder under its own file name. Since its device name
      // is kept, load_all then lets this copy override the built-in map.
      path = chosen->path ? *chosen->path : folder / chosen->file;
      auto parsed = midi_config::parse_config(chosen->text);
      if (!parsed) return Failure("active map " + chosen->file + " failed to parse: " + parsed.error().to_string());
      config = std::move(*parsed);
      target = chosen->source == midi_config::MapSource::Bundled ? "user_copy_of_bundled" : "existing_user_map";
    } else {
      config.version = 3;
      config.device_name = device;
      config.author = "Torvex DJ MIDI Learn";
      // The lowered port name becomes the device entry of the new map.
      config.device = midi_mapping::DeviceMeta{{midi_mapping::lower_unicode(device)}};
      path = folder / file_name_for(device);
      target = "new_map";
    }
    // 10-12. Replace the control's bindings, append the new one.
    const auto before = config.mappings.size();
    // Removes every binding of this control, whatever its action or deck. For control change 21 on
    // channel 0, the same number on channel 1 or a note 21 stays. Pitch bend is compared by
    // channel alone, as it has no number to tell bindings apart.
    std::erase_if(config.mappings, [&](const midi_mapping::MidiMapping& m) {
      return m.event_type == event_type && m.channel == channel &&
             (event_type == MidiEventType::PitchBend || m.note_or_cc == number.value_or(0));
    });
    replaced = before - config.mappings.size();
    midi_mapping::MidiMapping binding;
    binding.event_type = event_type;
    binding.channel = channel;
    // The field is not optional, so a missing number is stored as 0, the same value the comparison
    // above uses.
    binding.note_or_cc = number.value_or(0);
    binding.action = *action;
    binding.deck = deck;
    binding.value_mapping = value_mapping;
    binding.enabled = true;
    // An action that is not an object, or has no text "type", gives "Learned: action"; {"type":
    // "PlayPause"} gives "Learned: PlayPause".
    const auto& type = request.action.contains("type") ? request.action["type"] : nlohmann::json(nullptr);
    binding.label = request.label ? *request.label
                                  : "Learned: " + (type.is_string() ? type.get<std::string>() : std::string("action"));
    binding.comment = "added by MIDI learn";
    config.mappings.push_back(std::move(binding));
    // Raises older maps to version 3; a higher version is left as it is.
    if (config.version <= 2) config.version = 3;
    count = config.mappings.size();
    // 13-14. Write the file whole or not at all.
    std::string text = "# " + config.device_name + " — Torvex DJ user mapping (managed by MIDI Learn)\n" +
                       "# Assigning bindings REWRITES this file from parsed data: your\n" +
                       "# bindings and fields are preserved, hand-written comments are not.\n\n";
    // Serializing happens before the disk is touched, so an exception here becomes a failure with
    // the old file intact.
    try {
      text += midi_mapping::write_mapping_toml(config);
    } catch (const std::exception& e) {
      return Failure(std::string("serialize map: ") + e.what());
    }
    std::error_code ec;
    // Creates the folder on first use; one that already exists is not an error. The error_code
    // form reports problems without throwing.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Failure("create " + path.parent_path().string() + ": " + ec.message());
    auto written = midi_config::write_file_replacing(path, text);
    // Returning here skips the reload, so the runtime is told to reload only after a successful
    // write.
    if (!written) return Failure("write " + path.string() + ": " + written.error().to_string());
  }
  // 15. The runtime picks the binding up at once.
  midi_runtime::global_reload();
  // The action and deck are echoed as the request gave them, with "focused" for an absent deck.
  // replaced_bindings counts the bindings removed, and map_mappings the total including the new
  // one.
  return Reply{{"assigned",
                {{"action", request.action},
                 {"channel", channel},
                 {"deck", request.deck ? *request.deck : std::string("focused")},
                 {"device", device},
                 {"event_type", std::string(midi_mapping::name_of(event_type))},
                 {"number", number ? Reply(*number) : Reply(nullptr)}}},
               {"file", path.has_filename() ? Reply(path.filename().string()) : Reply(nullptr)},
               {"map_mappings", count},
               {"path", path.string()},
               {"replaced_bindings", replaced},
               {"target", target}};
}

}  // namespace torvex::midi_learn
