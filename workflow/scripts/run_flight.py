"""One flight of a campaign: `radcal run` with the flight's resolved settings into its own folder.

The run's output goes to the flight's log, followed by the registration fallbacks the run wrote to
error.log (the flight's folder is removed when the run fails, the log stays). A small outcome record
beside the log tells the campaign summary how the run ended; the run's own record (run.json), when
it writes one, is kept there too.
"""

import json
import os
import shlex
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no cache files inside an installed workflow
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pending_file import PendingFile, write_file  # noqa: E402

RADIANCE_FOLDER = "辐亮度配准图像"
ERROR_LOG = "error.log"
RUN_RECORD = "run.json"
AUTO_PANEL = "auto"
OPTIONS = ("reflectance", "irradiance", "sif", "fixed_point", "sun_corrected_reflectance", "maps")


def radcal_arguments(radcal, settings, output):
    """The argument vector of the flight's run; no shell ever sees it."""
    argv = [radcal, "run", "--input", settings["input"], "--flat-field", settings["flat_field"]]
    argv += ["--output", output, "--mode", settings["mode"]]
    if settings["grey_panel"] is not None:
        argv += ["--grey-panel", settings["grey_panel"]]
    # In a flight's settings only when given.
    if settings.get("dem") is not None:
        argv += ["--dem", settings["dem"]]
    options = settings["options"]
    for option in OPTIONS:
        # Options added later are in a flight's settings only when on.
        if options.get(option, False):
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


class Stopped(Exception):
    """SIGTERM or SIGINT reached the job: the campaign is being stopped."""

    def __init__(self, signal_number):
        super().__init__(signal_number)
        self.signal_number = signal_number


def stop_on_signals():
    """The first SIGTERM or SIGINT raises Stopped; later ones are left to that stop."""

    def stop(signal_number, _frame):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        raise Stopped(signal_number)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)


def run_radcal(argv, log):
    """radcal run's exit status, its output appended to `log`. When the job is stopped, the run
    is waited for: the signal went to the whole process group, so the run got it too and stops in
    its own orderly way (a second one from here would end it at once)."""
    log.flush()
    process = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT)
    try:
        return process.wait()
    except Stopped:
        process.wait()
        raise


def run_flight(name, radcal, settings, output, log_path, outcome_path, record_copy):
    started = time.monotonic()
    outcome = {"flight": name, "status": "failed", "exit_status": None, "message": ""}
    argv = radcal_arguments(radcal, settings, output)
    # No record of an earlier run may speak for this one, which may be stopped or killed.
    for stale in (record_copy, outcome_path):
        if os.path.lexists(stale):
            os.remove(stale)
    header = f"flight {name}\n$ {shlex.join(argv)}\n"
    # The header alone under the final name first: a run killed outright still shows its start.
    write_file(log_path, header)
    with PendingFile(log_path) as log:
        log.file.write(header)
        try:
            fill_log(name, radcal, settings, argv, output, log, outcome, record_copy)
        except Stopped as stop:
            by = signal.Signals(stop.signal_number).name
            log.file.write(f"stopped by {by} after {round(time.monotonic() - started, 3)} s\n")
            log.commit()
            raise
        outcome["wall_time_s"] = round(time.monotonic() - started, 3)
        log.file.write(f"{outcome['status']} after {outcome['wall_time_s']} s\n")
    write_file(outcome_path, json.dumps(outcome, ensure_ascii=False, indent=2) + "\n")
    return outcome


def fill_log(name, radcal, settings, argv, output, log, outcome, record_copy):
    """Runs the flight, its output and then its registration fallbacks into the log, and fills
    in the outcome."""
    if settings["panel_regions"] == AUTO_PANEL and not finds_panel_itself(radcal):
        outcome["message"] = (
            f'flight "{name}": panel_regions is {AUTO_PANEL}, but {radcal} cannot find the panel '
            "itself (its run command has no --auto-panel); give a panel-region file (radcal pick)"
        )
    else:
        try:
            outcome["exit_status"] = run_radcal(argv, log.file)
        except OSError as e:
            outcome["message"] = f'flight "{name}": cannot start {radcal}: {e.strerror}'
        else:
            if outcome["exit_status"] == 0:
                outcome["status"] = "done"
            else:
                outcome["message"] = last_message(log.path) or (
                    f"radcal run exited with status {outcome['exit_status']}"
                )

    fallbacks = []
    record = os.path.join(output, RUN_RECORD)
    if os.path.exists(record):
        with open(record, "rb") as f:
            write_file(record_copy, f.read())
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
    if fallbacks:
        log.file.write(f"registration fallbacks of this run ({ERROR_LOG}):\n")
        log.file.writelines(line + "\n" for line in fallbacks)
    if outcome["message"] and outcome["exit_status"] is None:
        log.file.write(outcome["message"] + "\n")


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
    stop_on_signals()
    try:
        outcome = run_flight(
            name, radcal, settings, job.output[0], job.log.run, job.log.outcome, job.params.record
        )
    except Stopped as stop:
        print(
            f'flight "{name}" stopped by {signal.Signals(stop.signal_number).name} '
            f"(log: {job.log.run})",
            file=sys.stderr,
        )
        sys.exit(128 + stop.signal_number)
    if outcome["status"] != "done":
        sys.exit(f'flight "{name}" failed: {outcome["message"]} (log: {job.log.run})')


if "snakemake" in globals():
    main(snakemake)  # noqa: F821 (given by the workflow engine)
