#!/usr/bin/env python3
"""Independent recomputation of the graph and report figures from a ".voip" test log.

Usage: report_oracle.py LOG DIRECTION(u|d) LINE AVERAGE(0|1) OFFSET_SECONDS [START END]

Prints "name value" lines: the delay figures (max, mean, deviation, mean jitter buffer,
work-hour means), the loss figures against the packets received (mean, duplicated and
out-of-order percentages, largest interval loss below 100, work-hour mean and maximum), and
the worst 15-minute, 60-minute and 6-hour means of the 10-second bucket means. A mean over
nothing prints "nan".
"""
import math
import struct
import sys

REC = struct.Struct("<HIIHHHHHHHIHHH")
R = 10


def read(path):
    data = open(path, "rb").read()
    assert data[:10] == b"[VoipLog]\n"
    pos = 10
    lines = {}
    while True:
        nl = data.index(b"\n", pos)
        line = data[pos:nl].decode("latin-1").rstrip("\r")
        pos = nl + 1
        if line.startswith("[End]"):
            break
        if "=" in line:
            k, v = line.split("=", 1)
            lines[k] = v
    recs = []
    bound = len(data) // 32
    while pos + 34 <= len(data) and len(recs) < bound:
        f = list(REC.unpack_from(data, pos))
        pos += 34
        if f[3] > 32767:
            f[3] = 65536 - f[3]
        recs.append(f)
    return int(lines.get("G729", 0)), int(lines.get("G711", 0)), recs


def work(t, offset):
    t += offset
    day, sec = divmod(t, 86400)
    weekday = (day + 4) % 7  # 0 Sunday
    return 8 <= sec // 3600 <= 16 and 1 <= weekday <= 5


def worst(values, size, bridge):
    """Largest mean of `size` consecutive valid values; a run of more than `bridge` invalid
    values starts the window again."""
    best = -1.0
    window = []
    invalid = 0
    for v in values:
        if v >= 0:
            window.append(v)
            invalid = 0
            if len(window) > size:
                window.pop(0)
            if len(window) == size:
                best = max(best, sum(window) / size)
        else:
            invalid += 1
            if invalid > bridge:
                window = []
    return best


def main():
    path, direction, line, average, offset = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    g729, g711, recs = read(path)
    L = g729 + g711
    start = int(sys.argv[6]) if len(sys.argv) > 6 else 0
    end = int(sys.argv[7]) if len(sys.argv) > 7 else 0
    last, first = recs[-1][1], recs[0][1]
    if end <= 0 or end > last:
        end = last
    if start <= 0:
        start = first
    remote = direction == "u"
    used = []
    for f in recs:
        if bool(f[0] & 0x80) != remote:
            continue
        if f[1] < start:
            continue
        if f[1] > end:
            break
        ln = f[0] >> 8
        if (average and not 1 <= ln <= L) or (not average and ln != line):
            continue
        used.append(f)
    nb = (end - start) // R + 1

    def bucket(t):
        k = (t - start) // R
        return k if 0 <= k < nb else None

    out = {}
    rtd = [f[3] for f in used]
    jbs = [f[8] for f in used]
    out["max_delay"] = max(rtd) if rtd else 0
    out["mean_delay"] = sum(rtd) / len(rtd) if rtd else float("nan")
    out["mean_jitter_buffer"] = sum(jbs) / len(jbs) if jbs else float("nan")
    if rtd:
        m = out["mean_delay"]
        out["delay_deviation"] = math.sqrt(max(0.0, sum(x * x for x in rtd) / len(rtd) - m * m))
    else:
        out["delay_deviation"] = float("nan")
    wk = [f for f in used if work(f[1], offset)]
    out["work_mean_delay"] = sum(f[3] for f in wk) / len(wk) if wk else float("nan")
    out["work_mean_jitter_buffer"] = sum(f[8] for f in wk) / len(wk) if wk else float("nan")

    prev = {}
    sr = sl = sd = so = 0
    wr = wl = 0
    wmax = 0.0
    maxloss = 0.0
    lossb = [[0, 0.0] for _ in range(nb)]
    for f in used:
        ln = f[0] >> 8
        p = prev.get(ln)
        prev[ln] = f
        if p is None:
            continue
        reset = f[2] < p[2] or f[10] < p[10]
        r = f[2] - p[2] if f[2] >= p[2] else 0
        l = f[10] - p[10] if f[10] >= p[10] else 0
        sr += r
        if r > 0:
            sl += l
            sd += f[12]
            so += f[13]
        if work(f[1], offset):
            wr += r
            if r > 0:
                wl += l
                if l / r < 1:
                    wmax = max(wmax, l / r)
        pct = min(100.0, 100.0 * l / r) if r > 0 else (0.0 if reset else 100.0)
        if pct < 100:
            maxloss = max(maxloss, pct)
        k = bucket(f[1])
        if k is not None:
            lossb[k][0] += 1
            lossb[k][1] += pct
    out["mean_loss"] = 100.0 * sl / sr if sr else float("nan")
    out["duplicate_percent"] = 100.0 * sd / sr if sr else float("nan")
    out["out_of_order_percent"] = 100.0 * so / sr if sr else float("nan")
    out["max_loss_below_100"] = maxloss
    out["work_mean_loss"] = 100.0 * wl / wr if wr else float("nan")
    out["work_max_loss"] = 100.0 * wmax

    db = [[0, 0, 0] for _ in range(nb)]
    for f in used:
        k = bucket(f[1])
        if k is not None:
            db[k][0] += 1
            db[k][1] += f[3]
            db[k][2] += f[8]
    dmeans = [b[1] / b[0] if b[0] else -1 for b in db]
    jmeans = [b[2] / b[0] if b[0] else -1 for b in db]
    lmeans = []
    for c, s in lossb:
        m = s / c if c else -1
        lmeans.append(-1 if m == 100 else m)
    for name, values in (("worst_delay", dmeans), ("worst_jitter_buffer", jmeans), ("worst_loss", lmeans)):
        for i, (size, bridge) in enumerate(((90, 30), (360, 120), (2160, 360))):
            out["%s_%d" % (name, i)] = worst(values, size, bridge)
    for k, v in out.items():
        print(k, repr(float(v)))


main()
