"""Shared by the Python module's tests: the command line program, whose JSON
objects are the expected records, and generated sample files."""

import json
import os
import pathlib
import random
import subprocess

import pytest

BUILD = pathlib.Path(os.environ.get("KESTRUNE_BUILD",
                                    pathlib.Path(__file__).parents[2] / "build" / "release"))
CLI = BUILD / "kestrune"
SAMPLES = pathlib.Path("/usr/share/clamav-testfiles")
UPX_SAMPLE = SAMPLES / "clam-upx.exe"


def cli_output(*args, list_file=None):
    """`kestrune --json ARGS` (paths as str or bytes): its JSON Lines and exit status."""
    command = [os.fsencode(CLI), b"--json", b"-q", *map(os.fsencode, args)]
    if list_file is not None:
        command += [b"--files-from", os.fsencode(list_file)]
    run = subprocess.run(command, capture_output=True, check=False)
    return run.stdout, run.returncode


def cli(*args, list_file=None):
    """The records of `kestrune --json ARGS` and its exit status."""
    out, status = cli_output(*args, list_file=list_file)
    return [json.loads(line) for line in out.splitlines()], status


def cli_record(path):
    records, _ = cli(path)
    assert len(records) == 1
    return records[0]


def pack_header(method=8, filter_=38, size=4096):
    """The 29 bytes of a pack header: magic, version, format, method, level,
    16 unused bytes, original size (little-endian), filter."""
    return (b"UPX!" + bytes([13, 9, method, 9]) + bytes(16) + size.to_bytes(4, "little")
            + bytes([filter_]))


def non_pe_with_header(seed=0):
    return b"not an executable\n" * (3 + seed % 5) + pack_header(method=2 + seed % 9) + bytes(64)


def generate(folder, count):
    """`count` files in `folder`: Debian's sample executables with a few bytes
    changed, plain files and non-PE files holding a pack header. Their paths,
    in a fixed order."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    sources = sorted(SAMPLES.glob("clam*.exe"))
    paths = []
    for i in range(count):
        rng = random.Random(i)
        if i % 11 == 5:
            name, data = "header.bin", non_pe_with_header(i)
        elif i % 7 == 3:
            name, data = "plain.txt", bytes(rng.randrange(256) for _ in range(rng.randrange(2000)))
        else:
            source = sources[i % len(sources)]
            name, data = source.name, bytearray(source.read_bytes())
            for _ in range(3):
                data[rng.randrange(len(data))] = rng.randrange(256)
        path = folder / f"{i:05d}-{name}"
        path.write_bytes(data)
        paths.append(path)
    return paths


def write_list(path, paths):
    pathlib.Path(path).write_bytes(b"".join(os.fsencode(p) + b"\n" for p in paths))
    return path


@pytest.fixture(scope="session")
def generated(tmp_path_factory):
    return generate(tmp_path_factory.mktemp("generated"), 500)


if __name__ == "__main__":
    # python3 conftest.py FOLDER COUNT: generated files for measurements.
    import sys
    generate(sys.argv[1], int(sys.argv[2]))
