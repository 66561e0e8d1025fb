#!/usr/bin/python3
"""Opens a flight's maps in QGIS, headless, as a crew's GIS would, and renders a map of them.

    qgis_check.py OUTPUT_FOLDER [MAP_PNG]

Every mosaic in OUTPUT_FOLDER/地图 and every layer of OUTPUT_FOLDER/足迹.gpkg must load as a
valid layer; the mosaics must be in the WGS 84 / UTM zone of the footprints' centre and the
layers of the GeoPackage in WGS 84; each mosaic's extent must cover every footprint. Then the
NDVI mosaic (or SIF, or the stack's) is drawn under the footprints and the track into MAP_PNG
(by default OUTPUT_FOLDER/map.png), which must show more than a blank canvas.
"""

import math
import os
import pathlib
import sys

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

from qgis.core import (QgsApplication, QgsColorRampShader, QgsCoordinateReferenceSystem,  # noqa: E402
                       QgsCoordinateTransform, QgsFillSymbol, QgsLineSymbol, QgsMapRendererSequentialJob,
                       QgsMapSettings, QgsProject, QgsRasterBandStats, QgsRasterLayer, QgsRasterShader,
                       QgsSingleBandPseudoColorRenderer, QgsStyle, QgsVectorLayer)
from qgis.PyQt.QtCore import QSize  # noqa: E402
from qgis.PyQt.QtGui import QColor  # noqa: E402

LAYERS = ("footprints", "track", "panel_captures")
PICTURE_ORDER = ("NDVI.tif", "SIF.tif", "反射率.tif", "辐亮度.tif")


def fail(text):
    print(f"FAIL: {text}", file=sys.stderr)
    sys.exit(1)


def utm_authid(lon, lat):
    zone = int(math.floor((lon + 180.0) / 6.0)) % 60 + 1
    return f"EPSG:{(32600 if lat >= 0 else 32700) + zone}"


def main():
    if len(sys.argv) not in (2, 3):
        fail(__doc__)
    folder = pathlib.Path(sys.argv[1])
    picture = pathlib.Path(sys.argv[2]) if len(sys.argv) == 3 else folder / "map.png"
    app = QgsApplication([], False)
    app.initQgis()
    check(folder, picture)
    # Every layer is gone with check's frame: QGIS ends cleanly only without live layers.
    app.exitQgis()


def check(folder, picture):
    project = QgsProject.instance()

    wgs84 = QgsCoordinateReferenceSystem("EPSG:4326")
    vectors = {}
    for name in LAYERS:
        layer = QgsVectorLayer(f"{folder / '足迹.gpkg'}|layername={name}", name, "ogr")
        if not layer.isValid():
            fail(f"layer {name} of 足迹.gpkg does not load")
        if layer.crs().authid() != "EPSG:4326":
            fail(f"layer {name} is in {layer.crs().authid()}, not EPSG:4326")
        vectors[name] = layer
    footprints = vectors["footprints"]
    if footprints.featureCount() == 0:
        fail("no footprint")
    covered = footprints.extent()
    centre = covered.center()
    zone = utm_authid(centre.x(), centre.y())

    mosaics = sorted((folder / "地图").glob("*.tif"))
    if not mosaics:
        fail("no mosaic in 地图")
    rasters = {}
    for path in mosaics:
        layer = QgsRasterLayer(str(path), path.stem)
        if not layer.isValid():
            fail(f"{path} does not load")
        if layer.crs().authid() != zone:
            fail(f"{path} is in {layer.crs().authid()}, not {zone}")
        to_wgs84 = QgsCoordinateTransform(layer.crs(), wgs84, project)
        extent = to_wgs84.transformBoundingBox(layer.extent())
        for feature in footprints.getFeatures():
            if not extent.contains(feature.geometry().boundingBox()):
                fail(f"{path} does not cover the footprint of {feature['prefix']}")
        rasters[path.name] = layer
    print(f"{len(rasters)} mosaics in {zone} and {len(vectors)} layers in EPSG:4326 load; "
          f"every mosaic covers all {footprints.featureCount()} footprints")

    shown = next(rasters[name] for name in PICTURE_ORDER if name in rasters)
    stats = shown.dataProvider().bandStatistics(1, QgsRasterBandStats.Min | QgsRasterBandStats.Max)
    ramp_shader = QgsColorRampShader(stats.minimumValue, stats.maximumValue,
                                     QgsStyle.defaultStyle().colorRamp("Viridis"))
    ramp_shader.classifyColorRamp()
    shader = QgsRasterShader()
    shader.setRasterShaderFunction(ramp_shader)
    shown.setRenderer(QgsSingleBandPseudoColorRenderer(shown.dataProvider(), 1, shader))
    footprints.renderer().setSymbol(QgsFillSymbol.createSimple(
        {"color": "0,0,0,0", "outline_color": "255,255,255", "outline_width": "0.3"}))
    vectors["track"].renderer().setSymbol(QgsLineSymbol.createSimple(
        {"color": "230,60,40", "width": "0.6"}))

    settings = QgsMapSettings()
    settings.setLayers([vectors["panel_captures"], vectors["track"], footprints, shown])
    settings.setDestinationCrs(shown.crs())
    extent = shown.extent()
    extent.scale(1.05)
    settings.setExtent(extent)
    settings.setOutputSize(QSize(900, int(900 * extent.height() / extent.width())))
    settings.setBackgroundColor(QColor(255, 255, 255))
    job = QgsMapRendererSequentialJob(settings)
    job.start()
    job.waitForFinished()
    image = job.renderedImage()
    colours = {image.pixel(x, y) for x in range(0, image.width(), 7)
               for y in range(0, image.height(), 7)}
    if len(colours) < 20:
        fail(f"the rendered map shows only {len(colours)} colours")
    picture.parent.mkdir(parents=True, exist_ok=True)
    if not image.save(str(picture), "PNG"):
        fail(f"cannot save {picture}")
    print(f"rendered {shown.name()} under the footprints and the track into {picture}")


if __name__ == "__main__":
    main()
