"""One flight of a campaign: `radcal run` with the flight's resolved settings into its own folder.

The run's output goes to the flight's log, followed by the registration fallbacks the run wrote to
error.log (the flight's folder is removed when the run fails, the log stays). A small outcome record
beside the log tells the campaign summary how the run ended; the run's own record (run.json), when
it writes one, is kept there too.
"""

import json
import os
import shlex
import shutil
import subprocess
import sys
import time

RADIANCE_FOLDER = "辐亮度配准图像"
ERROR_LOG = "error.log"
RUN_RECORD = "run.json"
AUTO_PANEL = "auto"


def radcal_arguments(radcal, settings, output):
    """The argument vector of the flight's run; no shell ever sees it."""
    argv = [radcal, "run", "--input", settings["input"], "--flat-field", settings["flat_field"]]
    argv += ["--output", output, "--mode", settings["mode"]]
    if settings["grey_panel"] is not None:
        argv += ["--grey-panel", settings["grey_panel"]]
    options = settings["options"]
    for option in ("reflectance", "irradiance", "sif", "fixed_point"):
        if options[option]:
            argv.append("--" + option.replace("_", "-"))
    if settings["panel"]:
        argv += ["--panel", *settings["panel"]]
    if settings["panel_regions"] == AUTO_PANEL:
        argv.append("--auto-panel")
    elif settings["panel_regions"] is not None:
        argv += ["--panel-regions", settings["panel_regions"]]
    if settings["standard_reflectance"]:
        argv += [
            "--standard-reflectance",
            ",".join(f"{b}={v!r}" for b, v in sorted(settings["standard_reflectance"].items())),
        ]
    return argv


def finds_panel_itself(radcal):
    """Whether this radcal build offers automatic panel finding."""
    try:
        shown = subprocess.run(
            [radcal, "run", "--help"], capture_output=True, text=True, timeout=60
        )
    except (OSError, subprocess.TimeoutExpired):
        return False
    return "--auto-panel" in shown.stdout


def last_message(log_path):
    """The line that says why a run ended: radcal's own error message, else its last status line."""
    try:
        with open(log_path, encoding="utf-8", errors="replace") as f:
            lines = [line.strip() for line in f if line.strip()]
    except OSError:
        return ""
    for prefix in ("radcal:", "->"):
        for line in reversed(lines):
            if line.startswith(prefix):
                return line.removeprefix("->").strip()
    return lines[-1] if lines else ""


def run_flight(name, radcal, settings, output, log_path, outcome_path, record_copy):
    started = time.monotonic()
    outcome = {"flight": name, "status": "failed", "exit_status": None, "message": ""}
    argv = radcal_arguments(radcal, settings, output)
    if os.path.exists(record_copy):
        os.remove(record_copy)
    with open(log_path, "w", encoding="utf-8") as log:
        log.write(f"flight {name}\n$ {shlex.join(argv)}\n")
    if settings["panel_regions"] == AUTO_PANEL and not finds_panel_itself(radcal):
        outcome["message"] = (
            f'flight "{name}": panel_regions is {AUTO_PANEL}, but {radcal} cannot find the panel '
            "itself (its run command has no --auto-panel); give a panel-region file (radcal pick)"
        )
    else:
        try:
            with open(log_path, "ab") as log:
                ran = subprocess.run(argv, stdout=log, stderr=subprocess.STDOUT)
            outcome["exit_status"] = ran.returncode
        except OSError as e:
            outcome["message"] = f'flight "{name}": cannot start {radcal}: {e.strerror}'
        else:
            if outcome["exit_status"] == 0:
                outcome["status"] = "done"
            else:
                outcome["message"] = last_message(log_path) or (
                    f"radcal run exited with status {ran.returncode}"
                )

    fallbacks = []
    record = os.path.join(output, RUN_RECORD)
    if os.path.exists(record):
        shutil.copyfile(record, record_copy)
        fallbacks = record_fallback_lines(record)
    if fallbacks is None:
        # No usable run record: the error log holds this run's lines (the folder is new).
        error_log = os.path.join(output, RADIANCE_FOLDER, ERROR_LOG)
        try:
            with open(error_log, encoding="utf-8", errors="replace") as f:
                fallbacks = [line.rstrip("\r\n") for line in f if line.strip()]
        except OSError:
            fallbacks = []
    outcome["fallbacks"] = len(fallbacks)
    outcome["wall_time_s"] = round(time.monotonic() - started, 3)
    with open(log_path, "a", encoding="utf-8") as log:
        if fallbacks:
            log.write(f"registration fallbacks of this run ({ERROR_LOG}):\n")
            log.writelines(line + "\n" for line in fallbacks)
        if outcome["message"] and outcome["exit_status"] is None:
            log.write(outcome["message"] + "\n")
        log.write(f"{outcome['status']} after {outcome['wall_time_s']} s\n")
    with open(outcome_path, "w", encoding="utf-8") as f:
        json.dump(outcome, f, ensure_ascii=False, indent=2)
        f.write("\n")
    return outcome


def record_fallback_lines(record):
    """The registration fallback lines a run record lists, or None when it cannot be read."""
    try:
        with open(record, encoding="utf-8") as f:
            return list(json.load(f)["fallbacks"]["lines"])
    except (OSError, ValueError, KeyError, TypeError):
        return None


def main(job):
    with open(job.input.settings, encoding="utf-8") as f:
        settings = json.load(f)
    name = job.wildcards.flight
    radcal = job.config.get("radcal", "radcal")
    outcome = run_flight(
        name, radcal, settings, job.output[0], job.log.run, job.log.outcome, job.params.record
    )
    if outcome["status"] != "done":
        sys.exit(f'flight "{name}" failed: {outcome["message"]} (log: {job.log.run})')


if "snakemake" in globals():
    main(snakemake)  # noqa: F821 (given by the workflow engine)
