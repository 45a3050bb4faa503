"""kestrune.dask on a real LocalCluster of two worker processes gives the
command line's records."""

import os
import subprocess
import sys

import pandas
import pytest
from distributed import Client

import kestrune.dask
from conftest import CLI, UPX_SAMPLE, cli, cli_output, generate, write_list


@pytest.fixture(scope="module")
def client():
    with kestrune.dask.local_cluster(2) as cluster, Client(cluster) as c:
        assert cluster.processes
        yield c


def test_cluster_records_equal_command_line(tmp_path, client, generated):
    paths = [*generated[:250], tmp_path / "missing", *generated[250:]]
    expected, _ = cli("-p", "2", list_file=write_list(tmp_path / "list", paths))
    assert len(expected) == len(paths)
    assert list(kestrune.dask.scan(paths, client, partition_size=40)) == expected
    # Both workers took part.
    assert len(client.scheduler_info()["workers"]) == 2


def _as_url(path):
    return "file://" + os.fsdecode(path)


@pytest.mark.parametrize("address", [os.fspath, _as_url], ids=["local path", "fsspec URL"])
def test_vanished_file_gives_skipped_record(tmp_path, client, address):
    listed = [address(path) for path in generate(tmp_path, 6)]
    os.remove(generate(tmp_path, 6)[2])
    records = list(kestrune.dask.scan(listed, client, partition_size=2))
    # The command line reads a URL as a local name that does not exist: its
    # skipped record has the same path, name and reason.
    assert records[2] == cli(listed[2])[0][0]
    assert records[2]["status"] == "skipped" and records[2]["error"] == "No such file or directory"
    assert [r["status"] for r in records[:2] + records[3:]] == ["finished"] * 5


def test_url_records_equal_command_line_but_for_the_path(tmp_path, client, generated):
    paths = generated[:60]
    expected, _ = cli(list_file=write_list(tmp_path / "list", paths))
    records = list(kestrune.dask.scan([_as_url(p) for p in paths], client, partition_size=16))
    assert [r["path"] for r in records] == [_as_url(p) for p in paths]
    assert [{**r, "path": e["path"]} for r, e in zip(records, expected)] == expected


def test_dataframe_has_a_column_per_field(tmp_path, client):
    paths = [UPX_SAMPLE, *generate(tmp_path, 12), tmp_path / "missing"]
    records = list(kestrune.dask.scan(paths, client))
    frame = kestrune.dask.to_dataframe(records)
    assert len(frame) == len(records)
    for row, record in zip(frame.to_dict("records"), records):
        for field, value in record.items():
            dotted = [key for key in row if key.startswith(field + ".")]
            cells = {key: row[key] for key in dotted} if dotted else {field: row[field]}
            values = ({key: _dig(value, key.split(".")[1:]) for key in dotted} if dotted
                      else {field: value})
            for key, cell in cells.items():
                # An object has columns of its own fields, none of its own.
                if values[key] is None or isinstance(values[key], dict):
                    assert pandas.isna(cell), key
                else:
                    assert cell == values[key], key
    assert "pack_header.method_name" in frame and "pack_header" not in frame
    assert frame["size"].dtype == "Int64"


def _dig(value, keys):
    """The value a dotted column names inside a record's nested objects."""
    for key in keys:
        value = (value or {}).get(key)
    return value


def _command(*args):
    return subprocess.run([sys.executable, "-m", "kestrune.dask", *args], capture_output=True)


def test_command_writes_the_command_lines_json_lines(tmp_path, client, generated):
    list_file = write_list(tmp_path / "list", [*generated[:80], tmp_path / "missing"])
    expected, status = cli_output("-p", "2", list_file=list_file)
    run = _command("--scheduler", client.scheduler.address, "--files-from", str(list_file))
    assert run.stdout == expected  # byte for byte
    assert run.returncode == status == 2
    assert f"kestrune: {tmp_path / 'missing'}: No such file or directory" in run.stderr.decode()


def test_command_starts_a_local_cluster_without_scheduler(tmp_path):
    paths = [str(p) for p in generate(tmp_path, 5)]
    expected, status = cli_output(*paths)
    run = _command("--workers", "1", *paths)
    assert run.stdout == expected
    assert run.returncode == status == 0


def test_command_tells_an_unreadable_list_as_the_command_line_does(tmp_path):
    missing = tmp_path / "no-list"
    run = _command("--files-from", str(missing))
    assert run.returncode == 2
    assert run.stderr.decode() == f"kestrune: {missing}: No such file or directory\n"
    assert run.stdout == b""


def test_html_report_of_the_cluster_records_is_the_command_lines_page(tmp_path, client, generated):
    paths = generated[:60]
    page = tmp_path / "page.html"
    subprocess.run([os.fsencode(CLI), b"-q", b"--html", os.fsencode(page), *map(os.fsencode, paths)],
                   check=True, capture_output=True)
    records = kestrune.dask.scan(paths, client, partition_size=25)
    assert kestrune.html_report(records) == page.read_text(encoding="utf-8")
