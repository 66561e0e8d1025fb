#!/usr/bin/env python3
"""The cost of each stage of a run on a simulated all-band flight, against the SIFT floor.

Run by hand from the source tree after a build with -DRADCAL_BENCH=ON (not part of CI):

    python3 bench/flight_bench.py                   # 12 exposures
    python3 bench/flight_bench.py --exposures 60    # 60 exposures
    python3 bench/flight_bench.py --compare 12,60   # both, and the resident peak of each
    python3 bench/flight_bench.py --parts radiance  # the floor and the radiance run only

The SIFT floor is the work no run can avoid: SIFT detection on the five 8-bit images of each
capture group and the four knn matchings, one image after another with OpenCV's threads. Two
runs are measured with every stage on its own (build/bench/flight_stages):

  radiance   grey panel, tagged radiance stacks only;
  full       panel (registered in the run), irradiance, reflectance and radiance stacks, SIF.

and the radiance run once more as a whole `radcal run` process. For each part the table gives,
per exposure (per panel group for the panel stage), the wall time, the CPU time (user + system,
ExifTool's included), the share of system time, minor page faults, the resident peak in MB, and
wall and CPU time as ratios to the floor's. Timings on a shared machine are noisy; page faults and
resident peaks are not.
"""

import argparse
import json
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile
import time


def run_json(command):
    out = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def whole_process(command):
    """Wall, user, system, minor faults and peak of one child process."""
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit(f"{command[0]} failed: {child.stderr.read().decode()}")
    # wait4 counts the process and the children it waited for (ExifTool).
    return {"wall_s": wall, "user_s": usage.ru_utime, "system_s": usage.ru_stime,
            "minor_faults": usage.ru_minflt, "peak_mb": usage.ru_maxrss / 1024.0}


PARTS = ("floor", "radiance", "full", "process")


def measure_flight(build, exposures, work, parts):
    radcal = build / "radcal"
    stages = build / "bench" / "flight_stages"
    flight = work / f"flight-{exposures}"
    if not (flight / "input").is_dir():
        print(f"simulating {exposures} exposures into {flight} ...", file=sys.stderr)
        subprocess.run([radcal, "simulate", "--out", flight, "--captures", str(exposures),
                        "--mode", "all"], check=True, stdout=subprocess.DEVNULL)
    inputs = ["--input", flight / "input", "--flat-field", flight / "flatfield.bin",
              "--grey-panel", flight / "greypanel_761nm.tif", "--mode", "all"]
    panel = sorted((flight / "panel").glob("*.tif"))

    m = {"exposures": exposures, "panel_groups": len(panel) // 5}
    print("SIFT floor ...", file=sys.stderr)
    m["floor"] = run_json([stages, "floor", flight / "input", flight / "flatfield.bin",
                           flight / "greypanel_761nm.tif"])["floor"]
    if "radiance" in parts:
        print("radiance run ...", file=sys.stderr)
        shutil.rmtree(work / "out-radiance", ignore_errors=True)
        m["radiance"] = run_json([stages, "run", *inputs, "--output", work / "out-radiance"])
    if "full" in parts:
        print("full run ...", file=sys.stderr)
        shutil.rmtree(work / "out-full", ignore_errors=True)
        m["full"] = run_json([stages, "run", *inputs, "--output", work / "out-full",
                              "--reflectance", "--irradiance", "--sif", "--panel", *panel,
                              "--panel-regions", flight / "panel-regions.json"])
    if "process" in parts:
        print("radcal run, radiance only ...", file=sys.stderr)
        shutil.rmtree(work / "out-process", ignore_errors=True)
        m["process"] = whole_process([radcal, "run", *inputs, "--output", work / "out-process"])
    return m


def table(m):
    n = m["exposures"]
    floor = m["floor"]
    floor_wall = floor["wall_s"] / n
    floor_cpu = (floor["user_s"] + floor["system_s"]) / n
    rows = [("SIFT floor", floor, n)]
    if "radiance" in m:
        rows.append(("radiance: cal_Image", m["radiance"]["cal_Image"], n))
    if "process" in m:
        rows.append(("radiance: radcal run (process)", m["process"], n))
    for stage in ("cal_gray_L", "cal_DIS", "cal_Image", "cal_SIF"):
        if stage in m.get("full", {}):
            per = m["panel_groups"] if stage == "cal_gray_L" else n
            rows.append((f"full: {stage}" + (" (per panel group)" if per != n else ""),
                         m["full"][stage], per))
    lines = [f"{n} exposures, {m['panel_groups']} panel groups; figures per exposure",
             f"{'part':36} {'wall s':>7} {'CPU s':>7} {'sys %':>6} {'faults':>8} "
             f"{'peak MB':>8} {'wall/floor':>10} {'CPU/floor':>9}"]
    for name, r, per in rows:
        cpu = r["user_s"] + r["system_s"]
        wall = r["wall_s"] / per
        lines.append(f"{name:36} {wall:7.2f} {cpu / per:7.2f} "
                     f"{100 * r['system_s'] / cpu if cpu else 0:6.1f} "
                     f"{r['minor_faults'] / per:8.0f} {r['peak_mb']:8.0f} "
                     f"{wall / floor_wall:10.2f} {cpu / per / floor_cpu:9.2f}")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exposures", type=int, default=12)
    parser.add_argument("--compare", help="comma-separated exposure counts, e.g. 12,60")
    parser.add_argument("--build", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent / "build")
    parser.add_argument("--work", type=pathlib.Path,
                        help="folder for the flights and outputs (kept); default: a temporary one")
    parser.add_argument("--json", type=pathlib.Path, help="also write the raw figures here")
    parser.add_argument("--parts", default=",".join(PARTS[1:]),
                        help="runs besides the floor, of: radiance, full, process (default: all)")
    args = parser.parse_args()

    counts = [int(c) for c in args.compare.split(",")] if args.compare else [args.exposures]
    work = args.work or pathlib.Path(tempfile.mkdtemp(prefix="flight-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    try:
        parts = set(args.parts.split(","))
        if not parts <= set(PARTS[1:]):
            sys.exit(f"--parts: choose from {', '.join(PARTS[1:])}")
        results = [measure_flight(args.build, n, work, parts) for n in counts]
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    print(f"load average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    for m in results:
        print()
        print(table(m))
    if len(results) > 1 and "radiance" in parts:
        base = results[0]["radiance"]["cal_Image"]["peak_mb"]
        print()
        for m in results[1:]:
            peak = m["radiance"]["cal_Image"]["peak_mb"]
            print(f"cal_Image resident peak: {m['exposures']} exposures {peak:.0f} MB, "
                  f"{results[0]['exposures']} exposures {base:.0f} MB ({peak / base:.2f}x)")
    if args.json:
        args.json.write_text(json.dumps(results, indent=1))


if __name__ == "__main__":
    main()
