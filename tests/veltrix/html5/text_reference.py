#!/usr/bin/env python3
"""Renders one text run with PIL's FreeType binding as an 8-bit PGM of its
coverage: text_reference.py <font file> <size> <text> <out.pgm>."""
import sys

from PIL import Image, ImageDraw, ImageFont

font = ImageFont.truetype(sys.argv[1], int(sys.argv[2]))
image = Image.new("L", (400, 120), 0)
ImageDraw.Draw(image).text((20, 20), sys.argv[3], font=font, fill=255)
image.save(sys.argv[4])
