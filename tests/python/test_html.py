"""kestrune.html_report: the page `kestrune --html` writes, from records of
any source, whatever fields and text they hold."""

import base64
import hashlib
import json
import os
import re
import subprocess

import pytest

import kestrune
from conftest import CLI, UPX_SAMPLE, cli, non_pe_with_header


def page_records(page):
    """The records a page holds, read back as its script reads them."""
    data = re.search(r'<script type="application/json" id="records">(.*?)</script>', page, re.S)
    shapes, records = [], []

    def unpacked(v):
        if not isinstance(v, list):
            return v
        if v[0] == 0:
            return [unpacked(x) for x in v[1:]]
        keys = shapes[v[0] - 1]
        assert len(v) == len(keys) + 1
        return {k: unpacked(x) for k, x in zip(keys, v[1:])}

    for item in json.loads(data.group(1)):
        if isinstance(item, dict):
            shapes.append(item["shape"])
        else:
            records.append(unpacked(item))
    return records


@pytest.fixture(scope="module")
def samples(tmp_path_factory):
    folder = tmp_path_factory.mktemp("html")
    (folder / "packed.exe").write_bytes(UPX_SAMPLE.read_bytes())
    (folder / "header.bin").write_bytes(non_pe_with_header())
    (folder / "plain.txt").write_bytes(b"nothing packed\n")
    return [folder / "packed.exe", folder / "header.bin", folder / "plain.txt", folder / "missing"]


def command_line_page(tmp_path, paths):
    page = tmp_path / "page.html"
    subprocess.run([CLI, "-q", "--html", page, *paths], capture_output=True, check=False)
    return page.read_text(encoding="utf-8")


# Every way records reach html_report gives the command line's page, byte for byte.
SOURCES = {
    "scan": lambda paths: kestrune.scan(paths, threads=2),
    "json lines": lambda paths: cli(*paths)[0],
    "json lines with --summary": lambda paths: cli("--summary", *paths)[0],
    "a generator": lambda paths: (json.loads(json.dumps(r)) for r in kestrune.scan(paths)),
}


@pytest.mark.parametrize("source", SOURCES)
def test_page_equals_the_command_lines(tmp_path, samples, source):
    assert kestrune.html_report(SOURCES[source](samples)) == command_line_page(tmp_path, samples)


def test_page_holds_the_records(samples):
    records = list(kestrune.scan(samples))
    assert page_records(kestrune.html_report(records)) == records


def test_style_and_script_allowed_by_their_hashes_only():
    page = kestrune.html_report([])
    csp = re.search(r'http-equiv="Content-Security-Policy" content="([^"]*)"', page).group(1)
    style = re.search(r"<style>(.*?)</style>", page, re.S).group(1)
    script = re.findall(r"<script>(.*?)</script>", page, re.S)
    assert len(script) == 1

    def sha256(text):
        return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"

    assert csp == (f"default-src 'none'; style-src {sha256(style)}; script-src {sha256(script[0])}; "
                   "base-uri 'none'; form-action 'none'")


def _older(record):
    """As an older version wrote it: no schema 2 fields."""
    return {k: v for k, v in record.items() if k not in ("original", "packed_data", "tampering",
                                                          "repairable", "repaired_to", "repair_error")}


def _newer(record):
    """With the unpacking fields, and checksums in the packed data."""
    r = dict(record, unpacked_to="/out/x.exe", unpack_error=None)
    if r.get("packed_data"):
        r["packed_data"] = dict(r["packed_data"], checksums={"adler32": "01020304"})
    return r


# Records of other shapes, text of every kind: each reads back as given.
RECORDS = {
    "older version's": lambda r: _older(r),
    "newer version's": lambda r: _newer(r),
    "only a path": lambda r: {"path": "x"},
    "empty": lambda r: {},
    "markup in text": lambda r: dict(r, path="</script><img src=x onerror=alert(1)>", name="<!--"),
    "separators and controls": lambda r: dict(r, name="a\u2028b\u2029c\x00\x1b[31m\"\\"),
    "hostile keys": lambda r: {"__proto__": {"x": 1}, "</script>": [], "": None},
    "numbers at their limits": lambda r: {"a": -(2 ** 63), "b": 2 ** 64 - 1, "c": 1.5, "d": True},
    "tuples as lists": lambda r: {"a": (1, (2, 3))},
}


@pytest.mark.parametrize("kind", RECORDS)
def test_any_record_reads_back(kind):
    record = RECORDS[kind](kestrune.analyse(UPX_SAMPLE))
    expected = json.loads(json.dumps(record))  # tuples become lists
    assert page_records(kestrune.html_report([record, record])) == [expected, expected]


def test_names_that_are_not_utf8_keep_their_bytes_as_text():
    name = os.fsdecode(b"caf\xe9.exe")
    assert page_records(kestrune.html_report([{"name": name, "lone": "\ud800"}])) == [
        {"name": "caf\\xE9.exe", "lone": "\\xED\\xA0\\x80"}]


def test_no_record_text_ends_its_element():
    record = dict(kestrune.analyse(UPX_SAMPLE), name="</script>&<>\u2028\u2029")
    page = kestrune.html_report([record])
    data = re.search(r'<script type="application/json" id="records">(.*?)</script>', page, re.S).group(1)
    assert not set("<>&\u2028\u2029") & set(data)
    assert page_records(page)[0]["name"] == "</script>&<>\u2028\u2029"


def _nested(depth):
    v = []
    for _ in range(depth):
        v = [v]
    return {"deep": v}


@pytest.mark.parametrize("records, error", [
    ([["not", "a", "dict"]], TypeError),
    (["text"], TypeError),
    ([{"a": {1, 2}}], TypeError),
    ([{1: "key not str"}], TypeError),
    ([{"a": 2 ** 64}], OverflowError),
    ([{"a": -(2 ** 63) - 1}], OverflowError),
    ([_nested(100)], ValueError),
    (None, TypeError),
])
def test_refuses_what_json_cannot_hold(records, error):
    with pytest.raises(error):
        kestrune.html_report(records)
