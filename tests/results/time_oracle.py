#!/usr/bin/env python3
"""Time oracle for the results tests, from Python's datetime and zoneinfo.

Takes commands as arguments, one an argument, and prints one answer a line:
  offset TZ T            the zone's UTC offset at instant T, in seconds
  local TZ T             "Y/MM/DD hh:mm:ss" of T in the zone
  parse TZ TEXT OFFSET   the instant whose wall clock in a zone OFFSET seconds east of UTC reads
                         TEXT ("Y/M/D-h:m:s"); TZ is not used, it shows it does not matter
  zone TZ T              "(+H) NAME DST" of the zone at T as the report's time-zone line has it
                         ("+H:MM" for zones with half and quarter hours, "DST" only in daylight
                         saving time, NAME the zone's standard-time abbreviation)
  report TZ T            "MM/DD hh:mm:ss AM" of T in the zone, hours 0-11, a blank before a
                         one-digit hour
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
    elif w[0] == "zone":
        import os
        import time
        os.environ["TZ"] = w[1]
        time.tzset()
        d = datetime.datetime.fromtimestamp(int(w[2]), zone(w[1]))
        minutes = int(d.utcoffset().total_seconds()) // 60 if d.utcoffset().total_seconds() >= 0 else -(
            -int(d.utcoffset().total_seconds()) // 60)
        if minutes % 60 == 0:
            off = "%+d" % (minutes // 60)
        else:
            off = "%s%d:%02d" % ("-" if minutes < 0 else "+", abs(minutes) // 60, abs(minutes) % 60)
        dst = d.dst() is not None and d.dst().total_seconds() != 0
        print("(%s) %s %s" % (off, time.tzname[0], "DST" if dst else ""))
    elif w[0] == "report":
        d = datetime.datetime.fromtimestamp(int(w[2]), zone(w[1]))
        pm = d.hour >= 12
        h = d.hour - 12 if pm else d.hour
        print("%02d/%02d %s%d:%02d:%02d %s" % (d.month, d.day, " " if h < 10 else "", h, d.minute, d.second,
                                               "PM" if pm else "AM"))
    elif w[0] == "hours":
        tz, start, end, step = zone(w[1]), int(w[2]), int(w[3]), int(w[4])
        out = []
        for t in range(start, end):
            d = datetime.datetime.fromtimestamp(t, tz)
            if (d.hour * 3600 + d.minute * 60 + d.second) % step == 0:
                out.append(d.strftime("%H:%M"))
        print(" ".join(out))
    sys.stdout.flush()
