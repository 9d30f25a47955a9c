"""The process ends with its own status while another thread is inside a call.

At its end the interpreter stops with pthread_exit every thread that asks for the lock; a thread
of ours inside a call used to meet that on its way back to the lock, or inside Python code run from
the call, and the process aborted ("terminate called without an active exception") or crashed. Each
case runs scripts of their own, several at once to meet the races: a thread loops over calls of one
kind of row while the main script ends (at its end, by sys.exit, or by Ctrl-C); the script must end
with the status it asked for, promptly, and leave no process of ours behind.
"""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

SCRIPT = textwrap.dedent("""
    import atexit, os, sys, threading, time

    def last_call():
        # Run after the module's own exit hook: the thread that ends the process still calls.
        print("at exit:", len(c.UniPoly.from_symbolic(x**120 - one, x).factor_z().factor_list()))

    atexit.register(last_call)
    import corvenna as c

    row, ending = sys.argv[1], sys.argv[2]
    p = c.ExprPool()
    x = p.symbol("x")
    one = p.integer(1)
    # 2^63 + 1000000019 times 2^64 + 123456967, both prime: 128 bits, some 0.1 s on a worker.
    N128 = 9223372037842430227 * 18446744073833008487
    # Two 100-bit primes: hours in a child process.
    N200 = 950737950171172051122527828281 * 792281625142643375935439675177

    def oracle(v):
        # Python code run inside the call with the lock held; the sleep gives the lock up.
        time.sleep(0.002)
        return (3 * v * v + 5) % 1000003

    CALLS = {
        # Rows that give the lock up, their stage on a worker thread or in a child process.
        "worker": lambda: c.UniPoly.from_symbolic(x**630 - one, x).factor_z(),
        "worker-loop": lambda: c.nt_factorint(str(N128)),
        "child": lambda: c.nt_factorint(str(N200)),
        "released-oracle": lambda: c.sparse_interp_univariate(oracle, 200, 1000003),
        # A row that holds the lock throughout, calling Python code.
        "checks-oracle": lambda: c.sparse_interp(lambda pt: oracle(pt[0]), [x], 200, 400, 1000003),
    }

    started = threading.Event()

    def work():
        call = CALLS[row]
        started.set()
        while True:
            call()

    def children():
        found = []
        for task in os.listdir("/proc/self/task"):
            with open(f"/proc/self/task/{task}/children") as f:
                found += f.read().split()
        return found

    threading.Thread(target=work, daemon=True).start()
    started.wait()
    time.sleep(0.2)
    if row == "child":
        # The child process's id and start time, once it is there.
        end = time.monotonic() + 30
        while not children() and time.monotonic() < end:
            time.sleep(0.01)
        for pid in children():
            with open(f"/proc/{pid}/stat") as f:
                print("child", pid, f.read().rsplit(")", 1)[1].split()[19], flush=True)
    print("ready", flush=True)
    if ending == "exit":
        sys.exit(3)
    if ending == "sigint":
        time.sleep(60)
""")

ENDINGS = {"end": 0, "exit": 3, "sigint": -signal.SIGINT}
ROWS = ["worker", "worker-loop", "child", "released-oracle", "checks-oracle"]
RUNS = 3


def alive(pid, start):
    """Whether the process pid that started at `start` still runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except FileNotFoundError:
        return False
    return fields[0] != "Z" and fields[19] == start


@pytest.mark.parametrize("ending", sorted(ENDINGS))
@pytest.mark.parametrize("row", ROWS)
def test_the_process_ends_with_its_own_status_while_a_thread_is_in_a_call(row, ending):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    procs = [subprocess.Popen([sys.executable, "-c", SCRIPT, row, ending], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
             for _ in range(RUNS)]
    children = []
    try:
        for proc in procs:
            for line in proc.stdout:
                if line.startswith("child"):
                    children.append(tuple(line.split()[1:]))
                if line.startswith("ready"):
                    break
            if ending == "sigint":
                proc.send_signal(signal.SIGINT)
        for proc in procs:
            try:
                out, err = proc.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                pytest.fail(f"{row}, {ending}: the process did not end")
            assert proc.returncode == ENDINGS[ending], (
                f"{row}, {ending}: ended by {proc.returncode}: {err[-2000:]}")
            assert "terminate called" not in err and "FATAL" not in err, err[-2000:]
            assert out.strip() == "at exit: 16", f"{row}, {ending}: {err[-2000:]}"
    finally:
        for proc in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    if row == "child":
        assert len(children) >= RUNS, children
        # A child is killed when its parent ends; the signal may take a moment to land.
        end = time.monotonic() + 10
        while any(alive(*c) for c in children) and time.monotonic() < end:
            time.sleep(0.02)
        assert not any(alive(*c) for c in children), f"{row}, {ending}: a child outlived us"
