"""Pool files: ExprPool.save_to and ExprPool.load_from, byte by byte, and a damaged or hostile file."""

import functools
import os
import struct
import tempfile

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import corvenna
from corvenna import ExprPool, IoError, PoolError


def u32(n):
    return struct.pack("<I", n)


def text(s):
    b = s if isinstance(s, bytes) else s.encode()
    return u32(len(b)) + b


def header(count, version=5):
    return b"CVNP" + u32(version) + u32(0) + struct.pack("<Q", count)


def saved_bytes(pool, tmp_path, name="p.pool"):
    path = tmp_path / name
    pool.save_to(str(path))
    return path.read_bytes()


def load_bytes(tmp_path, data, name="in.pool"):
    path = tmp_path / name
    path.write_bytes(data)
    return ExprPool.load_from(str(path))


def test_empty_pool_is_twenty_bytes(tmp_path):
    data = saved_bytes(ExprPool(), tmp_path)
    assert data == b"CVNP" + bytes([5, 0, 0, 0]) + bytes(4) + bytes(8)
    loaded = load_bytes(tmp_path, data)
    assert isinstance(loaded, ExprPool)
    assert loaded.symbol("x").node() == ["symbol", "x"]


def test_record_bytes(tmp_path):
    p = ExprPool()
    p.symbol("x")
    assert saved_bytes(p, tmp_path)[20:] == bytes([0, 0, 1]) + text("x")
    p = ExprPool()
    p.rational(-1, 2)
    assert saved_bytes(p, tmp_path)[20:] == bytes([2]) + text("-1") + text("2")
    for value, digits in ((1.5, "1.8000000000000"), (1 / 16, "1.0000000000000@-1"), (2.0**100, "1.0000000000000@25")):
        p = ExprPool()
        p.float(value)
        assert saved_bytes(p, tmp_path)[20:] == bytes([3]) + u32(53) + text(digits)
    p = ExprPool()
    a, b = p.symbol("a"), p.symbol("b")
    p.lt(a, b)
    assert saved_bytes(p, tmp_path).endswith(bytes([9, 2]) + u32(2) + u32(0) + u32(1))


def test_every_kind_round_trips(tmp_path):
    p = ExprPool()
    x, y = p.symbol("x", domain="positive"), p.symbol("y", commutative=False)
    e = [
        x, y, p.integer(-(2**200)), p.rational(3, 7), p.float(0.1), p.float(1.0, 200), p.float(float("nan")),
        p.float(float("-inf")), p.float(-0.0), x + y, y * x, x ** y, corvenna.sin(x), p.func("f", []),
        p.pred_and([p.lt(x, y), p.pred_not(p.ge(x, y)), p.pred_true(), p.pred_eq(x, y)]), p.forall(x, p.gt(x, y)),
        p.exists(y, p.le(x, y)), p.big_o(x ** 3), p.pos_infinity(), p.symbol("ünïcødé ∞", domain="nonzero"),
    ]
    data = saved_bytes(p, tmp_path)
    q = load_bytes(tmp_path, data)
    assert saved_bytes(q, tmp_path, "again.pool") == data
    # The same nodes under the same ids: rebuilding each expression in q finds the loaded node.
    assert [str(n) for n in [q.symbol("x", domain="positive"), q.symbol("y", commutative=False)]] == ["x", "y"]
    assert saved_bytes(q, tmp_path, "again.pool") == data  # nothing new was interned above
    with pytest.raises(PoolError):
        e[0] + q.symbol("x", domain="positive")


def test_old_versions_and_reduction(tmp_path):
    v3 = header(1, version=3) + bytes([0, 0]) + text("x")
    q = load_bytes(tmp_path, v3)
    assert saved_bytes(q, tmp_path)[20:] == bytes([0, 0, 1]) + text("x")  # commutative
    q = load_bytes(tmp_path, header(2) + bytes([2]) + text("2") + text("4") + bytes([2]) + text("1") + text("-2"))
    assert saved_bytes(q, tmp_path)[20:] == bytes([2]) + text("1") + text("2") + bytes([2]) + text("-1") + text("2")
    q = load_bytes(tmp_path, header(0) + b"trailing bytes are ignored")
    assert saved_bytes(q, tmp_path) == header(0)


@pytest.mark.parametrize("data, code, message", [
    (b"CVN", "E-IO-004", "pool file truncated or incomplete"),
    (b"XXXX" + bytes(16), "E-IO-002", "not an corvenna pool file (bad magic)"),
    (header(0, version=0), "E-IO-003", "unsupported pool file version 0; run `corvenna migrate-pool`"),
    (header(0, version=6), "E-IO-003", "unsupported pool file version 6; run `corvenna migrate-pool`"),
    (header(1), "E-IO-004", "pool file truncated or incomplete"),
    (header(1) + bytes([0, 0, 1]) + u32(1000) + b"x", "E-IO-004", "pool file truncated or incomplete"),
    (header(1) + bytes([0, 0, 1]) + text(b"\xff"), "E-IO-005", "pool file contains invalid UTF-8"),
    (header(1) + bytes([0, 6, 1]) + text("x"), "E-IO-006", "pool file has unknown domain tag 6"),
    (header(1) + bytes([14]), "E-IO-007", "pool file has unknown node tag 14"),
    (header(1, version=4) + bytes([13]) + u32(0) * 3, "E-IO-007", "pool file has unknown node tag 13"),
    (header(1, version=2) + bytes([12]) + u32(0), "E-IO-007", "pool file has unknown node tag 12"),
    (header(1) + bytes([9, 11]) + u32(0), "E-IO-008", "pool file has unknown predicate kind 11"),
    (header(1) + bytes([1]) + text("12a"), "E-IO-009", "pool file has invalid numeric: integer: 12a"),
])
def test_decoding_errors(tmp_path, data, code, message):
    with pytest.raises(IoError) as e:
        load_bytes(tmp_path, data)
    assert e.value.code == code and e.value.span is None
    assert str(e.value).split("\nRemediation: ")[0] == message


X = bytes([0, 0, 1]) + text("x")


@pytest.mark.parametrize("count, records", [
    (1, bytes([4]) + u32(1) + u32(0)),                 # a child that is the record itself
    (2, X + bytes([6]) + u32(0) + u32(5)),             # a forward reference
    (2, X + X),                                        # a record repeating an earlier one
    (1, bytes([2]) + text("1") + text("0")),           # a zero denominator
    (1, bytes([3]) + u32(0) + text("0")),              # a zero precision
    (1, bytes([3]) + u32(2**31) + text("0")),          # beyond the largest precision
    (1, bytes([3]) + u32(2**30) + text("1")),          # a huge float from a tiny file
    (2**40, X),                                        # more records than ids can name
])
def test_records_no_writer_produces_are_refused(tmp_path, count, records):
    with pytest.raises(IoError) as e:
        load_bytes(tmp_path, header(count) + records)
    assert e.value.code == "E-IO-009"


def test_io_failures(tmp_path):
    missing = str(tmp_path / "absent.pool")
    with pytest.raises(FileNotFoundError) as e:
        ExprPool.load_from(missing)
    assert str(e.value) == "pool file not found: " + missing
    with pytest.raises(IoError) as e:
        ExprPool.load_from(str(tmp_path))  # a directory: its metadata reads, it does not open as a file
    assert e.value.code == "E-IO-001" and e.value.remediation is None
    with pytest.raises(IoError) as e:
        ExprPool().save_to(str(tmp_path / "no" / "such" / "dir.pool"))
    assert e.value.code == "E-IO-001" and str(e.value).startswith("io error: ")
    with pytest.raises(TypeError, match="argument 'path'"):
        ExprPool().save_to(1)


def test_save_replaces_the_target_and_leaves_no_temporary(tmp_path):
    target = tmp_path / "p.pool"
    target.write_bytes(b"old")
    p = ExprPool()
    p.symbol("x")
    p.save_to(str(target))
    assert target.read_bytes()[:4] == b"CVNP" and not (tmp_path / "p.pool.tmp").exists()


def test_save_never_writes_through_a_planted_link(tmp_path):
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep me")
    target = tmp_path / "p.pool"
    os.symlink(victim, tmp_path / "p.pool.tmp")
    with pytest.raises(IoError):
        ExprPool().save_to(str(target))
    assert victim.read_bytes() == b"keep me" and not target.exists()


@functools.cache
def _seed_file():
    p = ExprPool()
    x, y = p.symbol("x"), p.symbol("y")
    e = (x + p.rational(1, 3)) * corvenna.sin(y) ** p.integer(2) - p.float(0.5)
    p.pred_or([p.lt(x, y), p.pred_false()]), p.forall(x, p.big_o(e))
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "seed.pool")
        p.save_to(path)
        with open(path, "rb") as f:
            return f.read()


# FUZZ_EXAMPLES=50000 runs a longer campaign.
@settings(max_examples=int(os.environ.get("FUZZ_EXAMPLES", "1500")), deadline=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_fuzz_the_loader(tmp_path, data):
    """A damaged file gives an IoError, or loads; never a crash, hang or huge allocation."""
    raw = bytearray(_seed_file())
    for _ in range(data.draw(st.integers(1, 8))):
        kind = data.draw(st.sampled_from(["flip", "cut", "insert", "u32"]))
        pos = data.draw(st.integers(0, max(len(raw) - 1, 0)))
        if kind == "flip" and raw:
            raw[pos] ^= 1 << data.draw(st.integers(0, 7))
        elif kind == "cut":
            del raw[pos:]
        elif kind == "insert":
            raw[pos:pos] = data.draw(st.binary(min_size=1, max_size=8))
        elif kind == "u32" and pos + 4 <= len(raw):
            raw[pos:pos + 4] = u32(data.draw(st.sampled_from([0, 1, 13, 255, 2**31, 2**32 - 1])))
    path = tmp_path / "fuzz.pool"
    path.write_bytes(bytes(raw))
    try:
        q = ExprPool.load_from(str(path))
    except IoError as e:
        assert e.code.startswith("E-IO-00")
    else:
        q.save_to(str(path))  # whatever loads is a valid pool
