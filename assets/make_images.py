#!/usr/bin/python3
"""Draw the desk's compiled-in images: ui/imgs/logo.png, ui/imgs/jybg.png and ui/imgs/jyxt.ico.

Run from anywhere with the system Python (it needs python3-pil):
    /usr/bin/python3 assets/make_images.py
Shapes are drawn four times larger and scaled down, which smooths their edges.
"""
import os
import struct

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "ui", "imgs")
SCALE = 4

BOOK_BLUE = (30, 90, 200, 255)
BOOK_PAGE = (235, 244, 255, 255)
BOOK_SPINE = (15, 55, 140, 255)


def draw_book(draw, cx, top, width, height):
    """An open book seen from the front: two covers, two page blocks and a spine."""
    half = width / 2
    lift = height * 0.18  # the outer corners sit higher than the spine
    draw.polygon([(cx, top + lift), (cx - half, top), (cx - half, top + height - lift), (cx, top + height)],
                 fill=BOOK_BLUE)
    draw.polygon([(cx, top + lift), (cx + half, top), (cx + half, top + height - lift), (cx, top + height)],
                 fill=BOOK_BLUE)
    inset = width * 0.06
    draw.polygon([(cx, top + lift + inset * 0.4), (cx - half + inset, top + inset * 0.5),
                  (cx - half + inset, top + height - lift - inset), (cx, top + height - inset * 0.9)], fill=BOOK_PAGE)
    draw.polygon([(cx, top + lift + inset * 0.4), (cx + half - inset, top + inset * 0.5),
                  (cx + half - inset, top + height - lift - inset), (cx, top + height - inset * 0.9)], fill=BOOK_PAGE)
    for i in range(1, 4):  # lines of text on the pages
        y = top + inset + i * (height - 2 * inset) / 5
        for side in (-1, 1):
            x0 = cx + side * inset * 1.2
            x1 = cx + side * (half - inset * 1.8)
            draw.line([(x0, y + lift * 0.5), (x1, y - lift * 0.15)], fill=(120, 160, 220, 255),
                      width=max(1, int(width / 90)))
    draw.line([(cx, top + lift), (cx, top + height)], fill=BOOK_SPINE, width=max(2, int(width / 60)))


def emblem(size):
    """The desk's emblem: a diamond with a red-to-green gradient, a figure with raised arms above an open book."""
    big = size * SCALE
    gradient = Image.new("RGBA", (big, big))
    pixels = gradient.load()
    for y in range(big):
        for x in range(big):
            t = (x + y) / (2 * (big - 1))  # top-left red, bottom-right green
            pixels[x, y] = (int(225 * (1 - t) + 30 * t), int(40 * (1 - t) + 170 * t), int(50 * (1 - t) + 70 * t), 255)
    mask = Image.new("L", (big, big), 0)
    m = big * 0.02
    ImageDraw.Draw(mask).polygon([(big / 2, m), (big - m, big / 2), (big / 2, big - m), (m, big / 2)], fill=255)
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    img.paste(gradient, (0, 0), mask)

    d = ImageDraw.Draw(img)
    # a white inner diamond line
    k = big * 0.09
    d.line([(big / 2, k), (big - k, big / 2), (big / 2, big - k), (k, big / 2), (big / 2, k)],
           fill=(255, 255, 255, 200), width=int(big * 0.012), joint="curve")
    # the figure: head, body and two raised arms
    white = (255, 255, 255, 255)
    cx = big / 2
    head_r = big * 0.05
    head_y = big * 0.245
    d.ellipse([cx - head_r, head_y - head_r, cx + head_r, head_y + head_r], fill=white)
    limb = int(big * 0.035)
    shoulder_y = big * 0.37
    hip_y = big * 0.50
    d.line([(cx, head_y + head_r), (cx, hip_y)], fill=white, width=int(limb * 1.4))
    # limbs as single strokes with round joints, so no seams show where they meet
    for hand_x, hand_y, joint_y in ((-0.14, 0.22, shoulder_y), (0.14, 0.22, shoulder_y),
                                    (-0.09, 0.58, hip_y), (0.09, 0.58, hip_y)):
        d.line([(cx + big * hand_x, big * hand_y), (cx, joint_y)], fill=white, width=limb)
        for x, y in ((cx + big * hand_x, big * hand_y), (cx, joint_y)):
            d.ellipse([x - limb / 2, y - limb / 2, x + limb / 2, y + limb / 2], fill=white)
    draw_book(d, cx, big * 0.56, big * 0.46, big * 0.22)
    return img.resize((size, size), Image.LANCZOS)


def background(size):
    """The login box's background: a pale blue square with an open book at its foot."""
    big = size * SCALE
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    m = big * 0.06
    d.rounded_rectangle([m, m, big - m, big - m], radius=big * 0.05, fill=(214, 232, 250, 255))
    draw_book(d, big / 2, big * 0.66, big * 0.56, big * 0.24)
    return img.resize((size, size), Image.LANCZOS)


def save_png(img, name):
    path = os.path.join(OUT, name)
    img.convert("RGBA").save(path, format="PNG", optimize=True)  # Pillow writes non-interlaced PNGs
    return path


def save_ico(img, name):
    """A Windows icon with one 32-bit image stored as a bottom-up BGRA bitmap plus an all-clear AND mask."""
    w, h = img.size
    rgba = img.convert("RGBA")
    rows = []
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            r, g, b, a = rgba.getpixel((x, y))
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    and_row = ((w + 31) // 32) * 4
    bitmap = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, 0, 0, 0, 0, 0) + b"".join(rows) + bytes(and_row * h)
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(bitmap), 6 + 16)
    path = os.path.join(OUT, name)
    with open(path, "wb") as f:
        f.write(header + entry + bitmap)
    return path


def main():
    os.makedirs(OUT, exist_ok=True)
    logo = emblem(300)
    save_png(logo, "logo.png")
    save_png(background(320), "jybg.png")
    save_ico(emblem(64), "jyxt.ico")


if __name__ == "__main__":
    main()
