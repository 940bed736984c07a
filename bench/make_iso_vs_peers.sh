#!/usr/bin/env bash
# Times make_iso against genisoimage -D -J and xorriso -as mkisofs -D -J on the same
# folder (warm cache, best of ROUNDS runs each) and prints the ratios: a peer's
# time divided by ours, so above 1 means make_iso is faster. With --udf it
# times the ISO 9660 / UDF bridge image (make_iso --udf) against
# genisoimage -udf -D -J and, where this xorriso offers -udf, xorriso.
#
# usage: bench/make_iso_vs_peers.sh [--udf] FOLDER [OUTPUT_FOLDER]
#   MAKE_ISO  the make_iso program (default: build/bench/bin/make_iso)
#   ROUNDS    runs of each program (default 3)
set -euo pipefail

udf=false
if [ "${1:-}" = "--udf" ]; then
  udf=true
  shift
fi
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 [--udf] FOLDER [OUTPUT_FOLDER]" >&2
  exit 2
fi
folder=$1
here=$(cd "$(dirname "$0")/.." && pwd)
make_iso=${MAKE_ISO:-$here/build/bench/bin/make_iso}
rounds=${ROUNDS:-3}
if [ ! -x "$make_iso" ]; then
  echo "$0: no make_iso at $make_iso (build with -DVANDREL_BENCH=ON, or set MAKE_ISO)" >&2
  exit 2
fi
for tool in genisoimage xorriso; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 2; }
done

if [ $# -ge 2 ]; then
  out=$2
  mkdir -p "$out"
  cleanup_out=false
else
  out=$(mktemp -d "${TMPDIR:-/tmp}/make_iso_vs_peers.XXXXXX")
  cleanup_out=true
fi
cleanup() {
  rm -f "$out/ours.iso" "$out/genisoimage.iso" "$out/xorriso.iso"
  if $cleanup_out; then rmdir "$out" 2>/dev/null || true; fi
}
trap cleanup EXIT

files=$(find "$folder" -type f | wc -l)
bytes=$(du -sb "$folder" | cut -f1)
echo "folder: $folder ($files files, $((bytes / 1000000)) MB)"
# Warm the cache: every program then reads from memory.
find "$folder" -type f -print0 | xargs -0 cat > /dev/null

# best_of IMAGE COMMAND...: the shortest of $rounds runs, in seconds, or
# "failed" when a run fails or writes no image (the other programs still run).
best_of() {
  local image=$1
  shift
  local best=""
  for _ in $(seq "$rounds"); do
    rm -f "$image"
    local start end elapsed
    start=$(date +%s.%N)
    if ! "$@" > /dev/null 2>&1 || [ ! -s "$image" ]; then
      echo failed
      return 0
    fi
    end=$(date +%s.%N)
    elapsed=$(awk -v a="$end" -v b="$start" 'BEGIN { printf "%.6f", a - b }')
    if [ -z "$best" ] || awk -v a="$elapsed" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$elapsed; fi
  done
  echo "$best"
}

if $udf; then
  ours_flags=(--udf)
  geniso_flags=(-udf -D -J)
  xorriso_flags=(-udf -J)
  # xorriso's mkisofs emulation may refuse -udf: then it is left out.
  probe=$(mktemp -d "${TMPDIR:-/tmp}/make_iso_probe.XXXXXX")
  mkdir "$probe/in"
  if ! xorriso -as mkisofs -quiet "${xorriso_flags[@]}" -o "$probe/out.iso" "$probe/in" > /dev/null 2>&1; then
    echo "xorriso: -udf is not offered by this xorriso; left out"
    xorriso_flags=()
  fi
  rm -rf "$probe"
else
  ours_flags=()
  geniso_flags=(-D -J)
  xorriso_flags=(-D -J)
fi

ours=$(best_of "$out/ours.iso" "$make_iso" "${ours_flags[@]}" "$folder" "$out/ours.iso")
geniso=$(best_of "$out/genisoimage.iso" genisoimage -quiet "${geniso_flags[@]}" -o "$out/genisoimage.iso" "$folder")
xorr=""
if [ ${#xorriso_flags[@]} -gt 0 ]; then
  xorr=$(best_of "$out/xorriso.iso" xorriso -as mkisofs -quiet "${xorriso_flags[@]}" -o "$out/xorriso.iso" "$folder")
fi

# report NAME SECONDS IMAGE
report() {
  if [ "$2" = failed ]; then
    printf '%-12s failed\n' "$1"
    return 0
  fi
  awk -v n="$1" -v t="$2" -v s="$(stat -c %s "$3")" 'BEGIN { printf "%-12s %8.3f s  %8.1f MB/s\n", n, t, s / 1e6 / t }'
}
report make_iso "$ours" "$out/ours.iso"
report genisoimage "$geniso" "$out/genisoimage.iso"
[ -n "$xorr" ] && report xorriso "$xorr" "$out/xorriso.iso"
# ratio NAME PEER: the peer's time over ours, or "failed".
ratio() {
  if [ "$2" = failed ] || [ "$ours" = failed ]; then
    printf '%-23s failed\n' "$1 / make_iso:"
  else
    awk -v n="$1 / make_iso:" -v p="$2" -v o="$ours" 'BEGIN { printf "%-23s %.2f\n", n, p / o }'
  fi
}
ratio genisoimage "$geniso"
if [ -n "$xorr" ]; then
  ratio xorriso "$xorr"
fi
