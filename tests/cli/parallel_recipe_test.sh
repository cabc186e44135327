#!/usr/bin/env bash
# The README's GNU parallel recipe, run on this machine with local jobs in place of hosts: a list
# of generated PDFs is split across parallel jobs, one job is killed midway through a document,
# the same command is run again, and the JSON lines of both runs must account for every page
# exactly once.
#
# usage: parallel_recipe_test.sh QUORVANE_CONVERT MAKE_TEST_PDF
set -euo pipefail

convert=$1
make_pdf=$2

if ! command -v parallel >/dev/null; then
  echo "GNU parallel is not installed (scripts/install-deps installs it)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane_parallel_recipe.XXXXXX")
parallel_pid=
cleanup() {
  if [ -n "$parallel_pid" ] && kill -0 "$parallel_pid" 2>/dev/null; then
    kill "$parallel_pid" 2>/dev/null || true
    wait "$parallel_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/pdfs" "$work/images"
# Page counts by document; the long one is where a job is killed.
declare -A pages=(
  [a.pdf]=3 [b.pdf]=1 ["c with space.pdf"]=4 [d.pdf]=2 ["e'quote.pdf"]=3 [f.pdf]=5
  [long.pdf]=40 [g.pdf]=2 [h.pdf]=6 [i.pdf]=1 [j.pdf]=3 [k.pdf]=4
)
# Four to a job: the killed job has finished e'quote.pdf when it is killed in long.pdf, so the
# second run must find that document's images as well as long.pdf's first ones.
order=(a.pdf b.pdf "c with space.pdf" d.pdf "e'quote.pdf" long.pdf f.pdf g.pdf h.pdf i.pdf j.pdf
  k.pdf)
: >"$work/list"
for name in "${order[@]}"; do
  if [ "$name" = long.pdf ]; then
    "$make_pdf" "$work/pdfs/$name" "${pages[$name]}" 600 800
  else
    "$make_pdf" "$work/pdfs/$name" "${pages[$name]}" 300 400
  fi
  printf '%s\0' "$work/pdfs/$name" >>"$work/list"
done

# The recipe as the README gives it; "2/:" is two jobs on this machine instead of remote hosts.
run_recipe() {
  parallel -0 --sshlogin 2/: -n 4 --line-buffer --joblog "$work/convert.log" --resume-failed \
    "$convert" --json --skip-existing --quiet -f png -r 216 -o "$work/images" \
    --keep-folders "$work/pdfs" -- {} \
    :::: "$work/list" >>"$work/results.jsonl"
}

# The process of quorvane-convert that was given path, if one is running.
converter_of() {
  local pid
  # The kernel keeps the first 15 characters of a process name.
  for pid in $(pgrep -x quorvane-conver || true); do
    if (tr '\0' '\n' <"/proc/$pid/cmdline") 2>/dev/null | grep -qxF "$1"; then
      echo "$pid"
      return
    fi
  done
}

echo "== first run, one job killed midway through long.pdf"
run_recipe &
parallel_pid=$!
killed=
for _ in $(seq 1 600); do
  if [ -e "$work/images/long_0001.png" ]; then
    killed=$(converter_of "$work/pdfs/long.pdf")
    if [ -n "$killed" ]; then
      kill -KILL "$killed"
    fi
    break
  fi
  sleep 0.05
done
first_status=0
wait "$parallel_pid" || first_status=$?
parallel_pid=
if [ -z "$killed" ]; then
  echo "FAIL: no job was converting long.pdf when its second page appeared" >&2
  exit 1
fi
if [ "$first_status" -eq 0 ]; then
  echo "FAIL: parallel reported success although a job was killed" >&2
  exit 1
fi
long_before=$(find "$work/images" -name 'long_*.png' | wc -l)
echo "killed job $killed with $long_before of 40 pages of long.pdf written; parallel exit $first_status"
if [ "$long_before" -ge 40 ]; then
  echo "FAIL: long.pdf was finished before its job was killed" >&2
  exit 1
fi
first_lines=$(wc -l <"$work/results.jsonl")

echo "== the same command again"
run_recipe
echo "second run: exit 0, $(($(wc -l <"$work/results.jsonl") - first_lines)) more lines"

python3 - "$work" "$first_lines" "$long_before" <<'PY'
import json, os, sys

work, first_lines, long_before = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
pages = {"a": 3, "b": 1, "c with space": 4, "d": 2, "e'quote": 3, "f": 5, "long": 40, "g": 2,
         "h": 6, "i": 1, "j": 3, "k": 4}
images = os.path.join(work, "images")
expected = {os.path.join(images, "%s_%04d.png" % (stem, page))
            for stem, count in pages.items() for page in range(count)}

with open(os.path.join(work, "results.jsonl"), encoding="utf-8") as f:
    lines = [json.loads(line) for line in f]
first, second = lines[:first_lines], lines[first_lines:]

def fail(message):
    sys.exit("FAIL: " + message)

written = [image for line in lines for image in line["images"]]
if len(written) != len(set(written)):
    fail("an image was reported written twice")
for line in lines:
    if line["pages_written"] != len(line["images"]) or \
       line["pages_skipped"] != len(line["skipped_images"]):
        fail("counts and image lists disagree in %r" % line)

# The latest line of every document says it is complete.
latest = {}
for line in lines:
    latest[line["path"]] = line
if len(latest) != len(pages):
    fail("%d documents reported, %d listed" % (len(latest), len(pages)))
for path, line in latest.items():
    stem = os.path.splitext(os.path.basename(path))[0]
    if line["status"] != "completed" or \
       line["pages_written"] + line["pages_skipped"] != pages[stem]:
        fail("not complete: %r" % line)

# Pages of the killed document that it wrote but could not report are skipped by the second run;
# every other page is reported written exactly once.
skipped_second = {image for line in second for image in line["skipped_images"]}
unreported = expected - set(written)
if not unreported <= skipped_second:
    fail("pages neither reported written nor found again: %s" % sorted(unreported - skipped_second))
if any(not os.path.basename(image).startswith("long_") for image in unreported):
    fail("pages outside the killed document went unreported: %s" % sorted(unreported))
if set(written) - expected:
    fail("unexpected images: %s" % sorted(set(written) - expected))
if set(os.listdir(images)) != {os.path.basename(image) for image in expected}:
    fail("the image folder holds other files: %s" %
         sorted(set(os.listdir(images)) - {os.path.basename(i) for i in expected}))
long_second = [line for line in second if line["path"].endswith("/long.pdf")]
if len(long_second) != 1 or long_second[0]["pages_skipped"] != long_before:
    fail("the second run did not take up long.pdf after its %d pages: %r" % (long_before, long_second))
if not any(line["path"].endswith("/e'quote.pdf") and line["pages_skipped"] == 3 for line in second):
    fail("the finished document of the killed job was not skipped by the second run")
redone = {image for line in second for image in line["images"]} & \
         {image for line in first for image in line["images"]}
if redone:
    fail("the second run converted again: %s" % sorted(redone))

print("%d pages: %d reported written by the first run, %d by the second, %d written by the killed "
      "job before it could report them and skipped by the second run" %
      (len(expected), sum(len(l["images"]) for l in first), sum(len(l["images"]) for l in second),
       len(unreported)))
PY
echo "== parallel recipe: every page accounted for exactly once"
