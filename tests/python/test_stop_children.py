"""Work moved off the caller's thread shares nothing with the next call, and a call that is short
stays on the caller's thread.

Each case runs in interpreters of its own: a crash ends one of those, not the test run. Answers
are checked against the mathematics (the primes multiply back to the number and are prime).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap

import pytest

from test_numtheory import _is_prime

SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
FORK_UNSAFE = ("the sanitizer's allocator is not fork-safe: a child forked while another thread "
               "allocates can wait on its lock for ever")

# 2^63 + 1000000019 (a prime) times 2^64 + 123456967 (a prime): 128 bits, factored in some 60 ms,
# part of it in FLINT 2's quadratic sieve, which keeps its relations in a file.
P, Q = 9223372037842430227, 18446744073833008487


def run(src, *args, cwd=None, timeout=240):
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(src), *map(str, args)],
                       capture_output=True, text=True, cwd=cwd, timeout=timeout,
                       env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert r.returncode == 0, f"ended by {r.returncode}: {r.stderr[-3000:]}"
    return r.stdout


def check_factors(n, answer):
    sign, primes = answer
    product = 1
    for q, e in primes:
        assert _is_prime(int(q)), q
        product *= int(q) ** e
    assert sign == (1 if n > 0 else -1) and product == abs(n), (n, answer)

# The start of each child's script: the module, an alarm that stops the call it interrupts, a pool.
PRELUDE = """
    import corvenna as c
    def alarm(*_):
        raise KeyboardInterrupt
    signal.signal(signal.SIGALRM, alarm)
    p = c.ExprPool()
    x = p.symbol("x")
    one = p.integer(1)
"""


STOPPED_SIEVES = """
    import signal, sys, time
""" + PRELUDE + """
    n, pause = int(sys.argv[1]), float(sys.argv[2])
    for _ in range(5):
        signal.setitimer(signal.ITIMER_REAL, 0.02)
        try:
            c.nt_factorint(str(n))
        except KeyboardInterrupt:
            pass
        signal.setitimer(signal.ITIMER_REAL, 0)
    time.sleep(pause)
    for m in (n, n * 3, 2**64 + 1, (2**47 - 115) * (2**52 - 47)):
        print(m, c.nt_factorint(str(m)), flush=True)
"""


@pytest.mark.parametrize("pause", [0.0, 0.5])
def test_stopped_sieves_leave_the_next_factorisation_alone(tmp_path, pause):
    # Five factorisations stopped 20 ms in, then more: the stopped sieves used to run on as left
    # threads in the caller's directory, all writing one file named after the process, and the
    # next sieve found it gone (a crash in 4 runs of 4). Three processes share the directory;
    # nothing may be left in it.
    if SANITIZED and pause == 0.0:
        # With four sieves still running on left threads, the next call forks.
        pytest.skip(FORK_UNSAFE)
    procs = []
    for _ in range(3):
        procs.append(subprocess.Popen(
            [sys.executable, "-c", textwrap.dedent(STOPPED_SIEVES), str(P * Q), str(pause)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=tmp_path,
            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))))
    for proc in procs:
        out, err = proc.communicate(timeout=240)
        assert proc.returncode == 0, f"ended by {proc.returncode}: {err[-3000:]}"
        lines = out.splitlines()
        assert len(lines) == 4, out
        for line in lines:
            m, answer = line.split(" ", 1)
            check_factors(int(m), eval(answer))
    assert list(tmp_path.iterdir()) == []


@pytest.mark.skipif(SANITIZED, reason=FORK_UNSAFE)
def test_concurrent_calls_in_child_processes_each_get_their_own_answer():
    # Eight threads, each factoring a 132-bit semiprime in a child process 250 times: an answer
    # that arrived between a wait's last look at the pipe and its look at the child's status was
    # taken for none ("ended without its answer (status 0)"), 12 times in 2000.
    out = run("""
        import threading
        import corvenna as c
        def prime(k):
            return int(c.nt_nextprime(str(k), False))
        ns = [prime(2**65 + 977 * t) * prime(2**66 + 1999 * t) for t in range(8)]
        want = {n: c.nt_factorint(str(n)) for n in ns}
        failures = []
        def calls(n):
            for _ in range(250):
                try:
                    got = c.nt_factorint(str(n))
                    if got != want[n]:
                        failures.append(f"{n}: {got}")
                except BaseException as e:  # PanicException is not exported
                    failures.append(f"{n}: {type(e).__name__} {e}")
        threads = [threading.Thread(target=calls, args=(n,)) for n in ns]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print(len(failures), failures[:3])
        for n in ns:
            print(n, want[n])
    """, timeout=900)
    lines = out.splitlines()
    assert lines[0] == "0 []", lines[0]
    for line in lines[1:]:
        m, answer = line.split(" ", 1)
        check_factors(int(m), eval(answer))


# Drops to an unprivileged user (root ignores RLIMIT_NPROC) with a limit of one process, after
# everything is imported (the interpreter's own files need not be readable by that user): no
# thread and no process can be started. An alarm asks each case to stop 300 ms in.
NO_TASKS = """
    import os, resource, signal, sys, threading, time
""" + PRELUDE + """
    def prime(k):
        return int(c.nt_nextprime(str(k), False))
    big = str(prime(3 * 2**199) * prime(5 * 2**198))
    mid = (2**47 - 115) * (2**52 - 47)
    cases = {
        "long-factorint": lambda: c.nt_factorint(big),
        "long-factor_z": lambda: c.UniPoly.from_symbolic(x**2730 - one, x).factor_z(),
        "word-factorint": lambda: c.nt_factorint(str(2**64 + 1)),
        "mid-factorint": lambda: c.nt_factorint(str(mid)),
        "small-factor_z":
            lambda: len(c.UniPoly.from_symbolic(x**12 - one, x).factor_z().factor_list()),
        "integrate": lambda: str(c.integrate(x**7 / (x**12 + one), x))[:40],
        "rank": lambda: c.Matrix([[p.integer((3 * i + j * j) % 7) for j in range(6)]
                                  for i in range(6)]).rank(),
    }
    resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
    if os.geteuid() == 0:
        os.setgid(65534)
        os.setuid(65534)
    try:
        threading.Thread(target=lambda: None).start()
        print("a thread started", flush=True)
    except RuntimeError:
        pass
    for name, call in cases.items():
        start = time.monotonic()
        try:
            signal.setitimer(signal.ITIMER_REAL, 0.3)
            value = call()
            signal.setitimer(signal.ITIMER_REAL, 0)
            outcome = f"answered {value!r}"
        except KeyboardInterrupt:
            outcome = "caught"
        except BaseException as e:  # PanicException is not exported
            signal.setitimer(signal.ITIMER_REAL, 0)
            outcome = f"refused {type(e).__name__}"
        print(name, f"{time.monotonic() - start:.3f}", outcome, flush=True)
"""


def test_without_a_thread_or_a_process_a_long_call_is_refused_at_once_and_a_short_one_answers():
    # Under RLIMIT_NPROC = 1 the long calls ran on the caller's thread, where a stop went
    # unanswered for more than 20 s; the short ones must still answer, as they start nothing.
    # A directory the unprivileged user can write, for the sieve that then runs on this thread.
    work = tempfile.mkdtemp()
    os.chmod(work, 0o777)
    try:
        out = run(NO_TASKS, cwd=work, timeout=120)
        assert os.listdir(work) == []
    finally:
        shutil.rmtree(work, ignore_errors=True)
    results = {}
    for line in out.splitlines():
        assert line != "a thread started", "the limit did not hold"
        name, took, outcome = line.split(" ", 2)
        results[name] = (float(took), outcome)
    for name in ("long-factorint", "long-factor_z"):
        took, outcome = results[name]
        assert took < 1.3 and outcome in ("refused PanicException", "caught"), (name, took, outcome)
    assert results["word-factorint"][1] == "answered (1, [('274177', 1), ('67280421310721', 1)])"
    assert results["mid-factorint"][1] == \
        f"answered (1, [('{2**47 - 115}', 1), ('{2**52 - 47}', 1)])"
    assert results["small-factor_z"][1] == "answered 6"
    assert results["integrate"][1].startswith("answered"), results["integrate"]
    assert results["rank"][1].startswith("answered"), results["rank"]


# Counts the page faults of this process's reaped children: a call that ran in a process adds
# some thousands.
CHILD_FAULTS = """
    import resource, signal, sys, time
    limit = int(sys.argv[1]) << 30
    if limit:
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
""" + PRELUDE + """
    def faults():
        return resource.getrusage(resource.RUSAGE_CHILDREN).ru_minflt
    long = c.UniPoly.from_symbolic(x**2730 - one, x)
    for _ in range(int(sys.argv[2])):
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        try:
            long.factor_z()
        except KeyboardInterrupt:
            pass
        signal.setitimer(signal.ITIMER_REAL, 0)
    before = faults()
    calls = [
        lambda: c.UniPoly.from_symbolic(x**12 - one, x).factor_z(),
        lambda: c.integrate(x**7 / (x**12 + one), x),
        lambda: c.nt_factorint(str(2**64 + 1)),
        lambda: c.UniPoly.from_symbolic(x**36 - one, x).factor_z(),
    ]
    for call in calls[: int(sys.argv[3])]:
        call()
    print(faults() - before)
"""


@pytest.mark.skipif(SANITIZED, reason="address-space limits do not apply under the sanitizer")
@pytest.mark.parametrize("limit_gb, stops, calls", [
    (64, 0, 4),   # ample room under the limit: threads, not processes, for what moves
    (0, 5, 2),    # five stopped calls left on their threads: the short calls still start nothing
])
def test_calls_that_can_stay_in_this_process_do(limit_gb, stops, calls):
    # Under any address-space limit every call that moved forked (x^12 - 1 took 1.6 ms instead
    # of 0.4), and after five stops the left threads sent short calls to processes for 35 s.
    assert run(CHILD_FAULTS, limit_gb, stops, calls).strip() == "0"
