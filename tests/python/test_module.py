"""kestrune.analyse, analyse_bytes and scan give the command line's JSON objects."""

import errno
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pytest

import kestrune
from conftest import (BUILD, SAMPLES, UPX_SAMPLE, cli, cli_record, non_pe_with_header,
                      write_list)

# Each kind of file, made in a folder; the last one's name is not UTF-8.
FILES = {
    "upx-packed PE": lambda d: shutil.copy(UPX_SAMPLE, d / "clam-upx.exe"),
    "PE of another packer": lambda d: shutil.copy(SAMPLES / "clam-fsg.exe", d / "clam-fsg.exe"),
    "plain file": lambda d: _write(d / "plain.txt", b"nothing packed here\n" * 20),
    "empty file": lambda d: _write(d / "empty", b""),
    "non-PE with a pack header": lambda d: _write(d / "header.bin", non_pe_with_header()),
    "non-UTF-8 name": lambda d: shutil.copy(UPX_SAMPLE, os.fsdecode(bytes(d) + b"/caf\xe9.exe")),
}

# The ways one path reaches the module.
CALLS = {
    "str": lambda p: kestrune.analyse(os.fsdecode(p)),
    "bytes": lambda p: kestrune.analyse(os.fsencode(p)),
    "PathLike": lambda p: kestrune.analyse(pathlib.Path(os.fsdecode(p))),
    "analyse_bytes": lambda p: kestrune.analyse_bytes(pathlib.Path(p).read_bytes(), p),
    "analyse_bytes of a memoryview": lambda p: kestrune.analyse_bytes(
        memoryview(pathlib.Path(p).read_bytes()), os.fsencode(p)),
    "scan": lambda p: next(kestrune.scan([p], threads=1)),
}


def _write(path, data):
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("kind", FILES)
def test_record_equals_command_line(tmp_path, kind, call):
    path = FILES[kind](tmp_path)
    record = CALLS[call](path)
    assert record == cli_record(path)
    assert list(record) == list(cli_record(path))  # the same order of fields


def test_kinds_are_what_they_claim(tmp_path):
    records = {kind: kestrune.analyse(make(tmp_path)) for kind, make in FILES.items()}
    assert records["upx-packed PE"]["loader_found"] is True
    assert records["upx-packed PE"]["pack_header"]["method_name"] == "NRV2B_LE32"
    assert records["plain file"]["pack_header"] is None
    assert records["non-PE with a pack header"]["is_pe"] is False
    assert records["non-PE with a pack header"]["pack_header"]["original_size"] == 4096
    assert records["non-UTF-8 name"]["path"].endswith("/caf\\xE9.exe")


def _fifo(d):
    os.mkfifo(d / "fifo")
    return d / "fifo"


# A path that cannot be analysed: the exception analyse raises, and its errno.
SKIPPED = {
    "missing": (lambda d: d / "missing.exe", FileNotFoundError, errno.ENOENT),
    "folder": (lambda d: d, IsADirectoryError, errno.EISDIR),
    "FIFO": (_fifo, OSError, None),
}


@pytest.mark.parametrize("kind", SKIPPED)
def test_unanalysable_path_raises_and_scans_as_skipped(tmp_path, kind):
    make, exception, code = SKIPPED[kind]
    path = make(tmp_path)
    expected = cli_record(path)
    assert expected["status"] == "skipped"
    with pytest.raises(exception) as raised:
        kestrune.analyse(path)
    assert type(raised.value) is exception
    assert raised.value.errno == code
    assert raised.value.filename == path
    assert raised.value.strerror == expected["error"]
    assert list(kestrune.scan([path])) == [expected]


UNREADABLE = """
import errno, json, sys, kestrune
try:
    kestrune.analyse(sys.argv[1])
except PermissionError as e:
    assert e.errno == errno.EACCES and e.filename == sys.argv[1], e
    print(json.dumps(list(kestrune.scan([sys.argv[1]]))))
"""


def test_unreadable_file_raises_permission_error():
    # root reads everything: then the check runs as nobody, in a folder open to all.
    as_nobody = dict(user=65534, group=65534, extra_groups=[]) if os.geteuid() == 0 else {}
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o755)
        path = _write(pathlib.Path(folder) / "secret.exe", UPX_SAMPLE.read_bytes())
        path.chmod(0)
        run = subprocess.run([sys.executable, "-c", UNREADABLE, str(path)], capture_output=True,
                             text=True, env={"PYTHONPATH": os.environ["PYTHONPATH"]}, **as_nobody)
    assert run.returncode == 0, run.stderr
    [record] = json.loads(run.stdout)
    assert record["status"] == "skipped" and record["error"] == "Permission denied"


def test_scan_keeps_input_order_and_equals_command_line(tmp_path, generated):
    # Skipped paths among the files, and files of very different sizes.
    paths = [tmp_path / "missing", *generated[:150], tmp_path, *generated[150:300]]
    expected, _ = cli("-p", "2", list_file=write_list(tmp_path / "list", paths))
    assert len(expected) == len(paths)
    assert list(kestrune.scan(paths, threads=2)) == expected
    # From a generator, on one thread and on more threads than files left.
    assert list(kestrune.scan((p for p in paths), threads=1)) == expected
    assert list(kestrune.scan(iter(paths[:3]), threads=8)) == expected[:3]


def test_scan_raises_a_bad_path_after_the_records_before_it():
    records = kestrune.scan([UPX_SAMPLE, None, UPX_SAMPLE], threads=2)
    assert next(records) == cli_record(UPX_SAMPLE)
    with pytest.raises(TypeError):
        next(records)


def test_scan_left_early_stops_its_workers(generated):
    records = kestrune.scan(generated, threads=2)
    assert next(records)["path"] == str(generated[0])
    del records  # joins the workers without waiting for the other files


@pytest.mark.parametrize("threads", [0, -1])
def test_scan_refuses_no_threads(threads):
    with pytest.raises((ValueError, TypeError)):
        kestrune.scan([UPX_SAMPLE], threads=threads)


def test_analyse_bytes_refuses_text():
    with pytest.raises(TypeError):
        kestrune.analyse_bytes("not bytes", "name")


def test_version_and_documentation():
    version = subprocess.run([BUILD / "kestrune", "--version"], capture_output=True, text=True)
    assert version.stdout.split() == ["kestrune", kestrune.__version__]
    for function in (kestrune.analyse, kestrune.analyse_bytes, kestrune.scan):
        assert "record" in function.__doc__


def test_package_ships_type_stubs():
    folder = pathlib.Path(kestrune.__file__).parent
    assert (folder / "py.typed").exists()
    stub = (folder / "__init__.pyi").read_text()
    for name in kestrune.__all__:
        assert name in stub


TAMPERED = pathlib.Path(__file__).parents[1] / "data" / "upx-elf" / "tampered"


@pytest.mark.parametrize("copy, original", [
    ("small-armel-upx423-ops", "small-armel-upx423"),
    ("small-mips-upx423-pinfo-tail", "small-mips-upx423"),
    ("upx423-lzma-gui-x86-renamed-nomagic.exe", "../upx/upx423-lzma-gui-x86.exe"),
])
def test_repair_gives_the_packers_file(copy, original):
    data = (TAMPERED / copy).read_bytes()
    record = kestrune.analyse_bytes(data, copy)
    assert record["repairable"] and record["tampering"]
    repaired = kestrune.repair(bytearray(data))
    assert repaired == (TAMPERED.parent / original).resolve().read_bytes()
    assert kestrune.analyse_bytes(repaired, copy)["tampering"] == []


def test_repair_leaves_an_untampered_file_as_it_is():
    data = UPX_SAMPLE.read_bytes()
    assert kestrune.repair(data) == data
    with pytest.raises(TypeError):
        kestrune.repair("not bytes")


UNPACKED = pathlib.Path(__file__).parents[1] / "data" / "upx-elf" / "unpacked"


@pytest.mark.parametrize("packed, original", [
    ("small-mips-upx423-lzma", "small-mips-upx423-lzma"),
    ("tampered/small-armel-upx423-ops", "small-armel-upx423"),
    ("tampered/small-mips-upx423-pinfo-tail", "small-mips-upx423"),
])
def test_unpack_gives_what_the_packers_unpacker_writes(packed, original):
    data = (TAMPERED.parent / packed).read_bytes()
    assert kestrune.unpack(memoryview(data)) == (UNPACKED / original).read_bytes()


def test_unpack_says_why_it_cannot():
    with pytest.raises(ValueError, match="not packed by the packer"):
        kestrune.unpack(b"nothing packed here")
    damaged = bytearray((TAMPERED.parent / "small-i386-upx423").read_bytes())
    damaged[172 + 12 + 5] ^= 1
    with pytest.raises(ValueError, match="checksums of the packed and the unpacked data differ"):
        kestrune.unpack(damaged)
    with pytest.raises(TypeError):
        kestrune.unpack("not bytes")
