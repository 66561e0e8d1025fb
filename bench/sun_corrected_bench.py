#!/usr/bin/env python3
"""What the sun-corrected reflectance stacks add to a run's wall time.

Run by hand from the source tree after a build (not part of CI):

    python3 bench/sun_corrected_bench.py                    # 12 exposures, 3 runs of each kind
    python3 bench/sun_corrected_bench.py --exposures 24 --repeats 5

Simulates an all-band flight whose sun drifts 2 % a minute, then times whole `radcal run`
processes with panel, irradiance, reflectance and SIF, alternately without and with
--sun-corrected-reflectance, and reports the median wall time of each kind, the difference as a
share of the run without, and the share of the corrected stage (cal_sun_f) in the stage times the
run records. The budget is 10 %. Timings on a shared machine are noisy: runs alternate so that a
busy spell weighs on both kinds, and the medians are compared.
"""

import argparse
import json
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from simulated_flight import run_arguments, simulate

BUDGET = 0.10


def timed_run(argv, output):
    shutil.rmtree(output, ignore_errors=True)
    start = time.monotonic()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    wall = time.monotonic() - start
    stages = json.loads((output / "run.json").read_text())["stages"]
    return wall, {s["stage"]: s["seconds"] for s in stages}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, default=pathlib.Path("build"))
    parser.add_argument("--exposures", type=int, default=12)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--work", type=pathlib.Path, help="folder to keep the flight in")
    args = parser.parse_args()
    radcal = (args.build / "radcal").resolve()

    with tempfile.TemporaryDirectory(prefix="radcal-sun-bench-") as temporary:
        work = args.work or pathlib.Path(temporary)
        flight = work / f"flight-{args.exposures}"
        simulate(radcal, flight, args.exposures, "--drift", "2", "--far-red-sif")
        walls = {False: [], True: []}
        stage_share = []
        for repeat in range(args.repeats):
            for corrected in (False, True):
                output = work / ("out-corrected" if corrected else "out-plain")
                print(f"run {repeat + 1}/{args.repeats}, "
                      f"{'with' if corrected else 'without'} the corrected stacks ...",
                      file=sys.stderr)
                extra = ["--sun-corrected-reflectance"] if corrected else []
                wall, stages = timed_run(run_arguments(radcal, flight, output, *extra), output)
                walls[corrected].append(wall)
                if corrected:
                    stage_share.append(stages["cal_sun_f"] / sum(stages.values()))

    without = statistics.median(walls[False])
    with_ = statistics.median(walls[True])
    added = with_ / without - 1.0
    print(f"exposures: {args.exposures}, runs of each kind: {args.repeats}")
    print("wall time without (s): " + ", ".join(f"{w:.1f}" for w in walls[False]))
    print("wall time with    (s): " + ", ".join(f"{w:.1f}" for w in walls[True]))
    print(f"median without {without:.1f} s, with {with_:.1f} s: {added * 100:+.1f} % "
          f"(budget {BUDGET * 100:.0f} %)")
    print("cal_sun_f share of the recorded stage times: " +
          ", ".join(f"{s * 100:.1f} %" for s in stage_share))
    return 0 if added <= BUDGET else 1


if __name__ == "__main__":
    sys.exit(main())
