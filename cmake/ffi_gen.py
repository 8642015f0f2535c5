#!/usr/bin/env python3
"""Writes the core's C exports from the operation table.

    ffi_gen.py TABLE OUTDIR

OUTDIR receives ffi_exports.h (the C declarations of every export, for a
front end and for the tests) and ffi_exports.cpp (one export with its call
guard and one checksum function per operation). The build runs this script
whenever the table or the script changes; nothing it writes is committed.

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
        "// Generated by cmake/ffi_gen.py from src/ffi/operations.table. Do not edit.",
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
        "// Generated by cmake/ffi_gen.py from src/ffi/operations.table. Do not edit.",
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


def main(argv):
    if len(argv) != 3:
        print("usage: ffi_gen.py TABLE OUTDIR", file=sys.stderr)
        return 2
    try:
        includes, ops = load_table(argv[1])
    except TableError as e:
        print(f"ffi_gen: {e}", file=sys.stderr)
        return 1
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
