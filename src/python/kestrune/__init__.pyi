import os
from typing import Any, Iterable, Iterator, Optional, Union

StrOrBytesPath = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
Buffer = Union[bytes, bytearray, memoryview]

# One file's record: the fields of the JSON object of `kestrune --json`.
Record = dict[str, Any]

__version__: str

def analyse(path: StrOrBytesPath) -> Record:
    """Analyse the file at path and return its record.

    Raises FileNotFoundError, IsADirectoryError, PermissionError or OSError
    when the path names no regular file that can be read."""

def analyse_bytes(data: Buffer, name: StrOrBytesPath) -> Record:
    """Analyse bytes held in memory; the record is the one a file at `name`
    (a path or URL) holding them gets."""

def repair(data: Buffer) -> bytes:
    """The bytes of a packed file with every change made to stop its
    unpacking undone (the bytes unchanged when nothing is to be repaired);
    raises ValueError when the repair does not hold."""

def unpack(data: Buffer) -> bytes:
    """The original program of a packed file, tampered or not, byte for byte
    as the packer's own unpacker writes it; raises ValueError with the reason
    when there is none to be had."""

class Scan(Iterator[Record]):
    def __iter__(self) -> Scan: ...
    def __next__(self) -> Record: ...

def scan(paths: Iterable[StrOrBytesPath], threads: Optional[int] = None) -> Scan:
    """Analyse the paths in parallel on `threads` workers (default: the number
    of cores) and yield their records in input order; a path that cannot be
    analysed gives a record with status "skipped"."""

def html_report(records: Iterable[Record]) -> str:
    """One self-contained HTML page of the records (from analyse, scan,
    kestrune.dask or json.loads of `kestrune --json` lines), as
    `kestrune --html` writes it. Missing fields are shown blank; the
    --summary object is left out."""
