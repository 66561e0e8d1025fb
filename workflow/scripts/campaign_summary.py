"""The campaign summary: a page with every flight's outcome, and the irradiance of every exposure.

Written at the end of every workflow run, also when flights failed, from what each flight left:
its outcome record and log, and for a finished flight its products (`run_facts`). When flights made
maps, each mosaic that every one of them made is joined over the campaign in one GDAL virtual
raster under the campaign's own map folder (`campaign_mosaics`).
"""

import csv
import html
import json
import os
import secrets
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field

from pending_file import PendingFile, write_file

IRRADIANCE_WORKBOOK = "DIS太阳入射辐照度.xls"
GROUND_SHEET = "地物"  # one row per exposure; the other sheet holds the panel
QUALITY_REPORT = "质量报告.html"
POSITION_FILE = "gps.txt"
RADIANCE_FOLDER = "辐亮度配准图像"
ERROR_LOG = "error.log"
RUN_RECORD = "run.json"
FOOTPRINTS = "足迹.gpkg"
MAP_FOLDER = "地图"
VIRTUAL_RASTER = ".vrt"
BAND_COLUMNS = ("450nm", "555nm", "660nm", "720nm", "750nm", "761nm", "778nm", "840nm")


@dataclass
class FlightSummary:
    name: str
    mode: str
    result: str = "not run"  # done, failed, stopped or not run
    exposures: int = None
    fallbacks: int = None
    wall_time_s: float = None
    error: str = ""
    quality_report: str = None  # path, when the flight has one
    log: str = None
    maps: list = field(default_factory=list)  # footprints and mosaics, when the run made maps
    irradiance: list = field(default_factory=list)  # (exposure, {band column: W m-2 nm-1})


def _lines(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line for line in f if line.strip()]


def _benchmark_seconds(path):
    with open(path, encoding="utf-8") as f:
        row = next(csv.DictReader(f, delimiter="\t"))
    return float(row["s"])


def run_facts(flight_output, benchmark):
    """What the summary needs of one finished run: its exposure count, its registration
    fallbacks and its wall time (s). The run record (run.json) says how many capture groups were
    processed and how many panel tiles and capture bands fell back; without one, they are derived
    from the products (one gps.txt line per exposure, one error.log line per fallback). The wall
    time is the workflow's benchmark of the job."""
    facts = {"exposures": None, "fallbacks": 0, "wall_time_s": None}
    record_path = os.path.join(flight_output, RUN_RECORD)
    if os.path.exists(record_path):
        with open(record_path, encoding="utf-8") as f:
            record = json.load(f)
        facts["exposures"] = len(record["registration"]["captures"])
        counts = record["fallbacks"]
        facts["fallbacks"] = counts["panel_fallbacks"] + counts["capture_fallbacks"]
    else:
        facts["exposures"] = len(_lines(os.path.join(flight_output, POSITION_FILE)))
        error_log = os.path.join(flight_output, RADIANCE_FOLDER, ERROR_LOG)
        if os.path.exists(error_log):
            facts["fallbacks"] = len(_lines(error_log))
    if os.path.exists(benchmark):
        facts["wall_time_s"] = _benchmark_seconds(benchmark)
    return facts


def read_irradiance(workbook):
    """The exposures of the workbook's ground sheet with their irradiance per band column."""
    import xlrd  # only a campaign with irradiance output needs it

    book = xlrd.open_workbook(workbook)
    sheet = book.sheet_by_name(GROUND_SHEET)
    header = [str(sheet.cell_value(0, c)) for c in range(sheet.ncols)]
    rows = []
    for r in range(1, sheet.nrows):
        values = {}
        for c in range(1, sheet.ncols):
            cell = sheet.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_NUMBER:
                values[header[c]] = cell.value
        rows.append((str(sheet.cell_value(r, 0)), values))
    return rows


def summarise_flight(campaign, flight):
    folders = campaign.folders
    summary = FlightSummary(flight.name, flight.settings["mode"])
    log = folders.log(flight.name)
    if os.path.exists(log):
        summary.log = log
    try:
        with open(folders.outcome(flight.name), encoding="utf-8") as f:
            outcome = json.load(f)
    except (OSError, ValueError):
        outcome = None
    output = folders.flight_output(flight.name)

    if outcome is None:
        if summary.log is not None:
            summary.result = "stopped"
            summary.error = "the run ended without an outcome (stopped or killed); see its log"
        return summary
    if outcome.get("status") != "done" or not os.path.isdir(output):
        summary.result = "failed"
        summary.error = outcome.get("message") or "the run's products are missing; see its log"
        summary.fallbacks = outcome.get("fallbacks")
        summary.wall_time_s = outcome.get("wall_time_s")
        return summary

    summary.result = "done"
    try:
        facts = run_facts(output, folders.benchmark(flight.name))
    except (OSError, ValueError, KeyError, TypeError, StopIteration) as e:
        summary.error = f"cannot read the run's products: {e}"
        return summary
    summary.exposures = facts["exposures"]
    summary.fallbacks = facts["fallbacks"]
    summary.wall_time_s = facts["wall_time_s"]
    report = os.path.join(output, QUALITY_REPORT)
    if os.path.exists(report):
        summary.quality_report = report
    summary.maps = flight_maps(output)
    workbook = os.path.join(output, IRRADIANCE_WORKBOOK)
    if os.path.exists(workbook):
        try:
            summary.irradiance = read_irradiance(workbook)
        except Exception as e:  # xlrd raises its own error types for a damaged workbook
            summary.error = f"{os.path.abspath(workbook)}: cannot be read: {e}"
    return summary


def flight_maps(output):
    """The footprints and the mosaics of a flight's folder, those it has, footprints first."""
    found = []
    footprints = os.path.join(output, FOOTPRINTS)
    if os.path.isfile(footprints):
        found.append(footprints)
    folder = os.path.join(output, MAP_FOLDER)
    if os.path.isdir(folder):
        found += sorted(
            os.path.join(folder, name)
            for name in os.listdir(folder)
            if name.endswith(".tif") and not name.startswith(".")
        )
    return found


@dataclass
class CampaignMosaic:
    """One mosaic product over the campaign's mapped flights: its virtual raster, or why none."""

    product: str  # the flights' mosaic name, "反射率.tif"
    flights: list  # the mapped flights' names, in manifest order
    vrt: str = None  # path, when written
    left_out: str = ""  # why no virtual raster was written


def _coordinate_system_name(dataset):
    from osgeo import osr

    srs = osr.SpatialReference(wkt=dataset.GetProjection())
    return srs.GetName() or "no coordinate system"


def _relative_sources(xml_text, vrt_folder):
    """The virtual raster's XML with every source named relative to its own folder, so that the
    campaign folder can be moved or shared whole."""
    root = ElementTree.fromstring(xml_text)
    for source in root.iter("SourceFilename"):
        if source.get("relativeToVRT") == "1":
            continue
        source.text = os.path.relpath(source.text, vrt_folder).replace(os.sep, "/")
        source.set("relativeToVRT", "1")
    return ElementTree.tostring(root, encoding="unicode") + "\n"


def write_virtual_raster(path, sources):
    """Writes a GDAL virtual raster over the mosaics `sources` (one coordinate system, the same
    bands) at `path`, whole or not at all, with the first mosaic's band descriptions. Where mosaics
    overlap, the later one shows; the pixel size is the finest of them, so no flight loses detail.
    Raises RuntimeError (GDAL's) for a mosaic GDAL cannot read."""
    from osgeo import gdal

    gdal.UseExceptions()
    memory = f"/vsimem/campaign-{os.getpid()}-{secrets.token_hex(4)}{VIRTUAL_RASTER}"
    joined = gdal.BuildVRT(
        memory, [os.path.abspath(s) for s in sources], resolution="highest", strict=True
    )
    try:
        first = gdal.Open(sources[0])
        for b in range(1, joined.RasterCount + 1):
            joined.GetRasterBand(b).SetDescription(first.GetRasterBand(b).GetDescription())
        first = None
        text = _relative_sources(joined.GetMetadata("xml:VRT")[0], os.path.dirname(path))
    finally:
        joined = None
        gdal.Unlink(memory)
    with PendingFile(path) as pending:
        pending.file.write(text)
        pending.file.flush()
        # Read back beside its final name, where its relative sources resolve as they will there.
        check = gdal.Open(pending.path)
        if check.RasterXSize == 0 or check.RasterCount == 0:
            raise RuntimeError(f"{path}: GDAL reads no raster from it")
        check = None


def _why_not_joined(product, sources):
    """Why the mosaics `sources` ({flight: path}) cannot be joined without reprojection, or ""."""
    from osgeo import gdal

    gdal.UseExceptions()
    systems, bands = {}, {}
    for flight, source in sources.items():
        dataset = gdal.Open(source)
        systems.setdefault(_coordinate_system_name(dataset), []).append(flight)
        bands.setdefault(dataset.RasterCount, []).append(flight)
        dataset = None
    if len(systems) > 1:
        where = "; ".join(f"{name}: {', '.join(flights)}" for name, flights in systems.items())
        return (
            f"the flights' {product} mosaics lie in different coordinate systems ({where}); "
            "a virtual raster cannot join them without reprojecting, which the campaign leaves "
            "to you: open each flight's mosaic, or reproject them into one system"
        )
    if len(bands) > 1:
        where = "; ".join(f"{n} bands: {', '.join(flights)}" for n, flights in bands.items())
        return f"the flights' {product} mosaics have different bands ({where})"
    return ""


def campaign_mosaics(summaries, map_folder):
    """A virtual raster in `map_folder` for each mosaic product that every flight with mosaics
    made ("反射率.tif" gives "反射率.vrt"), or the reason it is left out. Any other virtual raster
    in `map_folder` is removed: one left from an earlier summary would show an older campaign."""
    mapped = {
        s.name: {os.path.basename(m): m for m in s.maps if m.endswith(".tif")}
        for s in summaries
        if any(m.endswith(".tif") for m in s.maps)
    }
    products = sorted({product for mosaics in mapped.values() for product in mosaics})
    result = []
    for product in products:
        mosaic = CampaignMosaic(product, list(mapped))
        path = os.path.join(map_folder, os.path.splitext(product)[0] + VIRTUAL_RASTER)
        missing = [flight for flight, mosaics in mapped.items() if product not in mosaics]
        sources = {flight: mosaics[product] for flight, mosaics in mapped.items()}
        if missing:
            mosaic.left_out = f"not made by every mapped flight (none in {', '.join(missing)})"
        else:
            try:
                mosaic.left_out = _why_not_joined(product, sources)
                if not mosaic.left_out:
                    os.makedirs(map_folder, exist_ok=True)
                    write_virtual_raster(path, list(sources.values()))
                    mosaic.vrt = path
            except ImportError:
                mosaic.left_out = "GDAL's Python bindings (python3-gdal) are not installed"
            except (RuntimeError, OSError) as e:
                mosaic.left_out = f"{os.path.abspath(path)}: cannot be made: {e}"
        result.append(mosaic)
    written = {os.path.basename(m.vrt) for m in result if m.vrt}
    if os.path.isdir(map_folder):
        for name in os.listdir(map_folder):
            stale = os.path.join(map_folder, name)
            if name.endswith(VIRTUAL_RASTER) and not name.startswith(".") and name not in written:
                if os.path.islink(stale) or os.path.isfile(stale):
                    os.unlink(stale)
    return result


def _link(target, page_folder, text):
    href = urllib.parse.quote(os.path.relpath(target, page_folder).replace(os.sep, "/"))
    return f'<a href="{html.escape(href)}">{html.escape(text)}</a>'


def _number(value, form="{}"):
    return "" if value is None else form.format(value)


def _mosaic_lines(mosaics, page_folder):
    lines = []
    for m in mosaics:
        if m.vrt:
            flights = ", ".join(html.escape(f) for f in m.flights)
            link = _link(m.vrt, page_folder, os.path.basename(m.vrt))
            lines.append(f"<li>{link}: the {html.escape(m.product)} mosaics of {flights}</li>")
        else:
            lines.append(
                f'<li class="left-out">{html.escape(m.product)}: no virtual raster: '
                f"{html.escape(m.left_out)}</li>"
            )
    if not lines:
        return ""
    return (
        "<h2>Campaign mosaics</h2>\n<p>Each mosaic of every flight with maps, joined in one "
        "GDAL virtual raster (open it in any GIS; where flights overlap, the later one shows):</p>"
        f"\n<ul>\n{chr(10).join(lines)}\n</ul>\n"
    )


def write_page(campaign, summaries, path, mosaics=()):
    page_folder = os.path.dirname(os.path.abspath(path))
    results = ("done", "failed", "stopped", "not run")
    counts = {r: sum(s.result == r for s in summaries) for r in results}
    rows = []
    for s in summaries:
        report = _link(s.quality_report, page_folder, "quality report") if s.quality_report else ""
        log = _link(s.log, page_folder, "log") if s.log else ""
        maps = " ".join(_link(m, page_folder, os.path.basename(m)) for m in s.maps)
        rows.append(
            f'<tr class="{s.result.replace(" ", "-")}">'
            f"<td>{html.escape(s.name)}</td><td>{s.mode}</td>"
            f"<td>{s.result}</td><td>{_number(s.exposures)}</td><td>{_number(s.fallbacks)}</td>"
            f"<td>{_number(s.wall_time_s, '{:.1f}')}</td><td>{html.escape(s.error)}</td>"
            f"<td>{report}</td><td>{maps}</td><td>{log}</td></tr>"
        )
    tally = ", ".join(f"{n} {result}" for result, n in counts.items() if n)
    irradiance = os.path.basename(campaign.folders.irradiance_table())
    text = f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Campaign summary</title>
<style>
body {{ font-family: sans-serif; margin: 2em; }}
table {{ border-collapse: collapse; }}
th, td {{ border: 1px solid #bbb; padding: 0.3em 0.6em; text-align: left; }}
tr.failed td, tr.stopped td {{ background: #fde8e8; }}
</style></head><body>
<h1>Campaign summary</h1>
<p>Manifest {html.escape(campaign.manifest)}; {len(summaries)} flights: {tally}.
Written {time.strftime("%Y-%m-%d %H:%M:%S")}.</p>
<table>
<tr><th>Flight</th><th>Mode</th><th>Result</th><th>Exposures</th><th>Fallbacks</th>
<th>Wall time (s)</th><th>Error</th><th>Quality report</th><th>Maps</th><th>Log</th></tr>
{chr(10).join(rows)}
</table>
<p>Irradiance per exposure of every finished flight:
{_link(campaign.folders.irradiance_table(), page_folder, irradiance)}.</p>
{_mosaic_lines(mosaics, page_folder)}</body></html>
"""
    write_file(path, text)


def write_irradiance_table(summaries, path):
    def write(f):
        table = csv.writer(f, lineterminator="\n")
        table.writerow(("flight", "exposure") + BAND_COLUMNS)
        for s in summaries:
            for exposure, values in s.irradiance:
                bands = [repr(values[b]) if b in values else "" for b in BAND_COLUMNS]
                table.writerow([s.name, exposure] + bands)

    with PendingFile(path) as pending:
        write(pending.file)


def write_summary(campaign):
    summaries = [summarise_flight(campaign, flight) for flight in campaign.flights.values()]
    os.makedirs(campaign.folders.root, exist_ok=True)
    write_irradiance_table(summaries, campaign.folders.irradiance_table())
    mosaics = campaign_mosaics(summaries, campaign.folders.map_folder())
    write_page(campaign, summaries, campaign.folders.summary_page(), mosaics)
    return summaries
