"""What a stop leaves behind: nothing that slows the next call, nothing that runs for ever, and no
end of the process when memory is capped.

A long FLINT call has no check point inside. A factorisation of a large integer runs in a child
process that the stop kills; polynomial arithmetic runs on a thread that a stop leaves at idle
priority, at most four of them at a time, a further call then going to a child process. Every
case runs in a child interpreter of its own, with the signals sent from this process (some of the
calls keep the interpreter lock, so a timer thread inside the child could not send them).
"""

import os
import resource
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from test_numtheory import _is_prime

SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")

PRELUDE = textwrap.dedent(
    """
    import os, signal, sys, time
    import corvenna as c
    signal.signal(signal.SIGINT, signal.default_int_handler)
    p = c.ExprPool()
    x, y = p.symbol("x"), p.symbol("y")

    def semiprime(digits):
        a = int(c.nt_nextprime(str(3 * 10**(digits // 2 - 1) + 12345), False))
        b = int(c.nt_nextprime(str(7 * 10**(digits // 2 - 1) + 54321), False))
        return str(a * b)

    def children():
        # Processes this one started and has not reaped, over all its threads.
        pid = os.getpid()
        kids = []
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                kids += f.read().split()
        return kids

    def threads():
        # (thread id, (scheduling policy, nice)) of every thread: fields 41 and 19 of stat, 3
        # for SCHED_BATCH.
        pid = os.getpid()
        out = []
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
                out.append((tid, (int(fields[38]), int(fields[16]))))
        return out

    def stopped(src, rounds):
        # Each round: "go", the signal from the parent, "caught"; the parent answers "ok".
        code = compile(src, "<long>", "exec")
        for _ in range(rounds):
            print("go", flush=True)
            try:
                exec(code)
                print("finished", flush=True)
                sys.exit(0)
            except KeyboardInterrupt:
                print("caught", flush=True)
            sys.stdin.readline()
    """
)


def run_interrupted(src, timeout=120, wait=lambda: time.sleep(0.5), cwd=None, env=None):
    """Runs PRELUDE + src in a child; on each "go" sends SIGINT once `wait()` returns (0.5 s
    later) and lets it go on. Returns the child's other output lines."""
    child = subprocess.Popen([sys.executable, "-c", PRELUDE + src], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=cwd,
                             env=env)
    lines = []
    deadline = time.monotonic() + timeout
    try:
        for line in child.stdout:
            line = line.strip()
            assert time.monotonic() < deadline, f"the child ran past {timeout} s: {lines}"
            if line == "go":
                wait()
                child.send_signal(signal.SIGINT)
            elif line == "caught":
                child.stdin.write("ok\n")
                child.stdin.flush()
            else:
                assert line != "finished", "the long call ended before the signal"
                lines.append(line)
        child.wait(timeout=max(1, deadline - time.monotonic()))
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, child.stderr.read()[-3000:]
    return lines


def test_stopped_factorisations_leave_nothing_running_and_the_next_call_answers():
    # Five stopped 120-digit factorisations used to leave four workers computing for hours, and
    # the next factorisation waited behind them.
    out = run_interrupted(textwrap.dedent(
        """
        n = semiprime(120)
        stopped("c.nt_factorint(n)", 5)
        stopped("c.nt_totient(n)", 2)
        print("left", len(children()), len(threads()), flush=True)
        for m in (2**64 + 1, 2**89 - 1, (2**61 - 1) * (2**31 - 1) * 3):
            print("factors", m, c.nt_factorint(str(m)), flush=True)
        """
    ))
    left = next(l.split() for l in out if l.startswith("left"))
    assert left[1:] == ["0", "1"], f"children and threads left after the stops: {left[1:]}"
    factored = [l for l in out if l.startswith("factors")]
    assert len(factored) == 3
    for line in factored:
        _, m, rest = line.split(" ", 2)
        sign, primes = eval(rest)
        product = 1
        for q, e in primes:
            assert _is_prime(int(q)), q
            product *= int(q)**e
        assert sign == 1 and product == int(m)


def test_a_killed_factorisation_leaves_no_file_behind(tmp_path):
    # The quadratic sieve keeps its relations in a file of the current directory; a child killed
    # in the sieve never removes it. It works in a directory of its own that the caller removes.
    work, scratch = tmp_path / "work", tmp_path / "tmp"
    work.mkdir()
    scratch.mkdir()
    env = dict(os.environ, TMPDIR=str(scratch), PYTHONPATH=os.pathsep.join(sys.path))

    def sieving():
        # The sieve starts once the curve method has had its turn: the stop waits for its file
        # (FLINT 2.9 writes one after about 4 s here), or 8 s where the library writes none.
        deadline = time.monotonic() + 8
        while time.monotonic() < deadline:
            if any(f.is_file() for d in (work, scratch) for f in d.rglob("*")):
                time.sleep(0.5)
                return
            time.sleep(0.05)

    out = run_interrupted(textwrap.dedent(
        """
        stopped("c.nt_factorint(semiprime(80))", 1)
        print("factors", c.nt_factorint(str((2**89 - 1) * (2**61 - 1))), flush=True)
        """
    ), timeout=180, wait=sieving, cwd=work, env=env)
    assert any(l.startswith("factors") for l in out)
    assert list(work.iterdir()) == [] and list(scratch.iterdir()) == []


def test_stopped_polynomial_calls_are_left_at_low_priority_and_bounded():
    # A resultant of seconds runs on a thread; the stops leave at most four of them, each at low
    # priority, and the calls past that bound run in a process the stop kills.
    out = run_interrupted(textwrap.dedent(
        """
        a, b = (x + y + 1)**60 + x, (x - y + 2)**60 - y
        before = {tid for tid, _ in threads()}
        stopped("c.resultant(a, b, y)", 6)
        left = [(tid, policy) for tid, policy in threads() if tid not in before]
        policies = str(sorted({policy for _, policy in left})).replace(" ", "")
        print("left", len(left), policies, len(children()), flush=True)
        r = c.resultant((x + y)**3 + x, (x - y)**2 - y, y)
        print("small", c.MultiPoly.from_symbolic(r.value, [x, y]), flush=True)
        """
    ), timeout=240)
    _, count, policies, kids = next(l for l in out if l.startswith("left")).split(" ", 3)
    assert int(count) <= 4, out
    assert int(count) == 0 or eval(policies) == [(3, 10)], out  # SCHED_BATCH at nice 10
    assert kids == "0"
    # The same pool answers a small resultant as a fresh interpreter does.
    small = next(l for l in out if l.startswith("small"))[len("small "):]
    assert small == fresh_small()


def fresh_small():
    r = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(
        """
        r = c.resultant((x + y)**3 + x, (x - y)**2 - y, y)
        print(c.MultiPoly.from_symbolic(r.value, [x, y]))
        """
    )], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return r.stdout.strip()


CAPPED = textwrap.dedent(
    """
    import resource, sys
    limit = int(sys.argv[1]) << 20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    import corvenna as c
    p = c.ExprPool()
    x, y, z = p.symbol("x"), p.symbol("y"), p.symbol("z")
    try:
        exec(sys.argv[2])
        print("answered", flush=True)
    except BaseException as e:  # PanicException is not exported
        print("refused", type(e).__name__, e, flush=True)
    """
)


@pytest.mark.skipif(SANITIZED, reason="address-space limits do not apply under the sanitizer")
@pytest.mark.parametrize("limit_mb, call", [
    (250, "c.poly_normal((x + y + z + 1)**200, [x, y, z])"),
    (300, "c.poly_normal((x + y + z + 1)**200, [x, y, z])"),
    (200, "c.MultiPoly.from_symbolic((x + y + z + 1)**200, [x, y, z])"),
])
def test_a_long_call_under_an_address_space_limit_answers_or_refuses(limit_mb, call):
    # The worker thread of such a call died by SIGSEGV or glibc's abort for its thread-local data
    # in most runs; a shortage must be a Python exception.
    for _ in range(2):
        r = subprocess.run([sys.executable, "-c", CAPPED, str(limit_mb), call], capture_output=True,
                           text=True, timeout=300)
        assert r.returncode == 0, f"ended by {r.returncode}: {r.stderr[-2000:]}"
        assert r.stdout.startswith(("answered", "refused PanicException memory allocation failed",
                                    "refused MemoryError")), r.stdout


def test_a_process_ends_promptly_after_a_stop_on_a_loaded_machine():
    # A worker left by a stop must still get a processor now and then: the process ends only once
    # each of its threads has run again, and its parent reads its output until then. Left at
    # SCHED_IDLE under twice as many busy loops as cores, one got none for seconds on end.
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
            for _ in range(2 * (os.cpu_count() or 2))]
    try:
        child = subprocess.Popen([sys.executable, "-c", PRELUDE + textwrap.dedent(
            """
            z = p.symbol("z")
            g = (x + y + z + 1)**128
            a = c.MultiPoly.from_symbolic(g * (x - 1), [x, y, z])
            b = c.MultiPoly.from_symbolic(g * (y + 2), [x, y, z])
            print("go", flush=True)
            try:
                a.gcd(b)
                print("finished", flush=True)
            except KeyboardInterrupt:
                print("caught", flush=True)
            """)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            assert child.stdout.readline().strip() == "go"
            time.sleep(1.0)
            child.send_signal(signal.SIGINT)
            sent = time.monotonic()
            out, err = child.communicate(timeout=60)
            ended = time.monotonic() - sent
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
    finally:
        for q in busy:
            q.kill()
            q.wait()
    assert child.returncode == 0, err[-3000:]
    assert out.strip() == "caught", out
    assert ended < (60 if SANITIZED else 6), f"the process ended {ended:.1f} s after the stop"
