"""The campaign manifest: one YAML file naming every flight of a campaign and its settings.

Reading it resolves each flight's settings (campaign-wide defaults merged under the flight's own
values, paths made usable from the workflow's working folder), checks every field, and lists the
files each flight's run reads, so that the workflow can rerun a flight exactly when one of them or
one of its settings changes.
"""

import json
import math
import os
import re
import stat

import yaml

from pending_file import write_file

MODES = ("three", "all")
OPTIONS = ("reflectance", "irradiance", "sif", "fixed_point", "sun_corrected_reflectance", "maps")
# Options added after campaigns had run: kept in a flight's settings only when on, so that the
# settings files of flights that do not use them stay as they were and those flights do not run
# again.
LATER_OPTIONS = ("sun_corrected_reflectance", "maps")
BANDS = ("450", "555", "660", "720", "750", "761", "778", "840")
PATH_FIELDS = ("input", "flat_field", "grey_panel", "panel", "panel_regions", "dem")
FLIGHT_FIELDS = PATH_FIELDS + ("mode", "options", "standard_reflectance")
TOP_FIELDS = ("output", "defaults", "flights")
# Placeholder for automatic panel finding: the run is asked to find the panel itself.
AUTO_PANEL = "auto"
FLIGHT_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,99}\Z")
CAPTURE_SUFFIX = ".tif"
BRACES = "holds { or }, which the workflow engine reads as a wildcard"


class ManifestError(Exception):
    """A manifest that cannot be run; the message names the file and every problem found."""


class CampaignFolders:
    """Where the workflow keeps each flight's products, log and records, under one folder."""

    def __init__(self, root):
        self.root = root

    def _at(self, *parts):
        return os.path.normpath(os.path.join(self.root, *parts))

    def flight_output(self, name):
        return self._at("flights", name)

    def log(self, name):
        return self._at("logs", name + ".log")

    def outcome(self, name):
        return self._at("logs", name + ".outcome.json")

    def run_record(self, name):
        """The run record the flight's run left in its folder, kept here because the folder goes
        when the run fails."""
        return self._at("logs", name + ".run.json")

    def benchmark(self, name):
        return self._at("benchmarks", name + ".tsv")

    def settings(self, name):
        return self._at("settings", name + ".json")

    def summary_page(self):
        return self._at("campaign-summary.html")

    def irradiance_table(self):
        return self._at("campaign-irradiance.csv")

    def map_folder(self):
        """The campaign's virtual rasters over the flights' mosaics."""
        return self._at("地图")


class Flight:
    def __init__(self, name, settings, captures, panel_files):
        self.name = name
        self.settings = settings  # the resolved settings, as written to the settings file
        self.captures = captures  # the capture files of the input folder
        self.panel_files = panel_files

    def settings_text(self):
        return json.dumps(self.settings, indent=2, sort_keys=True, ensure_ascii=False) + "\n"

    def rule_inputs(self, folders):
        """Every file the flight's run reads, by name, for the workflow's flight rule."""
        s = self.settings
        inputs = {
            "settings": folders.settings(self.name),
            "captures": self.captures,
            "flat_field": s["flat_field"],
            "panel": self.panel_files,
        }
        if s["grey_panel"] is not None:
            inputs["grey_panel"] = s["grey_panel"]
        if s["panel_regions"] not in (None, AUTO_PANEL):
            inputs["panel_regions"] = s["panel_regions"]
        if s.get("dem") is not None:
            inputs["dem"] = s["dem"]
        return inputs


class Campaign:
    def __init__(self, manifest, folders, flights):
        self.manifest = manifest
        self.folders = folders
        self.flights = flights  # name -> Flight, in manifest order

    def write_settings_files(self):
        """Writes each flight's settings file when its content differs, so that its time stamp
        moves only when a setting does."""
        for flight in self.flights.values():
            write_if_changed(self.folders.settings(flight.name), flight.settings_text())


def write_if_changed(path, text):
    if _regular_file_text(path) == text:
        return
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    write_file(path, text)


def _regular_file_text(path):
    """The text of the regular file at `path`, else None: a link, a FIFO or a device standing
    there is replaced, never read."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        return f.read().decode("utf-8", errors="replace")


def usable_path(path, base):
    """`path` from the manifest (relative to the manifest's folder) as the workflow uses it:
    relative to the working folder when it lies inside it, so a moved campaign keeps its
    settings, else absolute."""
    full = os.path.normpath(os.path.join(base, os.path.expanduser(path)))
    relative = os.path.relpath(full, os.getcwd())
    return full if relative == ".." or relative.startswith(".." + os.sep) else relative


def has_braces(path):
    return "{" in path or "}" in path


def capture_files(folder):
    return sorted(
        os.path.join(folder, name)
        for name in os.listdir(folder)
        if name.endswith(CAPTURE_SUFFIX) and os.path.isfile(os.path.join(folder, name))
    )


def _known(names):
    return "(known: " + ", ".join(names) + ")"


def _merged(defaults, flight, field):
    if field in ("options", "standard_reflectance"):
        merged = {}
        for layer in (defaults, flight):
            value = layer.get(field)
            if isinstance(value, dict):
                merged.update(value)
            elif value is not None:
                return value  # not a mapping: reported by the checks
        return merged
    return flight[field] if field in flight else defaults.get(field)


def _wrong_kind(path, kind):
    """What is wrong with `path` as a `kind` ("file" or "folder"), or None when it is one. A file
    must be a regular file: a device or a FIFO would be read without end or block the run."""
    try:
        mode = os.stat(path).st_mode
    except (FileNotFoundError, NotADirectoryError):
        return f"no such {kind}"
    except OSError as e:
        return f"cannot be read as a {kind} ({e.strerror})"
    if kind == "folder":
        if stat.S_ISDIR(mode):
            return None
        return f"is {_what_stands(mode)}, not a folder"
    if stat.S_ISREG(mode):
        return None
    if stat.S_ISDIR(mode):
        return "is a folder, not a file"
    return f"is {_what_stands(mode)}, not a regular file"


def _what_stands(mode):
    if stat.S_ISREG(mode):
        return "a file"
    if stat.S_ISDIR(mode):
        return "a folder"
    if stat.S_ISFIFO(mode):
        return "a FIFO (named pipe)"
    if stat.S_ISSOCK(mode):
        return "a socket"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    return "an unknown kind of file"


class _FlightCheck:
    """The checks of one flight's resolved values. Problems go to a list shared by the whole
    manifest, so that one refusal lists them all; a problem in a value the flight takes from the
    defaults says so."""

    def __init__(self, problems, base, name, defaults, record):
        self.problems, self.base = problems, base
        self.name, self.defaults, self.record = name, defaults, record

    def fail(self, field, what):
        where = f'flight "{self.name}"'
        if field.split("[")[0] not in self.record and field in self.defaults:
            where += " (from defaults)"
        self.problems.append(f'{where}, field "{field}": {what}')

    def path(self, field, value, kind):
        """The path as the workflow uses it, or None when it is not an existing file or folder."""
        if not isinstance(value, str) or not value:
            self.fail(field, f"must be a path, not {value!r}")
            return None
        path = usable_path(value, self.base)
        if has_braces(path):
            self.fail(field, f"{path}: {BRACES}")
            return None
        wrong = _wrong_kind(path, kind)
        if wrong is not None:
            self.fail(field, f"{os.path.abspath(path)}: {wrong}")
            return None
        return path


def _resolve_flight(problems, base, name, defaults, record):
    check = _FlightCheck(problems, base, name, defaults, record)
    for field in record:
        if field not in FLIGHT_FIELDS:
            check.fail(field, "unknown field " + _known(FLIGHT_FIELDS))
    raw = {field: _merged(defaults, record, field) for field in FLIGHT_FIELDS}
    s = {}

    s["mode"] = raw["mode"] if raw["mode"] is not None else "three"
    if s["mode"] not in MODES:
        check.fail("mode", f"{s['mode']!r} is not one of " + ", ".join(MODES))

    s["options"] = {option: False for option in OPTIONS}
    if not isinstance(raw["options"], dict):
        check.fail("options", "must map " + ", ".join(OPTIONS) + " to true or false")
    else:
        for option, value in raw["options"].items():
            if option not in OPTIONS:
                check.fail("options", f"unknown option {option!r} " + _known(OPTIONS))
            elif not isinstance(value, bool):
                check.fail("options", f"{option} must be true or false, not {value!r}")
            else:
                s["options"][option] = value

    s["standard_reflectance"] = {}
    if not isinstance(raw["standard_reflectance"], dict):
        check.fail("standard_reflectance", "must map bands (nm) to reflectances")
    else:
        for band, value in raw["standard_reflectance"].items():
            number = isinstance(value, (int, float)) and not isinstance(value, bool)
            if str(band) not in BANDS:
                what = f"band {band!r} is not one of " + ", ".join(BANDS)
                check.fail("standard_reflectance", what)
            elif not (number and math.isfinite(value) and 0 < value <= 1):
                what = f"{band}: {value!r} is not a reflectance in (0, 1]"
                check.fail("standard_reflectance", what)
            else:
                s["standard_reflectance"][str(band)] = float(value)

    required = {
        "input": ("folder", "the folder of the flight's capture files"),
        "flat_field": ("file", "the flat-field matrix file of the 761 nm sensor"),
    }
    for field, (kind, meaning) in required.items():
        s[field] = None
        if raw[field] is None:
            check.fail(field, "missing: " + meaning)
        else:
            s[field] = check.path(field, raw[field], kind)
    s["grey_panel"] = None
    if raw["grey_panel"] is not None:
        s["grey_panel"] = check.path("grey_panel", raw["grey_panel"], "file")

    s["panel"] = []
    if isinstance(raw["panel"], list):
        for i, item in enumerate(raw["panel"]):
            path = check.path(f"panel[{i}]", item, "file")
            if path is not None:
                s["panel"].append(path)
    elif raw["panel"] is not None:
        folder = check.path("panel", raw["panel"], "folder")
        if folder is not None:
            s["panel"] = capture_files(folder)
            if not s["panel"]:
                check.fail("panel", f"{os.path.abspath(folder)}: holds no {CAPTURE_SUFFIX} files")

    # The terrain the products are placed on; in a flight's settings only when given, so that the
    # settings of flights placed on flat ground stay as they were.
    if raw["dem"] is not None:
        s["dem"] = check.path("dem", raw["dem"], "file")

    s["panel_regions"] = None
    if raw["panel_regions"] == AUTO_PANEL:
        s["panel_regions"] = AUTO_PANEL
    elif raw["panel_regions"] is not None:
        s["panel_regions"] = check.path("panel_regions", raw["panel_regions"], "file")

    options = s["options"]
    if options["sif"] and not options["irradiance"]:
        check.fail("options", "sif needs irradiance: the SIF images use the run's irradiance")
    if options["sun_corrected_reflectance"] and not (
        options["reflectance"] and options["irradiance"]
    ):
        check.fail(
            "options",
            "sun_corrected_reflectance needs reflectance and irradiance: it rescales the "
            "reflectance stacks with the irradiance of each exposure",
        )
    if options["reflectance"] or options["irradiance"]:
        if raw["panel"] is None:
            check.fail("panel", "missing: reflectance and irradiance scale with the panel")
        if raw["panel_regions"] is None:
            check.fail("panel_regions", f"missing: a region file (radcal pick) or {AUTO_PANEL}")

    for option in LATER_OPTIONS:
        if not options[option]:
            del options[option]

    captures = capture_files(s["input"]) if s["input"] is not None else []
    return Flight(name, s, captures, s["panel"])


# What YAML makes of an unquoted flight name that is not text, as the refusal says it.
READ_AS = {
    "tag:yaml.org,2002:int": "a number",
    "tag:yaml.org,2002:float": "a number",
    "tag:yaml.org,2002:bool": "a boolean (true or false)",
    "tag:yaml.org,2002:timestamp": "a date",
    "tag:yaml.org,2002:null": "an empty value",
}


class _ManifestLoader(yaml.SafeLoader):
    """The safe loader, noting every key that appears twice in one mapping instead of letting the
    later value silently replace the earlier one."""

    def __init__(self, stream):
        super().__init__(stream)
        self.repeated_keys = []  # problems, one per key met again

    def construct_mapping(self, node, deep=False):
        if isinstance(node, yaml.MappingNode):
            first = {}
            for key_node, _ in node.value:
                if key_node.tag == "tag:yaml.org,2002:merge":
                    continue
                key = self.construct_object(key_node, deep=True)
                try:
                    earlier = first.setdefault(key, key_node)
                except TypeError:
                    continue  # an unhashable key: the constructor refuses it below
                if earlier is not key_node:
                    self.repeated_keys.append(_repeated(earlier, key_node))
        return super().construct_mapping(node, deep)


def _repeated(earlier, later):
    first, again = earlier.start_mark, later.start_mark
    if first.line == again.line:  # a flow mapping: {a: 1, a: 2}
        where = f"line {first.line + 1} (columns {first.column + 1} and {again.column + 1})"
    else:
        where = f"lines {first.line + 1} and {again.line + 1}"
    key = f'"{earlier.value}"'
    if later.value != earlier.value:  # two spellings of one key: 750 and 750.0
        key += f' (and "{later.value}")'
    return (
        f"key {key} twice, on {where}: a key may appear once in a mapping; the later value "
        "would replace the earlier"
    )


def _refuse_anchors(shown, text):
    """Anchors and aliases let a few hundred bytes stand for a document too large to build: they
    are refused from the event stream, before anything is built."""
    for event in yaml.parse(text, Loader=yaml.SafeLoader):
        if isinstance(event, yaml.AliasEvent):
            what = f"alias *{event.anchor}"
        elif isinstance(event, yaml.NodeEvent) and event.anchor is not None:
            what = f"anchor &{event.anchor}"
        else:
            continue
        raise ManifestError(
            f"{shown}: line {event.start_mark.line + 1}: {what}: YAML anchors and aliases are "
            "not read in a manifest; write each value out"
        )


def _misread_flight_names(loader, root):
    """Flight names that YAML read as something other than text (0621 a number, 2024-06-21 a
    date, yes a boolean): name -> (as written, line, what it was read as)."""
    misread = {}
    if not isinstance(root, yaml.MappingNode):
        return misread
    for key_node, value_node in root.value:
        if key_node.tag != "tag:yaml.org,2002:str" or key_node.value != "flights":
            continue
        if not isinstance(value_node, yaml.MappingNode):
            continue
        for name_node, _ in value_node.value:
            read_as = READ_AS.get(name_node.tag)
            if read_as is not None and isinstance(name_node, yaml.ScalarNode):
                name = loader.construct_object(name_node)
                misread[name] = (name_node.value, name_node.start_mark.line + 1, read_as)
    return misread


def _read_yaml(shown, text):
    """The manifest's document and its misread flight names; refuses what YAML cannot read, and
    anchors, aliases and repeated keys, which would hide what the manifest says."""
    try:
        _refuse_anchors(shown, text)
        loader = _ManifestLoader(text)
        try:
            root = loader.get_single_node()
            document = loader.construct_document(root) if root is not None else None
            if loader.repeated_keys:
                raise ManifestError(
                    f"{shown}: the campaign is refused:\n  " + "\n  ".join(loader.repeated_keys)
                )
            misread = _misread_flight_names(loader, root)
        finally:
            loader.dispose()
    except yaml.YAMLError as e:
        raise ManifestError(f"{shown}: is not a valid YAML manifest: {e}") from None
    return document, misread


def load_campaign(manifest_path):
    """Reads and checks the manifest; raises ManifestError naming the manifest and listing every
    problem, before anything runs."""
    shown = os.path.abspath(manifest_path)
    try:
        with open(manifest_path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise ManifestError(f"{shown}: cannot be read: {e.strerror}") from None
    except UnicodeDecodeError as e:
        raise ManifestError(f"{shown}: is not a valid YAML manifest: {e}") from None
    document, misread_names = _read_yaml(shown, text)
    if not isinstance(document, dict):
        raise ManifestError(f"{shown}: must be a mapping with the fields " + ", ".join(TOP_FIELDS))

    base = os.path.dirname(shown)
    problems = []
    for field in document:
        if field not in TOP_FIELDS:
            problems.append(f'field "{field}": unknown field ' + _known(TOP_FIELDS))

    output = document.get("output", ".")
    if not isinstance(output, str) or not output:
        problems.append(f'field "output": must be a folder path, not {output!r}')
        output = "."
    folders = CampaignFolders(usable_path(output, base))
    if has_braces(folders.root):
        problems.append(f'field "output": {os.path.abspath(folders.root)}: {BRACES}')

    defaults = document.get("defaults") or {}
    if not isinstance(defaults, dict):
        problems.append('field "defaults": must be a mapping of flight fields')
        defaults = {}
    for field in defaults:
        if field not in FLIGHT_FIELDS:
            problems.append(f'defaults, field "{field}": unknown field ' + _known(FLIGHT_FIELDS))

    records = document.get("flights")
    flights = {}
    if not isinstance(records, dict) or not records:
        problems.append('field "flights": must map each flight\'s name to its fields')
        records = {}
    for name, record in records.items():
        if name in misread_names:
            written, line, read_as = misread_names[name]
            problems.append(
                f'flight {written} (line {line}): the name was read as {read_as}; '
                f'write it in quotes: "{written}"'
            )
        elif not isinstance(name, str) or not FLIGHT_NAME.match(name):
            problems.append(
                f"flight {name!r}: a name is 1 to 100 letters, digits, '.', '_' or '-', "
                "starting with a letter or digit"
            )
        elif record is not None and not isinstance(record, dict):
            problems.append(f'flight "{name}": must be a mapping of fields')
        else:
            flights[name] = _resolve_flight(problems, base, name, defaults, record or {})

    if problems:
        raise ManifestError(f"{shown}: the campaign is refused:\n  " + "\n  ".join(problems))
    return Campaign(shown, folders, flights)
