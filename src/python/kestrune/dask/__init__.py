"""Kestrune on a Dask cluster.

The workers run the same engine as ``kestrune.analyse``; the records come
back in input order, each one the JSON object of ``kestrune --json``.

    >>> from distributed import Client
    >>> client = Client("tcp://scheduler:8786")      # or Client() for this machine
    >>> records = list(kestrune.dask.scan(paths, client))
    >>> kestrune.dask.to_dataframe(records)

A path is a local path (on storage every worker sees at the same path) or
an fsspec URL ("s3://bucket/sample.exe", "sftp://host/dir/file", ...),
whose bytes the worker reads and analyses in memory. A file that cannot be
read when its turn comes gives a record with status "skipped", as on the
command line.
"""

from __future__ import annotations

import errno
import os
from typing import Any, Iterable, Iterator, Optional, Sequence, Union

import dask.bag
import dask.config
import distributed
import fsspec
import pandas

from .. import _kestrune

__all__ = ["DEFAULT_PARTITION_SIZE", "WORKER_ENVIRON", "analyse_path", "is_url", "local_cluster",
           "to_bag", "scan", "to_dataframe"]

Record = dict[str, Any]
Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# Files per task: large enough that the scheduler's cost per task is small
# beside the analyses, small enough to spread a few thousand files evenly.
DEFAULT_PARTITION_SIZE = 100

# The errno of an fsspec error that carries none, so that its reason reads
# as the command line's for a local file.
_ERRNO_OF = {FileNotFoundError: errno.ENOENT, IsADirectoryError: errno.EISDIR,
             PermissionError: errno.EACCES}


# Dask's workers hand freed memory back to the system at once
# (MALLOC_TRIM_THRESHOLD_ of 64 KiB), so each file of a few megabytes is
# mapped and faulted in afresh: about twice the CPU time per file. Workers
# that analyse files keep freed memory for the next file instead.
WORKER_ENVIRON = {"MALLOC_TRIM_THRESHOLD_": str(128 << 20), "MALLOC_MMAP_THRESHOLD_": str(32 << 20)}


def local_cluster(n_workers: Optional[int] = None, **kwargs: Any) -> distributed.LocalCluster:
    """A LocalCluster on this machine for scan(): n_workers processes
    (default: the number of cores) of one thread each, started with
    WORKER_ENVIRON and without a dashboard."""
    environ = {**dask.config.get("distributed.nanny.pre-spawn-environ", {}), **WORKER_ENVIRON}
    with dask.config.set({"distributed.nanny.pre-spawn-environ": environ}):
        return distributed.LocalCluster(
            **{"n_workers": n_workers, "threads_per_worker": 1, "dashboard_address": None,
               **kwargs})


def is_url(path: Path) -> bool:
    """Whether the path is an fsspec URL ("protocol://...") rather than a local path."""
    return isinstance(path, str) and "://" in path


def _reason(error: OSError) -> str:
    code = error.errno or _ERRNO_OF.get(type(error))
    return os.strerror(code) if code else str(error) or type(error).__name__


def analyse_path(path: Path) -> Record:
    """The record of one local path or fsspec URL; never raises for a file
    that is missing or cannot be read (its record has status "skipped")."""
    if not is_url(path):
        return _kestrune._record(path)
    try:
        with fsspec.open(path, "rb") as file:
            data = file.read()
    except OSError as error:
        return _kestrune._skipped(path, _reason(error))
    return _kestrune.analyse_bytes(data, path)


def _analyse_partition(paths: Sequence[Path]) -> list[Record]:
    return [analyse_path(path) for path in paths]


def to_bag(paths: Iterable[Path], partition_size: int = DEFAULT_PARTITION_SIZE) -> dask.bag.Bag:
    """A lazy Dask bag of the paths' records, in input order."""
    # Path objects travel to the workers as the str or bytes they stand for.
    listed = [os.fspath(path) for path in paths]
    return dask.bag.from_sequence(listed, partition_size=partition_size).map_partitions(
        _analyse_partition)


def _in_order(futures: list[distributed.Future]) -> Iterator[Record]:
    for future in futures:
        yield from future.result()
        future.release()


def scan(paths: Iterable[Path], client: Optional[distributed.Client] = None,
         partition_size: int = DEFAULT_PARTITION_SIZE) -> Iterator[Record]:
    """Analyse the paths on the cluster and yield their records in input order.

    The work is submitted at once; records come as their partitions finish.
    client: the cluster to run on (default: the current Client)."""
    bag = to_bag(paths, partition_size)
    client = client or distributed.default_client()
    return _in_order(client.compute(bag.to_delayed()))


def _flatten(record: Record, prefix: str = "") -> Record:
    row: Record = {}
    for key, value in record.items():
        if isinstance(value, dict):
            row.update(_flatten(value, f"{prefix}{key}."))
        else:
            row[prefix + key] = value
    return row


def to_dataframe(records: Iterable[Record]) -> pandas.DataFrame:
    """The records as a pandas DataFrame, one row per record and one column
    per field. Nested objects (pack_header, packer_release) become dotted
    columns ("pack_header.method_name"); the report stays one column of line
    lists. Columns have pandas' nullable types; a missing value is <NA>."""
    rows = [_flatten(record) for record in records]
    columns = list(dict.fromkeys(key for row in rows for key in row))
    # A nested object that is null in some rows is covered by its dotted columns.
    nested = {column.split(".", 1)[0] for column in columns if "." in column}
    columns = [column for column in columns if column not in nested]
    return pandas.DataFrame(rows, columns=columns).convert_dtypes()
