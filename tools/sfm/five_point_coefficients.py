#!/usr/bin/python3
"""Writes the closed-form coefficient code of the five-point solver.

Usage: five_point_coefficients.py OUTPUT.cc

The essential matrix of a five-point sample lies in the span
E(x, y, z) = x*E0 + y*E1 + z*E2 + E3 of four null-space vectors. Two
functions are generated:

- five_point_constraints: the 10 x 20 matrix whose row 0 holds the cubic
  det(E) and rows 1..9 the entries of E*E^T*E - 1/2*trace(E*E^T)*E, column j
  the coefficient of the j-th monomial of MONOMIALS.
- five_point_determinant: the eleven coefficients (constant term first) of
  the determinant of the 3 x 3 matrix of polynomials in z given by B (3 x 13).

Both are straight-line code over a few named intermediates (the quadratic
entries of E*E^T and the cofactors), so every value is a short sum of
products held in registers. The output depends only on this script and
sympy, so CI regenerates it and compares it with the committed file.
"""

import sys

import sympy

x, y, z = sympy.symbols("x y z")

# Column order of the 10 x 20 matrix: the first ten columns are eliminated
# by the 10 x 10 inverse, the last ten are multiples of x, y and 1 in z.
MONOMIALS = [
    x**3, y**3, x**2 * y, x * y**2, x**2 * z, x**2, y**2 * z, y**2, x * y * z, x * y,
    x * z**2, x * z, x, y * z**2, y * z, y, z**3, z**2, z, sympy.Integer(1),
]
QUADRATIC = [x**2, y**2, z**2, x * y, x * z, y * z, x, y, z, sympy.Integer(1)]
QUADRATIC_NAMES = ["xx", "yy", "zz", "xy", "xz", "yz", "x", "y", "z", "1"]


def c_name(symbol):
    """C spelling of a symbol: array elements keep their index."""
    name = symbol.name
    if name.startswith("e_") or name.startswith("b_"):
        array, index = name.split("_")
        return f"{array}[{index}]"
    return name


def symbol_key(symbol):
    """Orders array elements by index, then named intermediates by name."""
    name = symbol.name
    if name.startswith("e_") or name.startswith("b_"):
        array, index = name.split("_")
        return (0, array, int(index))
    return (1, name, 0)


def c_expression(expr):
    """A sum of products, terms in a fixed order, without pow or rationals."""
    expr = sympy.expand(expr)
    if expr == 0:
        return "0.0"
    terms = []
    for term, coefficient in expr.as_coefficients_dict().items():
        factors = []
        for base, power in sorted(term.as_powers_dict().items(), key=lambda bp: symbol_key(bp[0])):
            if not base.is_Symbol or not power.is_Integer or power < 1:
                raise ValueError(f"unexpected factor {base}**{power}")
            factors.extend([base] * int(power))
        if not coefficient.is_Integer:
            raise ValueError(f"non-integer coefficient {coefficient}")
        terms.append((factors, int(coefficient)))
    terms.sort(key=lambda t: [symbol_key(f) for f in t[0]])
    text = ""
    for factors, coefficient in terms:
        product = " * ".join(c_name(f) for f in factors)
        magnitude = abs(coefficient)
        if magnitude != 1:
            product = f"{magnitude}.0 * {product}"
        if not text:
            text = f"-{product}" if coefficient < 0 else product
        else:
            text += f" - {product}" if coefficient < 0 else f" + {product}"
    return text


def coefficient(polynomial, monomial, variables):
    return sympy.Poly(polynomial, *variables).coeff_monomial(monomial)


def statement(text):
    """One indented statement, broken before an operator near 100 columns."""
    words = text.split(" ")
    lines, current = [], "  " + words[0]
    for index, word in enumerate(words[1:], start=1):
        if word in ("+", "-") and len(current) > 80 and index + 1 < len(words):
            lines.append(current)
            current = "      " + word
        else:
            current += " " + word
    lines.append(current)
    return "\n".join(lines)


def constraints_body():
    e = [[sympy.Symbol(f"e_{9 * k + m}") for m in range(9)] for k in range(4)]
    entry = [[x * e[0][3 * i + j] + y * e[1][3 * i + j] + z * e[2][3 * i + j] + e[3][3 * i + j]
              for j in range(3)] for i in range(3)]
    xyz = (x, y, z)
    out = []

    # Cofactors of row 0 (quadratic): det(E) = sum_j E[0][j] * C[j].
    cofactor_polys = [
        entry[1][1] * entry[2][2] - entry[1][2] * entry[2][1],
        entry[1][2] * entry[2][0] - entry[1][0] * entry[2][2],
        entry[1][0] * entry[2][1] - entry[1][1] * entry[2][0],
    ]
    cofactor = []
    for j, poly in enumerate(cofactor_polys):
        terms = 0
        for monomial, name in zip(QUADRATIC, QUADRATIC_NAMES):
            symbol = sympy.Symbol(f"c{j}_{name}")
            out.append(statement(f"const double {symbol.name} = "
                            f"{c_expression(coefficient(poly, monomial, xyz))};"))
            terms += symbol * monomial
        cofactor.append(terms)
    determinant = sum(entry[0][j] * cofactor[j] for j in range(3))
    for column, monomial in enumerate(MONOMIALS):
        out.append(statement(f"a[{column}] = {c_expression(coefficient(determinant, monomial, xyz))};"))

    # Quadratic entries of P = E*E^T - 1/2*trace(E*E^T)*I (symmetric).
    gram_polys = {(i, l): sum(entry[i][k] * entry[l][k] for k in range(3))
                  for i in range(3) for l in range(i, 3)}
    for i, l in [(0, 1), (0, 2), (1, 2), (0, 0), (1, 1), (2, 2)]:
        for monomial, name in zip(QUADRATIC, QUADRATIC_NAMES):
            value = c_expression(coefficient(gram_polys[(i, l)], monomial, xyz))
            out.append(statement(f"const double g{i}{l}_{name} = {value};"))
    for name in QUADRATIC_NAMES:
        out.append(f"  const double h_{name} = 0.5 * (g00_{name} + g11_{name} + g22_{name});")
    for i in range(3):
        for name in QUADRATIC_NAMES:
            out.append(f"  const double p{i}{i}_{name} = g{i}{i}_{name} - h_{name};")
    product = [[None] * 3 for _ in range(3)]
    for i in range(3):
        for l in range(3):
            prefix = f"p{i}{i}" if i == l else f"g{min(i, l)}{max(i, l)}"
            product[i][l] = sum(sympy.Symbol(f"{prefix}_{name}") * monomial
                                for monomial, name in zip(QUADRATIC, QUADRATIC_NAMES))

    # Rows 1..9: (E*E^T*E - 1/2*trace(E*E^T)*E)[i][j] = sum_l P[i][l]*E[l][j].
    for i in range(3):
        for j in range(3):
            row = 1 + 3 * i + j
            poly = sympy.expand(sum(product[i][l] * entry[l][j] for l in range(3)))
            for column, monomial in enumerate(MONOMIALS):
                value = c_expression(coefficient(poly, monomial, xyz))
                out.append(statement(f"a[{20 * row + column}] = {value};"))
    return "\n".join(out)


def determinant_body():
    b = [sympy.Symbol(f"b_{k}") for k in range(39)]
    entry = []
    for i in range(3):
        r = b[13 * i:13 * i + 13]
        entry.append([
            r[0] * z**3 + r[1] * z**2 + r[2] * z + r[3],
            r[4] * z**3 + r[5] * z**2 + r[6] * z + r[7],
            r[8] * z**4 + r[9] * z**3 + r[10] * z**2 + r[11] * z + r[12],
        ])
    out = []
    # Cofactors of column 2 (degree 6): det = sum_i entry[i][2] * M[i].
    rows = [(1, 2), (2, 0), (0, 1)]
    minors = []
    for i, (p, q) in enumerate(rows):
        poly = sympy.expand(entry[p][0] * entry[q][1] - entry[p][1] * entry[q][0])
        terms = 0
        for k in range(7):
            symbol = sympy.Symbol(f"m{i}_{k}")
            out.append(statement(f"const double {symbol.name} = "
                            f"{c_expression(coefficient(poly, z**k, (z,)))};"))
            terms += symbol * z**k
        minors.append(terms)
    determinant = sympy.expand(sum(entry[i][2] * minors[i] for i in range(3)))
    for k in range(11):
        out.append(statement(f"c[{k}] = {c_expression(coefficient(determinant, z**k, (z,)))};"))
    return "\n".join(out)


HEADER = """\
// Generated by tools/sfm/five_point_coefficients.py; do not edit.
// CI regenerates this file and compares it with the committed copy.
#include "veltrix/sfm/five_point_coefficients.h"

namespace veltrix::sfm {

void five_point_constraints(const double* e, double* a) {
"""

MIDDLE = """\
}

void five_point_determinant(const double* b, double* c) {
"""

FOOTER = """\
}

}  // namespace veltrix::sfm
"""


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: five_point_coefficients.py OUTPUT.cc\n")
        return 2
    text = HEADER + constraints_body() + "\n" + MIDDLE + determinant_body() + "\n" + FOOTER
    with open(sys.argv[1], "w", encoding="ascii", newline="\n") as output:
        output.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
