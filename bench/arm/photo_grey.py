"""A photograph as the count drivers' grey picture: the middle 4:3 of the
picture, scaled to WIDTH x HEIGHT with Lanczos, one byte per pixel, rows
top to bottom, no header.

Usage: photo_grey.py <photo> <width> <height> <out>"""
import sys

from PIL import Image


def main():
    photo, width, height, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    with Image.open(photo) as image:
        grey = image.convert("L")
    w, h = grey.size
    crop_w = min(w, h * width // height)
    crop_h = min(h, w * height // width)
    left, top = (w - crop_w) // 2, (h - crop_h) // 2
    grey = grey.crop((left, top, left + crop_w, top + crop_h)).resize((width, height), Image.LANCZOS)
    with open(out, "wb") as f:
        f.write(grey.tobytes())


if __name__ == "__main__":
    main()
