#!/usr/bin/env python3
"""Time oracle for the results tests, from Python's datetime and zoneinfo.

Takes commands as arguments, one an argument, and prints one answer a line:
  offset TZ T            the zone's UTC offset at instant T, in seconds
  local TZ T             "Y/MM/DD hh:mm:ss" of T in the zone
  parse TZ TEXT OFFSET   the instant whose wall clock in a zone OFFSET seconds east of UTC reads
                         TEXT ("Y/M/D-h:m:s"); TZ is not used, it shows it does not matter
  hours TZ START END STEP  " "-separated "hh:mm" of every instant in [START, END) whose local
                         time in TZ is a multiple of STEP seconds since local midnight
"""
import datetime
import sys
from zoneinfo import ZoneInfo


def zone(name):
    return datetime.timezone.utc if name == "UTC" else ZoneInfo(name)


for raw in sys.argv[1:]:
    w = raw.split()
    if not w:
        continue
    if w[0] == "offset":
        d = datetime.datetime.fromtimestamp(int(w[2]), zone(w[1]))
        print(int(d.utcoffset().total_seconds()))
    elif w[0] == "local":
        d = datetime.datetime.fromtimestamp(int(w[2]), zone(w[1]))
        print(d.strftime("%Y/%m/%d %H:%M:%S"))
    elif w[0] == "parse":
        d = datetime.datetime.strptime(w[2], "%Y/%m/%d-%H:%M:%S")
        tz = datetime.timezone(datetime.timedelta(seconds=int(w[3])))
        print(int(d.replace(tzinfo=tz).timestamp()))
    elif w[0] == "hours":
        tz, start, end, step = zone(w[1]), int(w[2]), int(w[3]), int(w[4])
        out = []
        for t in range(start, end):
            d = datetime.datetime.fromtimestamp(t, tz)
            if (d.hour * 3600 + d.minute * 60 + d.second) % step == 0:
                out.append(d.strftime("%H:%M"))
        print(" ".join(out))
    sys.stdout.flush()
