#!/usr/bin/env python3
"""An independent reader of the export files, for the export tests.

    read_export.py xml FILE          elements in document order as JSON:
                                     [[depth, tag, [[name, value], ...]], ...]
    read_export.py sqlite DB SQL     the rows of one query as JSON lists
    read_export.py crate FILE        a Serato crate read by its field table:
                                     {"version", "columns": [[name, width]], "tracks"}

Exits 1 with a message on standard error when the file does not read.
"""

import json
import sqlite3
import struct
import sys
import xml.etree.ElementTree as ET


def read_xml(path):
    out = []

    def walk(element, depth):
        out.append([depth, element.tag, [[k, v] for k, v in element.attrib.items()]])
        for child in element:
            walk(child, depth + 1)

    walk(ET.parse(path).getroot(), 0)
    return out


def read_sqlite(path, sql):
    con = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        return [list(row) for row in con.execute(sql)]
    finally:
        con.close()


def fields(data, start, end):
    pos = start
    while pos < end:
        if end - pos < 8:
            raise ValueError(f"cut field header at {pos}")
        tag = data[pos:pos + 4].decode("ascii")
        (length,) = struct.unpack(">I", data[pos + 4:pos + 8])
        if pos + 8 + length > end:
            raise ValueError(f"field {tag} at {pos} runs past its container")
        yield tag, data[pos + 8:pos + 8 + length]
        pos += 8 + length


def read_crate(path):
    with open(path, "rb") as f:
        data = f.read()
    top = list(fields(data, 0, len(data)))
    if len(top) < 2 or top[0][0] != "vrsn" or top[1][0] != "ovct":
        raise ValueError("a crate starts with vrsn and ovct")
    columns = []
    pending = None
    for tag, content in fields(top[1][1], 0, len(top[1][1])):
        if tag == "tvcn":
            pending = content.decode("utf-8")
        elif tag == "tvcw":
            if pending is None or len(content) != 2:
                raise ValueError("tvcw without its tvcn, or not 2 bytes")
            columns.append([pending, struct.unpack(">H", content)[0]])
            pending = None
        else:
            raise ValueError(f"unexpected column field {tag}")
    tracks = []
    for tag, content in top[2:]:
        if tag != "otrk":
            raise ValueError(f"unexpected top-level field {tag}")
        inner = list(fields(content, 0, len(content)))
        if len(inner) != 1 or inner[0][0] != "ptrk":
            raise ValueError("an otrk holds one ptrk")
        tracks.append(inner[0][1].decode("utf-8"))
    return {"version": top[0][1].decode("utf-8"), "columns": columns, "tracks": tracks}


def main(argv):
    try:
        if argv[1] == "xml":
            result = read_xml(argv[2])
        elif argv[1] == "sqlite":
            result = read_sqlite(argv[2], argv[3])
        elif argv[1] == "crate":
            result = read_crate(argv[2])
        else:
            raise ValueError(f"unknown command {argv[1]}")
    except Exception as e:  # noqa: BLE001 - any failure to read is the answer
        print(f"{type(e).__name__}: {e}", file=sys.stderr)
        return 1
    json.dump(result, sys.stdout, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
