"""`import corvenna` against `import sympy` and `import symengine`: the wall time of the import
statement and the resident memory it adds, each measured in a fresh interpreter (so nothing is
imported yet and no file cache is cold after the first run), best time and median memory of
RUNS runs. A peer that is not installed is left out.

Run from the repository after building:
  PYTHONPATH=build/bindings .venv/bin/python bench/import_vs_peers.py
"""

import json
import os
import statistics
import subprocess
import sys

RUNS = 9
MODULES = ("corvenna", "sympy", "symengine")

# Runs in the fresh interpreter: resident memory before and after, and the import's own time.
PROBE = """
import json, sys, time
def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
before = rss_kb()
t0 = time.perf_counter()
try:
    __import__(sys.argv[1])
except ImportError:
    print(json.dumps(None))
    sys.exit()
seconds = time.perf_counter() - t0
print(json.dumps([seconds, rss_kb() - before, rss_kb()]))
"""


def measure(module):
    runs = []
    for _ in range(RUNS):
        out = subprocess.run([sys.executable, "-c", PROBE, module], capture_output=True,
                             text=True, check=True, env=os.environ).stdout
        got = json.loads(out)
        if got is None:
            return None
        runs.append(got)
    return (min(r[0] for r in runs), statistics.median(r[1] for r in runs),
            statistics.median(r[2] for r in runs))


def main():
    rows = {m: measure(m) for m in MODULES}
    ours = rows["corvenna"]
    print(f"Python {sys.version.split()[0]}; best import time and median resident memory of {RUNS}"
          " fresh interpreters; ratio = corvenna / peer (> 1: corvenna is slower or larger, "
          "marked *)")
    print(f"{'module':10} {'import ms':>10} {'ratio':>8} {'added MiB':>10} {'ratio':>8} "
          f"{'total MiB':>10}")
    for name, row in rows.items():
        if row is None:
            print(f"{name:10} not installed")
            continue
        seconds, added, total = row
        t_ratio, m_ratio = ours[0] / seconds, ours[1] / added if added else float("nan")
        print(f"{name:10} {seconds * 1e3:10.1f} {t_ratio:7.2f}{'*' if t_ratio > 1 else ' '} "
              f"{added / 1024:10.1f} {m_ratio:7.2f}{'*' if m_ratio > 1 else ' '} "
              f"{total / 1024:10.1f}")


if __name__ == "__main__":
    main()
