"""A first look at corvenna: build expressions, simplify and differentiate them, save the pool."""

import os
import tempfile

import corvenna as cv

# Every expression lives in a pool; equal expressions are one node, so == is instant.
pool = cv.ExprPool()
x, y = pool.symbol("x"), pool.symbol("y")
print("expression:   ", x ** 2 + 3 * x + 1)
print("same node:    ", x + 1 == 1 + x)
print("exact integer:", pool.integer(2**100))

# Python builds exactly what you write; the simplifier folds and collects, logging each rule.
r = cv.simplify(x + x + pool.integer(2) + pool.integer(3))
print("simplified:   ", r.value)
print(r.derivation)

# Derivatives come with their derivation too; grad gives all partials at once.
d = cv.diff(cv.sin(x) * x, x)
print("d/dx x·sin(x):", d.value)
print("gradient:     ", cv.grad(x * y + y, [x, y]))

# User rules: symbols starting with a lower-case letter are wildcards.
a = pool.symbol("a")
swap = cv.make_rule(cv.sin(a) ** 2, pool.integer(1) - cv.cos(a) ** 2)
print("with a rule:  ", cv.simplify_with(cv.sin(y) ** 2, [swap]).value)
print("substituted:  ", cv.subs(x ** 2 + y, {x: 3, y: 1}), "=", cv.simplify(cv.subs(x ** 2 + y, {x: 3, y: 1})).value)
print("evaluated:    ", cv.eval_expr(cv.sin(x) * x, {x: 0.5}))
print("LaTeX:        ", (x ** 2 / y).display_latex())

# A pool saves to a file and loads back as a new pool.
with tempfile.TemporaryDirectory() as directory:
    path = os.path.join(directory, "tour.pool")
    pool.save_to(path)
    loaded = cv.ExprPool.load_from(path)
    print("pool file:    ", os.path.getsize(path), "bytes;", loaded.symbol("x"), "is back")
