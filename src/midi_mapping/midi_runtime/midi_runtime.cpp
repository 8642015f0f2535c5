/*
 * Connects MIDI input ports to control maps and turns their messages into deck actions. A scan
 * thread compares the known ports with each listing, picks maps through resolve, opens ports and
 * records the choice with adopt_resolution; the apply thread looks that record up for every queued
 * message and runs the bindings it finds. Both meet the callers in RuntimeShared, where maps,
 * devices and events have a mutex each. StopSignal ends the scan, which drops the input manager
 * and thereby the queue the apply thread reads. The global functions work on one slot that
 * ensure_started fills.
 */
#include "midi_runtime/midi_runtime.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>

#include "database/database.h"
#include "foundation/ascii.h"
#include "foundation/log.h"
#include "foundation/quote.h"
#include "foundation/thread.h"
#include "foundation/unicode.h"
#include "foundation/worker_group.h"

namespace torvex::midi_runtime {

namespace {

std::mutex hooks_mutex;
LearnHooks learn_hooks;

// Hands out a copy, so the callbacks run without hooks_mutex held and one of them may call
// set_learn_hooks without deadlock.
LearnHooks hooks() {
  std::lock_guard lock(hooks_mutex);
  return learn_hooks;
}

std::string trimmed(std::string_view text) { return std::string(foundation::trim_unicode_space(text)); }

void log(const std::string& message) { foundation::log_tagged("midi", message); }

// The lower-cased port filter, none when unset or blank.
std::optional<std::string> port_filter() {
  const char* raw = std::getenv("TORVEX_MIDI_PORT_FILTER");
  if (raw == nullptr) return std::nullopt;
  auto text = midi_mapping::lower_unicode(trimmed(raw));
  if (text.empty()) return std::nullopt;
  return text;
}

// These are the actions that apply_loop undoes when the note that started them is released.
bool is_nudge(midi_mapping::ActionType type) {
  return type == midi_mapping::ActionType::BpmNudgeUp || type == midi_mapping::ActionType::BpmNudgeDown ||
         type == midi_mapping::ActionType::NudgeRate;
}

// Each pass lists the ports, settles the known ones against the listing, then opens new ones. The
// thread sleeps between passes and leaves the loop only when the stop is raised, so a stop during
// a pass takes effect at the end of that pass.
void hotplug_loop(midi::MidiInputManager& manager, RuntimeShared& shared, StopSignal& stop) {
  for (;;) {
    const auto listed = manager.list_devices();
    const auto learn = hooks();
    const bool learn_active = learn.session_active != nullptr && learn.session_active();
    const auto filter = port_filter();

    // The known ports against the listing: those gone are forgotten first,
    // so that their ids are free; those that moved take their new ids.
    PortMatch match;
    std::vector<std::pair<std::string, std::string>> vanished;
    {
      std::lock_guard lock(shared.devices_mutex);
      // Matching and erasing share one lock, so every vanished id is still in the table when it is
      // looked up below.
      match = match_ports(shared.devices, listed);
      for (const auto& id : match.vanished) {
        auto it = shared.devices.find(id);
        vanished.emplace_back(id, it->second.port_name);
        shared.devices.erase(it);
      }
    }
    // Disconnecting, logging and the event happen after devices_mutex is released; the names were
    // copied out because the entries are already gone.
    for (const auto& [id, name] : vanished) {
      (void)manager.disconnect_device(id);
      log("disconnected " + id);
      shared.push_event("device_disconnected", Event{{"device", name}});
    }
    if (!match.moves.empty()) {
      std::vector<std::string> names;
      {
        // Under the port table's lock, which the apply thread holds while
        // it finds a message's port: no message meets a half-moved table.
        std::lock_guard lock(shared.devices_mutex);
        // All moving entries are lifted out before any is put back, since one port's new id may be
        // another's old one. With moves 2 -> 1 and 3 -> 2, writing directly in the wrong order
        // would overwrite the entry at 2 before it had moved.
        std::vector<std::pair<std::string, DeviceState>> moving;
        for (const auto& [from, to] : match.moves) {
          auto it = shared.devices.find(from);
          names.push_back(it->second.port_name);
          moving.emplace_back(to, std::move(it->second));
          shared.devices.erase(it);
        }
        for (auto& [to, state] : moving) shared.devices[to] = std::move(state);
        // The manager's connections take the same moves inside the same critical section, so id_of
        // and the port table agree whenever apply_loop looks.
        manager.move_devices(match.moves);
      }
      for (std::size_t i = 0; i < match.moves.size(); ++i)
        log("port '" + names[i] + "' moved: " + match.moves[i].first + " -> " + match.moves[i].second);
    }

    for (const auto& device : listed) {
      // A case-insensitive substring test. It only decides which ports go on to be opened; a port
      // that is already connected is not closed by it.
      if (filter && midi_mapping::lower_unicode(device.name).find(*filter) == std::string::npos) continue;
      if (manager.is_device_connected(device.id)) continue;
      Resolution resolution;
      {
        std::shared_lock lock(shared.maps_mutex);
        resolution = shared.resolve(shared.maps, device.name);
      }
      // During a learn session ports without a map are opened too, since learning needs their
      // messages. They are adopted with no map index, which makes apply_loop offer their messages
      // to learn and then drop them.
      if (learn_active || resolution.map_index) {
        auto opened = manager.connect_device(device.id);
        // A failed open records nothing, so the port counts as unconnected and is tried again on
        // the next scan.
        if (!opened) continue;
        // The listing changed between the scan and the open: the next
        // cycle sees the new one. (A port without a name is listed with its
        // position after "Unknown Device " and opened without it.)
        const bool unnamed = opened->name == "Unknown Device" && device.name.rfind("Unknown Device ", 0) == 0;
        if (opened->name != device.name && !unnamed) {
          (void)manager.disconnect_device(device.id);
          continue;
        }
        // The entry is stored only after the open has succeeded and the name has been checked.
        // Messages that arrive in between find no entry in the table and are dropped by
        // apply_loop.
        shared.adopt_resolution(device.id, device.name, std::move(resolution), device.identity);
      } else if (resolution.unsupported_reason) {
        // A port whose map is unsupported is recorded without being opened, so it reaches this
        // branch again on later scans. An entry that already exists is left as it is.
        bool known = false;
        {
          std::lock_guard lock(shared.devices_mutex);
          known = shared.devices.count(device.id) != 0;
        }
        if (!known) shared.adopt_resolution(device.id, device.name, std::move(resolution), device.identity);
      }
    }

    // One wait per cycle, cut short by a stop.
    if (stop.wait_for(kScanInterval)) return;
  }
}

}  // namespace

// For each message the port is looked up under devices_mutex and copied out, learn gets the first
// say, and the bindings then run under a shared lock on the maps. No step holds both mutexes at
// once. A message whose port has no route, no entry or no map is skipped without ending the loop.
void apply_loop(midi::EventReceiver receiver, RuntimeShared& shared, midi_apply::MidiApplier& applier) {
  // Keyed by connection, which stays with a port that moves to another id.
  std::map<std::tuple<std::uint32_t, std::uint8_t, std::uint8_t>, std::size_t> held;
  // Handed to find_mappings for every message and not cleared here, so that call has to replace
  // the old contents. The pointers refer into the current map and are good only while maps_lock is
  // held.
  std::vector<const midi_mapping::MidiMapping*> found;
  while (auto item = receiver.receive_queued()) {
    const auto& event = item->event;
    std::string id;
    std::string name;
    std::optional<std::size_t> index;
    {
      std::lock_guard lock(shared.devices_mutex);
      // The message carries its connection, not an id, so a message queued before a move is still
      // routed to the id the port has now.
      auto routed = receiver.id_of(item->port);
      if (!routed) continue;
      auto it = shared.devices.find(*routed);
      if (it == shared.devices.end()) continue;
      id = std::move(*routed);
      name = it->second.port_name;
      index = it->second.map_index;
    }
    const auto learn = hooks();
    // A true result means learn has consumed the message. The offer comes before the index check
    // so that ports without a map can be learned from.
    if (learn.offer != nullptr && learn.offer(id, name, event)) continue;
    if (!index) continue;
    // Held until the bindings have run, because config and the found pointers lie inside
    // shared.maps; a reload waits for this lock before it swaps the list.
    std::shared_lock maps_lock(shared.maps_mutex);
    // The index was copied before this lock was taken, and a reload in between may have left a
    // shorter list.
    if (*index >= shared.maps.size()) continue;
    const auto& config = shared.maps[*index].config;
    if (event.kind == midi::MidiEvent::Kind::NoteOff) {
      // Releasing a note that started a nudge restores the rate of the deck noted at the press.
      // The release then goes on to the normal lookup, so bindings that match it still run.
      auto it = held.find({item->port, event.channel, event.number});
      if (it != held.end()) {
        const auto deck = it->second;
        held.erase(it);
        applier.restore_rate(deck);
      }
    }
    config.find_mappings(event, found);
    for (const auto* binding : found) {
      // Resolved at the press and kept in held, so the release restores the deck that was nudged
      // even if the same binding would resolve to another deck by then.
      const auto deck = applier.resolve_deck(binding->deck);
      (void)applier.apply(binding->extract_value(event), binding->action, binding->deck);
      // Only notes are remembered, as the restore above is triggered by a NoteOff. A nudge bound
      // to another kind of message leaves no entry.
      if (event.kind == midi::MidiEvent::Kind::NoteOn && is_nudge(binding->action.type))
        held[{item->port, event.channel, event.number}] = deck;
    }
  }
}

void set_learn_hooks(LearnHooks h) {
  std::lock_guard lock(hooks_mutex);
  learn_hooks = h;
}

std::string override_key(const std::string& port_name) { return "midi.map_override." + port_name; }

// Opens the library database on each call, so a changed setting is seen at the next resolve. A
// database that fails to open, a failed read, a missing key and a blank value all give none, which
// resolve takes as automatic choice.
std::optional<std::string> read_override(const std::filesystem::path& data_dir, const std::string& port_name) {
  auto db = database::Database::open(data_dir / "music_library.db");
  if (!db) return std::nullopt;
  auto value = db->get_setting(override_key(port_name));
  if (!value || !*value) return std::nullopt;
  auto text = trimmed(**value);
  if (text.empty()) return std::nullopt;
  return text;
}

// ---- shared state -----------------------------------------------------------------

PortMatch match_ports(const std::map<std::string, DeviceState>& known, const std::vector<midi::MidiDevice>& listed) {
  // An empty identity on either side fits anything, leaving the name to decide; two non-empty
  // identities must be equal.
  auto same_port = [](const DeviceState& state, const midi::MidiDevice& port) {
    return state.port_name == port.name &&
           (state.identity.empty() || port.identity.empty() || state.identity == port.identity);
  };
  // If an id is listed twice, emplace keeps the first position.
  std::map<std::string, std::size_t> listed_at;
  for (std::size_t i = 0; i < listed.size(); ++i) listed_at.emplace(listed[i].id, i);
  std::vector<bool> taken(listed.size(), false);
  std::vector<const std::pair<const std::string, DeviceState>*> waiting;
  // Ports that still fit at their own id claim it before any move is considered. Otherwise a moved
  // port could take a listed port that an equally named neighbour still occupies.
  for (const auto& entry : known) {
    auto it = listed_at.find(entry.first);
    if (it != listed_at.end() && !taken[it->second] && same_port(entry.second, listed[it->second])) {
      taken[it->second] = true;
    } else {
      waiting.push_back(&entry);
    }
  }
  // The earlier positions first, as the listing goes.
  auto position = [](const std::string& id) {
    // The map orders ids as text, which can put 10 ahead of 2, so the parsed position is used
    // instead. Ids that don't parse go last.
    return midi::parse_port_id(id).value_or(std::numeric_limits<std::size_t>::max());
  };
  std::stable_sort(waiting.begin(), waiting.end(),
                   [&](const auto* a, const auto* b) { return position(a->first) < position(b->first); });
  PortMatch out;
  // Each waiting port takes the first free listed port that fits. Say A, B and C were known at
  // positions 0, 1 and 2 and the listing is now B, C: nobody fits in place, A finds nothing and
  // vanishes, B moves 1 -> 0 and C moves 2 -> 1.
  for (const auto* entry : waiting) {
    // listed.size() stands for "not found" and also keeps the search running until the first fit.
    std::size_t found = listed.size();
    for (std::size_t i = 0; i < listed.size() && found == listed.size(); ++i)
      if (!taken[i] && same_port(entry->second, listed[i])) found = i;
    if (found == listed.size()) {
      out.vanished.push_back(entry->first);
    } else {
      // Marked at once, so two known ports with the same name can't both move to one listed port.
      taken[found] = true;
      out.moves.emplace_back(entry->first, listed[found].id);
    }
  }
  return out;
}

// The stored override comes first, then the match by port name. A result has a map index, an
// unsupported reason or neither, but not both; map_override is filled in whenever an override was
// stored, whatever came of it.
Resolution RuntimeShared::resolve(const std::vector<LoadedMap>& map_list, const std::string& port_name) const {
  Resolution out;
  out.map_override = read_override(data_dir, port_name);
  // Records the chosen map: an unsupported one yields its reason instead of an index, so a set
  // index means the map can be used.
  auto name_map = [&](std::size_t i) {
    if (map_list[i].config.unsupported_reason) {
      out.unsupported_reason = map_list[i].config.unsupported_reason;
    } else {
      out.map_index = i;
    }
  };
  if (out.map_override) {
    // "none" in any letter case switches mapping off for the port: no index and no reason, so the
    // scan opens it only for a learn session.
    if (foundation::ascii_lower(*out.map_override) == "none") return out;
    for (std::size_t i = 0; i < map_list.size(); ++i) {
      if (map_list[i].matches_key(*out.map_override)) {
        name_map(i);
        return out;
      }
    }
    log("override " + foundation::debug_quoted(*out.map_override) + " for port " + foundation::debug_quoted(port_name) +
        " names no loaded map — falling back to auto-detect");
  }
  if (const LoadedMap* best = midi_config::resolve_for_device(map_list, port_name)) {
    // The pointer refers to an element of map_list, so its distance from the first element is the
    // index.
    name_map(static_cast<std::size_t>(best - map_list.data()));
  }
  return out;
}

// Stores the choice for a port and announces it if it is new. It locks maps_mutex and then
// devices_mutex by itself, one after the other, so the caller must hold neither.
void RuntimeShared::adopt_resolution(const std::string& id, const std::string& port_name, Resolution resolution,
                                     std::optional<std::string> identity) {
  // Built while the map list is locked, because it copies names out of the map. It stays empty
  // when there is no index or the index is past the end of the list.
  std::optional<Event> loaded;
  {
    std::shared_lock lock(maps_mutex);
    if (resolution.map_index && *resolution.map_index < maps.size()) {
      const auto& map = maps[*resolution.map_index];
      loaded = Event{{"device", port_name},
                     {"map", map.config.device_name},
                     {"source", std::string(midi_config::name_of(map.source))},
                     {"tested", map.config.tested ? Event(*map.config.tested) : Event(nullptr)},
                     {"overridden", resolution.map_override.has_value()}};
    }
  }
  // An event is due for a new id or a different map index. Going from index 2 to index 2 stays
  // quiet, while 2 to 3, 2 to none and none to 2 count as changes.
  bool changed = false;
  {
    std::lock_guard lock(devices_mutex);
    auto it = devices.find(id);
    if (it == devices.end()) {
      changed = true;
    } else {
      const auto& old = it->second.map_index;
      changed = old.has_value() != resolution.map_index.has_value() || (old && *old != *resolution.map_index);
      // The callers that only resolve again pass no identity; dropping the stored one would weaken
      // the next match_ports to a comparison by name.
      if (!identity) identity = it->second.identity;
    }
    devices[id] = DeviceState{resolution.map_index, port_name, resolution.unsupported_reason, resolution.map_override,
                              identity.value_or(std::string())};
  }
  if (!changed) return;
  // A change to neither a map nor a reason, as with an override of "none", is stored without a log
  // line or event.
  if (resolution.map_index) {
    const std::string map_name = loaded ? (*loaded)["map"].get<std::string>() : std::string();
    log("connected '" + port_name + "' -> " + map_name);
    push_event("map_loaded", loaded.value_or(Event{{"device", port_name}}));
  } else if (resolution.unsupported_reason) {
    log("'" + port_name + "' is unsupported: " + *resolution.unsupported_reason);
    push_event("device_unsupported", Event{{"device", port_name}, {"reason", *resolution.unsupported_reason}});
  }
}

// Numbering and appending share one lock, so the entries stand in ascending seq without gaps.
// Beyond the capacity of 64 the oldest go: after 70 events, numbers 6 to 69 remain.
void RuntimeShared::push_event(const std::string& kind, Event event) {
  std::lock_guard lock(events_mutex);
  event["kind"] = kind;
  event["seq"] = events.next_seq;
  events.entries.emplace_back(events.next_seq, std::move(event));
  ++events.next_seq;
  while (events.entries.size() > EventRing::kCapacity) events.entries.pop_front();
}

// The lower bound is inclusive and the returned number is the next one to be given out, so a
// caller passes it back as the next `since`. With next_seq at 5, asking since 3 returns events 3
// and 4 together with 5. Events already pushed out of the ring are simply absent.
std::pair<std::uint64_t, std::vector<Event>> RuntimeShared::events_since(std::uint64_t since) const {
  std::lock_guard lock(events_mutex);
  std::vector<Event> out;
  for (const auto& [seq, event] : events.entries)
    if (seq >= since) out.push_back(event);
  return {events.next_seq, std::move(out)};
}

// ---- the runtime ----------------------------------------------------------------------

void StopSignal::raise() {
  {
    // The flag changes under the mutex, so a waiter can't test it, miss the notification and then
    // sleep through the whole period.
    std::lock_guard lock(mutex);
    stop = true;
  }
  changed.notify_all();
}

bool StopSignal::wait_for(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex);
  // The predicate makes a stop raised before the call return at once and absorbs spurious wakeups.
  // On a timeout the result is the flag's value, normally false.
  return changed.wait_for(lock, period, [&] { return stop; });
}

void StopSignal::mark_closed() {
  {
    std::lock_guard lock(mutex);
    closed = true;
  }
  changed.notify_all();
}

bool StopSignal::wait_closed(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex);
  // False means the limit passed with the ports still not reported closed.
  return changed.wait_for(lock, limit, [&] { return closed; });
}

// Builds the shared state completely before either thread starts, since both use it from their
// first step. The threads hold their own shared_ptr copies, so they may outlive the MidiRuntime
// object.
foundation::Result<MidiRuntime> MidiRuntime::start(const std::filesystem::path& data_dir) {
  (void)midi_config::install_bundled_defaults(data_dir);
  MidiRuntime runtime;
  runtime.shared_ = std::make_shared<RuntimeShared>();
  runtime.shared_->data_dir = data_dir;
  runtime.shared_->maps = midi_config::load_all(data_dir);
  runtime.applier_ = midi_apply::MidiApplier::with_data_dir(data_dir);
  runtime.stop_ = std::make_shared<StopSignal>();
  auto manager = std::make_shared<midi::MidiInputManager>(kDebounceMs);
  // An exit raises the stop (the hot-plug thread then closes the ports and
  // the queue, which ends the apply thread) and waits for both.
  static auto* const workers = new foundation::WorkerGroup("midi");  // NOLINT: intentionally leaked
  try {
    // The receiver is taken from the manager here, before the second lambda moves the manager
    // away.
    const bool apply_started =
        workers->start("torvex-midi-apply",
                       [receiver = manager->get_event_receiver(), shared = runtime.shared_, applier = runtime.applier_](
                           std::stop_token) mutable { apply_loop(std::move(receiver), *shared, *applier); });
    // The scan thread becomes the manager's owner, so that its reset really closes the ports. If
    // the apply thread did not start, this one isn't tried and the manager goes with this
    // function.
    const bool hotplug_started =
        apply_started && workers->start("torvex-midi-hotplug", [manager = std::move(manager), shared = runtime.shared_,
                                                                stop = runtime.stop_](std::stop_token exit) mutable {
          // Runs the callback immediately if the exit was requested before this point, so an early
          // exit is not lost.
          const std::stop_callback on_exit(exit, [&stop] { stop->raise(); });
          hotplug_loop(*manager, *shared, *stop);
          // Closing the ports and the queue ends the apply thread.
          manager.reset();
          // Comes after the reset, because wait_closed must not return true while ports are still
          // open.
          stop->mark_closed();
        });
    // Thrown so that a refused start ends in the same handler as an exception from starting a
    // thread.
    if (!hotplug_started) throw std::runtime_error("the process is exiting");
  } catch (const std::exception& e) {
    runtime.stop_->raise();
    return foundation::Error(e.what());
  }
  return runtime;
}

MidiRuntime::~MidiRuntime() {
  // A moved-from runtime has a null stop_, so moving it into a Result or the slot doesn't stop the
  // threads. The destructor only signals and does not wait for them.
  if (stop_) stop_->raise();
}

// Loads the new maps before taking the exclusive lock, so message handling pauses only for the
// swap. Indices from the old list mean nothing in the new one, so every known port is resolved
// again. No port is opened here; one that has gained a map is opened by the next scan.
void MidiRuntime::reload() {
  auto fresh = midi_config::load_all(shared_->data_dir);
  {
    std::unique_lock lock(shared_->maps_mutex);
    shared_->maps = std::move(fresh);
  }
  std::vector<std::pair<std::string, std::string>> ports;
  {
    std::lock_guard lock(shared_->devices_mutex);
    // Copied out because adopt_resolution locks devices_mutex itself and writes to the table.
    for (const auto& [id, state] : shared_->devices) ports.emplace_back(id, state.port_name);
  }
  for (const auto& [id, name] : ports) {
    Resolution resolution;
    {
      std::shared_lock lock(shared_->maps_mutex);
      resolution = shared_->resolve(shared_->maps, name);
    }
    shared_->adopt_resolution(id, name, std::move(resolution));
  }
  shared_->push_event("maps_reloaded", Event::object());
}

// Stores the choice and then applies it to the known ports of that name. No value, a blank one and
// "auto" in any letter case are all written as an empty setting, which read_override reports as
// none. A failed write returns before any port is changed.
foundation::Result<void> MidiRuntime::set_override(const std::string& port_name,
                                                   const std::optional<std::string>& value) {
  auto db = database::Database::open(shared_->data_dir / "music_library.db");
  if (!db) return db.error().as_error();
  std::string stored;
  if (value) {
    stored = trimmed(*value);
    if (foundation::ascii_lower(stored) == "auto") stored.clear();
  }
  auto written = db->set_setting(override_key(port_name), stored);
  if (!written) return written.error().as_error();
  std::vector<std::string> ids;
  {
    std::lock_guard lock(shared_->devices_mutex);
    // The setting belongs to the name, so several ports with the same name all get it.
    for (const auto& [id, state] : shared_->devices)
      if (state.port_name == port_name) ids.push_back(id);
  }
  for (const auto& id : ids) {
    Resolution resolution;
    {
      std::shared_lock lock(shared_->maps_mutex);
      resolution = shared_->resolve(shared_->maps, port_name);
    }
    shared_->adopt_resolution(id, port_name, std::move(resolution));
  }
  return {};
}

// ---- the process-wide runtime ---------------------------------------------------------

namespace {
// Guards the slot for the whole of each global call, so such calls run one at a time; a start or
// reload in progress makes the others wait.
std::mutex slot_mutex;
std::optional<MidiRuntime> slot;

// The running runtime's stop, for the exit handler. Never destroyed: the
// handler may run after static destruction has begun.
std::mutex& exit_mutex() {
  static auto* mutex = new std::mutex;  // NOLINT(cppcoreguidelines-owning-memory)
  return *mutex;
}
std::shared_ptr<StopSignal>& exit_stop() {
  static auto* stop = new std::shared_ptr<StopSignal>;  // NOLINT(cppcoreguidelines-owning-memory)
  return *stop;
}

// At exit the ports are closed before the process goes: a MIDI service
// left holding the clients of a dead process (JACK) waits for each of them
// before it serves anyone else. Bounded, so that a service that stopped
// answering cannot hold up the exit.
void close_ports_at_exit() {
  // Copied so that exit_mutex is free during the wait, and kept apart from the slot, which may
  // already be destroyed when this runs.
  std::shared_ptr<StopSignal> stop;
  {
    std::lock_guard lock(exit_mutex());
    stop = exit_stop();
  }
  if (!stop) return;
  stop->raise();
  (void)stop->wait_closed(std::chrono::seconds(3));
}

}  // namespace

foundation::Result<void> ensure_started(const std::filesystem::path& data_dir) {
  std::lock_guard lock(slot_mutex);
  if (slot) return {};
  auto started = MidiRuntime::start(data_dir);
  // The slot stays empty on failure, which is what lets a later call try again.
  if (!started) {
    log("runtime failed to start (continuing without controllers): " + started.error().to_string());
    return started.error();
  }
  slot.emplace(std::move(*started));
  {
    std::lock_guard exit_lock(exit_mutex());
    // Published before the handler is registered, so the handler finds a signal to raise.
    exit_stop() = slot->stop_signal();
  }
  static std::once_flag registered;
  // Registered once, as every further std::atexit call would add another run of the handler.
  std::call_once(registered, [] { std::atexit(&close_ports_at_exit); });
  return {};
}

bool is_running() {
  std::lock_guard lock(slot_mutex);
  return slot.has_value();
}

void global_reload() {
  std::lock_guard lock(slot_mutex);
  if (slot) slot->reload();
}

foundation::Result<void> global_set_override(const std::string& port_name, const std::optional<std::string>& value) {
  std::lock_guard lock(slot_mutex);
  if (!slot) return foundation::Error("MIDI runtime is not running");
  return slot->set_override(port_name, value);
}

std::pair<std::uint64_t, std::vector<Event>> global_events_since(std::uint64_t since) {
  std::lock_guard lock(slot_mutex);
  // Gives the caller's own number back, so its position is unchanged until a runtime exists.
  if (!slot) return {since, {}};
  return slot->events_since(since);
}

// Returns copies, so the result stays usable after the locks are gone and the maps are reloaded.
std::vector<std::tuple<std::string, DeviceState, std::optional<LoadedMap>>> global_device_states() {
  std::lock_guard lock(slot_mutex);
  std::vector<std::tuple<std::string, DeviceState, std::optional<LoadedMap>>> out;
  if (!slot) return out;
  const auto& shared = *slot->shared();
  // Maps first, then devices; code that needs both at once must keep this order to avoid a
  // deadlock. Holding both keeps the list and the table still while indices are looked up.
  std::shared_lock maps_lock(shared.maps_mutex);
  std::lock_guard devices_lock(shared.devices_mutex);
  for (const auto& [id, state] : shared.devices) {
    std::optional<LoadedMap> map;
    if (state.map_index && *state.map_index < shared.maps.size()) map = shared.maps[*state.map_index];
    out.emplace_back(id, state, std::move(map));
  }
  return out;
}

// Gives the device names of the maps in use, not the port names. Ports without a usable index are
// left out, and two ports on the same map give the name twice.
std::vector<std::string> global_connected_devices() {
  std::lock_guard lock(slot_mutex);
  std::vector<std::string> out;
  if (!slot) return out;
  const auto& shared = *slot->shared();
  std::shared_lock maps_lock(shared.maps_mutex);
  std::lock_guard devices_lock(shared.devices_mutex);
  for (const auto& [id, state] : shared.devices)
    if (state.map_index && *state.map_index < shared.maps.size())
      out.push_back(shared.maps[*state.map_index].config.device_name);
  return out;
}

void global_set_focus(std::size_t deck) {
  std::lock_guard lock(slot_mutex);
  // Without a runtime the focus is dropped, not remembered for a later start.
  if (slot) slot->set_focus(deck);
}

}  // namespace torvex::midi_runtime
