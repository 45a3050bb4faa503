#!/usr/bin/python3
"""Compares the engine's image reader with pefile on real PE32 and PE32+ files
shipped by Debian packages and on the packed samples in the test data: the
image's kind, image base, size of image, entry point, entry section, section
names and raw sizes.

Usage: compare_with_pefile.py PE_FACTS_PROGRAM SAMPLES_FOLDER
"""
import glob
import json
import subprocess
import sys

import pefile

# Files on which the two readers must differ, and why. A listed file that
# starts to agree fails the test too, so a change of behaviour is noticed.
KNOWN_DIFFERENCES = {}

KINDS = {0x10B: "PE32", 0x20B: "PE32+"}
# At least this many files of each kind must be found, or the comparison
# proves too little.
MIN_FILES = {"PE32": 15, "PE32+": 10}


def candidates(samples):
    return (
        sorted(glob.glob("/usr/share/clamav-testfiles/*.exe"))
        + sorted(glob.glob("/usr/share/nsis/Stubs/*-x86-*"))
        + sorted(glob.glob("/usr/share/nsis/Stubs/*-amd64-*"))
        + sorted(glob.glob("/usr/lib/gcc/i686-w64-mingw32/*-win32/*.dll"))
        + sorted(glob.glob("/usr/lib/gcc/x86_64-w64-mingw32/*-win32/*.dll"))
        + sorted(glob.glob(samples + "/*.exe") + glob.glob(samples + "/*.dll"))
    )


def pe_files(samples):
    """The candidates that pefile reads as PE32 or PE32+ images."""
    for path in candidates(samples):
        try:
            pe = pefile.PE(path, fast_load=True)
        except pefile.PEFormatError:
            continue
        if pe.OPTIONAL_HEADER.Magic in KINDS:
            yield path, pe


def expected_facts(pe):
    entry = pe.OPTIONAL_HEADER.AddressOfEntryPoint
    entry_section = pe.get_section_by_rva(entry)
    return {
        "kind": KINDS[pe.OPTIONAL_HEADER.Magic],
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
    program, samples = sys.argv[1], sys.argv[2]
    files = list(pe_files(samples))
    for kind, minimum in MIN_FILES.items():
        found = sum(1 for _, pe in files if KINDS[pe.OPTIONAL_HEADER.Magic] == kind)
        if found < minimum:
            print(f"only {found} {kind} files found; install clamav-testfiles, nsis and mingw-w64")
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
            print(f"ok   {name}: {expected['kind']}, {len(expected['sections'])} sections, "
                  f"entry in {expected['entrySection']}")
    print(f"{len(files) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
