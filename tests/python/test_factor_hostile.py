"""Factorisations that need FLINT 2's quadratic sieve, whose relations go to a file, under every
condition a process can be in: no descriptor left, no process or thread to be had in a deleted
directory, no writable directory at all, stops, an exit right after them, a killed child.

Each case runs in an interpreter of its own, so that a crash ends that one only. Every call must
end with the right answer (checked by the mathematics: primes that multiply back, a totient
from them, a logarithm that powers back, points on the circle) or with a refusal whose text names
what was missing; nothing of ours may be left in TMPDIR or the working directory.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap

import pytest

from test_stop_children import FORK_UNSAFE, SANITIZED, check_factors


# Two words, no small factor: each needs the sieve (87 and 128 bits).
H87 = 549755819071 * 140737488364573
H128 = 9223372037842430227 * 18446744073833008487
# Primes of 45 bits that are 1 mod 4: their product is a sum of two squares in four ways.
S1, S2 = 17592186044437, 35184372088961

CALLS = """
    def attempt(name, call):
        try:
            out = call()
        except BaseException as e:  # PanicException is not exported
            return name, ["refused", f"{type(e).__name__}: {e}"]
        return name, ["answered", out]
    def points(sol):
        return [[int(str(v)) for v in p] for p in sol.points]
    H87, H128, S = @H87@, @H128@, @S1@ * @S2@
    k = next(k for k in range(2, 10**6, 2) if c.nt_isprime(str(k * H87 + 1)))
    p = k * H87 + 1
    g = pow(3, (p - 1) // k, p)
    calls = dict([
        attempt("factorint-87", lambda: c.nt_factorint(str(H87))),
        attempt("factorint-128", lambda: c.nt_factorint(str(H128))),
        attempt("factorint-2^64+1", lambda: c.nt_factorint(str(2**64 + 1))),
        attempt("totient", lambda: c.nt_totient(str(H87))),
        attempt("chi", lambda: c.DirichletChi(str(H87)).conductor),
        attempt("discrete_log", lambda: [c.nt_discrete_log(str(pow(g, 5, p)), str(g), str(p)),
                                         str(g), str(p), str(pow(g, 5, p))]),
        attempt("two_squares", lambda: points(c.diophantine(X**2 + Y**2 - pool.integer(S),
                                                            [X, Y]))),
    ])
    print(json.dumps(calls), flush=True)
""".replace("@H87@", str(H87)).replace("@H128@", str(H128)).replace("@S1@", str(S1)).replace(
    "@S2@", str(S2))

PRELUDE = """
    import json, os, resource, signal, sys, threading, time
    import corvenna as c
    pool = c.ExprPool()
    X, Y = pool.symbol("x"), pool.symbol("y")
"""


def script(*parts):
    return textwrap.dedent(PRELUDE) + "".join(textwrap.dedent(p) for p in parts)


def run(src, cwd, env=None, prefix=(), timeout=300):
    env = dict(os.environ if env is None else env, PYTHONPATH=os.pathsep.join(sys.path))
    r = subprocess.run([*prefix, sys.executable, "-c", src], capture_output=True, text=True,
                       cwd=cwd, env=env, timeout=timeout)
    assert r.returncode == 0, f"ended by {r.returncode}: {r.stderr[-3000:]}"
    return r.stdout


def check_calls(out, *missing):
    # Each call answered rightly or was refused naming one of `missing`.
    calls = json.loads(out.strip().splitlines()[-1])
    for name, (how, value) in calls.items():
        if how == "refused":
            assert any(m in value for m in missing), (name, value)
            continue
        if name.startswith("factorint"):
            n = {"factorint-87": H87, "factorint-128": H128, "factorint-2^64+1": 2**64 + 1}[name]
            check_factors(n, value)
        elif name == "totient":
            assert int(value) == (549755819071 - 1) * (140737488364573 - 1), value
        elif name == "chi":
            assert value == str(H87)
        elif name == "discrete_log":
            e, g, p, t = map(int, value)
            assert pow(g, e, p) == t, value
        elif name == "two_squares":
            assert len(value) == 4 and all(a * a + b * b == S1 * S2 for a, b in value), value
    return calls


NO_DESCRIPTOR_FOR_SANITIZER = ("the sanitizer's checks need file descriptors of their own, "
                               "which a process out of descriptors does not have")
NO_DESCRIPTOR = """
    resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
    held = []
    try:
        while True:
            held.append(os.open("/dev/null", os.O_RDONLY))
    except OSError:
        pass
"""


def test_without_a_free_descriptor_every_call_answers_or_names_the_descriptor(tmp_path):
    if SANITIZED:
        # Its pointer checks test memory through a pipe, which a process out of descriptors
        # cannot make: every check then fails.
        pytest.skip(NO_DESCRIPTOR_FOR_SANITIZER)
    # FLINT's relation file could not be opened and FLINT wrote through a null FILE*: a crash in
    # 12 of 12 runs, from 65 bits on. Both the thread's path and, through a limit of tasks, the
    # path on the caller's thread are taken.
    calls = check_calls(run(script(NO_DESCRIPTOR, CALLS), tmp_path), "descriptor")
    assert calls["factorint-2^64+1"][0] == "answered"  # its small factor needs no sieve
    assert list(tmp_path.iterdir()) == []


# No thread and no process (an unprivileged user limited to one task), in a directory that was
# deleted under the process, which access(".", W_OK) still takes for writable.
NO_TASKS_DELETED = """
    here = os.getcwd()
    resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
    if os.geteuid() == 0:
        os.setgid(65534)
        os.setuid(65534)
    os.rmdir(here)
    try:
        threading.Thread(target=lambda: None).start()
        sys.exit("a thread started: the limit did not hold")
    except RuntimeError:
        pass
"""


def test_without_tasks_in_a_deleted_directory_every_call_answers_or_names_the_directory():
    # A sieve on the caller's thread wrote through a null FILE*: ended by signal 11, 10 of 10.
    # A directory the unprivileged user can reach and delete.
    top = tempfile.mkdtemp()
    try:
        os.chmod(top, 0o777)
        work = os.path.join(top, "work")
        os.mkdir(work)
        os.chmod(work, 0o777)
        # Past 100 bits a sieve here could not be stopped: refused for want of a thread.
        check_calls(run(script(NO_TASKS_DELETED, CALLS), work), "directory",
                    "neither a thread nor a process")
        assert os.listdir(top) == []
    finally:
        shutil.rmtree(top, ignore_errors=True)


def unshare_works():
    r = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    return r.returncode == 0


# A read-only working directory and a read-only /tmp, in a mount namespace of the case's own.
# /tmp is made read-only in place, not covered: the interpreter and the module may live there.
READ_ONLY = ("unshare", "-m", "--propagation", "private", "sh", "-c",
             'mount --bind "$PWD" "$PWD" && mount -o remount,bind,ro "$PWD" && cd "$PWD" && '
             'mount --bind /tmp /tmp && mount -o remount,bind,ro /tmp && exec "$@"', "sh")


# Past the imports: the interpreter itself may live where the unprivileged user cannot read.
AS_NOBODY = """
    if os.geteuid() == 0:
        os.setgid(65534)
        os.setuid(65534)
"""


@pytest.mark.parametrize("tmpdir", ["missing", "read-only", "a file"])
def test_without_a_writable_directory_every_call_answers_or_names_the_directory(tmpdir):
    # The sieve ran in the caller's directory unchecked: 34 of 36 calls ended by signal 11.
    # Where a mount namespace can be had, /tmp is read-only too and no directory is left to the
    # sieve; where not (a chroot), the working directory and TMPDIR are read-only for an
    # unprivileged user, and /tmp is the one left.
    top = tempfile.mkdtemp()
    try:
        work = os.path.join(top, "work")
        os.mkdir(work)
        open(os.path.join(work, "file"), "w").close()
        env = dict(os.environ, TMPDIR={"missing": os.path.join(top, "none"), "read-only": work,
                                       "a file": os.path.join(work, "file")}[tmpdir])
        if unshare_works():
            out = run(script(CALLS), work, env=env, prefix=READ_ONLY)
        else:
            os.chmod(top, 0o755)
            os.chmod(work, 0o555)
            out = run(script(AS_NOBODY, CALLS), work, env=env)
        check_calls(out, "directory")
        assert sorted(os.listdir(work)) == ["file"]
    finally:
        os.chmod(work, 0o755)
        shutil.rmtree(top, ignore_errors=True)


# Five factorisations stopped 20 ms in; `then` says what follows: more calls, or the end at once
# (four sieves left still running).
STOPS = """
    if sys.argv[1] == "limited":
        # Less room than a thread needs: the work moves to processes.
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
    def alarm(*_):
        raise KeyboardInterrupt
    signal.signal(signal.SIGALRM, alarm)
    for _ in range(5):
        signal.setitimer(signal.ITIMER_REAL, 0.02)
        try:
            c.nt_factorint(str(int(sys.argv[2])))
        except KeyboardInterrupt:
            pass
        signal.setitimer(signal.ITIMER_REAL, 0)
    if sys.argv[3] == "more":
        print(c.nt_factorint(str(int(sys.argv[2]))), flush=True)
"""


@pytest.mark.parametrize("limit", ["none", "limited"])
@pytest.mark.parametrize("then", ["more", "exit"])
@pytest.mark.parametrize("tmpdir", ["fresh", "a file"])
def test_stops_and_the_exit_leave_nothing_behind(tmp_path, limit, then, tmpdir):
    # A child's own directory outlived the SIGKILL of a stop (3 of 3 under 1 GiB), the end of
    # the script right after four stops left the left worker's directory (8 of 10), and with
    # TMPDIR a regular file the stopped sieves left their relation files in the working directory.
    if limit == "limited" and SANITIZED:
        pytest.skip("address-space limits do not apply under the sanitizer")
    if SANITIZED:
        # The fifth stopped call, and those after, fork a child while four left sieves allocate.
        pytest.skip(FORK_UNSAFE)
    temp, work = tmp_path / "temp", tmp_path / "work"
    temp.mkdir()
    work.mkdir()
    if tmpdir == "a file":
        temp = tmp_path / "file"
        temp.write_text("")
    env = dict(os.environ, TMPDIR=str(temp))
    src = script(STOPS)
    r = subprocess.run([sys.executable, "-c", src, limit, str(H128), then], capture_output=True,
                       text=True, cwd=work, timeout=300,
                       env=dict(env, PYTHONPATH=os.pathsep.join(sys.path)))
    assert r.returncode == 0, f"ended by {r.returncode}: {r.stderr[-3000:]}"
    if then == "more":
        check_factors(H128, eval(r.stdout.strip()))
    assert list(work.iterdir()) == []
    if temp.is_dir():
        assert list(temp.iterdir()) == []


KILLED_CHILD = """
    # Past two words the factorisation runs in a child; another thread kills it 200 ms in.
    def prime(k):
        return int(c.nt_nextprime(str(k), False))
    big = prime(3 * 2**99) * prime(5 * 2**98)
    def children():
        me = str(os.getpid())
        for pid in os.listdir("/proc"):
            if pid.isdigit():
                try:
                    with open(f"/proc/{pid}/stat") as f:
                        if f.read().rsplit(")", 1)[1].split()[1] == me:
                            yield int(pid)
                except OSError:
                    pass
    def killer():
        time.sleep(0.2)
        for pid in children():
            os.kill(pid, signal.SIGKILL)
    threading.Thread(target=killer).start()
    try:
        print("answered", c.nt_factorint(str(big)), flush=True)
    except BaseException as e:
        print("refused", e, flush=True)
    print(sorted(os.listdir(os.environ["TMPDIR"])), flush=True)
"""


def test_a_killed_child_leaves_nothing_behind(tmp_path):
    temp, work = tmp_path / "temp", tmp_path / "work"
    temp.mkdir()
    work.mkdir()
    out = run(script(KILLED_CHILD), work, env=dict(os.environ, TMPDIR=str(temp)))
    outcome, left = out.strip().splitlines()
    assert outcome.startswith("refused") and f"signal {int(signal.SIGKILL)}" in outcome, outcome
    assert left == "[]"
    assert list(temp.iterdir()) == [] and list(work.iterdir()) == []
