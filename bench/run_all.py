"""Runs every Python comparison with the peers in one process tree, one after another, and writes
their tables to one report, so that the ratios come from one machine at one time.

  PYTHONPATH=build/bindings .venv/bin/python bench/run_all.py [REPORT] [--only NAME ...]

Each script installs its own peers (pip, or apt-get where it can); a script that fails or runs
past its time budget is named in the report with its last lines, and the rest go on.
"""

import os
import pathlib
import platform
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
BUDGET_S = 900


def scripts(only):
    found = sorted(p for p in HERE.glob("*.py") if p.stem.endswith(("_vs_peers", "_vs_mpmath",
                                                                    "_vs_pari"))
                   or p.stem in ("python_call_overhead",))
    return [p for p in found if not only or p.stem in only]


def main(argv):
    only = []
    report = HERE.parent / "build" / "bench_report.md"
    args = iter(argv)
    for a in args:
        if a == "--only":
            only.extend(args)
        else:
            report = pathlib.Path(a)
    lines = [f"# Peer comparisons, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}",
             f"{platform.node()}: {os.cpu_count()} cores, Python {platform.python_version()}", ""]
    for script in scripts(only):
        print(f"running {script.name} ...", file=sys.stderr, flush=True)
        start = time.perf_counter()
        try:
            done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                                  timeout=BUDGET_S, cwd=HERE.parent)
            out, status = done.stdout, f"exit {done.returncode}"
            if done.returncode != 0:
                out += "\n" + "\n".join(done.stderr.splitlines()[-5:])
        except subprocess.TimeoutExpired as e:
            out = e.stdout.decode() if isinstance(e.stdout, bytes) else (e.stdout or "")
            status = f"stopped after {BUDGET_S} s"
        lines += [f"## {script.stem} ({status}, {time.perf_counter() - start:.0f} s)", "", "```",
                  out.rstrip(), "```", ""]
    report.parent.mkdir(parents=True, exist_ok=True)
    report.write_text("\n".join(lines) + "\n", encoding="utf-8")
    print(f"report: {report}", file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv[1:])
