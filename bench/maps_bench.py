#!/usr/bin/env python3
"""What the flight maps add to a run's wall time, and whether their memory stays flat.

Run by hand from the source tree after a build with -DRADCAL_BENCH=ON (not part of CI):

    python3 bench/maps_bench.py                       # 12 exposures, 3 runs, lengths 1x and 4x
    python3 bench/maps_bench.py --exposures 24 --repeats 5 --lengths 1,8

Simulates an all-band flight, times whole `radcal run --reflectance --irradiance --sif`
processes, then times `radcal maps` on that output (footprints and the reflectance, NDVI, NDRE
and SIF mosaics, laid by the georeferencing the run recorded) and reports the median of each and
the maps' share of the run's. The budget is 15 %. Then the maps are made of the same products laid
on a made-up survey (build/bench/maps_stage) along lines LENGTH times as long, and in LENGTH times
as many lines, and the resident peak of each is reported: the warping and the overviews go tile by
tile, GDAL's cache is capped and large buffers are mapped apart from the heap, so memory does not
follow the flight (about 200 MB from 12 to 192 exposures, either way). Timings on a shared machine
are noisy: the medians are compared.
"""

import argparse
import json
import pathlib
import shutil
import statistics
import subprocess
import tempfile
import time

from simulated_flight import run_arguments, simulate

BUDGET = 0.15


def maps(stage, output, length, layout="along"):
    shutil.rmtree(output / "maps-bench", ignore_errors=True)
    out = subprocess.run([stage, output, str(length), layout], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, default=pathlib.Path("build"))
    parser.add_argument("--exposures", type=int, default=12)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--lengths", default="1,4,8", help="flight lengths for the resident peak")
    parser.add_argument("--work", type=pathlib.Path, help="folder to keep the flight in")
    args = parser.parse_args()
    radcal = (args.build / "radcal").resolve()
    stage = (args.build / "bench" / "maps_stage").resolve()

    with tempfile.TemporaryDirectory(prefix="radcal-maps-bench-") as temporary:
        work = args.work or pathlib.Path(temporary)
        flight = work / f"flight-{args.exposures}"
        simulate(radcal, flight, args.exposures)
        output = work / "out"
        run_walls, map_walls = [], []
        for _ in range(args.repeats):
            shutil.rmtree(output, ignore_errors=True)
            start = time.monotonic()
            subprocess.run(run_arguments(radcal, flight, output), check=True,
                           stdout=subprocess.DEVNULL)
            run_walls.append(time.monotonic() - start)
            start = time.monotonic()
            subprocess.run([radcal, "maps", output], check=True, stdout=subprocess.DEVNULL)
            map_walls.append(time.monotonic() - start)
        run, made = statistics.median(run_walls), statistics.median(map_walls)
        share = made / run
        print(f"{args.exposures} exposures: run {run:.2f} s, maps {made:.2f} s "
              f"({share:.1%} of the run; budget {BUDGET:.0%}) "
              f"{'within' if share <= BUDGET else 'OVER'} budget")
        for layout in ("along", "lines"):
            for length in (int(n) for n in args.lengths.split(",")):
                m = maps(stage, output, length, layout)
                print(f"flight x{length} ({layout}): {m['exposures']} exposures, "
                      f"maps {m['wall_s']:.2f} s, resident peak {m['peak_mb']:.0f} MB")


if __name__ == "__main__":
    main()
