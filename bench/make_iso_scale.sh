#!/usr/bin/env bash
# Times make_iso against genisoimage -D -J and xorriso -as mkisofs -D -J on
# trees of 100-byte files, made here and deleted afterwards:
#   10,000 in one folder, 40,000 in one folder, 80,000 in 160 folders of 500,
#   100,000 in one folder
# and prints the seconds side by side (a row as each tree is done) with the
# targets: 40,000 files in one folder under 5 s; four times the files at most
# five times the time (10,000 to 40,000, and 40,000 to 100,000 pro rata); at
# least twice as fast as genisoimage on the 80,000-file tree.
#
# usage: bench/make_iso_scale.sh [WORK_FOLDER]
#   WORK_FOLDER  where the trees go (default ${TMPDIR:-/tmp}); needs about 1 GB
#   MAKE_ISO     the make_iso program (default: build/bench/bin/make_iso)
#   ROUNDS       runs of each program per tree (default 1)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=${1:-${TMPDIR:-/tmp}}
command -v python3 >/dev/null || { echo "$0: python3 makes the trees and is not installed" >&2; exit 2; }
mkdir -p "$work"
root=$(mktemp -d "$work/make_iso_scale.XXXXXX")
trap 'rm -rf "$root"' EXIT

# make_tree FOLDER FILES FOLDERS: FILES files of 100 bytes in FOLDERS subfolders
# (directly in FOLDER when FOLDERS is 1).
make_tree() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, sys
top, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
per = files // folders
data = bytes(range(100))
for f in range(folders):
    folder = top if folders == 1 else os.path.join(top, "folder %03d" % f)
    os.makedirs(folder, exist_ok=True)
    for i in range(per):
        with open(os.path.join(folder, "track name number %06d.mp3" % (f * per + i)), "wb") as out:
            out.write(data)
PY
}

# seconds_of PROGRAM RESULT: the program's seconds in the peers script's report, or "failed".
seconds_of() {
  awk -v n="$1" '$1 == n && ($3 == "s" || $2 == "failed") { print $2; found = 1 } END { if (!found) print "failed" }' <<< "$2"
}
# shown SECONDS: "12.34 s", or "failed".
shown() {
  if [ "$1" = failed ]; then echo failed; else printf '%.2f s' "$1"; fi
}

names=("10,000 in one folder" "40,000 in one folder" "80,000 in 160 folders of 500" "100,000 in one folder")
specs=("10000 1" "40000 1" "80000 160" "100000 1")
declare -a ours geniso xorr
printf '%-32s %10s %12s %10s\n' "tree (100-byte files)" make_iso genisoimage xorriso
for i in "${!specs[@]}"; do
  read -r files folders <<< "${specs[$i]}"
  tree="$root/tree$i"
  make_tree "$tree" "$files" "$folders"
  result=$(ROUNDS=${ROUNDS:-1} "$here/make_iso_vs_peers.sh" "$tree" "$root/out")
  ours[$i]=$(seconds_of make_iso "$result")
  geniso[$i]=$(seconds_of genisoimage "$result")
  xorr[$i]=$(seconds_of xorriso "$result")
  rm -rf "$tree"
  printf '%-32s %10s %12s %10s\n' "${names[$i]}" "$(shown "${ours[$i]}")" "$(shown "${geniso[$i]}")" \
    "$(shown "${xorr[$i]}")"
done

# target NAME PASSED (a target over a failed run is not shown)
target() { printf '%-58s %s\n' "$1" "$([ "$2" = 1 ] && echo met || echo MISSED)"; }
for t in "${ours[@]}"; do
  if [ "$t" = failed ]; then echo "make_iso failed on a tree: no targets"; exit 1; fi
done
target "40,000 files in one folder under 5 s" "$(awk -v t="${ours[1]}" 'BEGIN { print (t < 5) }')"
target "40,000 / 10,000 files: at most 5 times the time ($(awk -v a="${ours[1]}" -v b="${ours[0]}" 'BEGIN { printf "%.1fx", a / b }'))" \
  "$(awk -v a="${ours[1]}" -v b="${ours[0]}" 'BEGIN { print (a <= 5 * b) }')"
target "100,000 / 40,000 files: at most 3.1 times the time ($(awk -v a="${ours[3]}" -v b="${ours[1]}" 'BEGIN { printf "%.1fx", a / b }'))" \
  "$(awk -v a="${ours[3]}" -v b="${ours[1]}" 'BEGIN { print (a <= 3.125 * b) }')"
if [ "${geniso[2]}" = failed ]; then
  echo "80,000 files: genisoimage failed, no comparison"
  exit 0
fi
target "80,000 files: at least 2x genisoimage ($(awk -v g="${geniso[2]}" -v o="${ours[2]}" 'BEGIN { printf "%.1fx", g / o }'))" \
  "$(awk -v g="${geniso[2]}" -v o="${ours[2]}" 'BEGIN { print (g >= 2 * o) }')"
