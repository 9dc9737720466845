#!/usr/bin/env python3
"""Writes ".voip" test logs for the tests, independently of the project's own encoder.

Usage: testlog_writer.py SPEC.json OUT.voip

SPEC is a JSON object:
  "header":   raw header text written as it stands (default: the six lines built from
              "test", "g729", "g711" and "resolution"; a null g729/g711 leaves that line out)
  "records":  list of [line, remote, payload_type, time, rpc, rtd, minj, maxj, avgj,
              minjbs, maxjbs, avgjbs, loss, conl, dup, ooo]
  "trailing": number of bytes of one more record to write (a fragment), default 0

Also: testlog_writer.py --decode IN.voip OFFSET COUNT prints COUNT records found at byte
OFFSET, one JSON list a line, in the same field order (key split into line, remote, type).
"""
import json
import struct
import sys

RECORD = struct.Struct("<HIIHHHHHHHIHHH")
assert RECORD.size == 34


def header_text(spec):
    if "header" in spec:
        return spec["header"].encode("latin-1")
    lines = ["[VoipLog]", "Test=%s" % spec.get("test", "T1")]
    if spec.get("g729", 0) is not None:
        lines.append("G729=%d" % spec.get("g729", 0))
    if spec.get("g711", 0) is not None:
        lines.append("G711=%d" % spec.get("g711", 0))
    lines.append("Resolution=%d" % spec.get("resolution", 10))
    lines.append("[End]")
    return ("\n".join(lines) + "\n").encode("latin-1")


def pack(rec):
    line, remote, pt = rec[0], rec[1], rec[2]
    key = ((line & 0xFF) << 8) | (0x80 if remote else 0) | (pt & 0x7F)
    return RECORD.pack(key, *rec[3:])


def main():
    if sys.argv[1] == "--decode":
        data = open(sys.argv[2], "rb").read()
        offset, count = int(sys.argv[3]), int(sys.argv[4])
        for i in range(count):
            f = RECORD.unpack_from(data, offset + i * RECORD.size)
            key = f[0]
            print(json.dumps([key >> 8, (key >> 7) & 1, key & 0x7F] + list(f[1:])))
        return
    spec = json.load(open(sys.argv[1]))
    out = bytearray(header_text(spec))
    records = spec.get("records", [])
    for rec in records:
        out += pack(rec)
    trailing = spec.get("trailing", 0)
    if trailing:
        extra = records[-1] if records else [1, 0, 0] + [0] * 13
        out += pack(extra)[:trailing]
    with open(sys.argv[2], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
