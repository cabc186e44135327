#!/usr/bin/env python3
"""Runs quorvane-convert, pdftoppm and mutool draw over the same PDFs at the same resolutions and
prints one table: wall time, pages per second, peak memory, the ratios to quorvane-convert and the
bytes written."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

SCALES = {"low": 1, "normal": 2, "good": 3, "super": 4}
EXTENSIONS = {"jpeg": "jpg", "png": "png", "gif": "gif"}


def page_count(pdf):
    out = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    raise RuntimeError(f"no page count for {pdf}")


def timed(commands, workdir):
    """Runs the commands one after another; total wall seconds and the highest peak RSS in KiB."""
    wall = 0.0
    peak = 0
    for command in commands:
        with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
            start = time.perf_counter()
            result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                                    cwd=workdir, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, text=True)
            wall += time.perf_counter() - start
            if result.returncode != 0:
                sys.exit(f"failed ({result.returncode}): {' '.join(command)}\n{result.stderr}")
            peak = max(peak, int(report.read().strip().splitlines()[-1]))
    return wall, peak


def folder_bytes(folder):
    return sum(entry.stat().st_size for entry in os.scandir(folder) if entry.is_file())


def commands_for(tool, fmt, quality, pdfs, outdir, converter):
    scale = SCALES[quality]
    dpi = str(72 * scale)
    if tool == "quorvane-convert":
        return [[converter, "--quiet", "-f", fmt, "-q", quality, "-o", outdir] + pdfs]
    if tool == "pdftoppm":
        flag = "-jpeg" if fmt == "jpeg" else "-png"
        return [["pdftoppm", "-r", dpi, flag, pdf,
                 os.path.join(outdir, os.path.splitext(os.path.basename(pdf))[0])]
                for pdf in pdfs]
    if tool == "mutool draw":
        return [["mutool", "draw", "-q", "-r", dpi, "-o",
                 os.path.join(outdir, os.path.splitext(os.path.basename(pdf))[0] + "-%d.png"), pdf]
                for pdf in pdfs]
    raise ValueError(tool)


def peers_for(fmt):
    return {"jpeg": ["pdftoppm"], "png": ["pdftoppm", "mutool draw"], "gif": []}[fmt]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--converter", required=True)
    parser.add_argument("--scratch", required=True, help="folder for the images, emptied per run")
    parser.add_argument("--formats", default="jpeg,png,gif")
    parser.add_argument("--qualities", default="low,normal,good,super")
    parser.add_argument("pdfs", nargs="+")
    args = parser.parse_args()

    pdfs = [os.path.abspath(p) for p in args.pdfs]
    args.scratch = os.path.abspath(args.scratch)
    pages = sum(page_count(p) for p in pdfs)
    print(f"corpus: {len(pdfs)} documents, {pages} pages; {os.cpu_count()} CPUs", flush=True)
    header = (f"{'format':<6} {'quality':<11} {'tool':<17} {'wall s':>8} {'pages/s':>8} "
              f"{'peak MiB':>9} {'time x':>7} {'mem x':>6} {'output MiB':>11}")
    rows = [header, "-" * len(header)]
    print(header, flush=True)
    for fmt in args.formats.split(","):
        for quality in args.qualities.split(","):
            baseline = None
            for tool in ["quorvane-convert"] + peers_for(fmt):
                outdir = os.path.join(args.scratch, "images")
                shutil.rmtree(outdir, ignore_errors=True)
                os.makedirs(outdir)
                wall, peak = timed(commands_for(tool, fmt, quality, pdfs, outdir, args.converter),
                                   args.scratch)
                written = folder_bytes(outdir)
                if baseline is None:
                    baseline = (wall, peak)
                row = (f"{fmt:<6} {quality + ' ' + str(SCALES[quality] * 100) + '%':<11} "
                       f"{tool:<17} {wall:>8.2f} {pages / wall:>8.2f} {peak / 1024:>9.1f} "
                       f"{wall / baseline[0]:>7.2f} {peak / baseline[1]:>6.2f} "
                       f"{written / 1048576:>11.1f}")
                rows.append(row)
                print(row, flush=True)
            shutil.rmtree(os.path.join(args.scratch, "images"), ignore_errors=True)
    print("\n(time x and mem x: the tool's figure divided by quorvane-convert's on the same row "
          "group; peak memory is the largest resident set of any one process of the run)")


if __name__ == "__main__":
    main()
