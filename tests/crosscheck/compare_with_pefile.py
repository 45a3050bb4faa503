#!/usr/bin/python3
"""Compares the engine's image reader with pefile on real PE files shipped by
Debian packages: image base, size of image, entry point, entry section,
section names and raw sizes.

Usage: compare_with_pefile.py PE_FACTS_PROGRAM
"""
import glob
import json
import subprocess
import sys

import pefile

# Files on which the two readers must differ, and why. A listed file that
# starts to agree fails the test too, so a change of behaviour is noticed.
KNOWN_DIFFERENCES = {
    "clam-upack.exe": "its optional header is 328 bytes, not 224; the reader always takes the "
    "section table 248 bytes after e_lfanew, so its section records come from the wrong bytes",
}

CANDIDATES = (
    sorted(glob.glob("/usr/share/clamav-testfiles/*.exe"))
    + sorted(glob.glob("/usr/share/nsis/Stubs/*-x86-*"))
    + sorted(glob.glob("/usr/lib/gcc/i686-w64-mingw32/*-win32/*.dll"))
)


def pe32_files():
    """The candidates that pefile reads as PE32 images."""
    for path in CANDIDATES:
        try:
            pe = pefile.PE(path, fast_load=True)
        except pefile.PEFormatError:
            continue
        if pe.OPTIONAL_HEADER.Magic == 0x10B:
            yield path, pe


def expected_facts(pe):
    entry = pe.OPTIONAL_HEADER.AddressOfEntryPoint
    entry_section = pe.get_section_by_rva(entry)
    return {
        "imageBase": pe.OPTIONAL_HEADER.ImageBase,
        "sizeOfImage": pe.OPTIONAL_HEADER.SizeOfImage,
        "entryRva": entry,
        "entrySection": entry_section.Name.rstrip(b"\0").decode("latin-1") if entry_section else None,
        "sections": [
            {"name": s.Name.replace(b"\0", b"").decode("latin-1"), "rawSize": s.SizeOfRawData}
            for s in pe.sections
        ],
    }


def main():
    program = sys.argv[1]
    files = list(pe32_files())
    if len(files) < 15:
        print(f"only {len(files)} PE32 files found; install clamav-testfiles, nsis and mingw-w64")
        return 1
    output = subprocess.run([program] + [path for path, _ in files], check=True,
                            capture_output=True, text=True).stdout.splitlines()
    failures = 0
    for (path, pe), line in zip(files, output):
        engine = json.loads(line)
        name = path.rsplit("/", 1)[-1]
        expected = expected_facts(pe)
        got = {key: engine.get(key) for key in expected}
        differs = engine["notPe"] or got != expected
        if name in KNOWN_DIFFERENCES:
            if not differs:
                print(f"FAIL {name}: expected to differ ({KNOWN_DIFFERENCES[name]}) but agrees")
                failures += 1
            else:
                print(f"ok   {name}: differs as expected: {KNOWN_DIFFERENCES[name]}")
            continue
        if differs:
            print(f"FAIL {name}:\n  pefile: {expected}\n  engine: {got}")
            failures += 1
        else:
            print(f"ok   {name}: {len(expected['sections'])} sections, entry in "
                  f"{expected['entrySection']}")
    print(f"{len(files) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
