"""Start-up of two builds side by side: exec to the dog's first frame of each
build's bench host, started in turn, so both meet the same machine.

    python3 -m bench.startup_paired BUILD_A BUILD_B [RUNS]

Each build is an optimised tree with the bench hosts built (cmake --build
<dir> --target murro_bench). Prints the median and range of each, and the
median of the differences within each pair.
"""
import os
import statistics
import sys

from bench.host_bench import start_up_ms
from tests.e2e.desktop import Desktop

DEFAULT_RUNS = 15


def main():
    builds, runs = sys.argv[1:3], int(sys.argv[3]) if len(sys.argv) > 3 else DEFAULT_RUNS
    desktop = Desktop()
    try:
        start_up_ms(desktop, os.path.join(builds[0], "bench", "murro_bench"))  # warms the file cache
        times = {build: [] for build in builds}
        for _ in range(runs):
            for build in builds:
                times[build].append(start_up_ms(desktop, os.path.join(build, "bench", "murro_bench"))["total"])
    finally:
        desktop.close()
    print("Start-up, exec to the first frame of the dog, %d runs each, in turn" % runs)
    for build in builds:
        values = times[build]
        print("  %-40s median %5.0f ms (min %.0f, max %.0f)" % (build, statistics.median(values), min(values),
                                                                max(values)))
    differences = [b - a for a, b in zip(*times.values())]
    print("  second minus first, median of the pairs: %+.0f ms" % statistics.median(differences))


if __name__ == "__main__":
    main()
