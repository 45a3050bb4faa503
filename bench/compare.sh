#!/usr/bin/env bash
# Measures kestrune against a memchr pass, cat and yara on the same inputs, in
# one sitting, and prints one table of times, ratios and peak memory, with a
# last line per target: met or not; also the --html page of the 10,000-file
# batch against its --json run alone, and the page's size a file. Usage: bench/compare.sh [--decoders] [WORK_FOLDER]
# With --decoders, only the decoders' table: MB/s of output on the packed
# samples' blocks and the large packed program, the engine's two LZMA
# decoders side by side (the LZMA SDK's and liblzma's, same checks).
# With KESTRUNE_BASELINE=PATH (another kestrune binary, e.g. an older build),
# each kestrune row is also run by that binary, alternating with ours in the
# same rounds, and a second table gives ours / its per row, with the target of
# staying within 5% of it.
# The inputs (about 1.5 GiB and 10,000 small files) are made once in
# WORK_FOLDER (default build/bench-inputs) and kept for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
decoders_only=false
if [ "${1:-}" = --decoders ]; then
  decoders_only=true
  shift
fi
work=${1:-$root/build/bench-inputs}
mkdir -p "$work"

scripts/install-deps.sh bench
cmake --preset release >/dev/null
if $decoders_only; then
  cmake --build --preset release -j"$(nproc)" --target kestrune-make-packed kestrune-bench >/dev/null
else
  cmake --build --preset release -j"$(nproc)" --target kestrune-cli kestrune-memchr-pass kestrune-make-hostile kestrune-make-packed kestrune-bench >/dev/null
fi
# A packed 600 KB program, about 300 KB of NRV2B blocks, and its LZMA twin.
packed_nrv=$work/packed-nrv2b.elf
packed_lzma=$work/packed-lzma.elf
build/release/kestrune-make-packed "$packed_nrv" nrv2b
build/release/kestrune-make-packed "$packed_lzma" lzma

# The decoders: MB/s of output on the samples' blocks and the packed
# programs', ours, liblzma's and memcpy's. Fifteen repetitions run every
# benchmark once each, in a random order, and each row keeps its best: load
# from others on a shared machine only ever slows a run down.
decode_json=$work/decode.json
decoders() {
  KESTRUNE_BENCH_PACKED="$packed_lzma:$packed_nrv" build/release/kestrune-bench \
    --benchmark_filter='^(Decode|Check|Unpack)/' --benchmark_min_time=0.1 --benchmark_repetitions=15 \
    --benchmark_enable_random_interleaving=true --benchmark_format=json >"$decode_json" 2>/dev/null
  python3 - "$decode_json" <<'PY'
import json, math, sys
decode = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        decode[b["run_name"]] = max(decode.get(b["run_name"], 0), b["bytes_per_second"] / 1e6)
names = [n[len("Decode/lzmadec/"):] for n in decode if n.startswith("Decode/lzmadec/")]
print("LZMA decoders, MB/s of output, best of 15 (LzmaDec: the LZMA SDK's; liblzma: the same checks):")
print(f"  {'blocks of':38} {'LzmaDec':>9} {'liblzma':>9} {'ratio':>7}")
ratios = []
for name in names:
    sdk, liblzma = decode[f"Decode/lzmadec/{name}"], decode[f"Decode/liblzma/{name}"]
    ratios.append(sdk / liblzma)
    print(f"  {name:38} {sdk:9.1f} {liblzma:9.1f} {sdk / liblzma:7.3f}")
print(f"  {'geometric mean':38} {'':9} {'':9} {math.exp(sum(map(math.log, ratios)) / len(ratios)):7.3f}")
PY
}
if $decoders_only; then
  decoders
  exit 0
fi
kestrune=$root/build/release/kestrune
memchr_pass=$root/build/release/kestrune-memchr-pass
sample=/usr/share/clamav-testfiles/clam-upx.exe
baseline=${KESTRUNE_BASELINE:-}
if [ -n "$baseline" ]; then
  baseline=$(realpath "$baseline")
  [ -x "$baseline" ] || { echo "KESTRUNE_BASELINE: $baseline is no program" >&2; exit 2; }
fi

# The inputs.
big=$work/big.bin
if [ ! -f "$big" ]; then
  { cat "$sample"; head -c $((1024 * 1024 * 1024 - $(stat -c %s "$sample"))) /dev/urandom; } >"$big"
fi
mkdir -p "$work/hostile"
build/release/kestrune-make-hostile "$work/hostile" 64
batch=$work/batch
if [ ! -d "$batch" ]; then
  mkdir -p "$batch"
  python3 - "$batch" <<'PY'
import glob, os, random, sys
random.seed(11)
samples = [open(p, 'rb').read() for p in sorted(glob.glob('/usr/share/clamav-testfiles/*.exe'))]
for i in range(10000):
    data = bytearray(samples[i % len(samples)])
    for _ in range(4):
        data[random.randrange(len(data))] = random.randrange(256)
    with open(os.path.join(sys.argv[1], f'{i:05}.exe'), 'wb') as f:
        f.write(data)
PY
fi
find "$batch" -type f | sort >"$work/batch.list"
sparse=$work/sparse.bin
[ -f "$sparse" ] || { truncate -s 8G "$sparse"; printf '\x83\xEE\xFC\x11\xDB' >>"$sparse"; }

# The comparable yara rule set, written from our own tables.
rules=$work/kestrune.yar
python3 - "$root" >"$rules" <<'PY'
import re, sys
root = sys.argv[1]
def text(p): return open(f'{root}/src/kestrune/{p}').read()
print('import "pe"')
sigs = re.findall(r'\{"([0-9A-F?*]+)",', text('detect/LoaderSignatureTable.h'))
print('rule entry_signature {\n strings:')
for i, s in enumerate(sigs):
    hexes = s.rstrip('*')
    print(f'  $s{i} = {{ {" ".join(hexes[j:j+2] for j in range(0, len(hexes), 2))} }}')
print(' condition:\n  for any of ($s*) : ($ at pe.entry_point)\n}')
needles = re.findall(r'NeedleBytes::(Text|Sequence)\("((?:[^"\\]|\\.)*)"\)', text('search/FileNeedles.h'))
print('rule evidence {\n strings:')
for i, (kind, value) in enumerate(needles):
    print(f'  $n{i} = ' + (f'"{value}"' if kind == 'Text' else '{ ' + value + ' }'))
print('  $magic = "UPX!" nocase\n  $banner = " Copyright (C) 1996-" nocase')
print('  $long = { 6A 00 39 C4 75 ?? 83 EC 80 E9 }\n  $short = { (60 | 61) E9 }')
print(' condition:\n  any of them\n}')
PY
yara -w "$rules" "$sample" >/dev/null  # the rules compile

threads=2
# The batch commands as scripts of their own, so the timer needs no shell.
echo "exec '$kestrune' -q -p $threads --files-from '$work/batch.list'" >"$work/ours-batch.sh"
if [ -n "$baseline" ]; then
  echo "exec '$baseline' -q -p $threads --files-from '$work/batch.list'" >"$work/baseline-batch.sh"
  echo "exec '$kestrune' -q -p $threads --no-decompress --files-from '$work/batch.list'" >"$work/ours-batch-no-decompress.sh"
fi
echo "xargs -a '$work/batch.list' -d '\n' cat >/dev/null" >"$work/cat-batch.sh"
# The page of the batch beside its JSON Lines, against the JSON Lines alone.
echo "exec '$kestrune' -q -p $threads --json --files-from '$work/batch.list'" >"$work/ours-batch-json.sh"
echo "exec '$kestrune' -q -p $threads --json --html '$work/batch.html' --files-from '$work/batch.list'" >"$work/ours-batch-html.sh"

json=$work/times.json
mean() {  # mean seconds of one command, 1 warm-up
  hyperfine -N -w 1 -r "${RUNS:-5}" --export-json "$json" "$@" >/dev/null 2>&1 ||
    hyperfine -w 1 -r "${RUNS:-5}" --export-json "$json" "$@" >/dev/null
  python3 -c "import json; print(json.load(open('$json'))['results'][0]['mean'])"
}
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
# Median seconds of two commands, in five rounds of RUNS runs each (3 by
# default) that alternate them: load from others on a shared machine then
# weighs on both alike. BEFORE_ROUND, if set, runs before each round.
versus() {
  for round in 1 2 3 4 5; do
    [ -n "${BEFORE_ROUND:-}" ] && $BEFORE_ROUND
    hyperfine -N -w 1 -r "${RUNS:-3}" --export-json "$json.v$round" "$1" "$2" >/dev/null 2>&1 ||
      hyperfine -w 1 -r "${RUNS:-3}" --export-json "$json.v$round" "$1" "$2" >/dev/null
  done
  python3 - "$json".v{1,2,3,4,5} <<'PY'
import json, statistics, sys
rounds = [json.load(open(p))['results'] for p in sys.argv[1:]]
print(*(statistics.median(t for r in rounds for t in r[i]['times']) for i in (0, 1)))
PY
}

big_ours=$(mean "$kestrune --no-timestamps $big")
big_memchr=$(mean "$memchr_pass $big")
big_cat=$(mean "cat $big")
big_yara=$(mean "yara -w $rules $big")
big_peak=$(peak "$kestrune" --no-timestamps "$big")
batch_ours=$(RUNS=3 mean "bash $work/ours-batch.sh")
batch_cat=$(RUNS=3 mean "bash $work/cat-batch.sh")
batch_yara=$(RUNS=3 mean "yara -w -p $threads -r $rules $batch")
# Each hostile file against the random one, timed together, both written
# afresh just before: how a file came into the page cache (written in one
# piece, read back in small ones, partly reclaimed since) changes the time to
# touch its pages by more than the analysis takes.
fresh() {
  python3 - "$1" <<'PY'
import os, sys
path = sys.argv[1]
with open(path, 'rb') as f:
    data = f.read()
with open(path + '.new', 'wb') as f:
    f.write(data)
    os.fsync(f.fileno())
os.replace(path + '.new', path)
PY
}
random=$work/hostile/random.bin
worst_name=random worst=0 worst_random=1 hostile_lines=""
for f in "$work"/hostile/*.bin; do
  # Five rounds of three runs each, both files written afresh before each
  # round, and the medians: on a shared machine a second of slow runs, or a
  # file whose pages came into memory in small pieces, would otherwise weigh
  # on one of the two alone.
  for round in 1 2 3 4 5; do
    fresh "$random"
    fresh "$f"
    hyperfine -N -w 1 -r "${RUNS:-3}" --export-json "$json.$round" "$kestrune --no-timestamps $random" "$kestrune --no-timestamps $f" >/dev/null 2>&1
  done
  read -r r t < <(python3 - "$json".{1,2,3,4,5} <<'PY'
import json, statistics, sys
rounds = [json.load(open(p))['results'] for p in sys.argv[1:]]
print(*(statistics.median(t for r in rounds for t in r[i]['times']) for i in (0, 1)))
PY
)
  hostile_lines+="$(basename "$f" .bin) $r $t"$'\n'
  if python3 -c "import sys; sys.exit(0 if $t / $r > $worst / $worst_random else 1)"; then
    worst=$t worst_random=$r worst_name=$(basename "$f" .bin)
  fi
done
random_ours=$worst_random
sparse_ours=$(RUNS=3 mean "$kestrune --no-timestamps $sparse")
sparse_peak=$(peak "$kestrune" --no-timestamps "$sparse")
start_ours=$(RUNS=50 mean "$kestrune --no-timestamps $sample")
start_cat=$(RUNS=50 mean "cat $sample")

read -r html_ours html_json < <(RUNS=2 versus "bash $work/ours-batch-html.sh" "bash $work/ours-batch-json.sh")
html_bytes=$(stat -c %s "$work/batch.html")
html_files=$(wc -l <"$work/batch.list")

# The packed program's whole analysis against the same without decompressing.
read -r packed_ours packed_nodec < <(RUNS=10 versus "$kestrune --no-timestamps $packed_nrv" \
  "$kestrune --no-timestamps --no-decompress $packed_nrv")
read -r lzma_ours lzma_nodec < <(RUNS=10 versus "$kestrune --no-timestamps $packed_lzma" \
  "$kestrune --no-timestamps --no-decompress $packed_lzma")

# Unpacking the packed programs against their analysis alone (which decodes,
# unfilters and checksums every block too), each run writing afresh; and the
# memory unpacking adds over a run that decodes nothing.
unpacked_dir=$work/unpacked
for kind in nrv lzma; do
  file=$packed_nrv
  [ "$kind" = lzma ] && file=$packed_lzma
  printf 'rm -rf %q\nexec %q -q --no-timestamps --unpack-to %q %q >/dev/null\n' "$unpacked_dir" "$kestrune" \
    "$unpacked_dir" "$file" >"$work/unpack-$kind.sh"
  printf 'rm -rf %q\nexec %q -q --no-timestamps %q >/dev/null\n' "$unpacked_dir" "$kestrune" "$file" \
    >"$work/check-$kind.sh"
done
read -r unpack_nrv check_nrv < <(RUNS=10 versus "bash $work/unpack-nrv.sh" "bash $work/check-nrv.sh")
read -r unpack_lzma check_lzma < <(RUNS=10 versus "bash $work/unpack-lzma.sh" "bash $work/check-lzma.sh")
rm -rf "$unpacked_dir"
unpack_peak=$(peak "$kestrune" -q --no-timestamps --unpack-to "$unpacked_dir" "$packed_lzma")
nodec_peak=$(peak "$kestrune" -q --no-timestamps --no-decompress "$packed_lzma")
unpacked_size=$(stat -c %s "$unpacked_dir/$(basename "$packed_lzma")")
packed_size=$(stat -c %s "$packed_lzma")
rm -rf "$unpacked_dir"

# Each kestrune row again, ours beside the baseline binary's. Where our run
# decodes packed data (two of the batch's samples unpack to 423 KiB each), the
# row is also run with --no-decompress: the same work as the baseline's, which
# the 5% target judges; the row with decoding shows what decoding costs.
baseline_lines=""
if [ -n "$baseline" ]; then
  line() { baseline_lines+="$1 $2 $3"$'\n'; }
  line batch:decoding $(RUNS=2 versus "bash $work/ours-batch.sh" "bash $work/baseline-batch.sh")
  line batch:no-decompress $(RUNS=2 versus "bash $work/ours-batch-no-decompress.sh" "bash $work/baseline-batch.sh")
  line big $(versus "$kestrune --no-timestamps $big" "$baseline --no-timestamps $big")
  fresh_worst() { fresh "$work/hostile/$worst_name.bin"; }
  line "hostile:$worst_name" $(BEFORE_ROUND=fresh_worst versus "$kestrune --no-timestamps $work/hostile/$worst_name.bin" \
    "$baseline --no-timestamps $work/hostile/$worst_name.bin")
  line sparse $(versus "$kestrune --no-timestamps $sparse" "$baseline --no-timestamps $sparse")
  line start-up:decoding $(RUNS=20 versus "$kestrune --no-timestamps $sample" "$baseline --no-timestamps $sample")
  line start-up:no-decompress $(RUNS=20 versus "$kestrune --no-timestamps --no-decompress $sample" \
    "$baseline --no-timestamps $sample")
  line peak-big "$big_peak" "$(peak "$baseline" --no-timestamps "$big")"
  line peak-sparse "$sparse_peak" "$(peak "$baseline" --no-timestamps "$sparse")"
fi

decoder_table=$(decoders)

python3 - <<PY
import json
decode = {}
for b in json.load(open("$decode_json"))["benchmarks"]:
    if b.get("run_type") == "iteration":
        decode[b["run_name"]] = max(decode.get(b["run_name"], 0), b["bytes_per_second"] / 1e6)
big = 1 << 30
rows = [
  ("1 GiB file: kestrune", $big_ours, "memchr pass", $big_memchr, "cat", $big_cat, "yara", $big_yara),
  ("10,000 files: kestrune", $batch_ours, "cat", $batch_cat, "yara -p $threads", $batch_yara, None, None),
  ("10,000 files: --json --html", $html_ours, "--json alone", $html_json, None, None, None, None),
  ("64 MiB worst hostile file", $worst, "random 64 MiB", $random_ours, None, None, None, None),
  ("8 GiB sparse file: kestrune", $sparse_ours, None, None, None, None, None, None),
  ("clam-upx.exe: kestrune", $start_ours, "cat", $start_cat, None, None, None, None),
  ("packed 300 KB NRV2B: kestrune", $packed_ours, "--no-decompress", $packed_nodec, None, None, None, None),
  ("packed 300 KB LZMA: kestrune", $lzma_ours, "--no-decompress", $lzma_nodec, None, None, None, None),
  ("packed NRV2B: --unpack-to", $unpack_nrv, "analysis alone", $check_nrv, None, None, None, None),
  ("packed LZMA: --unpack-to", $unpack_lzma, "analysis alone", $check_lzma, None, None, None, None),
]
print(f"{'measure':38} {'ours s':>9}  {'baseline':16} {'s':>9} {'ratio':>7}  {'other':10} {'s':>9} {'ratio':>7}")
for name, ours, b, bt, o, ot, o2, o2t in rows:
    line = f"{name:38} {ours:9.4f}"
    for label, t in ((b, bt), (o, ot), (o2, o2t)):
        if label: line += f"  {label:16} {t:9.4f} {ours / t:7.2f}"
    print(line)
print("64 MiB hostile files, each timed with the random one:")
for line in """$hostile_lines""".split("\n"):
    if line:
        name, r, t = line.split()
        print(f"  {name:38} {float(t):9.4f}  random {float(r):9.4f} {float(t) / float(r):7.2f}")
print(f"peak memory: 1 GiB file {$big_peak} KiB (size + {($big_peak * 1024 - big) / 2**20:.1f} MiB); sparse 8 GiB file {$sparse_peak} KiB")
print("decoding, MB/s of output, best of 15 (ratio to memcpy of the same output):")
decode_pairs = [("small-armel-upx423", "small-armel-upx423-lzma"),
                ("small-mips-upx423", "small-mips-upx423-lzma"),
                ("small-amd64-upx423", "small-amd64-upx423-lzma")]
for nrv, lzma in decode_pairs:
    for kind, name in (("nrv", nrv), ("lzmadec", lzma), ("liblzma", lzma)):
        mbs = decode[f"Decode/{kind}/{name}"]
        print(f"  {kind + ' ' + name:38} {mbs:9.1f}  memcpy {decode[f'Decode/memcpy/{name}']:9.1f} {mbs / decode[f'Decode/memcpy/{name}']:7.4f}")
print("""$decoder_table""")
decode_ratios = [decode[f"Decode/nrv/{n}"] / decode[f"Decode/liblzma/{l}"] for n, l in decode_pairs]
print("unpacking, MB/s of the original (checking: the structure, every block decoded, unfiltered, checksummed):")
unpack_ratios = {}
for name in sorted(n[len("Unpack/"):] for n in decode if n.startswith("Unpack/")):
    u, c = decode[f"Unpack/{name}"], decode[f"Check/{name}"]
    unpack_ratios[name] = c / u
    print(f"  {name:38} unpack {u:9.1f}  check {c:9.1f}  time ratio {c / u:5.2f}")
large = {n: r for n, r in unpack_ratios.items() if "packed-" in n}
def target(n, text, met): print(f"target {n}: {text}: {'met' if met else 'NOT met'}")
target(1, f"1 GiB file within 1.5x one memchr pass ({$big_ours / $big_memchr:.2f}x)", $big_ours <= 1.5 * $big_memchr)
target(2, f"batch at least 4x faster than yara -p $threads ({$batch_yara / $batch_ours:.2f}x) and within 1.5x cat ({$batch_ours / $batch_cat:.2f}x)",
       $batch_yara >= 4 * $batch_ours and $batch_ours <= 1.5 * $batch_cat)
target(3, f"peak memory at most size + 32 MiB ({($big_peak * 1024 - big) / 2**20:.1f} MiB over)", $big_peak * 1024 <= big + (32 << 20))
target(4, f"hostile files within 1.5x random ({$worst / $random_ours:.2f}x, $worst_name)", $worst <= 1.5 * $random_ours)
target(5, f"start-up within 2x cat ({$start_ours / $start_cat:.2f}x)", $start_ours <= 2 * $start_cat)
target(6, "NRV decoding at least 3x faster than LZMA decoding of the same program ("
       + ", ".join(f"{r:.1f}x" for r in decode_ratios) + ")", min(decode_ratios) >= 3)
target(7, f"the packed 300 KB program's whole analysis within 2x of it without decompressing "
       f"(NRV2B {$packed_ours / $packed_nodec:.2f}x, LZMA {$lzma_ours / $lzma_nodec:.2f}x)",
       $packed_ours <= 2 * $packed_nodec and $lzma_ours <= 2 * $lzma_nodec)
target(9, "unpacking at most 1.2x the decoding alone, in the process ("
       + ", ".join(f"{n.split('/')[-1]} {r:.2f}x" for n, r in large.items()) + f"; every sample {max(unpack_ratios.values()):.2f}x at worst)",
       all(r <= 1.2 for r in large.values()))
extra = ($unpack_peak - $nodec_peak) * 1024
target(10, f"unpacking's memory at most input + output + 1 MiB ({extra / 2**20:.2f} MiB over a run that decodes nothing; "
       f"input {$packed_size / 2**20:.2f} MiB, output {$unpacked_size / 2**20:.2f} MiB)",
       extra <= $packed_size + $unpacked_size + (1 << 20))
html_per_file = $html_bytes / $html_files
print(f"--html page of the batch: {$html_bytes} bytes, {html_per_file:.0f} bytes a file")
target(11, f"--html at most 1.3x the --json run alone ({$html_ours / $html_json:.2f}x), the page under "
       f"1.5 KB a file ({html_per_file:.0f} bytes)", $html_ours <= 1.3 * $html_json and html_per_file < 1536)
baseline_rows = [line.split() for line in """$baseline_lines""".split("\n") if line]
if baseline_rows:
    print("against the baseline $baseline (medians of alternating rounds; peaks in KiB):")
    print(f"  {'row':40} {'ours':>12} {'baseline':>12} {'ours/base':>9}")
    for name, ours, base in baseline_rows:
        print(f"  {name:40} {float(ours):12.4f} {float(base):12.4f} {float(ours) / float(base):9.3f}")
    same_work = [r for r in baseline_rows if not r[0].endswith(":decoding")]
    worst_row = max(same_work, key=lambda r: float(r[1]) / float(r[2]))
    target(8, f"every kestrune row doing the baseline's work within 5% of it (worst {worst_row[0]} "
           f"{float(worst_row[1]) / float(worst_row[2]):.3f})",
           all(float(o) <= 1.05 * float(b) for _, o, b in same_work))
PY
