#!/usr/bin/env python3
"""Draws the program's pictures in src/app/images.

The two 16 x 16 status images of the mapping list and the 32 x 32 program
icon are drawn here pixel by pixel, so that they can be made again and
changed in one place: as XPM files for the Qt build, and as a BMP for each
status image (magenta where it is transparent) and an ICO in 16 colours for
the Windows build's resources; the program icon also as PNGs at the small
sizes of the desktop's icon theme, for the Linux package (the larger ones are
drawn from the hand-made scalable icon, packaging/linux/icons/hicolor/
scalable/apps/kestrana.svg, when the package is made: 32 pixels blown up
look blocky). Run from anywhere:
python3 scripts/make-images.py
"""
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
OUT = os.path.join(ROOT, "src", "app", "images")
THEME = os.path.join(ROOT, "packaging", "linux", "icons", "hicolor")
THEME_SIZES = (16, 32, 48, 64)


def write_xpm(name, rows, palette):
    """rows: list of strings of palette keys; palette: key -> colour ("None" = transparent)."""
    height, width = len(rows), len(rows[0])
    used = sorted({c for row in rows for c in row})
    lines = ["/* XPM */", "static const char* %s[] = {" % name.replace("-", "_"),
             '"%d %d %d 1",' % (width, height, len(used))]
    lines += ['"%s c %s",' % (c, palette[c]) for c in used]
    lines += ['"%s"%s' % (row, "," if i < height - 1 else "") for i, row in enumerate(rows)]
    lines.append("};")
    with open(os.path.join(OUT, name + ".xpm"), "w") as f:
        f.write("\n".join(lines) + "\n")


# The 16 colours of the classic palette; the program icon uses only these.
PALETTE16 = ["#000000", "#800000", "#008000", "#808000", "#000080", "#800080", "#008080",
             "#C0C0C0", "#808080", "#FF0000", "#00FF00", "#FFFF00", "#0000FF", "#FF00FF",
             "#00FFFF", "#FFFFFF"]
MASK_KEY = (255, 0, 255)  # the colour that a BMP image list takes for transparent


def rgb(colour):
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


def write_image(name, rows, palette):
    write_xpm(name, rows, palette)
    write_bmp(name, rows, palette)


def write_bmp(name, rows, palette):
    """24 bits per pixel, bottom-up rows padded to 4 bytes."""
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    pixels = b""
    for row in reversed(rows):
        line = b""
        for key in row:
            r, g, b = MASK_KEY if palette[key] == "None" else rgb(palette[key])
            line += bytes((b, g, r))
        pixels += line + b"\0" * (stride - len(line))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835,
                         0, 0)
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(header) + len(pixels), 0, 0,
                              14 + len(header))
    with open(os.path.join(OUT, name + ".bmp"), "wb") as f:
        f.write(file_header + header + pixels)


def write_ico(name, rows, palette):
    """One image in 16 colours of the classic palette with its AND mask."""
    height, width = len(rows), len(rows[0])
    index = {key: PALETTE16.index(colour) for key, colour in palette.items() if colour != "None"}
    colours = b"".join(bytes((b, g, r, 0)) for r, g, b in (rgb(c) for c in PALETTE16))
    xor_stride = ((width + 1) // 2 + 3) & ~3
    and_stride = ((width + 7) // 8 + 3) & ~3
    xor, mask = b"", b""
    for row in reversed(rows):
        nibbles = [index.get(key, 0) for key in row]
        line = bytes((nibbles[i] << 4) | (nibbles[i + 1] if i + 1 < width else 0)
                     for i in range(0, width, 2))
        xor += line + b"\0" * (xor_stride - len(line))
        bits = 0
        line = b""
        for i, key in enumerate(row):
            bits = (bits << 1) | (1 if palette[key] == "None" else 0)
            if i % 8 == 7:
                line += bytes((bits,))
                bits = 0
        mask += line + b"\0" * (and_stride - len(line))
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 4, 0, len(xor) + len(mask),
                         0, 0, 16, 0)
    image = header + colours + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHII", width, height, 16, 0, 1, 4, len(image), 6 + 16)
    with open(os.path.join(OUT, name + ".ico"), "wb") as f:
        f.write(directory + image)


def resample(rows, palette, size):
    """RGBA pixels of the picture at size x size: each pixel the average of
    the area it covers, weighted by opacity, so that whole multiples keep the
    pixels sharp and other sizes blend only where edges fall between them."""
    n = len(rows)
    source = [[(0, 0, 0, 0) if palette[key] == "None" else rgb(palette[key]) + (255,)
               for key in row] for row in rows]
    scale = n / size

    def spans(i):
        start, end = i * scale, (i + 1) * scale
        return [(j, min(end, j + 1) - max(start, j)) for j in range(int(start), n)
                if j < end and min(end, j + 1) > max(start, j)]

    pixels = []
    for y in range(size):
        line = []
        for x in range(size):
            total = [0.0, 0.0, 0.0, 0.0]
            for sy, wy in spans(y):
                for sx, wx in spans(x):
                    r, g, b, a = source[sy][sx]
                    w = wx * wy * a
                    total[0] += r * w
                    total[1] += g * w
                    total[2] += b * w
                    total[3] += w
            alpha = total[3] / (scale * scale)
            if total[3] == 0:
                line.append((0, 0, 0, 0))
            else:
                line.append(tuple(round(c / total[3]) for c in total[:3]) + (round(alpha),))
        pixels.append(line)
    return pixels


def write_png(path, pixels):
    """8-bit RGBA, no filtering, no time stamp: the same picture gives the same bytes."""
    height, width = len(pixels), len(pixels[0])
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_theme_icons(name, rows, palette):
    for size in THEME_SIZES:
        write_png(os.path.join(THEME, "%dx%d" % (size, size), "apps", name + ".png"),
                  resample(rows, palette, size))


def play_image():
    """Green triangle pointing right: black outline, grey shadow along its
    lower right edge, the fill broken by a lattice of transparent dots."""
    n = 16
    grid = [["." for _ in range(n)] for _ in range(n)]
    for y in range(1, 15):
        half = 6 - int(abs(y - 7.5) - 0.5)  # 0 at the corners, 6 at the tip
        right = 2 + 2 * half
        for x in range(2, right + 1):
            outline = x == 2 or x >= right - 1 or y in (1, 14)
            if outline:
                grid[y][x] = "k"
            elif x % 2 == 0 and y % 2 == 1:
                grid[y][x] = "."
            else:
                grid[y][x] = "g"
        if y >= 8:
            for x in (right + 1, right + 2):
                if x < n:
                    grid[y][x] = "s"
    grid[15][3] = grid[15][4] = "s"
    write_image("active", ["".join(r) for r in grid],
              {".": "None", "k": "#000000", "g": "#00C000", "s": "#808080"})


# Capitals five pixels high. The S is two pixels wide: four letters three
# wide with a pixel between them would need 15 pixels, one more than the
# octagon holds inside its border.
GLYPHS = {
    "S": ["##", "#.", "##", ".#", "##"],
    "T": ["###", ".#.", ".#.", ".#.", ".#."],
    "O": ["###", "#.#", "#.#", "#.#", "###"],
    "P": ["###", "#.#", "###", "#..", "#.."],
}


def stop_image():
    """Red octagonal stop sign with STOP in white capitals across its middle,
    the letters inside the dark border, which runs round unbroken."""
    n = 16
    centre = (n - 1) / 2.0

    def in_octagon(x, y, r):
        dx, dy = abs(x - centre), abs(y - centre)
        return dx <= r and dy <= r and dx + dy <= r * 1.42

    grid = [["." for _ in range(n)] for _ in range(n)]
    for y in range(n):
        for x in range(n):
            if in_octagon(x, y, 7.5):
                grid[y][x] = "d" if not in_octagon(x, y, 6.5) else "r"
    word = "STOP"
    width = sum(len(GLYPHS[letter][0]) for letter in word) + len(word) - 1
    left, top = (n - width) // 2, 5
    for letter in word:
        glyph = GLYPHS[letter]
        for gy, line in enumerate(glyph):
            for gx, ch in enumerate(line):
                if ch == "#":
                    assert grid[top + gy][left + gx] == "r", "a letter leaves the octagon"
                    grid[top + gy][left + gx] = "w"
        left += len(glyph[0]) + 1
    write_image("down", ["".join(r) for r in grid],
              {".": "None", "d": "#800000", "r": "#E00000", "w": "#FFFFFF"})


def program_icon():
    """32 x 32 in 16 colours: two sockets on a blue tile, a green arrow
    carrying bytes from one to the other and a yellow one carrying them back."""
    n = 32
    grid = [["." for _ in range(n)] for _ in range(n)]

    def rounded(x, y, x0, y0, x1, y1, r):
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    for y in range(n):
        for x in range(n):
            if rounded(x, y, 1, 1, 30, 30, 5):
                grid[y][x] = "n" if rounded(x, y, 2, 2, 29, 29, 4) else "k"
    for x0 in (4, 22):
        for y in range(7, 25):
            for x in range(x0, x0 + 6):
                border = y in (7, 24) or x in (x0, x0 + 5)
                grid[y][x] = "k" if border else "l"
        for y in range(13, 19):
            grid[y][x0 + 2] = grid[y][x0 + 3] = "k"

    def arrow(y_mid, x_from, x_to, colour):
        step = 1 if x_to > x_from else -1
        head = x_to - step * 3
        for x in range(x_from, head, step):
            for y in (y_mid - 1, y_mid, y_mid + 1):
                grid[y][x] = colour
        for i in range(4):
            for y in range(y_mid - 3 + i, y_mid + 4 - i):
                grid[y][head + step * i] = colour

    arrow(11, 11, 21, "g")
    arrow(20, 20, 10, "y")
    colours = {".": "None", "k": "#000000", "n": "#000080", "l": "#C0C0C0", "g": "#00FF00",
               "y": "#FFFF00"}
    write_xpm("kestrana", ["".join(r) for r in grid], colours)
    write_ico("kestrana", ["".join(r) for r in grid], colours)
    write_theme_icons("kestrana", ["".join(r) for r in grid], colours)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    play_image()
    stop_image()
    program_icon()
