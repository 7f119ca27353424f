"""A small writer of uncompressed DNG files (little-endian TIFF).

write_dng() lays a file out as raw converters expect it: IFD0 holds a small
8-bit RGB preview (NewSubFileType 1) with the colour tags (DNGVersion,
UniqueCameraModel, ColorMatrix1 with CalibrationIlluminant1, AsShotNeutral)
and points through SubIFDs to the full-resolution record (NewSubFileType 0):
one 16-bit sample per pixel in a 2x2 colour filter array, one strip, with
its black and white levels.
"""
import struct

import numpy as np

# TIFF field types.
BYTE, ASCII, SHORT, LONG, RATIONAL, SRATIONAL = 1, 2, 3, 4, 5, 10
_TYPE_SIZES = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, SRATIONAL: 8}

# CFAPattern colour codes.
RED, GREEN, BLUE = 0, 1, 2
# The mosaic blue, green / green, red.
CFA_BGGR = (BLUE, GREEN, GREEN, RED)

ILLUMINANT_D65 = 21
_DENOMINATOR = 10000


def _rational(value, signed):
    numerator = int(round(value * _DENOMINATOR))
    return (numerator, _DENOMINATOR) if signed or numerator >= 0 else (0, _DENOMINATOR)


class _Ifd:
    def __init__(self):
        self.entries = {}

    def add(self, tag, kind, values):
        if kind == ASCII:
            values = values.encode("ascii") + b"\0"
        elif not isinstance(values, (list, tuple, bytes)):
            values = [values]
        self.entries[tag] = (kind, values)

    def _payload(self, kind, values):
        if kind in (ASCII, BYTE):
            return bytes(values)
        if kind == SHORT:
            return struct.pack(f"<{len(values)}H", *values)
        if kind == LONG:
            return struct.pack(f"<{len(values)}I", *values)
        pairs = [_rational(v, kind == SRATIONAL) for v in values]
        code = "i" if kind == SRATIONAL else "I"
        return b"".join(struct.pack(f"<{code}{code}", *p) for p in pairs)

    def size(self):
        """Bytes of the directory itself plus its out-of-line values."""
        extra = 0
        for kind, values in self.entries.values():
            n = len(self._payload(kind, values))
            if n > 4:
                extra += n + (n & 1)
        return 2 + 12 * len(self.entries) + 4 + extra

    def encode(self, offset, next_ifd=0):
        """The directory at file offset `offset`, values after it."""
        tags = sorted(self.entries)
        data_offset = offset + 2 + 12 * len(tags) + 4
        head = struct.pack("<H", len(tags))
        tail = b""
        for tag in tags:
            kind, values = self.entries[tag]
            payload = self._payload(kind, values)
            count = len(payload) // _TYPE_SIZES[kind]
            if len(payload) <= 4:
                head += struct.pack("<HHI", tag, kind, count) + payload.ljust(4, b"\0")
            else:
                head += struct.pack("<HHII", tag, kind, count, data_offset + len(tail))
                tail += payload + (b"\0" if len(payload) & 1 else b"")
        return head + struct.pack("<I", next_ifd) + tail


def write_dng(path, mosaic, color_matrix, as_shot_neutral, black_level, white_level,
              preview, cfa=CFA_BGGR, model="Veltrix synthetic camera", allow_odd=False):
    """Writes `mosaic` (2-D uint16, even sides) as a DNG file.

    color_matrix: 3x3 XYZ (D65) to camera, row-major; as_shot_neutral: the
    camera's response to white, 3 values; preview: 3-D uint8 RGB array.
    allow_odd: accept odd sides (a cut-off last pattern), for files that
    must test a reader's refusal of them.
    """
    mosaic = np.ascontiguousarray(mosaic, dtype="<u2")
    height, width = mosaic.shape
    if not allow_odd and (width % 2 or height % 2):
        raise ValueError("a 2x2 mosaic needs even sides")
    preview = np.ascontiguousarray(preview, dtype=np.uint8)
    preview_height, preview_width, _ = preview.shape
    matrix = [float(v) for row in color_matrix for v in row]

    ifd0 = _Ifd()
    ifd0.add(254, LONG, 1)                      # NewSubFileType: reduced resolution
    ifd0.add(256, LONG, preview_width)
    ifd0.add(257, LONG, preview_height)
    ifd0.add(258, SHORT, [8, 8, 8])
    ifd0.add(259, SHORT, 1)                     # uncompressed
    ifd0.add(262, SHORT, 2)                     # RGB
    ifd0.add(271, ASCII, "Veltrix")
    ifd0.add(272, ASCII, model)
    ifd0.add(273, LONG, 0)                      # StripOffsets, set below
    ifd0.add(277, SHORT, 3)
    ifd0.add(278, LONG, preview_height)
    ifd0.add(279, LONG, preview.nbytes)
    ifd0.add(284, SHORT, 1)
    ifd0.add(330, LONG, 0)                      # SubIFDs, set below
    ifd0.add(50706, BYTE, [1, 4, 0, 0])         # DNGVersion
    ifd0.add(50707, BYTE, [1, 1, 0, 0])         # DNGBackwardVersion
    ifd0.add(50708, ASCII, model)               # UniqueCameraModel
    ifd0.add(50721, SRATIONAL, matrix)          # ColorMatrix1
    ifd0.add(50728, RATIONAL, [float(v) for v in as_shot_neutral])
    ifd0.add(50778, SHORT, ILLUMINANT_D65)      # CalibrationIlluminant1

    raw = _Ifd()
    raw.add(254, LONG, 0)                       # NewSubFileType: main image
    raw.add(256, LONG, width)
    raw.add(257, LONG, height)
    raw.add(258, SHORT, 16)
    raw.add(259, SHORT, 1)
    raw.add(262, SHORT, 32803)                  # colour filter array
    raw.add(273, LONG, 0)                       # StripOffsets, set below
    raw.add(277, SHORT, 1)
    raw.add(278, LONG, height)
    raw.add(279, LONG, mosaic.nbytes)
    raw.add(284, SHORT, 1)
    raw.add(339, SHORT, 1)                      # SampleFormat: unsigned
    raw.add(33421, SHORT, [2, 2])               # CFARepeatPatternDim
    raw.add(33422, BYTE, list(cfa))             # CFAPattern
    raw.add(50710, BYTE, [RED, GREEN, BLUE])    # CFAPlaneColor
    raw.add(50711, SHORT, 1)                    # CFALayout: rectangular
    raw.add(50714, LONG, int(black_level))
    raw.add(50717, LONG, int(white_level))

    # Layout: header, IFD0, raw IFD, preview strip, raw strip (even offsets).
    ifd0_offset = 8
    raw_offset = ifd0_offset + ifd0.size()
    preview_offset = raw_offset + raw.size()
    raw_strip = preview_offset + preview.nbytes + (preview.nbytes & 1)
    ifd0.add(273, LONG, preview_offset)
    ifd0.add(330, LONG, raw_offset)
    raw.add(273, LONG, raw_strip)

    with open(path, "wb") as out:
        out.write(b"II*\0" + struct.pack("<I", ifd0_offset))
        out.write(ifd0.encode(ifd0_offset))
        out.write(raw.encode(raw_offset))
        out.write(preview.tobytes())
        if preview.nbytes & 1:
            out.write(b"\0")
        out.write(mosaic.tobytes())


def write_pgm(path, mosaic):
    """The mosaic as a 16-bit binary PGM (big-endian samples)."""
    mosaic = np.asarray(mosaic, dtype=">u2")
    height, width = mosaic.shape
    with open(path, "wb") as out:
        out.write(f"P5\n{width} {height}\n65535\n".encode("ascii"))
        out.write(mosaic.tobytes())
