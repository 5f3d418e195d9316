#!/usr/bin/env python3
"""Writes pictures/blue_noise_mask.cpp: a 64 x 64 threshold pattern of blue
noise for `--dither blue`, made by the void-and-cluster method (Ulichney,
1993) on a torus, so that it tiles without seams.

Every pixel gets a rank from 0 to 4095; the pixels ranked below k, for any
k, are spread as evenly as they can be (no clumps, no holes), which is what
makes the pattern of a blend look smooth. The pattern is committed, not made
at build time: this script runs in plain Python (doubles, a seeded generator
of its own), and running it again gives the same file.

    build_tools/blue_noise/make_blue_noise.py [SIGMA] > pictures/blue_noise_mask.cpp

SIGMA (1.0 unless given) is the width of the Gaussian that measures how
crowded a pixel's neighbourhood is; bench/dither_bench chose it: of 0.8, 1.0,
1.5, 1.9 and 2.5, the pattern of 1.0 gave the smallest error over its
pictures and the test photos.
"""

import math
import sys

SIZE = 64
SIGMA = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
START_SHARE = 10  # per cent of the pixels in the first pattern


def kernel():
    """The Gaussian weight of every offset on the torus."""
    weights = []
    for dy in range(SIZE):
        for dx in range(SIZE):
            wy = min(dy, SIZE - dy)
            wx = min(dx, SIZE - dx)
            weights.append(math.exp(-(wx * wx + wy * wy) / (2 * SIGMA * SIGMA)))
    return weights


KERNEL = kernel()


def add(energy, at, sign):
    y0, x0 = divmod(at, SIZE)
    for y in range(SIZE):
        row = ((y - y0) % SIZE) * SIZE
        base = y * SIZE
        for x in range(SIZE):
            energy[base + x] += sign * KERNEL[row + (x - x0) % SIZE]


def energy_of(pattern):
    energy = [0.0] * (SIZE * SIZE)
    for at, on in enumerate(pattern):
        if on:
            add(energy, at, 1)
    return energy


def tightest(pattern, energy, value):
    """The pixel of `value` where the pixels of `value` crowd most (first on ties)."""
    best, best_energy = -1, -1.0
    for at, on in enumerate(pattern):
        if on == value and energy[at] > best_energy:
            best, best_energy = at, energy[at]
    return best


def emptiest(pattern, energy, value):
    """The pixel not of `value` farthest from the pixels of `value` (first on ties)."""
    best, best_energy = -1, float("inf")
    for at, on in enumerate(pattern):
        if on != value and energy[at] < best_energy:
            best, best_energy = at, energy[at]
    return best


def generator(seed):
    """A 31-bit linear congruential generator, the same in every Python."""
    state = seed
    while True:
        state = (state * 1103515245 + 12345) % (1 << 31)
        yield state


def main():
    count = SIZE * SIZE
    numbers = generator(1993)
    pattern = [next(numbers) % 100 < START_SHARE for _ in range(count)]
    energy = energy_of(pattern)
    # Relax the first pattern: move its most crowded pixel to its largest hole
    # until that changes nothing.
    while True:
        crowded = tightest(pattern, energy, True)
        pattern[crowded] = False
        add(energy, crowded, -1)
        hole = emptiest(pattern, energy, True)
        pattern[hole] = True
        add(energy, hole, 1)
        if hole == crowded:
            break
    ones = sum(pattern)
    rank = [0] * count
    # Ranks below the first pattern's count: take its most crowded pixels away, last rank first.
    working, work_energy = list(pattern), list(energy)
    for r in range(ones - 1, -1, -1):
        crowded = tightest(working, work_energy, True)
        working[crowded] = False
        add(work_energy, crowded, -1)
        rank[crowded] = r
    # Up to half: fill the largest holes.
    working, work_energy = list(pattern), list(energy)
    for r in range(ones, count // 2):
        hole = emptiest(working, work_energy, True)
        working[hole] = True
        add(work_energy, hole, 1)
        rank[hole] = r
    # The second half: the pixels left are the minority; fill where they crowd most.
    zero_energy = energy_of([not on for on in working])
    for r in range(count // 2, count):
        crowded = tightest(working, zero_energy, False)
        working[crowded] = True
        add(zero_energy, crowded, -1)
        rank[crowded] = r
    assert sorted(rank) == list(range(count))

    out = sys.stdout
    out.write("// Made by build_tools/blue_noise/make_blue_noise.py; do not edit.\n")
    out.write(f"// A 64 x 64 blue-noise threshold pattern (void and cluster, sigma {SIGMA},\n")
    out.write("// on a torus): every rank from 0 to 4095 once.\n")
    out.write('#include "pictures/blue_noise_mask.hpp"\n\nnamespace vexo {\n\n')
    out.write("// clang-format off\n")
    out.write("const std::array<std::uint16_t, 4096> kBlueNoiseMask{{\n")
    for y in range(SIZE):
        row = rank[y * SIZE:(y + 1) * SIZE]
        for start in range(0, SIZE, 16):
            out.write("    " + ", ".join(str(v) for v in row[start:start + 16]) + ",\n")
    out.write("}};\n// clang-format on\n\n}  // namespace vexo\n")


if __name__ == "__main__":
    main()
