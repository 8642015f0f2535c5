#!/usr/bin/env python3
"""Writes the core's C exports, or the front end's typed wrappers, from the
operation table.

    ffi_gen.py TABLE OUTDIR              the core's side
    ffi_gen.py --frontend TABLE OUTDIR   the front end's side

The core's side: OUTDIR receives ffi_exports.h (the C declarations of every
export, for a front end and for the tests) and ffi_exports.cpp (one export
with its call guard and one checksum function per operation).

The front end's side: OUTDIR receives core_exports.h / core_exports.cpp (the
table of export pointers the bindings call through, the linked table of the
real exports and the expected checksums) and torvex_dj_ops.h /
torvex_dj_ops.cpp (one typed wrapper per operation). Both sides read the
table with the same parser and take their checksums from the same function,
so they cannot drift apart.

The build runs this script whenever the table or the script changes; nothing
it writes is committed.

Interface checksum of an operation: the FNV-1a 64-bit hash of its canonical
signature text, folded to 16 bits by XOR of its four 16-bit quarters. The
canonical text is

    name(arg:kind,arg:kind)->result!   for an operation that can fail
    name(arg:kind,arg:kind)->result    for one that cannot

with the kinds written as in the table (for example
"ffi_deck_load(deck:text,path:text,autoplay:bool)->nothing!"). Renaming,
reordering or retyping an argument, changing the result or the fallibility
changes the checksum; the body column does not take part. A front end derives
its expected values with the same function (checksum() below).
"""

import os
import re
import sys

ARG_KINDS = {
    "bool", "u8", "u32", "u64", "i64", "f32", "f64", "text",
    "opt<bool>", "opt<u8>", "opt<u32>", "opt<i64>", "opt<f64>", "opt<text>",
    "seq<i64>",
}
RESULT_KINDS = {"nothing", "text", "f32", "i64", "u64", "seq<f32>"}

# Lowered C type of each argument kind.
C_ARG = {
    "bool": "std::int8_t", "u8": "std::uint8_t", "u32": "std::uint32_t",
    "u64": "std::uint64_t", "i64": "std::int64_t", "f32": "float", "f64": "double",
}
C_RESULT = {
    "nothing": "void", "text": "CoreBuffer", "seq<f32>": "CoreBuffer",
    "f32": "float", "i64": "std::int64_t", "u64": "std::uint64_t",
}
# C names for the header, which must also read as C.
C_HEADER_TYPE = {
    "std::int8_t": "int8_t", "std::uint8_t": "uint8_t", "std::uint32_t": "uint32_t",
    "std::uint64_t": "uint64_t", "std::int64_t": "int64_t",
}

FN_PREFIX = "torvex_dj_lib_fn_func_"
CHECKSUM_PREFIX = "torvex_dj_lib_checksum_func_"
NAME_RE = re.compile(r"^[a-z][a-z0-9_]*$")


class Operation:
    def __init__(self, name, args, result, fallible, body, line):
        self.name = name
        self.args = args          # list of (name, kind)
        self.result = result
        self.fallible = fallible
        self.body = body          # None while not available
        self.line = line

    def signature(self):
        args = ",".join(f"{n}:{k}" for n, k in self.args)
        return f"{self.name}({args})->{self.result}" + ("!" if self.fallible else "")


def fnv1a64(data):
    h = 0xcbf29ce484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def checksum(op):
    h = fnv1a64(op.signature().encode("utf-8"))
    return (h ^ (h >> 16) ^ (h >> 32) ^ (h >> 48)) & 0xFFFF


class TableError(Exception):
    pass


def load_table(path):
    """(includes, operations) of the table; raises TableError on a bad line."""
    includes, ops, seen = [], [], set()
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            where = f"{path}:{lineno}"
            if line.startswith("include "):
                includes.append(line[len("include "):].strip())
                continue
            cols = [c.strip() for c in line.split("|")]
            if len(cols) != 5:
                raise TableError(f"{where}: expected 5 columns, got {len(cols)}")
            name, args_text, result, fallible, body = cols
            if not NAME_RE.match(name):
                raise TableError(f"{where}: bad operation name {name!r}")
            if name in seen:
                raise TableError(f"{where}: operation {name} listed twice")
            seen.add(name)
            args, arg_names = [], set()
            if args_text != "-":
                for part in args_text.split(","):
                    if ":" not in part:
                        raise TableError(f"{where}: argument {part.strip()!r} has no kind")
                    an, ak = (p.strip() for p in part.split(":", 1))
                    if not NAME_RE.match(an) or an in arg_names:
                        raise TableError(f"{where}: bad or repeated argument name {an!r}")
                    if ak not in ARG_KINDS:
                        raise TableError(f"{where}: unknown argument kind {ak!r}")
                    arg_names.add(an)
                    args.append((an, ak))
            if result not in RESULT_KINDS:
                raise TableError(f"{where}: unknown result kind {result!r}")
            if fallible not in ("yes", "no"):
                raise TableError(f"{where}: fallible must be yes or no")
            ops.append(Operation(name, args, result, fallible == "yes",
                                 None if body == "-" else body, lineno))
    return includes, ops


def c_arg_type(kind):
    return C_ARG.get(kind, "CoreBuffer")


def header_text(ops):
    out = [
        "// Generated by cmake/ffi_gen.py from src/core_api/ffi/operations.table. Do not edit.",
        "#pragma once",
        "",
        '#include "ffi/boundary_types.h"',
        "",
        "#ifdef __cplusplus",
        'extern "C" {',
        "#endif",
        "",
    ]
    for op in ops:
        params = [f"{C_HEADER_TYPE.get(c_arg_type(k), c_arg_type(k))} {n}" for n, k in op.args]
        params.append("CoreCallStatus* status")
        ret = C_HEADER_TYPE.get(C_RESULT[op.result], C_RESULT[op.result])
        out.append(f"TORVEX_FFI_EXPORT {ret} {FN_PREFIX}{op.name}({', '.join(params)}) TORVEX_FFI_NOEXCEPT;")
        out.append(f"TORVEX_FFI_EXPORT uint16_t {CHECKSUM_PREFIX}{op.name}(void) TORVEX_FFI_NOEXCEPT;")
    out += ["", "#ifdef __cplusplus", "}", "#endif", ""]
    return "\n".join(out)


def lift_expr(name, kind):
    if kind == "bool":
        return f'lift_bool({name}, "{name}")'
    if kind in C_ARG:
        return name
    if kind == "text":
        return f"lift_text(arg_{name})"
    return f"lift_buffer<{cxx_value_type(kind)}>(arg_{name})"


def cxx_value_type(kind):
    base = {
        "bool": "bool", "u8": "std::uint8_t", "u32": "std::uint32_t", "i64": "std::int64_t",
        "f64": "double", "text": "std::string",
    }
    if kind.startswith("opt<"):
        return f"std::optional<{base[kind[4:-1]]}>"
    if kind == "seq<i64>":
        return "std::vector<std::int64_t>"
    raise ValueError(kind)


def source_text(includes, ops):
    out = [
        "// Generated by cmake/ffi_gen.py from src/core_api/ffi/operations.table. Do not edit.",
        "// One C export per operation: it takes ownership of the argument buffers,",
        "// lifts the arguments in order, runs the body and lowers its answer, all",
        "// inside the call guard, so no exception leaves the export.",
        "",
        '#include "ffi_exports.h"',
        "",
        '#include "ffi/boundary.h"',
    ]
    out += [f"#include {inc}" for inc in includes]
    out += ["", "using namespace torvex::ffi::boundary;", ""]
    for op in ops:
        ret = C_RESULT[op.result]
        params = [f"{c_arg_type(k)} {n}" for n, k in op.args] + ["CoreCallStatus* status"]
        out.append(f'extern "C" TORVEX_FFI_EXPORT {ret} {FN_PREFIX}{op.name}({", ".join(params)}) noexcept {{')
        for n, k in op.args:
            if c_arg_type(k) == "CoreBuffer":
                out.append(f"  ArgBuffer arg_{n}({n}, \"{n}\");")
        out.append(f"  return guard<{ret}>(status, [&]() -> {ret} {{")
        for n, k in op.args:
            out.append(f"    auto v_{n} = {lift_expr(n, k)};")
        if op.body is None:
            for n, _ in op.args:
                out.append(f"    (void)v_{n};")
            if not op.fallible and op.result == "text":
                # A reader that cannot fail answers with its problem under "error".
                out.append(f'    return lower_result(not_available_answer("{op.name}"));')
            elif not op.fallible and op.result == "nothing":
                out.append("    return;")
            else:
                fallible = "Fallibility::Fallible" if op.fallible else "Fallibility::Infallible"
                out.append(f'    return not_available<{ret}>(status, "{op.name}", {fallible});')
        else:
            call_args = ", ".join(f"std::move(v_{n})" for n, _ in op.args)
            call = f"torvex::{op.body}({call_args})"
            if op.fallible:
                out.append(f"    return finish<{ret}>(status, {call});")
            elif op.result == "nothing":
                out.append(f"    {call};")
            else:
                out.append(f"    return lower_result({call});")
        out.append("  });")
        out.append("}")
        out.append(f'extern "C" TORVEX_FFI_EXPORT std::uint16_t {CHECKSUM_PREFIX}{op.name}() noexcept {{ '
                   f"return {checksum(op)}; }}")
        out.append("")
    return "\n".join(out)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


# ---- the front end's side ------------------------------------------------

# The contract version the front end's call machinery is written for. It is
# not taken from the core's headers on purpose: it stands for the encodings
# the front end implements by hand, and a core built for another version must
# be refused at the first crossing.
FRONTEND_CONTRACT_VERSION = 29

FE_NAMESPACE = "torvex::bindings"

# The wrapper's parameter type of each argument kind.
FE_PARAM = {
    "bool": "bool", "u8": "std::uint8_t", "u32": "std::uint32_t", "u64": "std::uint64_t",
    "i64": "std::int64_t", "f32": "float", "f64": "double", "text": "const std::string&",
    "opt<bool>": "std::optional<bool>", "opt<u8>": "std::optional<std::uint8_t>",
    "opt<u32>": "std::optional<std::uint32_t>", "opt<i64>": "std::optional<std::int64_t>",
    "opt<f64>": "std::optional<double>", "opt<text>": "std::optional<std::string>",
    "seq<i64>": "const std::vector<std::int64_t>&",
}
FE_RESULT = {
    "nothing": "void", "text": "std::string", "f32": "float", "i64": "std::int64_t",
    "u64": "std::uint64_t", "seq<f32>": "std::vector<float>",
}
# The converter that lowers each buffer-carried argument kind.
FE_CONVERTER = {
    "text": "StringConverter", "opt<bool>": "OptionalBoolConverter", "opt<u8>": "OptionalUInt8Converter",
    "opt<u32>": "OptionalUInt32Converter", "opt<i64>": "OptionalInt64Converter",
    "opt<f64>": "OptionalDoubleConverter", "opt<text>": "OptionalStringConverter",
    "seq<i64>": "Int64ListConverter",
}
# The converter that lifts each buffer-carried result kind.
FE_RESULT_CONVERTER = {"text": "StringConverter", "seq<f32>": "FloatListConverter"}


def camel(words):
    return words[0] + "".join(w[:1].upper() + w[1:] for w in words[1:])


def wrapper_name(op):
    """ffi_deck_play -> ffiDeckPlay."""
    return camel(op.name.split("_"))


def param_name(arg_name):
    """data_dir -> dataDir."""
    return camel(arg_name.split("_"))


def export_member(op):
    params = [f"{c_arg_type(k)} {n}" for n, k in op.args] + ["CoreCallStatus* status"]
    return f"{C_RESULT[op.result]} (*{op.name})({', '.join(params)});"


def wrapper_declaration(op):
    params = ", ".join(f"{FE_PARAM[k]} {param_name(n)}" for n, k in op.args)
    tail = "" if op.fallible else " noexcept"
    return f"{FE_RESULT[op.result]} {wrapper_name(op)}({params}){tail}"


def core_exports_header(ops):
    out = [
        "// Generated by cmake/ffi_gen.py from src/core_api/ffi/operations.table. Do not edit.",
        "//",
        "// The front end's view of the core's exports: one table of function",
        "// pointers through which every crossing goes. The linked table holds the",
        "// real exports of libtorvex_core.so; a test may install a table of its own",
        "// before the first crossing of its process.",
        "#pragma once",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "#include <span>",
        "",
        "// The boundary's C types, as the core's public header declares them.",
        '#include "ffi_exports.h"',
        "",
        f"namespace {FE_NAMESPACE} {{",
        "",
        "// The contract version the call machinery is written for.",
        f"inline constexpr std::uint32_t kContractVersion = {FRONTEND_CONTRACT_VERSION};",
        "// Number of core operations.",
        f"inline constexpr std::size_t kOperationCount = {len(ops)};",
        "",
        "struct CoreExports {",
        "  std::uint32_t (*contract_version)();",
        "  CoreBuffer (*buffer_from_bytes)(BorrowedBytes, CoreCallStatus*);",
        "  void (*buffer_free)(CoreBuffer, CoreCallStatus*);",
        "  // One export per operation, named as the operation.",
        "  struct Operations {",
    ]
    out += [f"    {export_member(op)}" for op in ops]
    out += [
        "  } fn;",
        "  // The interface checksum export of each operation.",
        "  struct Checksums {",
    ]
    out += [f"    std::uint16_t (*{op.name})();" for op in ops]
    out += [
        "  } checksum;",
        "};",
        "",
        "// The real exports of libtorvex_core.so.",
        "const CoreExports& linked_core_exports();",
        "",
        "// Test seam: the table every later crossing uses. It is used in place, not",
        "// copied, so that a test may change an entry later; it must therefore",
        "// outlive every crossing (a temporary is refused at compile time). Must be",
        "// called before the first crossing of the process: a later call is refused",
        "// with a fatal stop. Without it the linked table is used. Any thread.",
        "void use_core_exports(const CoreExports& table);",
        "void use_core_exports(const CoreExports&& table) = delete;",
        "",
        "// The checksum each operation must answer, in alphabetical order of",
        "// operation name (the order of the interface check).",
        "struct OperationChecksum {",
        "  const char* name;",
        "  std::uint16_t value;",
        "};",
        "std::span<const OperationChecksum> expected_checksums();",
        "",
        "// The checksum export of each entry of expected_checksums(), in the same",
        "// order, as a member of CoreExports::Checksums.",
        "using ChecksumExport = std::uint16_t (*)();",
        "using ChecksumSlot = ChecksumExport CoreExports::Checksums::*;",
        "std::span<const ChecksumSlot> checksum_slots();",
        "",
        f"}}  // namespace {FE_NAMESPACE}",
        "",
    ]
    return "\n".join(out)


def core_exports_source(ops):
    by_name = sorted(ops, key=lambda o: o.name)
    out = [
        "// Generated by cmake/ffi_gen.py from src/core_api/ffi/operations.table. Do not edit.",
        "",
        '#include "core_exports.h"',
        "",
        '#include "ffi_exports.h"',
        "",
        f"namespace {FE_NAMESPACE} {{",
        "",
        "namespace {",
        "",
        "// Taking each export's address here checks, at compile time, that the",
        "// table's view of every signature matches the core's own declaration.",
        "const CoreExports kLinked = {",
        "    &ffi_torvex_dj_lib_contract_version,",
        "    &ffi_torvex_dj_lib_buffer_from_bytes,",
        "    &ffi_torvex_dj_lib_buffer_free,",
        "    {",
    ]
    out += [f"        &{FN_PREFIX}{op.name}," for op in ops]
    out += ["    },", "    {"]
    out += [f"        &{CHECKSUM_PREFIX}{op.name}," for op in ops]
    out += [
        "    },",
        "};",
        "",
        "constexpr OperationChecksum kExpected[] = {",
    ]
    out += [f'    {{"{op.name}", {checksum(op)}}},' for op in by_name]
    out += [
        "};",
        f"static_assert(sizeof(kExpected) / sizeof(kExpected[0]) == kOperationCount);",
        "",
        "constexpr ChecksumSlot kSlots[] = {",
    ]
    out += [f"    &CoreExports::Checksums::{op.name}," for op in by_name]
    out += [
        "};",
        f"static_assert(sizeof(kSlots) / sizeof(kSlots[0]) == kOperationCount);",
        "",
        "}  // namespace",
        "",
        "const CoreExports& linked_core_exports() { return kLinked; }",
        "",
        "std::span<const OperationChecksum> expected_checksums() { return kExpected; }",
        "",
        "std::span<const ChecksumSlot> checksum_slots() { return kSlots; }",
        "",
        f"}}  // namespace {FE_NAMESPACE}",
        "",
    ]
    return "\n".join(out)


def ops_header(ops):
    out = [
        "// Generated by cmake/ffi_gen.py from src/core_api/ffi/operations.table. Do not edit.",
        "//",
        "// One typed function per core operation. Each makes exactly one core call:",
        "// the arguments reach the core unchanged, the core's answer comes back",
        "// unchanged (a text result is the core's text, JSON for most operations,",
        "// and is not parsed here). No wrapper keeps state; any thread may call any",
        "// of them, and each blocks its thread until the core returns.",
        "//",
        "// A wrapper of an operation that can fail throws FfiError (the core's",
        "// failure, kind and message unchanged) or BoundaryError (a fault of the",
        "// boundary itself). The others are noexcept: any failure of their call is",
        "// a fatal stop of the process.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "#include <optional>",
        "#include <string>",
        "#include <vector>",
        "",
        "// FfiError and BoundaryError, which the wrappers throw.",
        '#include "bindings/core_call.h"',
        "",
        f"namespace {FE_NAMESPACE} {{",
        "",
    ]
    out += [f"{wrapper_declaration(op)};" for op in ops]
    out += ["", f"}}  // namespace {FE_NAMESPACE}", ""]
    return "\n".join(out)


def wrapper_body(op):
    out = [wrapper_declaration(op) + " {"]
    handler = "&FfiErrorConverter::lift" if op.fallible else "nullptr"
    ret = C_RESULT[op.result]
    call = [f"callCore({handler}, [&](CoreCallStatus* status) -> {ret} {{",
            f"  const auto fn = detail::active_core_exports().fn.{op.name};",
            f'  if (fn == nullptr) detail::missing_export("{op.name}");']
    # Lowered into locals one after the other: the order of the argument
    # crossings is the declaration order, which a call's argument list would
    # not guarantee.
    for n, k in op.args:
        p = param_name(n)
        if k == "bool":
            call.append(f"  const std::int8_t lowered_{n} = {p} ? 1 : 0;")
        elif k in FE_CONVERTER:
            call.append(f"  const CoreBuffer lowered_{n} = {FE_CONVERTER[k]}::lower({p});")
        else:
            call.append(f"  const {C_ARG[k]} lowered_{n} = {p};")
    call_args = ", ".join([f"lowered_{n}" for n, _ in op.args] + ["status"])
    call.append(f"  return fn({call_args});")
    call.append("})")
    if op.result in FE_RESULT_CONVERTER:
        call[0] = f"{FE_RESULT_CONVERTER[op.result]}::lift(" + call[0]
        call[-1] += ")"
    if op.fallible:
        lead = "  " if op.result == "nothing" else "  return "
        out.append(lead + call[0])
        out += ["  " + c for c in call[1:-1]]
        out.append("  " + call[-1] + ";")
    else:
        out.append(f'  return detail::infallible("{op.name}", [&] {{')
        lead = "    " if op.result == "nothing" else "    return "
        out.append(lead + call[0])
        out += ["    " + c for c in call[1:-1]]
        out.append("    " + call[-1] + ";")
        out.append("  });")
    out.append("}")
    return out


def ops_source(ops):
    out = [
        "// Generated by cmake/ffi_gen.py from src/core_api/ffi/operations.table. Do not edit.",
        "",
        '#include "torvex_dj_ops.h"',
        "",
        '#include "bindings/core_call.h"',
        '#include "core_exports.h"',
        "",
        f"namespace {FE_NAMESPACE} {{",
        "",
    ]
    for op in ops:
        out += wrapper_body(op)
        out.append("")
    out += [f"}}  // namespace {FE_NAMESPACE}", ""]
    return "\n".join(out)


def frontend_files(ops):
    names = [wrapper_name(op) for op in ops]
    if len(set(names)) != len(names):
        raise TableError("two operations map to the same wrapper name")
    return {
        "core_exports.h": core_exports_header(ops),
        "core_exports.cpp": core_exports_source(ops),
        "torvex_dj_ops.h": ops_header(ops),
        "torvex_dj_ops.cpp": ops_source(ops),
    }


def main(argv):
    frontend = len(argv) == 4 and argv[1] == "--frontend"
    if frontend:
        argv = argv[:1] + argv[2:]
    if len(argv) != 3:
        print("usage: ffi_gen.py [--frontend] TABLE OUTDIR", file=sys.stderr)
        return 2
    try:
        includes, ops = load_table(argv[1])
    except TableError as e:
        print(f"ffi_gen: {e}", file=sys.stderr)
        return 1
    if frontend:
        try:
            files = frontend_files(ops)
        except TableError as e:
            print(f"ffi_gen: {e}", file=sys.stderr)
            return 1
        os.makedirs(argv[2], exist_ok=True)
        for name, text in files.items():
            write_if_changed(os.path.join(argv[2], name), text)
        return 0
    sums = {}
    for op in ops:
        sums.setdefault(checksum(op), []).append(op.name)
    clashes = [names for names in sums.values() if len(names) > 1]
    if clashes:
        # Not fatal for the contract (each operation is checked by name), but
        # worth knowing: a clash would hide a swapped pair of signatures.
        print(f"ffi_gen: note: checksum shared by {clashes}", file=sys.stderr)
    os.makedirs(argv[2], exist_ok=True)
    write_if_changed(os.path.join(argv[2], "ffi_exports.h"), header_text(ops))
    write_if_changed(os.path.join(argv[2], "ffi_exports.cpp"), source_text(includes, ops))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
