#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt: the notices of every library Ombrivo's
packages carry, with their licence texts as Debian ships them.

    python3 tools/make_notices.py [output]   (default THIRD-PARTY-NOTICES.txt)

Each library's text is its Debian copyright file (/usr/share/doc/<package>/
copyright) of the version the packages carry: Debian 12's packages for Linux,
and for Windows the SDK, built from the same upstream versions with Debian's
patches (its MANIFEST names them). PDAL is in no Debian release: its text is
the LICENSE.txt of the pinned source archive the packages are built from. The
licences those files name only by their path under /usr/share/common-licenses
(which a Windows user does not have) follow in full at the end.

The file is committed rather than made at package time: the About box
compiles it in, the Windows packages are made on the SDK and not on the
machine's own packages, and a change of the texts shows in review. Run this
again after an update of the libraries (scripts/setup.sh installs the
packages whose copyright files it reads)."""
import re
import subprocess
import sys
import tarfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PDAL_ARCHIVE = ROOT.parent / "shared" / "deps" / "pdal-2.8.4-src.tar.bz2"

# (name, what it does in Ombrivo, Debian package whose copyright file is read,
#  where the packages carry it)
LIBRARIES = [
    ("Qt 6 (qtbase)", "windows, dialogs and pictures", "libqt6core6", "Windows packages; the .deb and tarball use the system's"),
    ("GDAL", "rasters, gdaldem, PNG and GeoTIFF", "libgdal32", "every package (gdaldem and its data; on Windows its DLLs)"),
    ("GEOS", "geometry, used by GDAL", "libgeos3.11.1", "Windows packages"),
    ("PROJ", "coordinate transformations and their database", "libproj25", "every package (its data; on Windows its DLL)"),
    ("PDAL", "clipping and gridding the point clouds", None, "every package (pdal and its library)"),
    ("curl", "HTTPS downloads", "libcurl4", "Windows packages"),
    ("libtiff", "TIFF files, used by GDAL and PROJ", "libtiff6", "Windows packages"),
    ("libpng", "PNG files, used by GDAL and Qt", "libpng16-16", "Windows packages"),
    ("libgeotiff", "GeoTIFF tags, used by GDAL and PDAL", "libgeotiff5", "Windows packages"),
    ("libzip", "writing KMZ files", "libzip4", "Windows packages"),
    ("SQLite", "PROJ's database", "libsqlite3-0", "Windows packages"),
    ("ICU", "Unicode text, used by Qt", "libicu72", "Windows packages"),
    ("zlib", "compression", "libz-mingw-w64", "Windows packages"),
    ("GCC runtime (libgcc, libstdc++) for mingw-w64", "the C++ runtime of the Windows programs",
     "gcc-mingw-w64-x86-64-posix-runtime", "Windows packages"),
    ("mingw-w64 runtime (winpthreads)", "threads of the Windows programs", "mingw-w64-x86-64-dev", "Windows packages"),
]

COMMON = Path("/usr/share/common-licenses")


def version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True,
                          capture_output=True, text=True).stdout.strip()


def pdal_licence():
    with tarfile.open(PDAL_ARCHIVE) as tar:
        member = next(m for m in tar.getmembers() if re.fullmatch(r"[^/]+/LICENSE\.txt", m.name))
        return tar.extractfile(member).read().decode("utf-8")


def rule(title):
    return f"{'=' * 78}\n{title}\n{'=' * 78}\n"


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "THIRD-PARTY-NOTICES.txt"
    parts = ["Ombrivo: notices of the libraries its packages carry\n\n"
             "Ombrivo itself is under the MIT licence (the file LICENSE). Its packages carry\n"
             "the libraries below, each under its own licence, whose text follows as Debian\n"
             "ships it (the Debian copyright file of the same version). Licences those texts\n"
             "name by a path under /usr/share/common-licenses are given in full at the end.\n\n"]
    index = []
    bodies = []
    referenced = set()
    for name, what, package, where in LIBRARIES:
        if package is None:
            text = pdal_licence()
            ver = "2.8.4"
            source = f"LICENSE.txt of the source archive {PDAL_ARCHIVE.name}"
        else:
            text = (Path("/usr/share/doc") / package / "copyright").read_text(encoding="utf-8")
            ver = version(package)
            source = f"Debian's /usr/share/doc/{package}/copyright"
        for ref in re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+-]*[A-Za-z0-9+])", text):
            referenced.add(ref)
        index.append(f"  {name} {ver}\n      {what}; in: {where}\n")
        bodies.append(rule(f"{name} {ver}") + f"Used for: {what}.\nCarried in: {where}.\nText: {source}.\n\n"
                      + text.rstrip() + "\n\n")
    parts.append("Libraries:\n" + "".join(index) + "\n")
    parts += bodies
    names = sorted({(COMMON / r).resolve().name for r in referenced if (COMMON / r).exists()})
    for n in names:
        parts.append(rule(f"Licence text: {n} (/usr/share/common-licenses/{n})")
                     + (COMMON / n).read_text(encoding="utf-8").rstrip() + "\n\n")
    out.write_text("".join(parts).rstrip() + "\n", encoding="utf-8")
    print(f"{out}: {len(LIBRARIES)} libraries, {len(names)} licence texts, {out.stat().st_size // 1024} KB")


if __name__ == "__main__":
    main()
