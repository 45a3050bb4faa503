"""Kestrune: what a file (usually a Windows PE executable) tells about its
packing with the UPX executable packer.

Every record is a dict with exactly the fields of the JSON object that
``kestrune --json`` writes for the same file (the schema is in README).

    >>> import kestrune
    >>> kestrune.analyse("/usr/share/clamav-testfiles/clam-upx.exe")["verdict"]
    'UPX loader found'

``kestrune.repair(data)`` gives the bytes of a tampered packed file with
every change that stops its unpacking undone; ``kestrune.unpack(data)`` the
original program of a packed file, tampered or not.

``kestrune.html_report(records)`` makes one HTML page of many records, as
``kestrune --html`` writes it.

``kestrune.dask`` runs the same analysis on a Dask cluster.
"""

from ._kestrune import (Scan, __version__, analyse, analyse_bytes, html_report, repair, scan,
                        unpack)

__all__ = ["Scan", "__version__", "analyse", "analyse_bytes", "html_report", "repair", "scan",
           "unpack"]
