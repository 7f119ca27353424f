#!/usr/bin/python3
"""The video encoder's pictures: a 1920x1080 desktop and a mouse cursor.

gen_screen.py <wallpaper> <font dir> <out dir> [--flat]

The desktop is an installed wallpaper scaled to 1920x1080 with a task bar,
windows with title bars, buttons, text and a small chart drawn over it; the
cursor is an anti-aliased arrow with real alpha. Everything is drawn from
fixed coordinates and a seeded generator, so the files are the same on every
run. --flat draws a plain background instead of the wallpaper (a small
fixture)."""
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

WIDTH, HEIGHT = 1920, 1080


def font(font_dir, name, size):
    return ImageFont.truetype(os.path.join(font_dir, name), size)


def window(draw, fonts, box, title, lines, rng):
    x0, y0, x1, y1 = box
    draw.rectangle((x0 + 6, y0 + 6, x1 + 6, y1 + 6), fill=(0, 0, 0, 70))  # shadow
    draw.rectangle(box, fill=(246, 246, 244, 255), outline=(120, 120, 120, 255))
    draw.rectangle((x0, y0, x1, y0 + 32), fill=(52, 101, 164, 255))
    draw.text((x0 + 12, y0 + 6), title, font=fonts["bold"], fill=(255, 255, 255, 255))
    for i, colour in enumerate([(237, 85, 59), (246, 213, 92), (60, 174, 163)]):
        cx = x1 - 20 - i * 26
        draw.ellipse((cx - 8, y0 + 8, cx + 8, y0 + 24), fill=colour + (255,))
    y = y0 + 48
    for line in lines:
        draw.text((x0 + 16, y), line, font=fonts["regular"], fill=(40, 40, 40, 255))
        y += 26
    # A row of buttons and a bar chart fill the rest of the window.
    bx = x0 + 16
    for label in ("Open", "Save", "Share"):
        draw.rounded_rectangle((bx, y1 - 48, bx + 96, y1 - 16), radius=6,
                               fill=(225, 225, 222, 255), outline=(150, 150, 150, 255))
        draw.text((bx + 22, y1 - 44), label, font=fonts["regular"], fill=(30, 30, 30, 255))
        bx += 112
    chart_top = y + 12
    if chart_top < y1 - 70:
        bars = 14
        span = (x1 - x0 - 48) // bars
        for i in range(bars):
            h = rng.randint(10, max(12, y1 - 70 - chart_top))
            left = x0 + 24 + i * span
            draw.rectangle((left, y1 - 64 - h, left + span - 6, y1 - 64),
                           fill=(80 + 10 * i, 140, 220 - 8 * i, 255))


def desktop(wallpaper, font_dir, flat):
    if flat:
        image = Image.new("RGBA", (WIDTH, HEIGHT), (58, 110, 165, 255))
    else:
        image = Image.open(wallpaper).convert("RGB").resize((WIDTH, HEIGHT), Image.BICUBIC)
        image = image.convert("RGBA")
    overlay = Image.new("RGBA", (WIDTH, HEIGHT), (0, 0, 0, 0))
    draw = ImageDraw.Draw(overlay)
    fonts = {"regular": font(font_dir, "Roboto-Regular.ttf", 18),
             "bold": font(font_dir, "Roboto-Bold.ttf", 18)}
    rng = random.Random(701)
    window(draw, fonts, (120, 90, 880, 620), "Quarterly report",
           ["Revenue grew in every region this quarter.",
            "The northern office opened two new branches.",
            "Shipping times fell by a fifth since spring."], rng)
    window(draw, fonts, (980, 160, 1780, 760), "Photos",
           ["Holiday 2024 - 312 items", "Garden - 48 items", "Family - 1207 items"], rng)
    window(draw, fonts, (420, 560, 1240, 980), "Terminal",
           ["$ make test", "[ 98%] Linking CXX executable tests", "100% tests passed"], rng)
    # Task bar with a clock and launcher icons.
    draw.rectangle((0, HEIGHT - 40, WIDTH, HEIGHT), fill=(30, 30, 34, 235))
    for i in range(8):
        draw.rounded_rectangle((12 + i * 48, HEIGHT - 34, 44 + i * 48, HEIGHT - 6), radius=6,
                               fill=(70 + 20 * i, 120, 200 - 15 * i, 255))
    draw.text((WIDTH - 80, HEIGHT - 30), "09:41", font=fonts["bold"], fill=(240, 240, 240, 255))
    return Image.alpha_composite(image, overlay).convert("RGB")


def cursor():
    scale = 4  # drawn large, then reduced: anti-aliased edges
    big = Image.new("RGBA", (32 * scale, 48 * scale), (0, 0, 0, 0))
    draw = ImageDraw.Draw(big)
    arrow = [(1, 1), (1, 38), (10, 29), (17, 45), (23, 42), (16, 27), (28, 27)]
    points = [(x * scale, y * scale) for x, y in arrow]
    draw.polygon(points, fill=(0, 0, 0, 255))
    inner = [(3, 6), (3, 33), (10.5, 25.5), (17.5, 41.5), (20.5, 40), (13.5, 24.5), (23.5, 24.5)]
    draw.polygon([(x * scale, y * scale) for x, y in inner], fill=(255, 255, 255, 255))
    small = big.resize((32, 48), Image.LANCZOS)
    # A soft shadow under the arrow gives partial alpha outside its edge.
    shadow = Image.new("RGBA", small.size, (0, 0, 0, 0))
    shadow.putalpha(small.getchannel("A").filter(ImageFilter.GaussianBlur(1.5)).point(
        lambda a: a * 2 // 5))
    return Image.alpha_composite(shadow, small)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    flat = "--flat" in sys.argv[1:]
    wallpaper, font_dir, out_dir = args
    os.makedirs(out_dir, exist_ok=True)
    desktop(wallpaper, font_dir, flat).save(os.path.join(out_dir, "screenshot.png"))
    cursor().save(os.path.join(out_dir, "cursor.png"))


if __name__ == "__main__":
    main()
