"""The simulated all-band flight the run benchmarks time, and the full run of it they compare
against: panel, irradiance, reflectance and SIF, scaled by the simulator's own panel."""

import json
import subprocess
import sys

ACQUISITION_BANDS = ("750", "761", "778", "450", "720", "555", "660", "840")


def simulate(radcal, flight, exposures, *options):
    """Simulates an all-band flight of `exposures` into `flight` (with the simulator's `options`),
    unless one is there already."""
    if (flight / "input").is_dir():
        return
    print(f"simulating {exposures} exposures into {flight} ...", file=sys.stderr)
    subprocess.run([radcal, "simulate", "--out", flight, "--captures", str(exposures),
                    "--mode", "all", *options], check=True, stdout=subprocess.DEVNULL)


def run_arguments(radcal, flight, output, *options):
    """The argument vector of `radcal run --reflectance --irradiance --sif` on the flight, with
    the panel's standard reflectances from its truth, and `options` added."""
    truth = json.loads((flight / "truth" / "truth.json").read_text())
    reflectances = truth["panel"]["standard_reflectances"]
    standard = ",".join(f"{b}={v!r}" for b, v in zip(ACQUISITION_BANDS, reflectances))
    return [radcal, "run", "--input", flight / "input", "--flat-field", flight / "flatfield.bin",
            "--grey-panel", flight / "greypanel_761nm.tif", "--mode", "all", "--output", output,
            "--reflectance", "--irradiance", "--sif", "--standard-reflectance", standard,
            "--panel-regions", flight / "panel-regions.json",
            "--panel", *sorted((flight / "panel").glob("*.tif")), *options]
