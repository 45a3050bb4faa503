"""python3 -m kestrune.dask: JSON Lines like ``kestrune --json``, analysed on a
Dask cluster (a scheduler's address, or a LocalCluster on this machine)."""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import sys
from typing import Optional

import distributed

from . import DEFAULT_PARTITION_SIZE, local_cluster, scan


def _listed(list_file: str, nul: bool) -> list[str]:
    if list_file == "-":
        data = sys.stdin.buffer.read()
    else:
        with open(list_file, "rb") as file:
            data = file.read()
    lines = data.split(b"\0" if nul else b"\n")
    if not nul:
        lines = [line[:-1] if line.endswith(b"\r") else line for line in lines]
    return [os.fsdecode(line) for line in lines if line]


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m kestrune.dask",
        description="Analyse files on a Dask cluster and write one JSON object per file "
                    "(JSON Lines, in input order), as kestrune --json does.",
        epilog="Exit status: 0 when every file was analysed; 1 when some run was abandoned; "
               "2 when some path could not be analysed.")
    parser.add_argument("paths", nargs="*", metavar="PATH",
                        help="local paths (on storage the workers share) or fsspec URLs")
    parser.add_argument("--files-from", metavar="LIST",
                        help="also the paths listed in LIST, one per line ('-' for standard input)")
    parser.add_argument("-0", "--null", action="store_true",
                        help="the --files-from list is NUL-separated (find -print0)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the scheduler to use (tcp://host:8786); without it, a LocalCluster "
                             "on this machine")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="the LocalCluster's worker processes (default: the number of cores)")
    parser.add_argument("--partition-size", type=int, default=DEFAULT_PARTITION_SIZE, metavar="N",
                        help=f"files per task (default: {DEFAULT_PARTITION_SIZE})")
    args = parser.parse_args(argv)
    paths = list(args.paths)
    if args.files_from:
        try:
            paths += _listed(args.files_from, args.null)
        except OSError as error:
            # As the command line tells it: one line, exit status 2.
            print(f"kestrune: {args.files_from}: {error.strerror}", file=sys.stderr)
            return 2
    if not paths:
        parser.error("no PATH and no --files-from")

    skipped = abandoned = False
    out = sys.stdout.buffer
    with contextlib.ExitStack() as stack:
        if args.scheduler:
            client = stack.enter_context(distributed.Client(args.scheduler))
        else:
            cluster = stack.enter_context(local_cluster(args.workers))
            client = stack.enter_context(distributed.Client(cluster))
        for record in scan(paths, client, args.partition_size):
            out.write(json.dumps(record, ensure_ascii=False, separators=(",", ":")).encode() + b"\n")
            out.flush()
            if record["status"] == "skipped":
                skipped = True
                print(f"kestrune: {record['path']}: {record['error']}", file=sys.stderr)
            elif record["status"] != "finished":
                abandoned = True
                print(f"kestrune: {record['path']}: analysis abandoned: {record['error']}",
                      file=sys.stderr)
    return 2 if skipped else 1 if abandoned else 0


if __name__ == "__main__":
    sys.exit(main())
