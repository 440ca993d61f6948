#!/usr/bin/python3
"""Draws the launcher's artwork: the banner, the program icon and the event-log picture strip.

Run with /usr/bin/python3 (needs PIL). Every picture is drawn at four times its size and
reduced with a Lanczos filter, so that edges come out smooth. The log strip has no alpha
channel: the list control masks it with magenta, so its pictures are flattened onto the
list's white background and every pixel that is mostly transparent becomes exact magenta.

    /usr/bin/python3 resources/draw_artwork.py [output folder]
"""
import math
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

SCALE = 4
MAGENTA = (255, 0, 255)
FONT_DIR = "/usr/share/fonts/truetype/dejavu"


def font(name, size):
    return ImageFont.truetype(os.path.join(FONT_DIR, name), size)


def reduce(img, size):
    return img.resize(size, Image.LANCZOS)


# --- the event-log pictures ------------------------------------------------------------------

BLUE = (38, 110, 214, 255)
BLUE_DARK = (20, 64, 150, 255)
GREEN = (46, 160, 67, 255)
GREEN_DARK = (24, 105, 40, 255)
RED = (214, 48, 49, 255)
RED_DARK = (150, 24, 26, 255)
YELLOW = (250, 196, 30, 255)
YELLOW_DARK = (176, 124, 0, 255)
GREY = (120, 128, 138, 255)
GREY_DARK = (70, 76, 84, 255)
WHITE = (255, 255, 255, 255)


def canvas():
    s = 16 * SCALE
    return Image.new("RGBA", (s, s), (0, 0, 0, 0))


def u(v):
    """Icon units (a 16-pixel grid) to canvas pixels."""
    return v * SCALE


def uw(v):
    """A line width in icon units, as the whole canvas pixels that line drawing needs."""
    return int(round(v * SCALE))


def poly(draw, points, fill, outline=None, width=0):
    pts = [(u(x), u(y)) for x, y in points]
    draw.polygon(pts, fill=fill)
    if outline:
        draw.line(pts + [pts[0]], fill=outline, width=width, joint="curve")


def disc(draw, fill, dark):
    draw.ellipse([u(0.6), u(0.6), u(15.4), u(15.4)], fill=dark)
    draw.ellipse([u(1.5), u(1.5), u(14.5), u(14.5)], fill=fill)
    # a soft highlight on the upper half gives the disc some depth
    hl = tuple(min(255, c + 45) for c in fill[:3]) + (255,)
    draw.chord([u(2.6), u(2.0), u(13.4), u(10.5)], 180, 360, fill=hl)


def arrow_right():
    img = canvas()
    d = ImageDraw.Draw(img)
    shape = [(1, 5.5), (8, 5.5), (8, 1.8), (15, 8), (8, 14.2), (8, 10.5), (1, 10.5)]
    poly(d, shape, BLUE, BLUE_DARK, uw(1))
    d.polygon([(u(2), u(6.4)), (u(9), u(6.4)), (u(9), u(4.1)), (u(12.8), u(7.6)),
               (u(2), u(7.6))], fill=(120, 175, 245, 255))
    return img


def arrow_left():
    return arrow_right().transpose(Image.FLIP_LEFT_RIGHT)


def tick():
    img = canvas()
    d = ImageDraw.Draw(img)
    disc(d, GREEN, GREEN_DARK)
    d.line([(u(4.2), u(8.3)), (u(6.9), u(11.0)), (u(11.9), u(5.0))], fill=WHITE,
           width=uw(2.1), joint="curve")
    return img


def cross():
    img = canvas()
    d = ImageDraw.Draw(img)
    disc(d, RED, RED_DARK)
    w = uw(2.1)
    d.line([(u(5.2), u(5.2)), (u(10.8), u(10.8))], fill=WHITE, width=w)
    d.line([(u(10.8), u(5.2)), (u(5.2), u(10.8))], fill=WHITE, width=w)
    return img


def warning():
    img = canvas()
    d = ImageDraw.Draw(img)
    outer = [(8, 0.6), (15.6, 14.6), (0.4, 14.6)]
    poly(d, outer, YELLOW_DARK, YELLOW_DARK, uw(1.2))
    poly(d, [(8, 2.4), (14.1, 13.6), (1.9, 13.6)], YELLOW)
    d.rounded_rectangle([u(7.05), u(5.0), u(8.95), u(10.0)], radius=u(0.8), fill=(40, 30, 0, 255))
    d.ellipse([u(7.0), u(10.9), u(9.0), u(12.9)], fill=(40, 30, 0, 255))
    return img


def info():
    img = canvas()
    d = ImageDraw.Draw(img)
    d.rounded_rectangle([u(0.6), u(0.8), u(15.4), u(12.2)], radius=u(3.2), fill=BLUE_DARK)
    poly(d, [(3.2, 11), (3.0, 15.4), (7.6, 11)], BLUE_DARK)
    d.rounded_rectangle([u(1.5), u(1.7), u(14.5), u(11.3)], radius=u(2.6), fill=BLUE)
    poly(d, [(4.0, 10.8), (4.0, 13.6), (6.8, 10.8)], BLUE)
    d.ellipse([u(7.0), u(2.6), u(9.0), u(4.6)], fill=WHITE)
    d.rounded_rectangle([u(7.05), u(5.5), u(8.95), u(10.0)], radius=u(0.6), fill=WHITE)
    return img


def gear():
    img = canvas()
    d = ImageDraw.Draw(img)
    cx = cy = u(8)
    teeth = 8
    pts = []
    for i in range(teeth * 4):
        a = (i / (teeth * 4)) * 2 * math.pi
        r = u(7.6) if (i % 4) in (1, 2) else u(5.6)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    d.polygon(pts, fill=GREY_DARK)
    pts = []
    for i in range(teeth * 4):
        a = (i / (teeth * 4)) * 2 * math.pi
        r = u(6.7) if (i % 4) in (1, 2) else u(4.8)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    d.polygon(pts, fill=GREY)
    d.ellipse([cx - u(3.4), cy - u(3.4), cx + u(3.4), cy + u(3.4)], fill=GREY_DARK)
    d.ellipse([cx - u(2.4), cy - u(2.4), cx + u(2.4), cy + u(2.4)], fill=(0, 0, 0, 0))
    return img


def download():
    img = canvas()
    d = ImageDraw.Draw(img)
    # a shaft that runs right, bends and drops onto a downward head
    path = [(u(1.8), u(3.6)), (u(7.4), u(3.6)), (u(9.8), u(4.6)), (u(10.8), u(7.2)),
            (u(10.8), u(9.0))]
    d.line(path, fill=GREEN_DARK, width=uw(4.4), joint="curve")
    d.line(path, fill=GREEN, width=uw(2.6), joint="curve")
    head = [(5.4, 8.6), (16.2, 8.6), (10.8, 15.2)]
    poly(d, head, GREEN, GREEN_DARK, uw(1))
    return img


def flatten_on_magenta(img, size):
    """Reduces an RGBA picture and flattens it for a magenta-masked image list."""
    small = reduce(img, size)
    out = Image.new("RGB", size, MAGENTA)
    src = small.load()
    dst = out.load()
    for y in range(size[1]):
        for x in range(size[0]):
            r, g, b, a = src[x, y]
            if a < 110:
                continue  # stays exact magenta: transparent
            # blend the edge with the white list background the pictures are shown on
            k = a / 255.0
            dst[x, y] = tuple(int(round(c * k + 255 * (1 - k))) for c in (r, g, b))
    return out


def log_strip():
    pictures = [arrow_right(), arrow_left(), tick(), cross(), warning(), info(), gear(),
                download()]
    strip = Image.new("RGB", (128, 16), MAGENTA)
    for i, pic in enumerate(pictures):
        strip.paste(flatten_on_magenta(pic, (16, 16)), (16 * i, 0))
    return strip


# --- the program icon ------------------------------------------------------------------------

def gate_icon(size):
    """A docking ring on a dark rounded tile, with a ship's light at its centre."""
    s = 64 * SCALE
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    k = s / 64.0

    def r(*v):
        return [x * k for x in v]

    d.rounded_rectangle(r(1, 1, 63, 63), radius=12 * k, fill=(12, 22, 54, 255))
    # vertical gradient inside the tile
    grad = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    gd = ImageDraw.Draw(grad)
    for y in range(s):
        t = y / s
        c = (int(22 + 30 * (1 - t)), int(46 + 40 * (1 - t)), int(98 + 60 * (1 - t)), 255)
        gd.line([(0, y), (s, y)], fill=c)
    mask = Image.new("L", (s, s), 0)
    ImageDraw.Draw(mask).rounded_rectangle(r(3, 3, 61, 61), radius=10 * k, fill=255)
    img.paste(grad, (0, 0), mask)
    # the ring: a wide cyan band with eight darker clamps
    d.ellipse(r(9, 9, 55, 55), fill=(96, 214, 255, 255))
    d.ellipse(r(17, 17, 47, 47), fill=(14, 30, 72, 255))
    for i in range(8):
        a = i * math.pi / 4
        cx, cy = 32 + 19 * math.cos(a), 32 + 19 * math.sin(a)
        d.ellipse(r(cx - 3.2, cy - 3.2, cx + 3.2, cy + 3.2), fill=(30, 120, 190, 255))
    # the light in the gate
    glow = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    ImageDraw.Draw(glow).ellipse(r(24, 24, 40, 40), fill=(255, 214, 110, 200))
    glow = glow.filter(ImageFilter.GaussianBlur(4 * k))
    img.alpha_composite(glow)
    d.ellipse(r(28, 28, 36, 36), fill=(255, 236, 170, 255))
    return reduce(img, (size, size))


# --- the banner ------------------------------------------------------------------------------

def banner():
    w, h = 300 * SCALE, 58 * SCALE
    img = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(img)
    # deep space: a diagonal gradient from near-black navy to a lighter blue at the right
    for x in range(w):
        t = x / w
        c = (int(6 + 18 * t), int(12 + 34 * t), int(34 + 70 * t))
        d.line([(x, 0), (x, h)], fill=c)
    # a faint nebula behind the gate
    neb = Image.new("RGB", (w, h), (0, 0, 0))
    ImageDraw.Draw(neb).ellipse([w * 0.55, -h * 0.6, w * 1.15, h * 1.5], fill=(40, 70, 140))
    neb = neb.filter(ImageFilter.GaussianBlur(40 * SCALE / 4))
    img = Image.blend(img, Image.composite(neb, img, neb.convert("L")), 0.55)
    d = ImageDraw.Draw(img)

    rnd = random.Random(1104)
    for _ in range(70):
        x, y = rnd.uniform(0, w), rnd.uniform(0, h)
        if x < 180 * SCALE and 4 * SCALE < y < 54 * SCALE:
            continue  # keep the lettering clear
        rad = rnd.choice([0.6, 0.8, 1.0, 1.0, 1.4]) * SCALE
        b = rnd.randint(120, 255)
        d.ellipse([x - rad, y - rad, x + rad, y + rad], fill=(b, b, min(255, b + 20)))
    # two brighter stars with small flares
    for x, y in [(150 * SCALE, 10 * SCALE), (206 * SCALE, 47 * SCALE)]:
        d.line([(x - 4 * SCALE, y), (x + 4 * SCALE, y)], fill=(200, 220, 255), width=max(1, SCALE // 2))
        d.line([(x, y - 4 * SCALE), (x, y + 4 * SCALE)], fill=(200, 220, 255), width=max(1, SCALE // 2))
        d.ellipse([x - 1.3 * SCALE, y - 1.3 * SCALE, x + 1.3 * SCALE, y + 1.3 * SCALE],
                  fill=(255, 255, 255))

    # the docking gate: a ring seen at an angle, at the right of the banner
    gate = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    g = ImageDraw.Draw(gate)
    cx, cy = 252 * SCALE, 29 * SCALE
    rx, ry = 24 * SCALE, 24 * SCALE
    glow = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    ImageDraw.Draw(glow).ellipse([cx - rx * 0.7, cy - ry * 0.7, cx + rx * 0.7, cy + ry * 0.7],
                                 fill=(255, 200, 110, 150))
    glow = glow.filter(ImageFilter.GaussianBlur(7 * SCALE))
    g.ellipse([cx - rx, cy - ry, cx + rx, cy + ry], outline=(110, 220, 255, 255),
              width=int(5.5 * SCALE))
    g.ellipse([cx - rx + 7 * SCALE, cy - ry + 7 * SCALE, cx + rx - 7 * SCALE,
               cy + ry - 7 * SCALE], outline=(60, 140, 210, 255), width=int(1.5 * SCALE))
    for i in range(8):
        a = i * math.pi / 4 + math.pi / 8
        px, py = cx + (rx - 2.7 * SCALE) * math.cos(a), cy + (ry - 2.7 * SCALE) * math.sin(a)
        g.ellipse([px - 3.4 * SCALE, py - 3.4 * SCALE, px + 3.4 * SCALE, py + 3.4 * SCALE],
                  fill=(24, 96, 160, 255), outline=(150, 230, 255, 255), width=SCALE)
    # a small ship on its approach, with its engine trail
    sx, sy = 214 * SCALE, 37 * SCALE
    trail = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    ImageDraw.Draw(trail).line([(170 * SCALE, 46 * SCALE), (sx, sy)], fill=(120, 200, 255, 140),
                               width=int(1.6 * SCALE))
    trail = trail.filter(ImageFilter.GaussianBlur(1.2 * SCALE))
    g.polygon([(sx + 7 * SCALE, sy - 1.6 * SCALE), (sx - 2 * SCALE, sy - 3 * SCALE),
               (sx - 0.5 * SCALE, sy + 1.8 * SCALE)], fill=(230, 236, 245, 255))

    base = img.convert("RGBA")
    base.alpha_composite(glow)
    base.alpha_composite(trail)
    base.alpha_composite(gate)
    d = ImageDraw.Draw(base)

    # the product name with a soft shadow, and the tagline
    name_font = font("DejaVuSans-Bold.ttf", 27 * SCALE)
    tag_font = font("DejaVuSans.ttf", int(8.5 * SCALE))
    tx, ty = 14 * SCALE, 5 * SCALE
    shadow = Image.new("RGBA", base.size, (0, 0, 0, 0))
    ImageDraw.Draw(shadow).text((tx + SCALE, ty + SCALE * 1.5), "Dockgate", font=name_font,
                                fill=(0, 0, 0, 190))
    shadow = shadow.filter(ImageFilter.GaussianBlur(1.5 * SCALE))
    base.alpha_composite(shadow)
    text = Image.new("RGBA", base.size, (0, 0, 0, 0))
    ImageDraw.Draw(text).text((tx, ty), "Dockgate", font=name_font, fill=(255, 255, 255, 255))
    # a cool vertical tint over the letters
    tint = Image.new("RGBA", base.size, (0, 0, 0, 0))
    td = ImageDraw.Draw(tint)
    for y in range(h):
        t = min(1.0, max(0.0, (y - ty) / (32 * SCALE)))
        td.line([(0, y), (w, y)], fill=(int(255 - 60 * t), int(255 - 25 * t), 255, 255))
    base.paste(tint, (0, 0), text)
    d = ImageDraw.Draw(base)
    d.line([(tx + SCALE, 40 * SCALE), (tx + 140 * SCALE, 40 * SCALE)], fill=(96, 190, 255, 255),
           width=SCALE)
    d.text((tx + SCALE, 43 * SCALE), "SERVER CHECK  \u00b7  GAME LAUNCHER", font=tag_font,
           fill=(170, 205, 240, 255))
    return reduce(base, (300, 58)).convert("RGB")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    banner().save(os.path.join(out, "banner.png"), optimize=True)
    gate_icon(16).save(os.path.join(out, "icon16.png"), optimize=True)
    gate_icon(32).save(os.path.join(out, "icon32.png"), optimize=True)
    log_strip().save(os.path.join(out, "logimages.png"), optimize=True)


if __name__ == "__main__":
    main()
