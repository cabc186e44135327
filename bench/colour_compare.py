#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Colour-managed pages beside the peers: makes a process-colour chart and a CMYK photograph-like
page, draws page 1 of each (and of any PDF named on the command line) at 72 dpi with
quorvane-convert (one or more builds), pdftoppm and Ghostscript, and prints the mean absolute RGB
difference (0-255) of every pair, as in:

    bench/colour_compare.py --converter build/release/bin/quorvane-convert [--before OLD] [PDF...]

Run by hand; the tests never run it. Needs pdftoppm (poppler-utils) and gs (ghostscript)."""

import argparse
import itertools
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

CHART = [(1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 0, 0, 1), (1, 1, 0, 0), (1, 0, 1, 0),
         (0, 1, 1, 0), (0.6, 0.4, 0.4, 1), (0.5, 0, 0, 0), (0, 0.5, 0, 0), (0, 0, 0.5, 0),
         (0, 0, 0, 0.5), (0.2, 0, 0, 0), (0, 0.2, 0, 0), (0, 0, 0.2, 0), (0, 0, 0, 0.2),
         (0.55, 0.2, 0.9, 0.3), (0.1, 0.35, 0.5, 0), (0.8, 0.5, 0, 0.1), (0.3, 0.9, 0.6, 0.2),
         (0.45, 0.3, 0.3, 0.05), (0.7, 0.1, 0.3, 0), (0, 0.25, 0.85, 0.05), (0.05, 0.05, 0.05, 0)]


def raw_pdf(objects):
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def stream(entries, data):
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def page_objects(width, height, resources, content):
    return [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << %s >> /Contents 4 0 R >>"
            % (width, height, resources), stream(b"", content)]


def chart_pdf():
    content = bytearray()
    for i, (c, m, y, k) in enumerate(CHART):
        column, row = i % 6, i // 6
        content += b"%.3f %.3f %.3f %.3f k %d %d 40 40 re f\n" % (c, m, y, k, column * 40, 120 - row * 40)
    return raw_pdf(page_objects(240, 160, b"", bytes(content)))


def photograph_samples(width, height, phase=0.0):
    # A sky, hills and a field as smooth CMYK gradients: what a press-ready photograph has.
    samples = bytearray()
    for y in range(height):
        for x in range(width):
            hill = height * (0.45 + 0.08 * math.sin(x / 45.0 + phase) + 0.05 * math.sin(x / 13.0))
            if y < hill:
                t = y / hill
                ink = (0.55 - 0.35 * t, 0.15 - 0.1 * t, 0.0 + 0.05 * t, 0.0)
            else:
                t = (y - hill) / (height - hill)
                shade = 0.5 + 0.5 * math.sin(x / 21.0 + y / 17.0 + phase)
                ink = (0.6 + 0.2 * shade, 0.15 + 0.2 * t, 0.9 - 0.2 * shade, 0.1 + 0.35 * t)
            samples += bytes(max(0, min(255, round(v * 255))) for v in ink)
    return bytes(samples)


def photographs_pdf(pages=1, width=480, height=320):
    """pages pages, each a photograph of its own (MuPDF caches an image drawn twice)."""
    kids = " ".join("%d 0 R" % (3 + 3 * i) for i in range(pages)).encode()
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages)]
    for i in range(pages):
        first = 3 + 3 * i
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /XObject "
                       b"<< /I %d 0 R >> >> /Contents %d 0 R >>" % (width, height, first + 2, first + 1))
        objects.append(stream(b"", b"%d 0 0 %d 0 0 cm /I Do\n" % (width, height)))
        objects.append(stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace "
                              b"/DeviceCMYK /BitsPerComponent 8 /Filter /FlateDecode" % (width, height),
                              zlib.compress(photograph_samples(width, height, 0.7 * i), 6)))
    return raw_pdf(objects)


def read_png(path):
    data = open(path, "rb").read()
    at, chunks, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        at += 12 + length
    width, height, depth, colour = header[:4]
    if depth != 8 or colour not in (0, 2):
        raise SystemExit("%s: only 8-bit grey or RGB PNG" % path)
    channels = 3 if colour == 2 else 1
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line) if channels == 3 else bytes(v for v in line for _ in range(3)))
        previous = line
    return width, height, rows


def read_ppm(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace() or data[at:at + 1] == b"#":
            if data[at:at + 1] == b"#":
                at = data.index(b"\n", at)
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    at += 1
    width, height = int(fields[1]), int(fields[2])
    return width, height, [data[at + y * width * 3:at + (y + 1) * width * 3] for y in range(height)]


def mean_difference(a, b):
    width, height = min(a[0], b[0]), min(a[1], b[1])
    total = 0
    for y in range(height):
        ra, rb = a[2][y], b[2][y]
        total += sum(abs(ra[i] - rb[i]) for i in range(width * 3))
    return total / (width * height * 3)


def draw(renderer, pdf, scratch):
    name, command = renderer
    out = os.path.join(scratch, name.replace(" ", "_"))
    os.makedirs(out, exist_ok=True)
    if command == "pdftoppm":
        subprocess.run(["pdftoppm", "-r", "72", "-f", "1", "-l", "1", pdf, out + "/p"], check=True)
        return read_ppm([os.path.join(out, f) for f in os.listdir(out)][0])
    if command == "gs":
        target = out + "/p.ppm"
        done = subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw",
                               "-r72", "-dFirstPage=1", "-dLastPage=1", "-sOutputFile=" + target, pdf],
                              capture_output=True)
        return read_ppm(target) if done.returncode == 0 and os.path.exists(target) else None
    subprocess.run([command, "-q", "low", "-f", "png", "-p", "1", "-o", out, pdf], check=True,
                   capture_output=True)
    return read_png(os.path.join(out, [f for f in os.listdir(out) if f.endswith(".png")][0]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--converter", help="the quorvane-convert to measure")
    parser.add_argument("--write-photographs", type=int, metavar="PAGES",
                        help="only write a CMYK document of PAGES photographs to the PDF named")
    parser.add_argument("--before", help="another quorvane-convert to compare with, such as one "
                        "linked with Debian's MuPDF")
    parser.add_argument("pdfs", nargs="*")
    args = parser.parse_args()
    if args.write_photographs:
        with open(args.pdfs[0], "wb") as out:
            out.write(photographs_pdf(args.write_photographs, 1200, 800))
        return
    if not args.converter:
        parser.error("--converter is needed")
    renderers = [("ours", os.path.abspath(args.converter))]
    if args.before:
        renderers.append(("before", os.path.abspath(args.before)))
    renderers += [("pdftoppm", "pdftoppm"), ("Ghostscript", "gs")]
    scratch = tempfile.mkdtemp(prefix="colour-compare-")
    try:
        pages = []
        for name, file, data in [("process-colour chart", "chart.pdf", chart_pdf()),
                                 ("CMYK photograph", "photograph.pdf", photographs_pdf())]:
            with open(os.path.join(scratch, file), "wb") as out:
                out.write(data)
            pages.append((name, os.path.join(scratch, file)))
        pages += [(os.path.basename(p), os.path.abspath(p)) for p in args.pdfs]
        pairs = list(itertools.combinations(range(len(renderers)), 2))
        print("| page | " + " | ".join("%s vs %s" % (renderers[i][0], renderers[j][0]) for i, j in pairs) + " |")
        print("|---" * (len(pairs) + 1) + "|")
        for index, (name, path) in enumerate(pages):
            drawn = [draw(r, path, os.path.join(scratch, str(index))) for r in renderers]
            cells = ["%.2f" % mean_difference(drawn[i], drawn[j]) if drawn[i] and drawn[j] else "-"
                     for i, j in pairs]
            print("| %s | %s |" % (name, " | ".join(cells)))
            sys.stdout.flush()
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
