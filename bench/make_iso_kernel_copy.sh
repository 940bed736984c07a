#!/usr/bin/env bash
# Image files at the speed of the file system: times make_iso (file data copied
# in the kernel), make_iso --no-kernel-copy (every byte read and written) and
# genisoimage -J (and -udf) on two trees made here on one file system:
#   large  LARGE_GB gigabytes of large files (default 4: eight files of 512 MB)
#   small  80,000 files of 100 bytes in 160 folders
# and prints the seconds with the targets: at least 2x genisoimage on the large
# files, no slower than genisoimage on the small ones. Then, where a Btrfs or XFS
# file system can be had (SCRATCH_FS naming a folder on one, or, as root, a
# loop-mounted file made with mkfs.btrfs or mkfs.xfs), the large tree again
# there, where the kernel shares the files' extents with the image.
#
# usage: bench/make_iso_kernel_copy.sh [WORK_FOLDER]
#   WORK_FOLDER  where the trees and images go (default ${TMPDIR:-/tmp}); needs
#                about 3 x LARGE_GB of free space
#   MAKE_ISO     the make_iso program (default: build/bench/bin/make_iso)
#   ROUNDS       runs of each program (default 3), the best counts
#   LARGE_GB     size of the large tree (default 4)
#   SCRATCH_FS   a folder on a Btrfs or XFS file system for the shared-extent case
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
make_iso=${MAKE_ISO:-$top/build/bench/bin/make_iso}
rounds=${ROUNDS:-3}
large_gb=${LARGE_GB:-4}
work=${1:-${TMPDIR:-/tmp}}
[ -x "$make_iso" ] || { echo "$0: no make_iso at $make_iso (build with -DVANDREL_BENCH=ON, or set MAKE_ISO)" >&2; exit 2; }
command -v genisoimage >/dev/null || { echo "$0: genisoimage is not installed" >&2; exit 2; }
mkdir -p "$work"
root=$(mktemp -d "$work/make_iso_kernel_copy.XXXXXX")
mounted=""
cleanup() {
  if [ -n "$mounted" ]; then umount "$mounted" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT

# make_large FOLDER: LARGE_GB gigabytes in files of 512 MB of random bytes.
make_large() {
  mkdir -p "$1"
  head -c $((64 << 20)) /dev/urandom > "$root/piece"
  local count=$((large_gb * 2)) i j
  for ((i = 0; i < count; i++)); do
    for ((j = 0; j < 8; j++)); do cat "$root/piece"; done > "$1/large$(printf %02d "$i").bin"
  done
  rm -f "$root/piece"
}
make_small() {
  python3 - "$1" <<'PY'
import os, sys
top = sys.argv[1]
data = bytes(range(100))
for f in range(160):
    folder = os.path.join(top, "folder %03d" % f)
    os.makedirs(folder, exist_ok=True)
    for i in range(500):
        with open(os.path.join(folder, "track name number %06d.mp3" % (f * 500 + i)), "wb") as out:
            out.write(data)
PY
}

# best_of IMAGE COMMAND...: the shortest of $rounds runs in seconds, or "failed".
best_of() {
  local image=$1 best="" start end elapsed
  shift
  for _ in $(seq "$rounds"); do
    rm -f "$image"
    sync
    start=$(date +%s.%N)
    if ! "$@" > /dev/null 2>&1 || [ ! -s "$image" ]; then echo failed; return 0; fi
    end=$(date +%s.%N)
    elapsed=$(awk -v a="$end" -v b="$start" 'BEGIN { printf "%.6f", a - b }')
    if [ -z "$best" ] || awk -v a="$elapsed" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$elapsed; fi
  done
  rm -f "$image"
  echo "$best"
}
shown() { if [ "$1" = failed ]; then echo failed; else printf '%.2f s' "$1"; fi; }
times_of() { awk -v p="$1" -v o="$2" 'BEGIN { if (p == "failed" || o == "failed") print "-"; else printf "%.2fx", p / o }'; }
# target TEXT PASSED
target() { printf '  %-60s %s\n' "$1" "$([ "$2" = 1 ] && echo met || echo MISSED)"; }

# run_tree NAME FOLDER OUT_FOLDER FORM: one row per program; FORM is iso or udf.
# Sets $ours and $geniso for the targets.
run_tree() {
  local name=$1 folder=$2 out=$3 form=$4 ours_flags=() geniso_flags=(-D -J)
  if [ "$form" = udf ]; then ours_flags=(--udf); geniso_flags=(-udf -D -J); fi
  find "$folder" -type f -print0 | xargs -0 cat > /dev/null  # warm cache
  ours=$(best_of "$out/ours.iso" "$make_iso" "${ours_flags[@]}" "$folder" "$out/ours.iso")
  local plain
  plain=$(best_of "$out/plain.iso" "$make_iso" "${ours_flags[@]}" --no-kernel-copy "$folder" "$out/plain.iso")
  geniso=$(best_of "$out/geniso.iso" genisoimage -quiet "${geniso_flags[@]}" -o "$out/geniso.iso" "$folder")
  printf '%-34s %12s %16s %12s %10s\n' "$name ($form)" "$(shown "$ours")" "$(shown "$plain")" "$(shown "$geniso")" \
    "$(times_of "$geniso" "$ours")"
}
header() {
  echo "file system of $1: $(stat -f -c %T "$1")"
  printf '%-34s %12s %16s %12s %10s\n' tree make_iso "--no-kernel-copy" genisoimage "geniso/ours"
}

header "$root"
make_large "$root/large"
run_tree "large: ${large_gb} GB in 512 MB files" "$root/large" "$root" iso
large_iso_ours=$ours large_iso_geniso=$geniso
run_tree "large: ${large_gb} GB in 512 MB files" "$root/large" "$root" udf
large_udf_ours=$ours large_udf_geniso=$geniso
make_small "$root/small"
run_tree "small: 80,000 files of 100 bytes" "$root/small" "$root" iso
small_iso_ours=$ours small_iso_geniso=$geniso
run_tree "small: 80,000 files of 100 bytes" "$root/small" "$root" udf
small_udf_ours=$ours small_udf_geniso=$geniso
rm -rf "$root/small"

echo "targets:"
for form in iso udf; do
  o=large_${form}_ours g=large_${form}_geniso
  if [ "${!o}" != failed ] && [ "${!g}" != failed ]; then
    target "large files ($form): at least 2x genisoimage ($(times_of "${!g}" "${!o}"))" \
      "$(awk -v g="${!g}" -v o="${!o}" 'BEGIN { print (g >= 2 * o) }')"
  fi
  o=small_${form}_ours g=small_${form}_geniso
  if [ "${!o}" != failed ] && [ "${!g}" != failed ]; then
    target "small files ($form): no slower than genisoimage ($(times_of "${!g}" "${!o}"))" \
      "$(awk -v g="${!g}" -v o="${!o}" 'BEGIN { print (g >= o) }')"
  fi
done

# The shared-extent case: the large tree on Btrfs or XFS.
scratch=${SCRATCH_FS:-}
if [ -z "$scratch" ] && [ "$(id -u)" -eq 0 ]; then
  for mkfs in mkfs.btrfs mkfs.xfs; do
    command -v "$mkfs" >/dev/null || continue
    truncate -s $((large_gb * 3 + 2))G "$root/scratch.img"
    if "$mkfs" -q "$root/scratch.img" > /dev/null 2>&1 || "$mkfs" "$root/scratch.img" > /dev/null 2>&1; then
      mkdir -p "$root/scratch"
      if mount -o loop "$root/scratch.img" "$root/scratch" 2>/dev/null; then
        mounted=$root/scratch
        scratch=$mounted
        break
      fi
    fi
    rm -f "$root/scratch.img"
  done
fi
if [ -z "$scratch" ]; then
  echo "shared extents: no Btrfs or XFS file system here (set SCRATCH_FS, or run as root with btrfs-progs or xfsprogs)"
  exit 0
fi
echo
shared=$(mktemp -d "$scratch/make_iso_kernel_copy.XXXXXX")
mv "$root/large" "$shared/large"
header "$shared"
run_tree "large: ${large_gb} GB in 512 MB files" "$shared/large" "$shared" iso
run_tree "large: ${large_gb} GB in 512 MB files" "$shared/large" "$shared" udf
rm -rf "$shared"
