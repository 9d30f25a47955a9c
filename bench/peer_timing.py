"""Timing helpers shared by the scripts that compare us with SymPy and Maxima."""

import importlib
import json
import os
import shutil
import signal
import subprocess
import sys
import time


def ensure_apt(package, binary):
    """Installs the Debian package that provides `binary` with apt-get when it is missing and
    apt-get can run."""
    if shutil.which(binary):
        return True
    apt = shutil.which("apt-get")
    if apt is None:
        return False
    cmd = [apt, "install", "-y", "-q", package]
    if os.geteuid() != 0:
        if not shutil.which("sudo"):
            return False
        cmd = ["sudo", "-n"] + cmd
    print(f"installing {package} with apt-get ...", file=sys.stderr)
    subprocess.run(cmd, stdout=subprocess.DEVNULL, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"),
                   check=False)
    return shutil.which(binary) is not None


def ensure_maxima():
    """Installs Debian's maxima with apt-get when it is missing and apt-get can run."""
    return ensure_apt("maxima", "maxima")


def ensure_pip(module, package=None):
    """Imports `module`, installing `package` (default: the module's name) with this
    interpreter's pip first when it is missing; None when it cannot be had."""
    try:
        return importlib.import_module(module)
    except ImportError:
        pass
    print(f"installing {package or module} with pip ...", file=sys.stderr)
    subprocess.run([sys.executable, "-m", "pip", "install", "-q", package or module],
                   stdout=subprocess.DEVNULL, check=False)
    try:
        return importlib.import_module(module)
    except ImportError:
        return None


def gp_seconds(setup, call, seconds=0.5):
    """Seconds per evaluation of the PARI/GP expression `call` after `setup`, or None without gp."""
    if not shutil.which("gp"):
        return None
    # getabstime ticks in milliseconds, so the calls repeat in blocks until the total is well past it.
    script = (f"{setup};\nn = 0; t = getabstime(); "
              f"while (getabstime() - t < {seconds * 1000}, for (i = 1, 100, {call}); n += 100); "
              f"print(\"us \", (getabstime() - t) * 1000. / n);\nquit;\n")
    out = subprocess.run(["gp", "-q", "-f"], input=script, capture_output=True, text=True,
                         timeout=600).stdout
    for line in out.splitlines():
        if line.startswith("us "):
            return float(line.split()[1]) * 1e-6
    return None


def best(fn, repeat=5, inner=1):
    """The fastest of `repeat` rounds, in seconds per call."""
    t = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(inner):
            fn()
        t = min(t, (time.perf_counter() - t0) / inner)
    return t


class PeerTimeout(Exception):
    pass


def _peer_timeout(signum, frame):
    raise PeerTimeout


def sympy_seconds(sympy, what, fn, repeat=3, inner=1, limit_s=60):
    """best() of `fn` with SymPy's cache cleared before every call, so repeats are not free;
    None when SymPy raises or a call passes limit_s seconds, which is reported: one slow row must
    not use up the whole script's budget and lose the rows after it."""
    def call():
        sympy.core.cache.clear_cache()
        fn()

    previous = signal.signal(signal.SIGALRM, _peer_timeout)
    signal.setitimer(signal.ITIMER_REAL, limit_s * repeat * inner)
    try:
        return best(call, repeat, inner)
    except Exception as err:  # a peer's own failure is reported, not fatal
        print(f"sympy failed on {what}: {type(err).__name__}", file=sys.stderr)
        return None
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def maxima_seconds(call, seconds=0.5):
    """Seconds per evaluation of the Maxima expression `call`, or None without Maxima."""
    if not shutil.which("maxima"):
        return None
    # Maxima's clock ticks in 10 ms, so the calls repeat until the total is well past a tick.
    script = (f"f() := {call}$ f()$ n: 0$ t0: elapsed_real_time()$ "
              f"while elapsed_real_time() - t0 < {seconds} do (f(), n: n + 1)$ "
              f"print(\"T=\", (elapsed_real_time() - t0) / n)$")
    out = subprocess.run(["maxima", "--very-quiet", "--batch-string", script], capture_output=True,
                         text=True, timeout=600).stdout
    for line in out.splitlines():
        if line.strip().startswith("T="):
            return float(line.split("=", 1)[1])
    return None


def cpp_bench_seconds(binary, name_filter):
    """(name, label, seconds per iteration) of each Google Benchmark row the binary runs; empty
    when it is not built. Rows the benchmark skipped are reported and left out."""
    if not binary.exists():
        return []
    out = subprocess.run([str(binary), f"--benchmark_filter={name_filter}", "--benchmark_format=json",
                          "--benchmark_min_time=0.2"], capture_output=True, text=True, check=True).stdout
    rows = []
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            print(f"skipped {b['name']}: {b.get('error_message')}", file=sys.stderr)
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        rows.append((b["name"], b.get("label", ""), b["real_time"] * scale))
    return rows


def print_row(label, mine, peers, width=40):
    """One line: our seconds per call and each peer's (name, seconds), in microseconds, with
    ours/peer; peers without a time are left out."""
    shown = f"{mine * 1e6:11.2f}" if mine else "          -"
    cells = "".join(f" | {name} {t * 1e6:11.2f} µs" + (f" (ours/peer {mine / t:9.5f})" if mine else "")
                    for name, t in peers if t is not None)
    print(f"{label:{width}s} ours {shown} µs{cells}")
    sys.stdout.flush()
