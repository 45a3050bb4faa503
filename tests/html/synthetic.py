"""Many records made from a few real ones, for the page's checks and
measurements at scale: `python3 synthetic.py TEMPLATES.jsonl COUNT > OUT.jsonl`.

Each record is a real record (from `kestrune --json`) with its path, size,
release, packed data, tampering and unpacking fields varied, the way a large
collection varies; every tenth record is written as an older version would
(no unpacking fields), and some carry the unpacking fields with checksums."""

import json
import random
import sys

RELEASES = [("0.99", "25 Feb 2000"), ("1.20", "23 May 2001"), ("1.25", "29 Jun 2004"),
            ("2.03", "07 Nov 2006"), ("3.00", "27 Apr 2007"), ("3.01", "31 Jul 2007"),
            ("3.91", "30 Sep 2013"), ("3.94", "12 May 2017"), ("3.96", "23 Jan 2020"),
            ("4.02", "21 Jan 2024"), ("4.23", "27 Mar 2024"), ("3.9x", ""), ("<b>7.0</b>", "")]
STATES = ["intact", "intact", "intact", "damaged", "implausible", "cannot tell", "not checked"]
KINDS = ["l_info_magic", "end_marker_magic", "pack_header_magic", "p_info_sizes",
         "trailing_bytes", "section_headers", "header_checksum", "section_names", "version_text"]


def synthetic(templates, count, seed=7):
    rng = random.Random(seed)
    for i in range(count):
        r = json.loads(json.dumps(templates[i % len(templates)]))
        folder = f"batch{i // 1000:03d}/{rng.choice(['mail', 'web', 'usb', 'share'])}"
        name = f"sample-{i:06d}{rng.choice(['.exe', '.dll', '', '.bin', '.elf'])}"
        r["path"] = f"/srv/triage/{folder}/{name}"
        r["name"] = name
        r["size"] = rng.randrange(512, 8 << 20)
        if r.get("loader_found"):
            version, date = rng.choice(RELEASES)
            r["packer_release"] = {"version": version, "date": date or None,
                                   "source": "built-in" if date else None}
            r["loader_version"] = f"{version} ({date or 'New version'})"
            if r.get("packed_data"):
                r["packed_data"]["state"] = rng.choice(STATES)
            if rng.random() < 0.15:
                r["tampering"] = [{"kind": k, "offset": 0x98, "offset_hex": "00000098", "size": 4,
                                   "found": "4F 50 53 21", "expected": "55 50 58 21"}
                                  for k in rng.sample(KINDS, rng.randrange(1, 4))]
        if i % 10 == 0:
            for key in ("unpacked_to", "unpack_error"):
                r.pop(key, None)
        elif r.get("loader_found"):
            ok = rng.random() < 0.8
            r["unpacked_to"] = f"/srv/unpacked/{name}" if ok else None
            r["unpack_error"] = None if ok else "the packed data is damaged at block 2"
            if r.get("packed_data") and ok:
                r["packed_data"]["checksums"] = {"adler32": f"{rng.getrandbits(32):08X}"}
        yield r


if __name__ == "__main__":
    templates = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
    for record in synthetic(templates, int(sys.argv[2])):
        print(json.dumps(record, separators=(",", ":")))
