#!/usr/bin/env python3
"""Plots a results.json of bench/trovebench.py: listing time against the
number of installed packages, and install time against the number of files
of the package, trove beside its reference tool (medians; the bars span the
fastest and the slowest pair).

    python3 bench/plot.py results.json benchmarks.png
"""

import json
import statistics
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def series(results, keys):
    """x values, and for each side the medians with their spread."""
    xs, sides = [], {"trove": ([], [], []), "reference": ([], [], [])}
    for x, key in keys:
        if key not in results:
            continue
        xs.append(x)
        for side, (medians, low, high) in sides.items():
            values = results[key][side]
            m = statistics.median(values)
            medians.append(m)
            low.append(m - min(values))
            high.append(max(values) - m)
    return xs, sides


def draw(axis, results, keys, colour, trove_label, reference_label):
    xs, sides = series(results, keys)
    if not xs:
        return
    for side, style, label in (("trove", "-", trove_label), ("reference", "--", reference_label)):
        medians, low, high = sides[side]
        axis.errorbar(xs, medians, yerr=[low, high], fmt="o" + style, color=colour, label=label, capsize=3)


def main():
    with open(sys.argv[1]) as f:
        document = json.load(f)
    results = document["results"]
    machine = document["machine"]

    figure, (listing, install) = plt.subplots(1, 2, figsize=(12, 5))

    sizes = sorted(int(k.split("-")[1]) for k in results if k.startswith("list-"))
    draw(listing, results, [(n, f"list-{n}") for n in sizes], "tab:blue", "trovetool --list",
         "find -name metadata.json -exec cat")
    listing.set_title("Listing the installed packages")
    listing.set_xlabel("installed packages")

    counts = sorted({int(k.split("-")[1]) for k in results if k.startswith("files-")})
    for fmt, colour, reference in (("tar.gz", "tab:orange", "bsdtar -xzf"), ("zip", "tab:green", "unzip -q"),
                                   ("dir", "tab:purple", "cp -r")):
        draw(install, results, [(n, f"files-{n}-{fmt}") for n in counts], colour, f"trovetool --install ({fmt})",
             reference)
    install.set_title("Installing a package of small files")
    install.set_xlabel("files in the package")

    for axis in (listing, install):
        axis.set_xscale("log")
        axis.set_yscale("log")
        axis.set_ylabel("seconds (median; bars: fastest and slowest)")
        axis.grid(True, which="both", alpha=0.3)
        axis.legend(fontsize="small")

    pairs = f"{machine['pairs']} pairs per point"
    if "short_case_pairs" in machine:
        pairs += f" ({machine['short_case_pairs']} under {machine['short_case_seconds']:.0f} s)"
    figure.suptitle(f"trove {machine['commit']}: {machine['cores']} cores, {machine['file_system']}, {pairs}",
                    fontsize="medium")
    figure.tight_layout()
    figure.savefig(sys.argv[2], dpi=100)


if __name__ == "__main__":
    main()
