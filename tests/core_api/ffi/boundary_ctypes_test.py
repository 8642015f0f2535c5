#!/usr/bin/env python3
"""Drives the core's shared library from outside, as a front end would.

    boundary_ctypes_test.py LIBRARY TABLE GENERATOR_DIR

Standard library only (ctypes). Loads the library, checks the contract
version and every export and checksum against the operation table, calls
operations with good and malformed buffers, runs a headless library session
on a generated track, and repeats calls many times so that a sanitizer run
(or the allocator statistics) shows every buffer freed exactly once.

With TORVEX_CTYPES_ENGINE=1 (and no TORVEX_HEADLESS) it runs the engine
session instead, on the audio server the test run provides: the data folder
and the engine are once per process, so the two sessions need two runs.
"""

import ctypes
import json
import math
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave

LIB_PATH, TABLE_PATH, GEN_DIR = sys.argv[1:4]
del sys.argv[1:4]
sys.path.insert(0, GEN_DIR)
import ffi_gen  # noqa: E402  (the generator's table reader and checksum)

INCLUDES, OPERATIONS = ffi_gen.load_table(TABLE_PATH)
OPS = {op.name: op for op in OPERATIONS}
UNDER_ASAN = os.environ.get("TORVEX_ASAN") == "1"
ENGINE_RUN = os.environ.get("TORVEX_CTYPES_ENGINE") == "1"


class CoreBuffer(ctypes.Structure):
    _fields_ = [("capacity", ctypes.c_uint64), ("len", ctypes.c_uint64), ("data", ctypes.POINTER(ctypes.c_uint8))]


class BorrowedBytes(ctypes.Structure):
    _fields_ = [("len", ctypes.c_int32), ("data", ctypes.POINTER(ctypes.c_uint8))]


class CoreCallStatus(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int8), ("error", CoreBuffer)]


C_ARG = {
    "bool": ctypes.c_int8, "u8": ctypes.c_uint8, "u32": ctypes.c_uint32, "u64": ctypes.c_uint64,
    "i64": ctypes.c_int64, "f32": ctypes.c_float, "f64": ctypes.c_double,
}
C_RESULT = {"nothing": None, "text": CoreBuffer, "seq<f32>": CoreBuffer, "f32": ctypes.c_float,
            "i64": ctypes.c_int64, "u64": ctypes.c_uint64}

lib = ctypes.CDLL(LIB_PATH)
lib.ffi_torvex_dj_lib_contract_version.restype = ctypes.c_uint32
lib.ffi_torvex_dj_lib_buffer_from_bytes.argtypes = [BorrowedBytes, ctypes.POINTER(CoreCallStatus)]
lib.ffi_torvex_dj_lib_buffer_from_bytes.restype = CoreBuffer
lib.ffi_torvex_dj_lib_buffer_free.argtypes = [CoreBuffer, ctypes.POINTER(CoreCallStatus)]
lib.ffi_torvex_dj_lib_buffer_free.restype = None
lib.ffi_torvex_dj_lib_buffer_alloc.argtypes = [ctypes.c_uint64, ctypes.POINTER(CoreCallStatus)]
lib.ffi_torvex_dj_lib_buffer_alloc.restype = CoreBuffer

for op in OPERATIONS:
    fn = getattr(lib, ffi_gen.FN_PREFIX + op.name)
    fn.argtypes = [C_ARG.get(kind, CoreBuffer) for _, kind in op.args] + [ctypes.POINTER(CoreCallStatus)]
    fn.restype = C_RESULT[op.result]
    getattr(lib, ffi_gen.CHECKSUM_PREFIX + op.name).restype = ctypes.c_uint16


class Raw:
    """Bytes handed over as an argument buffer exactly as given."""

    def __init__(self, data):
        self.data = bytes(data)


class CoreError(Exception):
    def __init__(self, kind, message):
        super().__init__(f"{kind}: {message}")
        self.kind, self.message = kind, message


class BoundaryFailure(Exception):
    pass


KIND_NAMES = {1: "not_initialized", 2: "already_initialized", 3: "invalid_argument", 4: "engine_unavailable",
              5: "database_error", 6: "audio_error", 7: "state_unavailable"}


def new_status():
    return CoreCallStatus(0, CoreBuffer(0, 0, None))


def to_buffer(data):
    st = new_status()
    arr = (ctypes.c_uint8 * len(data)).from_buffer_copy(data) if data else None
    buf = lib.ffi_torvex_dj_lib_buffer_from_bytes(
        BorrowedBytes(len(data), ctypes.cast(arr, ctypes.POINTER(ctypes.c_uint8)) if arr else None), ctypes.byref(st))
    assert st.code == 0
    return buf


def take_bytes(buf):
    data = ctypes.string_at(buf.data, buf.len) if buf.len else b""
    st = new_status()
    lib.ffi_torvex_dj_lib_buffer_free(buf, ctypes.byref(st))
    assert st.code == 0, "buffer_free failed"
    return data


def encode_value(kind, value):
    if kind.startswith("opt<"):
        return b"\x00" if value is None else b"\x01" + encode_value(kind[4:-1], value)
    if kind == "seq<i64>":
        return struct.pack(">i", len(value)) + b"".join(struct.pack(">q", v) for v in value)
    if kind == "text":
        raw = value.encode() if isinstance(value, str) else value
        return struct.pack(">i", len(raw)) + raw
    fmt = {"bool": ">b", "u8": ">B", "u32": ">I", "i64": ">q", "f64": ">d"}[kind]
    return struct.pack(fmt, int(value) if kind == "bool" else value)


def lower(kind, value):
    if kind in C_ARG:
        return value
    if isinstance(value, Raw):
        return to_buffer(value.data)
    if kind == "text":
        return to_buffer(value.encode() if isinstance(value, str) else value)
    return to_buffer(encode_value(kind, value))


def call(name, *args):
    op = OPS[name]
    assert len(args) == len(op.args), name
    lowered = [lower(kind, value) for (_, kind), value in zip(op.args, args)]
    st = new_status()
    result = getattr(lib, ffi_gen.FN_PREFIX + name)(*lowered, ctypes.byref(st))
    if st.code == 1:
        err = take_bytes(st.error)
        if isinstance(result, CoreBuffer):
            assert result.len == 0 and result.capacity == 0 and not result.data
            take_bytes(result)
        (wire,) = struct.unpack(">i", err[:4])
        (length,) = struct.unpack(">i", err[4:8])
        assert len(err) == 8 + length
        raise CoreError(KIND_NAMES[wire], err[8:].decode("utf-8"))
    if st.code == 2:
        message = take_bytes(st.error).decode("utf-8")
        if isinstance(result, CoreBuffer):
            assert result.len == 0 and not result.data
        raise BoundaryFailure(message)
    assert st.code == 0, st.code
    if op.result == "text":
        return take_bytes(result).decode("utf-8")
    if op.result == "seq<f32>":
        data = take_bytes(result)
        (count,) = struct.unpack(">i", data[:4])
        return list(struct.unpack(f">{count}f", data[4:]))
    return result


def write_click_wav(path, bpm=120.0, seconds=10.0, rate=44100):
    frames = bytearray(int(seconds * rate) * 4)
    period = 60.0 / bpm
    burst = int(0.002 * rate)
    beat = 0
    while True:
        at = int(round(beat * period * rate))
        if at >= len(frames) // 4:
            break
        for i in range(burst):
            if at + i >= len(frames) // 4:
                break
            v = int(0.9 * 32767 * math.sin(2 * math.pi * 2000 * i / rate) * (1 - i / burst))
            struct.pack_into("<hh", frames, (at + i) * 4, v, v)
        beat += 1
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


class Contract(unittest.TestCase):
    def test_contract_version_is_29(self):
        self.assertEqual(lib.ffi_torvex_dj_lib_contract_version(), 29)

    def test_every_operation_has_its_export_and_the_expected_checksum(self):
        self.assertEqual(len(OPERATIONS), 169)
        for op in OPERATIONS:
            self.assertEqual(getattr(lib, ffi_gen.CHECKSUM_PREFIX + op.name)(), ffi_gen.checksum(op), op.name)

    def test_only_the_boundary_is_exported(self):
        nm = shutil.which("nm")
        if nm is None:
            self.skipTest("nm not installed")
        out = subprocess.run([nm, "-D", "--defined-only", LIB_PATH], check=True, capture_output=True, text=True)
        # Exported means global or weak binding (an upper-case type letter);
        # a link-time optimised link can leave local entries in the dynamic
        # symbol table, which nothing outside can bind to.
        names = set()
        for line in out.stdout.splitlines():
            fields = line.split()
            if len(fields) >= 2 and fields[-2].isupper():
                names.add(fields[-1])
        expected = {ffi_gen.FN_PREFIX + op.name for op in OPERATIONS}
        expected |= {ffi_gen.CHECKSUM_PREFIX + op.name for op in OPERATIONS}
        expected |= {"ffi_torvex_dj_lib_contract_version", "ffi_torvex_dj_lib_buffer_alloc",
                     "ffi_torvex_dj_lib_buffer_from_bytes", "ffi_torvex_dj_lib_buffer_reserve",
                     "ffi_torvex_dj_lib_buffer_free"}
        self.assertEqual(names, expected)


class BufferExports(unittest.TestCase):
    def test_alloc_gives_zeroed_bytes_and_refuses_oversized_sizes(self):
        st = new_status()
        self.assertEqual(take_bytes(lib.ffi_torvex_dj_lib_buffer_alloc(16, ctypes.byref(st))), bytes(16))
        empty = lib.ffi_torvex_dj_lib_buffer_alloc(0, ctypes.byref(st))
        self.assertEqual((empty.capacity, empty.len), (0, 0))
        big = lib.ffi_torvex_dj_lib_buffer_alloc(1 << 63, ctypes.byref(st))
        self.assertEqual((st.code, big.len), (2, 0))
        self.assertEqual(take_bytes(st.error), b"capacity overflow")

    def test_from_bytes_refuses_a_negative_length(self):
        st = new_status()
        lib.ffi_torvex_dj_lib_buffer_from_bytes(BorrowedBytes(-1, None), ctypes.byref(st))
        self.assertEqual(st.code, 2)
        self.assertEqual(take_bytes(st.error), b"bytes length negative or overflowed")

    def test_freeing_a_buffer_whose_len_exceeds_its_capacity_fails(self):
        st = new_status()
        local = (ctypes.c_uint8 * 4)()
        lib.ffi_torvex_dj_lib_buffer_free(CoreBuffer(4, 8, local), ctypes.byref(st))
        self.assertEqual(st.code, 2)
        take_bytes(st.error)


class MalformedArguments(unittest.TestCase):
    def expect_lift_failure(self, message, name, *args):
        with self.assertRaises(BoundaryFailure) as ctx:
            call(name, *args)
        self.assertEqual(str(ctx.exception), message)

    def test_boolean_byte_of_2(self):
        self.expect_lift_failure("Failed to convert arg 'autoplay': unexpected byte for Boolean",
                                 "ffi_deck_load", "a", "/x.wav", 2)
        self.expect_lift_failure("Failed to convert arg 'overwrite': unexpected byte for Boolean",
                                 "ffi_midi_import_map", "/d", "/s", 2)
        self.expect_lift_failure("Failed to convert arg 'quantize': unexpected byte for Boolean",
                                 "ffi_deck_scratch_pattern", "a", "baby", 1, 2)
        self.expect_lift_failure("Failed to convert arg 'noise_enabled': unexpected byte for Boolean",
                                 "ffi_platter_settings", "a", "tight", 3)

    def test_option_tag_of_5(self):
        self.expect_lift_failure("Failed to convert arg 'name': unexpected tag byte for Option",
                                 "ffi_set_output_device", Raw(b"\x05"))

    def test_junk_after_an_argument(self):
        self.expect_lift_failure("Failed to convert arg 'parent_id': junk data left in buffer after lifting (count: 3)",
                                 "ffi_crate_create", "crate", Raw(b"\x00\x01\x02\x03"))

    def test_short_optional_text(self):
        self.expect_lift_failure("Failed to convert arg 'name': not enough bytes remaining in buffer (2 < 9)",
                                 "ffi_set_cue_device", Raw(b"\x01\x00\x00\x00\x09ab"))

    def test_invalid_utf8_inside_a_buffer(self):
        self.expect_lift_failure("Failed to convert arg 'filter_type': invalid utf-8 sequence of 1 bytes from index 0",
                                 "ffi_deck_filter", "a", None, Raw(b"\x01\x00\x00\x00\x02\xc3\x28"), None, None)

    def test_over_long_count(self):
        self.expect_lift_failure("Failed to convert arg 'track_ids': not enough bytes remaining in buffer (0 < 8)",
                                 "ffi_prep_export", "m3u", "/o", Raw(b"\x7f\xff\xff\xff" + b"\x00" * 16), "x")

    def test_a_good_call_still_works_after_failures(self):
        self.assertEqual(json.loads(call("ffi_camelot_for_key", "8A")), {"camelot": None, "color": None})


@unittest.skipIf(ENGINE_RUN, "the engine run has its own session")
class HeadlessSession(unittest.TestCase):
    """One session: the data folder is once per process, so this is the only class that initialises."""

    def test_session(self):
        self.assertTrue(os.environ.get("TORVEX_HEADLESS"), "run with TORVEX_HEADLESS set")
        with tempfile.TemporaryDirectory() as tmp:
            with self.assertRaises(CoreError) as ctx:
                call("ffi_library_all")
            self.assertEqual(ctx.exception.kind, "not_initialized")

            with self.assertRaises(CoreError) as ctx:
                call("ffi_initialize", "relative")
            self.assertEqual((ctx.exception.kind, ctx.exception.message),
                             ("invalid_argument", "data_dir must be an absolute path"))

            data = os.path.join(tmp, "data")
            self.assertIsNone(call("ffi_initialize", f"  {data}  "))
            self.assertTrue(os.path.exists(os.path.join(data, "music_library.db")))
            with self.assertRaises(CoreError) as ctx:
                call("ffi_initialize", os.path.join(tmp, "other"))
            self.assertEqual(ctx.exception.kind, "already_initialized")

            # Headless: no engine.
            with self.assertRaises(CoreError) as ctx:
                call("ffi_engine_start")
            self.assertEqual((ctx.exception.kind, ctx.exception.message),
                             ("engine_unavailable", "realtime engine not initialized (audio output device unavailable?)"))

            self.assertEqual(json.loads(call("ffi_library_all")), {"count": 0, "tracks": []})
            # Hot cues are read from the library without an engine; changing one needs the engine.
            self.assertEqual(json.loads(call("ffi_deck_hot_cues", "a")), [])
            with self.assertRaises(CoreError) as ctx:
                call("ffi_deck_hot_cue", "a", 1, "clear")
            self.assertEqual(ctx.exception.kind, "engine_unavailable")
            self.assertEqual(json.loads(call("ffi_library_search", "  ")),
                             {"count": 0, "exact": True, "hint": None, "tracks": []})

            track_path = os.path.join(tmp, "Night Drive.wav")
            write_click_wav(track_path)
            ensured = json.loads(call("ffi_library_ensure_path", track_path))
            self.assertTrue(ensured["imported"])
            self.assertEqual(ensured["track"]["path"], track_path)
            again = json.loads(call("ffi_library_ensure_path", track_path))
            self.assertFalse(again["imported"])
            self.assertEqual(again["track"]["id"], ensured["track"]["id"])

            by_path = json.loads(call("ffi_library_track_by_path", track_path))
            self.assertEqual(by_path["track"]["id"], ensured["track"]["id"])
            self.assertEqual(json.loads(call("ffi_library_track_by_path", track_path + "x")), {"track": None})

            listing = json.loads(call("ffi_library_all"))
            self.assertEqual(listing["count"], 1)
            self.assertEqual(list(listing["tracks"][0].keys()), sorted(listing["tracks"][0].keys()))
            found = json.loads(call("ffi_library_search", ensured["track"]["title"]))
            self.assertGreaterEqual(found["count"], 1)

            analysis = json.loads(call("ffi_analyze_path", track_path))
            self.assertEqual(sorted(analysis.keys()), ["bpm", "camelot", "imported", "key", "persisted"])
            self.assertFalse(analysis["imported"])
            self.assertAlmostEqual(analysis["bpm"], 120.0, delta=2.0)

            with self.assertRaises(CoreError) as ctx:
                call("ffi_library_ensure_path", tmp)
            self.assertEqual(ctx.exception.message, "audio file not found: " + tmp)

            # A path that is not UTF-8 cannot enter the library: it is refused with an error whose text
            # shows it with replacement characters, and the library lists as before.
            bad = os.path.join(tmp, "bad").encode() + b"\xff.wav"
            write_click_wav(bad.decode("utf-8", "surrogateescape"), seconds=2.0)
            shown = os.path.join(tmp, "bad\ufffd.wav")
            with self.assertRaises(CoreError) as ctx:
                call("ffi_library_ensure_path", bad)
            self.assertEqual(ctx.exception.kind, "invalid_argument")
            self.assertEqual(ctx.exception.message,
                             "library index failed for " + shown + ": path is not valid UTF-8: " + shown)
            self.assertEqual(json.loads(call("ffi_library_all"))["count"], 1)
            with self.assertRaises(CoreError) as ctx:
                call("ffi_library_ensure_path", b"/no/such\xfe")
            self.assertEqual(ctx.exception.message, "audio file not found: /no/such\ufffd")

            self.many_calls(track_path)

    def many_calls(self, track_path):
        """Every result, error and argument buffer is freed exactly once: a sanitizer run reports any leak or
        double free; otherwise the allocator's in-use bytes must not grow with the number of calls."""
        libc = ctypes.CDLL(None)
        if UNDER_ASAN:
            # The sanitizer's allocator counts the bytes in use itself.
            in_use_fn = getattr(libc, "__sanitizer_get_current_allocated_bytes")
            in_use_fn.restype = ctypes.c_size_t

            def in_use():
                return in_use_fn()
        else:
            class MallInfo2(ctypes.Structure):
                _fields_ = [(n, ctypes.c_size_t) for n in
                            ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
                             "fordblks", "keepcost")]

            mallinfo2 = libc.mallinfo2
            mallinfo2.restype = MallInfo2

            def in_use():
                return mallinfo2().uordblks

        def round_of_calls():
            call("ffi_library_track_by_path", track_path)
            call("ffi_camelot_for_key", "A Minor")
            for bad in (lambda: call("ffi_deck_load", "a", track_path, 2),
                        lambda: call("ffi_set_output_device", Raw(b"\x05")),
                        lambda: call("ffi_autopilot_set_queue_override", Raw(b"\x7f\xff\xff\xff")),
                        lambda: call("ffi_deck_play", "a"),
                        lambda: call("ffi_clips_state"),
                        lambda: call("ffi_library_ensure_path", "/missing")):
                try:
                    bad()
                except (CoreError, BoundaryFailure):
                    pass
            st = new_status()
            b = lib.ffi_torvex_dj_lib_buffer_alloc(64, ctypes.byref(st))
            take_bytes(b)

        for _ in range(50):
            round_of_calls()
        rounds = 3000
        before = in_use()
        for _ in range(rounds):
            round_of_calls()
        growth = in_use() - before
        print(f"heap growth over {rounds} rounds: {growth} bytes", file=sys.stderr)
        # The sanitizer's count is exact, so there even the smallest buffer
        # leaked once per round (7 bytes) shows. The plain allocator's figure
        # drifts by tens of kilobytes with heap layout (it differed between two
        # build folders of the same sources), so there the check only catches
        # leaks of whole result buffers, which cost hundreds of kilobytes.
        limit = 4 * 1024 if UNDER_ASAN else 256 * 1024
        self.assertLess(growth, limit, f"heap in use grew by {growth} bytes over {rounds} rounds")


def wait_for(condition, timeout=30.0):
    """Polls until condition() is true; False after the time-out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.01)
    return False


@unittest.skipUnless(ENGINE_RUN, "needs the audio server (TORVEX_CTYPES_ENGINE=1)")
class EngineSession(unittest.TestCase):
    """Initialise, start the engine, load a generated track and drive it through the snapshot."""

    def test_session(self):
        self.assertFalse(os.environ.get("TORVEX_HEADLESS"), "the engine run must not be headless")
        with tempfile.TemporaryDirectory() as tmp:
            self.assertIsNone(call("ffi_initialize", os.path.join(tmp, "data")))
            self.assertIsNone(call("ffi_engine_start"))
            track_path = os.path.join(tmp, "Click Track.wav")
            write_click_wav(track_path, seconds=8.0)

            def snapshot():
                return json.loads(call("ffi_session_snapshot"))

            def deck_a():
                return snapshot()["deck_a"]

            self.assertIsNone(call("ffi_deck_load", "a", track_path, False))
            self.assertTrue(wait_for(lambda: deck_a()["track_path"] == track_path), deck_a())
            self.assertFalse(deck_a()["playing"])
            # The load put the file into the library.
            self.assertIsNotNone(json.loads(call("ffi_library_track_by_path", track_path))["track"])

            self.assertIsNone(call("ffi_deck_play", "a"))
            self.assertTrue(wait_for(lambda: deck_a()["position_frames"] > 4800), deck_a())
            self.assertIsNone(call("ffi_deck_pause", "a"))
            self.assertTrue(wait_for(lambda: not deck_a()["playing"]), deck_a())
            paused_at = deck_a()["position_frames"]
            time.sleep(0.1)
            self.assertEqual(deck_a()["position_frames"], paused_at, "a paused deck stays put")

            # A seek lands on the frame asked for (and starts the deck again).
            self.assertIsNone(call("ffi_deck_seek", "a", 4.0))
            self.assertTrue(wait_for(lambda: 192000 <= deck_a()["position_frames"] < 192000 + 24000), deck_a())
            self.assertIsNone(call("ffi_deck_pause", "a"))
            self.assertTrue(wait_for(lambda: not deck_a()["playing"]), deck_a())
            self.performance_controls(os.path.join(tmp, "data", "music_library.db"), deck_a)

            # Mixer values come back in the snapshot, clamped where they were out of range.
            self.assertIsNone(call("ffi_mixer_crossfader", -0.25))
            self.assertIsNone(call("ffi_mixer_crossfader_curve", "Sharp"))
            self.assertIsNone(call("ffi_mixer_master_volume", 1.7))
            self.assertIsNone(call("ffi_mixer_cue_mix", 0.3))
            self.assertIsNone(call("ffi_mixer_deck_volume", "a", 0.6))
            self.assertIsNone(call("ffi_mixer_deck_trim", "a", -20.0))
            self.assertIsNone(call("ffi_mixer_headphone_cue", "a", True))
            params = snapshot()["params"]
            self.assertAlmostEqual(params["crossfader_position"], -0.25, places=6)
            self.assertEqual(params["crossfader_curve"], "Sharp")
            self.assertEqual(params["master_volume"], 1.0)
            self.assertAlmostEqual(params["master_cue_mix"], 0.3, places=6)
            self.assertAlmostEqual(params["deck_a"]["volume"], 0.6, places=6)
            self.assertEqual(params["deck_a"]["trim_db"], -12.0)
            self.assertTrue(params["deck_a"]["cue_enabled"])

            meters = call("ffi_vu")
            self.assertEqual(len(meters), 6)
            deck = json.loads(call("ffi_deck_snapshot", "a"))
            self.assertEqual(deck["track_path"], track_path)
            self.assertIsNone(call("ffi_deck_stop", "a"))

    def performance_controls(self, library, deck_a):
        """Loops, hot cues, motion, the platter and scratch patterns on the paused deck A."""
        def refused(kind, message, *args):
            with self.assertRaises(CoreError) as ctx:
                call(*args)
            self.assertEqual((ctx.exception.kind, ctx.exception.message), (kind, message))

        no_loop = {"beats": None, "enabled": False, "end_s": None, "start_s": None}
        refused("invalid_argument", "beats must be one of [1, 2, 4, 8, 16, 32] (got 3)", "ffi_deck_loop", "a", 3, True)
        self.assertIsNone(call("ffi_deck_loop", "a", 3, False))
        self.assertEqual(json.loads(call("ffi_deck_loop_state", "a")), no_loop)
        refused("state_unavailable", "deck has no track loaded", "ffi_deck_loop", "b", 4, True)
        bpm = deck_a()["bpm"]
        self.assertAlmostEqual(bpm, 120.0, delta=2.0)
        self.assertIsNone(call("ffi_deck_loop", "A", 4, True))
        loop = json.loads(call("ffi_deck_loop_state", "a"))
        self.assertEqual((loop["beats"], loop["enabled"]), (4, True))
        self.assertLessEqual(loop["start_s"], deck_a()["position_frames"] / 48000.0)
        self.assertAlmostEqual(loop["end_s"] - loop["start_s"], 4 * 60.0 / bpm, delta=2.0 / 48000)
        self.assertIsNone(call("ffi_deck_loop", "a", 0, False))
        self.assertEqual(json.loads(call("ffi_deck_loop_state", "a")), no_loop)

        refused("invalid_argument", "slot must be 1-8 (got 9)", "ffi_deck_hot_cue", "a", 9, "set")
        refused("invalid_argument", "action must be 'set', 'jump', or 'clear'", "ffi_deck_hot_cue", "a", 1, "delete")
        cue = json.loads(call("ffi_deck_hot_cue", "a", 3, "SET"))
        self.assertEqual(sorted(cue), ["ok", "position_seconds", "slot"])
        self.assertEqual((cue["ok"], cue["slot"]), (True, 3))
        self.assertAlmostEqual(cue["position_seconds"], deck_a()["position_frames"] / 48000.0, delta=1.0 / 48000)
        with sqlite3.connect(library) as db:
            (stored,) = db.execute("SELECT value FROM settings WHERE key = 'hot_cue.a.3'").fetchone()
        self.assertEqual(float(stored), cue["position_seconds"])
        self.assertNotIn("e", stored)
        self.assertEqual(json.loads(call("ffi_deck_hot_cues", "a")),
                         [{"position_seconds": cue["position_seconds"], "slot": 3}])
        self.assertIsNone(call("ffi_deck_seek", "a", 1.0))
        self.assertEqual(json.loads(call("ffi_deck_hot_cue", "a", 3, "jump"))["position_seconds"], cue["position_seconds"])
        self.assertTrue(wait_for(lambda: deck_a()["position_frames"] >= cue["position_seconds"] * 48000 - 1), deck_a())
        self.assertIsNone(call("ffi_deck_pause", "a"))
        refused("state_unavailable", "hot cue slot 5 on deck b is empty", "ffi_deck_hot_cue", "b", 5, "jump")
        self.assertEqual(json.loads(call("ffi_deck_hot_cue", "a", 3, "clear")), {"cleared": True, "ok": True, "slot": 3})
        self.assertEqual(json.loads(call("ffi_deck_hot_cues", "a")), [])

        motion = json.loads(call("ffi_deck_motion", "a"))
        self.assertEqual(list(motion), ["audible_rate", "effective_rate", "keylock", "step", "stretch_ratio",
                                        "sync_enabled"])
        self.assertEqual((motion["keylock"], motion["sync_enabled"], motion["step"]), (False, False, 1.0))

        refused("invalid_argument", "feel must be tight, loose, or motorized", "ffi_platter_settings", "a", "Tight", True)
        self.assertIsNone(call("ffi_platter_settings", "a", "loose", True))
        self.assertIsNone(call("ffi_platter_touch", "a", True, 10.0))
        self.assertIsNone(call("ffi_platter_touch", "a", False, 0.0))
        self.assertIsNone(call("ffi_platter_settings", "a", "tight", False))

        refused("invalid_argument", "pattern must be baby, transformer, chirp, or crab",
                "ffi_deck_scratch_pattern", "a", "scribble", 1, True)
        self.assertIsNone(call("ffi_deck_scratch_pattern", "a", "CHIRP", 0, True))
        self.assertIsNone(call("ffi_deck_scratch_pattern", "a", "baby", 40, False))


PAD_BOX_MAP = """version = 3
device_name = "Pad Box"

[[mappings]]
event_type = "note_on"
channel = 0
note_or_cc = 36
action = { type = "PlayPause" }
deck = "a"
"""


class MidiOperations(unittest.TestCase):
    """The MIDI operations: before the engine start in the headless run, with the runtime in the engine run."""

    def test_without_the_runtime(self):
        if ENGINE_RUN:
            self.skipTest("the engine run has the runtime started")
        with tempfile.TemporaryDirectory() as tmp:
            self.assertEqual(json.loads(call("ffi_midi_events", 7)), {"events": [], "next": 7})
            self.assertEqual(json.loads(call("ffi_midi_learn", tmp, " status ", "")), {"active": False})
            self.assertEqual(json.loads(call("ffi_midi_learn", tmp, "Status", "")),
                             {"error": 'unknown mode "Status" (start | next | assign | stop | status)'})
            bad = json.loads(call("ffi_midi_learn", tmp, "next", '{"waitMs":1e400}'))
            self.assertTrue(bad["error"].startswith("bad params JSON: "), bad)

            maps = json.loads(call("ffi_midi_maps", " " + tmp + " "))
            self.assertEqual(maps["mappings_dir"], os.path.join(tmp, "midi-mappings"))
            self.assertEqual(len(maps["maps"]), 7)
            self.assertEqual(list(maps["maps"][0]), ["author", "device_name", "file", "mappings", "path", "source",
                                                     "tested", "unsupported_reason", "version"])
            status = json.loads(call("ffi_midi_status", tmp))
            self.assertEqual(status["connected"], [])
            self.assertEqual(status["learn"], {"active": False})
            self.assertEqual(len(status["bundled"]), 7)
            self.assertEqual(status["available"], [m["device_name"] for m in maps["maps"]])
            self.assertIsInstance(status["devices"], list)

            self.assertEqual(json.loads(call("ffi_midi_load_map", tmp, "  ", "auto")),
                             {"error": "device (port name) must not be empty"})
            self.assertEqual(json.loads(call("ffi_midi_load_map", tmp, "Port 1", "ddj-flx4.toml")),
                             {"error": "MIDI runtime is not running"})
            self.assertEqual(json.loads(call("ffi_midi_load_map", tmp, "Port 1", "nothing")),
                             {"error": 'no mapping named "nothing" — see midi_maps_list (or pass auto/none)'})

            source = os.path.join(tmp, "pad-box.toml")
            with open(source, "w") as f:
                f.write(PAD_BOX_MAP)
            imported = call("ffi_midi_import_map", tmp, source, False)
            self.assertEqual(list(json.loads(imported)),
                             ["device_name", "file", "mappings", "ok", "replaced_file", "shadows_bundled"])
            self.assertEqual(json.loads(imported)["device_name"], "Pad Box")
            self.assertIn("already exists", json.loads(call("ffi_midi_import_map", tmp, source, False))["error"])
            dest = os.path.join(tmp, "out", "copy.toml")
            self.assertEqual(json.loads(call("ffi_midi_export_map", tmp, "pad box", dest)),
                             {"device_name": "Pad Box", "ok": True, "path": dest})
            with open(dest) as f:
                self.assertEqual(f.read(), PAD_BOX_MAP)
            self.assertEqual(json.loads(call("ffi_midi_export_map", tmp, "nothing", dest)),
                             {"error": 'no mapping named "nothing" (device name or file name)'})

            assigned = json.loads(call("ffi_midi_learn", tmp, "assign", json.dumps(
                {"action": {"type": "Play"}, "device": "Pad Controller 9", "extra": 1,
                 "control": {"eventType": "note_on", "channel": 0, "number": 40}})))
            self.assertEqual(assigned["target"], "new_map", assigned)
            self.assertEqual(assigned["file"], "pad-controller-9.toml")
            self.assertEqual(assigned["map_mappings"], 1)
            refused_assign = json.loads(call("ffi_midi_learn", tmp, "assign", json.dumps(
                {"action": {"type": "Play"}, "control": {"eventType": "note_on", "channel": 0, "x": 1}})))
            self.assertTrue(refused_assign["error"].startswith("bad assign params: "), refused_assign)

            json.loads(call("ffi_midi_learn", tmp, "start", ""))
            began = time.monotonic()
            self.assertIsNone(json.loads(call("ffi_midi_learn", tmp, "next", '{"waitMs": 250.5}'))["captured"])
            self.assertGreaterEqual(time.monotonic() - began, 1.4, "a fractional wait counts as the default 1500 ms")
            self.assertEqual(json.loads(call("ffi_midi_learn", tmp, "stop", "")), {"status": "stopped", "was_active": True})

    def test_engine_start_starts_the_runtime(self):
        if not ENGINE_RUN:
            self.skipTest("needs the engine run")
        with tempfile.TemporaryDirectory() as tmp:
            if call("ffi_engine_start") is None:
                # The runtime answers the pin (its own data folder is the
                # engine session's, which may be gone by now).
                answer = json.loads(call("ffi_midi_load_map", tmp, "Nobody's Port", "none"))
                self.assertNotEqual(answer.get("error"), "MIDI runtime is not running", answer)
                self.assertIn("next", json.loads(call("ffi_midi_events", 0)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
