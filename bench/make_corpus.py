#!/usr/bin/env python3
"""Writes the benchmark's PDF corpus from scratch: one long document that mixes pages of text,
vector drawings and images; one single-page document of each kind; optionally many one-page
documents together with one document of the same pages, long documents for the memory check, and
one large page (a poster of such pages) for pages drawn in bands.

Everything is generated here, seeded, so every run measures the same bytes."""

import argparse
import math
import os
import random
import zlib

A4 = (595.28, 841.89)
WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua enim ad minim veniam quis nostrud "
         "exercitation ullamco laboris nisi aliquip ex ea commodo consequat duis aute irure "
         "reprehenderit voluptate velit esse cillum fugiat nulla pariatur excepteur sint occaecat "
         "cupidatat non proident sunt in culpa qui officia deserunt mollit anim id est laborum "
         "quarterly revenue forecast margin growth region north south east west total").split()
FONTS = ("Helvetica", "Times-Roman", "Courier", "Helvetica-Bold")


class PdfWriter:
    """Collects numbered objects and writes them with a cross-reference table."""

    def __init__(self):
        self.objects = []

    def reserve(self):
        self.objects.append(None)
        return len(self.objects)

    def set(self, number, body):
        self.objects[number - 1] = body if isinstance(body, bytes) else body.encode("latin-1")

    def add(self, body):
        number = self.reserve()
        self.set(number, body)
        return number

    def add_stream(self, dictionary, data, compress=True):
        if compress:
            data = zlib.compress(data, 6)
            dictionary += " /Filter /FlateDecode"
        head = f"<< {dictionary} /Length {len(data)} >>\nstream\n".encode("latin-1")
        return self.add(head + data + b"\nendstream")

    def write(self, path, root):
        out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = []
        for number, body in enumerate(self.objects, start=1):
            offsets.append(len(out))
            out += f"{number} 0 obj\n".encode("latin-1") + body + b"\nendobj\n"
        xref = len(out)
        out += f"xref\n0 {len(self.objects) + 1}\n0000000000 65535 f \n".encode("latin-1")
        for offset in offsets:
            out += f"{offset:010d} 00000 n \n".encode("latin-1")
        out += (f"trailer\n<< /Size {len(self.objects) + 1} /Root {root} 0 R >>\n"
                f"startxref\n{xref}\n%%EOF\n").encode("latin-1")
        with open(path, "wb") as f:
            f.write(out)


def make_image(seed, width=480, height=360):
    """A photograph-like RGB picture: smooth colour fields, rings and a little noise."""
    rng = random.Random(seed)
    cx, cy = rng.uniform(0, width), rng.uniform(0, height)
    phase = rng.uniform(0, 6.28)
    pixels = bytearray(width * height * 3)
    i = 0
    for y in range(height):
        for x in range(width):
            d = math.hypot(x - cx, y - cy)
            r = 128 + 100 * math.sin(d / 17 + phase)
            g = 255 * x / width
            b = 255 * y / height
            n = rng.randint(-12, 12)
            pixels[i] = max(0, min(255, int(r) + n))
            pixels[i + 1] = max(0, min(255, int(g) + n))
            pixels[i + 2] = max(0, min(255, int(b) + n))
            i += 3
    return width, height, bytes(pixels)


def escape(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def text_content(rng, lines=62):
    ops = ["BT", "/F1 16 Tf 56 790 Td (Section %d: %s) Tj" % (rng.randint(1, 99),
                                                              escape(" ".join(rng.sample(WORDS, 4))))]
    ops.append("ET BT")
    y = 760
    for _ in range(lines):
        font = rng.choice(("/F1", "/F2", "/F3"))
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(8, 13)))
        ops.append(f"{font} 10 Tf 1 0 0 1 56 {y} Tm ({escape(words)}) Tj")
        y -= 11.5
    ops.append("ET")
    return ops


def vector_content(rng, shapes=260):
    ops = ["/GS1 gs"]
    for _ in range(shapes):
        kind = rng.random()
        r, g, b = (rng.random() for _ in range(3))
        if kind < 0.35:
            x, y = rng.uniform(20, 500), rng.uniform(20, 760)
            ops.append(f"{r:.3f} {g:.3f} {b:.3f} rg {x:.1f} {y:.1f} {rng.uniform(10, 120):.1f} "
                       f"{rng.uniform(10, 120):.1f} re f")
        elif kind < 0.7:
            pts = [(rng.uniform(0, 595), rng.uniform(0, 842)) for _ in range(7)]
            path = f"{pts[0][0]:.1f} {pts[0][1]:.1f} m " + " ".join(
                f"{pts[i][0]:.1f} {pts[i][1]:.1f} {pts[i + 1][0]:.1f} {pts[i + 1][1]:.1f} "
                f"{pts[i + 2][0]:.1f} {pts[i + 2][1]:.1f} c" for i in (1, 4))
            ops.append(f"{r:.3f} {g:.3f} {b:.3f} RG {rng.uniform(0.3, 4):.2f} w {path} S")
        else:
            n = rng.randint(5, 9)
            cx, cy, radius = rng.uniform(60, 535), rng.uniform(60, 780), rng.uniform(15, 70)
            pts = [(cx + radius * math.cos(2 * math.pi * k * 2 / n),
                    cy + radius * math.sin(2 * math.pi * k * 2 / n)) for k in range(n)]
            path = f"{pts[0][0]:.1f} {pts[0][1]:.1f} m " + " ".join(
                f"{px:.1f} {py:.1f} l" for px, py in pts[1:]) + " h"
            ops.append(f"q /GS2 gs {r:.3f} {g:.3f} {b:.3f} rg {path} f* Q")
    return ops


def image_content(rng, image_count):
    ops = []
    first = rng.randrange(image_count)
    ops.append(f"q 480 0 0 360 57 440 cm /Im{first} Do Q")
    second = (first + 1) % image_count
    ops.append(f"q 240 0 0 180 57 250 cm /Im{second} Do Q")
    ops.append("q 1 0 0 1 0 -560 cm")
    ops += text_content(rng, lines=14)
    ops.append("Q")
    ops.append("0.2 0.2 0.6 RG 2 w 320 240 m 540 400 l S")
    return ops


def page_contents(kinds, seed):
    """The content operators of each page, one rng for the whole sequence."""
    rng = random.Random(seed)
    pages = []
    for kind in kinds:
        if kind == "text":
            pages.append(text_content(rng))
        elif kind == "vector":
            pages.append(vector_content(rng))
        else:
            pages.append(image_content(rng, 4))
    return pages


def large_page(seed, side=5000):
    """One page of side x side points tiled with text, drawing and image pages, as a poster."""
    columns, rows = math.ceil(side / A4[0]), math.ceil(side / A4[1])
    tiles = page_contents(mixed_kinds(columns * rows), seed)
    ops = []
    for index, tile in enumerate(tiles):
        x, y = (index % columns) * A4[0], (index // columns) * A4[1]
        ops += [f"q 1 0 0 1 {x:.2f} {y:.2f} cm"] + tile + ["Q"]
    return ops


def write_document(path, pages, images, first_number=1, media=A4):
    pdf = PdfWriter()
    catalog = pdf.reserve()
    pages_object = pdf.reserve()
    fonts = [pdf.add(f"<< /Type /Font /Subtype /Type1 /BaseFont /{name} "
                     "/Encoding /WinAnsiEncoding >>") for name in FONTS[:3]]
    gs1 = pdf.add("<< /Type /ExtGState /LC 1 /LJ 1 >>")
    gs2 = pdf.add("<< /Type /ExtGState /ca 0.6 /CA 0.6 >>")
    image_objects = [pdf.add_stream(f"/Type /XObject /Subtype /Image /Width {w} /Height {h} "
                                    "/ColorSpace /DeviceRGB /BitsPerComponent 8", data)
                     for w, h, data in images]
    resources = ("<< /Font << " + " ".join(f"/F{i + 1} {n} 0 R" for i, n in enumerate(fonts)) +
                 f" >> /ExtGState << /GS1 {gs1} 0 R /GS2 {gs2} 0 R >> /XObject << " +
                 " ".join(f"/Im{i} {n} 0 R" for i, n in enumerate(image_objects)) + " >> >>")
    shared_resources = pdf.add(resources)
    kids = []
    for number, page_ops in enumerate(pages, start=first_number):
        ops = page_ops + ["BT /F1 8 Tf 290 30 Td (%d) Tj ET" % number]
        content = pdf.add_stream("", "\n".join(ops).encode("latin-1"))
        kids.append(pdf.add(f"<< /Type /Page /Parent {pages_object} 0 R "
                            f"/MediaBox [0 0 {media[0]} {media[1]}] "
                            f"/Resources {shared_resources} 0 R /Contents {content} 0 R >>"))
    pdf.set(pages_object, f"<< /Type /Pages /Count {len(kids)} /Kids [" +
            " ".join(f"{k} 0 R" for k in kids) + "] >>")
    pdf.set(catalog, f"<< /Type /Catalog /Pages {pages_object} 0 R >>")
    pdf.write(path, catalog)


CYCLE = ("text", "vector", "image")


def mixed_kinds(count):
    return [CYCLE[i % 3] for i in range(count)]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--pages", type=int, default=117, help="pages of the long document")
    parser.add_argument("--small", type=int, default=0,
                        help="also write this many one-page documents to small/ and one document "
                             "of the same pages, pages-N.pdf")
    parser.add_argument("--memory", type=int, nargs="*", default=[],
                        help="also write mixed-N.pdf of N pages for each N given")
    parser.add_argument("--large", type=int, default=0,
                        help="also write large.pdf, one page of this many points square")
    parser.add_argument("--out", required=True, help="folder for the PDFs")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    images = [make_image(seed) for seed in range(4)]
    write_document(os.path.join(args.out, "mixed.pdf"),
                   page_contents(mixed_kinds(args.pages), 1), images)
    for kind in CYCLE:
        write_document(os.path.join(args.out, f"single-{kind}.pdf"), page_contents([kind], 2),
                       images)
    if args.small > 0:
        pages = page_contents(mixed_kinds(args.small), 3)
        write_document(os.path.join(args.out, f"pages-{args.small}.pdf"), pages, images)
        os.makedirs(os.path.join(args.out, "small"), exist_ok=True)
        for number, page in enumerate(pages, start=1):
            write_document(os.path.join(args.out, "small", f"page-{number:03d}.pdf"), [page],
                           images, number)
    if args.large > 0:
        write_document(os.path.join(args.out, "large.pdf"), [large_page(4, args.large)], images,
                       media=(args.large, args.large))
    for count in args.memory:
        write_document(os.path.join(args.out, f"mixed-{count}.pdf"),
                       page_contents(mixed_kinds(count), 1), images)


if __name__ == "__main__":
    main()
