#!/usr/bin/env python3
"""Compares two single-band rasters cell for cell with the Linux GDAL tools:
the same size and georeferencing, and the same value in every cell. Prints
"equal (<cells> cells)" or what differs: how many cells and by how much.

    raster_diff.py <a.tif> <b.tif>
"""
import array
import json
import math
import os
import subprocess
import sys
import tempfile


def info(path):
    return json.loads(subprocess.check_output(["gdalinfo", "-json", path]))


def cells(path, folder):
    raw = os.path.join(folder, os.path.basename(path) + ".bil")
    subprocess.run(["gdal_translate", "-q", "-of", "ENVI", "-ot", "Float64", path, raw], check=True)
    values = array.array("d")
    with open(raw, "rb") as f:
        values.frombytes(f.read())
    if sys.byteorder != "little":
        values.byteswap()
    return values


def main(a, b):
    ia, ib = info(a), info(b)
    if ia["size"] != ib["size"]:
        print(f"differ: size {ia['size']} against {ib['size']}")
        return
    if any(abs(x - y) > 1e-9 for x, y in zip(ia["geoTransform"], ib["geoTransform"])):
        print(f"differ: georeferencing {ia['geoTransform']} against {ib['geoTransform']}")
        return
    with tempfile.TemporaryDirectory() as fa, tempfile.TemporaryDirectory() as fb:
        va, vb = cells(a, fa), cells(b, fb)
    differing, largest = 0, 0.0
    for x, y in zip(va, vb):
        if x == y or (math.isnan(x) and math.isnan(y)):
            continue
        differing += 1
        largest = max(largest, abs(x - y)) if not (math.isnan(x) or math.isnan(y)) else math.inf
    if differing == 0:
        print(f"equal ({len(va)} cells)")
    else:
        print(f"differ: {differing} of {len(va)} cells, largest difference {largest:g}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
