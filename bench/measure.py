#!/usr/bin/env python3
"""Runs quorvane-convert beside the render-only limit of our own engine, pdftoppm and mutool draw
over the same PDFs at the same resolutions and prints one table: wall time, CPU time, pages per
second, peak memory, the ratios to quorvane-convert and the bytes written. Then one verdict line
per performance goal: met, or not met, with the measured ratio."""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

SCALES = {"low": 1, "normal": 2, "good": 3, "super": 4}

# The goals, as ratios of measured figures.
# Ours over render-only, same pages: by format, and by scale where a goal names one.
LIMIT_FACTOR = {"jpeg": 1.5, "png": 1.3, "gif": 2.5, "tiff": 1.5, "webp": 1.5}
LIMIT_FACTOR_AT = {("gif", 2): 2.0}
MODE_LIMIT_FACTOR = 1.5  # every further format and colour mode, over render-only
# A mode is written after its format with "+": png+grey, tiff+mono+dither, tiff+multipage.
MODE_OPTIONS = {
    "grey": ["--colour", "grey"],
    "mono": ["--colour", "mono"],
    "dither": ["--dither"],
    "transparent": ["--transparent"],
    "multipage": ["--multipage"],
    "lossless": ["--lossless"],
}
PNG_PEER_TIME = 0.2  # ours over mutool draw, at 200 % and 400 %
SMALL_DOCS_PEER_TIME = 0.3  # 60 one-page documents: ours over a loop of mutool draw
SMALL_DOCS_RATE = 0.9  # their pages per second over the 60-page document's, at least
PEAK_MIB = 300  # the long document at 400 %, any format
SCALING_PEAK = 1.10  # peak of 1,000 pages over the peak of 100
PAUSE_MS = 100  # the window's largest event-loop pause
LARGE_PAGE_PEAK_MIB = 300  # one 5000 x 5000 pt page at 400 %, drawn in bands
LARGE_PAGE_BAND_ROWS = 256  # mutool draw's bands for the large page, as ours


def page_count(pdf):
    out = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    raise RuntimeError(f"no page count for {pdf}")


class Run:
    def __init__(self, wall, cpu, peak_kib, written):
        self.wall = wall
        self.cpu = cpu
        self.peak_kib = peak_kib
        self.written = written


def timed(commands, workdir):
    """Runs the commands one after another: total wall and CPU seconds, the highest peak RSS."""
    wall = 0.0
    cpu = 0.0
    peak = 0
    for command in commands:
        with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
            start = time.perf_counter()
            result = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", report.name] +
                                    command, cwd=workdir, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, text=True)
            wall += time.perf_counter() - start
            if result.returncode != 0:
                sys.exit(f"failed ({result.returncode}): {' '.join(command)}\n{result.stderr}")
            fields = report.read().strip().splitlines()[-1].split()
            peak = max(peak, int(fields[0]))
            cpu += float(fields[1]) + float(fields[2])
    return wall, cpu, peak


def folder_bytes(folder):
    return sum(entry.stat().st_size for entry in os.scandir(folder) if entry.is_file())


def split_modes(spec):
    """"tiff+mono" -> ("tiff", ["--colour", "mono"])."""
    fmt, *modes = spec.split("+")
    return fmt, [option for mode in modes for option in MODE_OPTIONS[mode]]


def commands_for(tool, spec, quality, pdfs, outdir, args):
    fmt, mode_options = split_modes(spec)
    scale = SCALES[quality]
    dpi = str(72 * scale)
    if tool == "render-only":
        return [[args.render_limit, "-q", quality] + pdfs]
    if tool == "quorvane-convert":
        return [[args.converter, "--quiet", "-f", fmt, "-q", quality, "-o", outdir] + mode_options
                + pdfs]
    if tool == "pdftoppm":
        flag = "-jpeg" if fmt == "jpeg" else "-png"
        return [["pdftoppm", "-r", dpi, flag, pdf,
                 os.path.join(outdir, os.path.splitext(os.path.basename(pdf))[0])]
                for pdf in pdfs]
    if tool == "mutool draw -B -T":
        return [["mutool", "draw", "-q", "-r", dpi, "-B", str(LARGE_PAGE_BAND_ROWS), "-T",
                 str(os.cpu_count() or 1), "-o",
                 os.path.join(outdir, os.path.splitext(os.path.basename(pdf))[0] + "-%d.png"), pdf]
                for pdf in pdfs]
    if tool == "mutool draw":
        return [["mutool", "draw", "-q", "-r", dpi, "-o",
                 os.path.join(outdir, os.path.splitext(os.path.basename(pdf))[0] + "-%d.png"), pdf]
                for pdf in pdfs]
    raise ValueError(tool)


def peers_for(fmt, args):
    chosen = [p.strip() for p in args.peers.split(",") if p.strip()]
    offered = {"jpeg": ["pdftoppm"], "png": ["pdftoppm", "mutool draw"]}.get(fmt, [])
    return [p for p in offered if p in chosen]


class Table:
    HEADER = (f"{'job':<24} {'tool':<17} {'wall s':>8} {'cpu s':>7} {'pages/s':>8} "
              f"{'peak MiB':>9} {'time x':>7} {'mem x':>6} {'output MiB':>11}")

    def __init__(self, args):
        self.args = args
        print(self.HEADER)
        print("-" * len(self.HEADER), flush=True)

    def measure(self, job, tool, fmt, quality, pdfs, pages, baseline=None):
        outdir = os.path.join(self.args.scratch, "images")
        shutil.rmtree(outdir, ignore_errors=True)
        os.makedirs(outdir)
        wall, cpu, peak = timed(commands_for(tool, fmt, quality, pdfs, outdir, self.args),
                                self.args.scratch)
        run = Run(wall, cpu, peak, folder_bytes(outdir))
        shutil.rmtree(outdir, ignore_errors=True)
        base = baseline or run
        print(f"{job:<24} {tool:<17} {wall:>8.2f} {cpu:>7.2f} {pages / wall:>8.2f} "
              f"{peak / 1024:>9.1f} {wall / base.wall:>7.2f} {peak / base.peak_kib:>6.2f} "
              f"{run.written / 1048576:>11.1f}", flush=True)
        return run


class Verdicts:
    def __init__(self):
        self.lines = []

    def add(self, goal, ratio, limit, higher_is_better=False, unit="x", note=""):
        met = ratio >= limit if higher_is_better else ratio <= limit
        bound = "at least" if higher_is_better else "at most"
        self.lines.append(f"{'met    ' if met else 'NOT MET'}  {goal}: {ratio:.2f}{unit} "
                          f"({bound} {limit:g}{unit}){'; ' + note if note else ''}")

    def show(self):
        print("\n== verdicts")
        for line in self.lines:
            print(line)


def measure_formats(args, table, verdicts, peaks_at_400):
    pdf = os.path.abspath(args.long)
    pages = page_count(pdf)
    print(f"\n{os.path.basename(pdf)}: {pages} pages", flush=True)
    for fmt in args.formats.split(","):
        for quality in args.qualities.split(","):
            job = f"{fmt} {SCALES[quality] * 100}%"
            ours = table.measure(job, "quorvane-convert", fmt, quality, [pdf], pages)
            limit = table.measure(job, "render-only", fmt, quality, [pdf], pages, ours)
            factor = LIMIT_FACTOR_AT.get((fmt, SCALES[quality]), LIMIT_FACTOR[fmt])
            verdicts.add(f"{job} within {factor:g} x render-only (wall)", ours.wall / limit.wall,
                         factor,
                         note=f"CPU seconds {ours.cpu / limit.cpu:.2f}x")
            if quality == "super":
                peaks_at_400.append((fmt, ours.peak_kib / 1024))
            for tool in peers_for(fmt, args):
                peer = table.measure(job, tool, fmt, quality, [pdf], pages, ours)
                if fmt == "png" and tool == "mutool draw" and quality in ("normal", "super"):
                    verdicts.add(f"{job} time against mutool draw", ours.wall / peer.wall,
                                 PNG_PEER_TIME, note=f"CPU seconds {ours.cpu / peer.cpu:.2f}x")
                    verdicts.add(f"{job} bytes against mutool draw", ours.written / peer.written,
                                 1.0)


def measure_modes(args, table, verdicts):
    """The further formats and colour modes at 200 %, each against render-only, and grey and
    black and white against colour PNG."""
    pdf = os.path.abspath(args.long)
    pages = page_count(pdf)
    print(f"\nformats and colour modes, {os.path.basename(pdf)} at 200%", flush=True)
    png = table.measure("png 200%", "quorvane-convert", "png", "normal", [pdf], pages)
    limit = table.measure("png 200%", "render-only", "png", "normal", [pdf], pages, png)
    for spec in args.modes.split(","):
        job = f"{spec} 200%"
        ours = table.measure(job, "quorvane-convert", spec, "normal", [pdf], pages, png)
        verdicts.add(f"{job} within {MODE_LIMIT_FACTOR:g} x render-only (wall)",
                     ours.wall / limit.wall, MODE_LIMIT_FACTOR,
                     note=f"CPU seconds {ours.cpu / limit.cpu:.2f}x")
        if "grey" in spec.split("+") or spec == "tiff+mono":
            verdicts.add(f"{job} faster than colour png 200%", ours.wall / png.wall, 1.0)


def measure_small_documents(args, table, verdicts):
    singles = sorted(os.path.abspath(p) for p in glob.glob(os.path.join(args.small, "*.pdf")))
    together = os.path.abspath(args.small_together)
    pages = len(singles)
    print(f"\n{pages} one-page documents and {os.path.basename(together)}, png 200%", flush=True)
    job_small = f"{pages} documents png 200%"
    job_one = "1 document png 200%"
    small = table.measure(job_small, "quorvane-convert", "png", "normal", singles, pages)
    table.measure(job_small, "render-only", "png", "normal", singles, pages, small)
    one = table.measure(job_one, "quorvane-convert", "png", "normal", [together], pages, small)
    verdicts.add(f"{pages} one-page documents: pages per second against one {pages}-page document",
                 one.wall / small.wall, SMALL_DOCS_RATE, higher_is_better=True)
    cores = os.cpu_count() or 1
    verdicts.add(f"{pages} one-page documents: cores busy (cpu s over wall s, of {cores})",
                 small.cpu / small.wall, 0.9 * cores, higher_is_better=True, unit="")
    if "mutool draw" in peers_for("png", args):
        loop = table.measure(job_small, "mutool draw", "png", "normal", singles, pages, small)
        verdicts.add(f"{pages} one-page documents: time against a loop of mutool draw",
                     small.wall / loop.wall, SMALL_DOCS_PEER_TIME,
                     note=f"CPU seconds {small.cpu / loop.cpu:.2f}x")


def measure_memory_scaling(args, table, verdicts):
    few, many = (os.path.abspath(p) for p in args.scaling)
    few_pages, many_pages = page_count(few), page_count(many)
    print(f"\nmemory: {few_pages} pages against {many_pages} pages, jpeg 100%", flush=True)
    small = table.measure(f"jpeg 100% {few_pages} pages", "quorvane-convert", "jpeg", "low", [few],
                          few_pages)
    large = table.measure(f"jpeg 100% {many_pages} pages", "quorvane-convert", "jpeg", "low",
                          [many], many_pages, small)
    verdicts.add(f"peak memory of {many_pages} pages against {few_pages} pages",
                 large.peak_kib / small.peak_kib, SCALING_PEAK)
    # A multi-page TIFF gathers every page in one file: its memory must not grow with them either.
    small = table.measure(f"tiff multi {few_pages} pages", "quorvane-convert", "tiff+multipage",
                          "low", [few], few_pages)
    large = table.measure(f"tiff multi {many_pages} pages", "quorvane-convert", "tiff+multipage",
                          "low", [many], many_pages, small)
    verdicts.add(f"multi-page TIFF: peak memory of {many_pages} pages against {few_pages} pages",
                 large.peak_kib / small.peak_kib, SCALING_PEAK)


def measure_large_page(args, table, verdicts):
    pdf = os.path.abspath(args.large_page)
    print(f"\n{os.path.basename(pdf)}: one large page at 400 %, drawn in bands", flush=True)
    for fmt in ("png", "jpeg"):
        job = f"large page {fmt} 400%"
        ours = table.measure(job, "quorvane-convert", fmt, "super", [pdf], 1)
        verdicts.add(f"peak memory of the large page, {fmt} 400%", ours.peak_kib / 1024,
                     LARGE_PAGE_PEAK_MIB, unit=" MiB")
        if fmt == "png" and "mutool draw" in peers_for("png", args):
            peer = table.measure(job, "mutool draw -B -T", fmt, "super", [pdf], 1, ours)
            print(f"{'':<24} (against mutool draw in bands: time {ours.wall / peer.wall:.2f}x, "
                  f"CPU seconds {ours.cpu / peer.cpu:.2f}x)", flush=True)


def measure_pauses(args, verdicts):
    print("\n== event-loop pauses of the desktop window, A4 at Super", flush=True)
    env = dict(os.environ)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    result = subprocess.run([args.eventloop_pause, "--formats", args.formats] + args.pause_pdfs,
                            env=env, capture_output=True, text=True)
    print(result.stdout, end="", flush=True)
    if result.returncode != 0:
        sys.exit(f"the pause measurement failed ({result.returncode}):\n{result.stderr}")
    largest = 0
    for line in result.stdout.splitlines()[1:]:
        fields = line.split()
        if len(fields) >= 5:
            largest = max(largest, int(fields[4]))
    verdicts.add("largest event-loop pause of the window while converting", largest, PAUSE_MS,
                 unit=" ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--converter", required=True)
    parser.add_argument("--render-limit", required=True)
    parser.add_argument("--eventloop-pause", help="measure the window's pauses with this program")
    parser.add_argument("--scratch", required=True, help="folder for the images, emptied per run")
    parser.add_argument("--formats", default="jpeg,png,gif")
    parser.add_argument("--qualities", default="normal,super")
    parser.add_argument("--modes", default="",
                        help="further formats and colour modes at 200 %%, e.g. tiff,png+grey")
    parser.add_argument("--peers", default="pdftoppm,mutool draw",
                        help="the peers to measure, comma-separated; empty for none")
    parser.add_argument("--long", required=True, help="the long mixed document")
    parser.add_argument("--small", help="folder of one-page documents")
    parser.add_argument("--small-together", help="one document of the same pages")
    parser.add_argument("--scaling", nargs=2, metavar=("FEW", "MANY"),
                        help="two documents of the same kind of pages for the memory check")
    parser.add_argument("--pause-pdfs", nargs="*", default=[])
    parser.add_argument("--large-page", help="a document of one large page, drawn in bands")
    args = parser.parse_args()
    args.scratch = os.path.abspath(args.scratch)

    print(f"{os.cpu_count()} CPUs; load average at the start {os.getloadavg()[0]:.2f}")
    table = Table(args)
    verdicts = Verdicts()
    peaks_at_400 = []
    measure_formats(args, table, verdicts, peaks_at_400)
    for fmt, peak in peaks_at_400:
        verdicts.add(f"peak memory of {fmt} 400% over the long document", peak, PEAK_MIB,
                     unit=" MiB")
    if args.modes:
        measure_modes(args, table, verdicts)
    if args.small and args.small_together:
        measure_small_documents(args, table, verdicts)
    if args.scaling:
        measure_memory_scaling(args, table, verdicts)
    if args.large_page:
        measure_large_page(args, table, verdicts)
    if args.eventloop_pause and args.pause_pdfs:
        measure_pauses(args, verdicts)
    print(f"\n(time x and mem x: the figure over quorvane-convert's, the first row of its group; "
          f"peak memory is the largest resident set of any one process of the run; load average "
          f"at the end {os.getloadavg()[0]:.2f})")
    verdicts.show()


if __name__ == "__main__":
    main()
