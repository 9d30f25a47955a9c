"""Number-field arithmetic against PARI/GP: nf_mul, nf_inv and kpoly_gcd over Q(√2 + √3).

The same elements and polynomials as bench/risch_nf_bench.cpp, timed in GP with polmods (GP's
interpreter loop is inside its figures, a few tens of ns per pass). Installs Debian's pari-gp when
gp is missing, runs the Google Benchmark binary for our side, and prints nanoseconds per operation
and the ratio ours/PARI. Run from the repository after building:
  python3 bench/risch_nf_vs_pari.py [path/to/risch_nf_bench]
"""

import json
import os
import shutil
import subprocess
import sys

GP_SCRIPT = r"""
m = t^4 - 10*t^2 + 1;
a = Mod(3/7 + 2*t - 5/3*t^2 + 11/2*t^3, m);
b = Mod(-1/5 + 4/9*t + 7*t^2 - 2/3*t^3, m);
al = Mod(t, m);
g = x^3 + al*x + (1 - al^2);
p = x^4 + 2/3*al*x^2 + x + al^3 + 1;
r = x^3 - al^2*x + 5;
A = g*p; B = g*r;
n = 200000; gettime(); for(i = 1, n, c = a*b); print("nf_mul ", gettime()*1e6/n);
n = 50000; gettime(); for(i = 1, n, c = 1/a); print("nf_inv ", gettime()*1e6/n);
n = 5000; gettime(); for(i = 1, n, c = gcd(A, B)); print("kpoly_gcd ", gettime()*1e6/n);
"""

OURS = {"nf_mul": "BM_NfMul", "nf_inv": "BM_NfInv", "kpoly_gcd": "BM_KPolyGcd"}


def ensure_gp():
    if shutil.which("gp"):
        return True
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update", "-qq"], check=False, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "pari-gp"], check=False, env=env)
    return shutil.which("gp") is not None


def pari_times():
    out = subprocess.run(["gp", "-q", "-f", "--default", "parisize=64000000"], input=GP_SCRIPT,
                         capture_output=True, text=True, check=True).stdout
    times = {}
    for line in out.splitlines():
        name, _, value = line.partition(" ")
        if name in OURS:
            times[name] = float(value)
    return times


def our_times(binary):
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_min_time=0.5"],
                         capture_output=True, text=True, check=True).stdout
    by_name = {b["name"]: b["cpu_time"] for b in json.loads(out)["benchmarks"]}
    return {op: by_name[bm] for op, bm in OURS.items()}


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/core/integrate/risch/risch_nf_bench"
    ours = our_times(binary)
    pari = pari_times() if ensure_gp() else {}
    print(f"{'operation':<12}{'ours ns':>12}{'PARI ns':>12}{'ours/PARI':>11}")
    for op in OURS:
        p = pari.get(op)
        ratio = f"{ours[op] / p:.2f}" if p else "-"
        print(f"{op:<12}{ours[op]:>12.0f}{(p or 0):>12.0f}{ratio:>11}")


if __name__ == "__main__":
    main()
