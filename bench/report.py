"""Prints bench/run's table: each measurement, and the ratios the targets are stated in."""
import sys

results, label, runs, sizes, cpus = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4].split(), sys.argv[5]
reflink_note = sys.argv[6] if len(sys.argv) > 6 else ""
values = {}
for line in open(results):
    section, what, value, unit = line.rstrip("\n").split("\t")
    values[what] = (float(value), unit)


def get(what):
    return values[what][0] if what in values else None


def ratio(a, b):
    return "n/a" if a is None or b is None or b == 0 else "%.2fx" % (a / b)


rows = []  # (measurement, value, ratio, target)
for mib in sizes:
    n = int(mib) * 1048576
    speed = {}
    for name in ("puxras get", "puxras get TLS", "tftp blksize 31232", "tftp blksize 512", "socat stream", "cp"):
        t = get("%s %s MiB" % (name, mib))
        if t is not None:
            speed[name] = n / t / 1e6
            rows.append(("%s, %s MiB" % (name, mib), "%.0f MB/s" % speed[name], "", ""))
    own = speed.get("puxras get")
    big = mib == sizes[-1]
    rows.append(("get / tftp 31232, %s MiB" % mib, "", ratio(own, speed.get("tftp blksize 31232")),
                 ">= 1.2x" if mib in ("64", "512") else ""))
    if "tftp blksize 512" in speed:
        rows.append(("get / tftp 512, %s MiB" % mib, "", ratio(own, speed.get("tftp blksize 512")), ">= 40x" if big else ""))
    rows.append(("get / socat stream, %s MiB" % mib, "", ratio(own, speed.get("socat stream")), ">= 0.4x" if big else ""))
    rows.append(("get / cp, %s MiB" % mib, "", ratio(own, speed.get("cp")), ""))
    xfs_get, xfs_tftp = get("puxras get reflink %s MiB" % mib), get("tftp blksize 31232 reflink %s MiB" % mib)
    if xfs_get is not None:
        rows.append(("get on XFS (reflink), %s MiB" % mib, "%.0f MB/s (tftp 31232 %.0f MB/s)" % (n / xfs_get / 1e6, n / xfs_tftp / 1e6),
                     ratio(xfs_tftp, xfs_get), ">= 2.0x" if mib in ("64", "512") else ""))
    elif reflink_note and mib == sizes[-1]:
        rows.append(("get on XFS (reflink)", "skipped: " + reflink_note, "", ""))
    tls = get("puxras get TLS %s MiB" % mib)
    rows.append(("get TLS / get srd.sock time, %s MiB" % mib, "", ratio(tls, get("puxras get %s MiB" % mib)),
                 "<= 2.0x" if mib == "64" else ""))
    rows.append(("get TLS / tftp 31232, %s MiB" % mib, "", ratio(speed.get("puxras get TLS"), speed.get("tftp blksize 31232")), ""))

for n in ("1", "8", "64"):
    host, echo = get("host, %s requesters" % n), get("echo server, %s requesters" % n)
    rows.append(("settings queries/s, %s requesters" % n, "%.0f (echo %.0f)" % (host, echo), ratio(host, echo),
                 ">= 0.5x" if n == "64" else ""))

for n in ("1", "8", "64"):
    tls, host = get("host TLS, %s requesters" % n), get("host, %s requesters" % n)
    rows.append(("settings queries/s TLS, %s requesters" % n, "%.0f (srd.sock %.0f)" % (tls, host), ratio(tls, host), ""))

tls, local = get("kept TLS"), get("kept srd.sock")
rows.append(("kept connection, settings query round trip TLS", "%.1f us (srd.sock %.1f us)" % (tls, local),
             ratio(tls, local), "<= 2.0x"))
tls, local = get("puxras settings TLS"), get("puxras settings")
rows.append(("puxras settings, a process each, TLS", "%.1f ms (srd.sock %.1f ms)" % (tls * 1e3, local * 1e3),
             ratio(tls, local), ""))

collected = get("collected bytes")
for name in ("transfer file", "tar cf", "cat"):
    rows.append(("%s of %.1f MiB collected" % (name, collected / 1048576), "%.0f MB/s" % (collected / get(name) / 1e6), "", ""))
rows.append(("transfer file / tar cf", "", ratio(get("tar cf"), get("transfer file")), ">= 1.0x"))
rows.append(("transfer file / cat", "", ratio(get("cat"), get("transfer file")), ""))

rows.append(("resident size, idle", "%.1f MiB" % get("host idle"), "", "< 16 MiB"))
rows.append(("resident size, 250 requesters", "%.1f MiB" % get("host, 250 requesters"), "", "< 64 MiB"))
rows.append(("resident size, TCP listener on, after its runs", "%.1f MiB" % get("host with TCP, after its runs"), "", ""))

fleet, one_by_one, at_once = (get("puxfleet settings, 20 stations"), get("puxras settings, 20 one after another"),
                              get("puxras settings, 20 at once"))
if fleet is not None:
    rows.append(("puxfleet settings over 20 stations (NATS, 3 servers)", "%.0f ms" % (fleet * 1e3), "", ""))
    rows.append(("20 puxras --connect settings one after another", "%.0f ms" % (one_by_one * 1e3),
                 ratio(one_by_one, fleet), ""))
    rows.append(("20 puxras --connect settings at once", "%.0f ms" % (at_once * 1e3), ratio(at_once, fleet), ""))

fleet_get, get_one_by_one = get("puxfleet get, 1 MiB from each of 20 stations"), get("puxras get, 1 MiB from 20 one after another")
if fleet_get is not None:
    rows.append(("puxfleet get, 1 MiB from each of 20 stations", "%.0f ms" % (fleet_get * 1e3), "", ""))
    rows.append(("20 puxras --connect get of 1 MiB one after another", "%.0f ms" % (get_one_by_one * 1e3),
                 ratio(get_one_by_one, fleet_get), ""))

for name, floor, target in (("SettingsQuery", "SettingsQueryCallsFloor", "<= 3x its calls' floor"),
                            ("SettingsQuery", "SettingsQueryFloor", ""),
                            ("StationQuery", "StationQueryCopiesFloor", ""),
                            ("StationQuery", "StationQueryFloor", ""),
                            ("StateListQuery709", "StateListQuery709CopiesFloor", ""),
                            ("StateListQuery709", "StateListQuery709Floor", ""),
                            ("FileList", "FileListFloor", ""),
                            ("ChunkRead", "ChunkReadFloor", "")):
    a, b = get(name), get(floor)
    if a is None:
        continue
    if b is None:
        continue
    if name == "SettingsQuery" and "settings interleaved repetitions" in values:
        # Fastest of the interleaved repetitions, in nanoseconds: the medians of the others
        # would hide what separates the two.
        repetitions, cpu = values["settings interleaved repetitions"]
        text = "%.0f ns (floor %.0f ns), fastest of %d interleaved on %s" % (a * 1e3, b * 1e3, repetitions, cpu)
    else:
        text = "%.2f us (floor %.2f us)" % (a, b)
    rows.append(("in-process %s / %s" % (name, floor), text, ratio(a, b), target))
a, b = get("ChunkRead"), get("ChunkReadFloor")
if a is not None:
    rows.append(("in-process chunk beyond open+seek+read+close", "%.2f us" % (a - b), "", "< 10 us"))

print("Station benchmarks: %s, %s CPUs, medians of %s runs" % (label, cpus, runs))
w = [max(len(r[i]) for r in rows + [("measurement", "value", "ratio", "target")]) for i in range(4)]
fmt = "%-{}s  %-{}s  %-{}s  %s".format(w[0], w[1], w[2])
print(fmt % ("measurement", "value", "ratio", "target"))
print(fmt % ("-" * w[0], "-" * w[1], "-" * w[2], "-" * w[3]))
for r in rows:
    print(fmt % r)
