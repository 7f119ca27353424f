"""The built-in "_cmark" for a run under a standalone interpreter: the
same cmark-gfm calls through ctypes (default options, text width 72)."""
import ctypes

_lib = ctypes.CDLL("libcmark-gfm.so.0.29.0.gfm.6")
_libc = ctypes.CDLL(None)
_lib.cmark_parser_new.restype = ctypes.c_void_p
_lib.cmark_parser_new.argtypes = [ctypes.c_int]
_lib.cmark_parser_feed.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
_lib.cmark_parser_finish.restype = ctypes.c_void_p
_lib.cmark_parser_finish.argtypes = [ctypes.c_void_p]
_lib.cmark_render_html.restype = ctypes.c_void_p
_lib.cmark_render_html.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
_lib.cmark_render_plaintext.restype = ctypes.c_void_p
_lib.cmark_render_plaintext.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
_lib.cmark_node_free.argtypes = [ctypes.c_void_p]
_lib.cmark_parser_free.argtypes = [ctypes.c_void_p]
_libc.free.argtypes = [ctypes.c_void_p]


def _render(text, plain):
    data = text.encode("utf-8")
    if b"\0" in data:
        raise ValueError("embedded null character")
    parser = _lib.cmark_parser_new(0)
    _lib.cmark_parser_feed(parser, data, len(data))
    document = _lib.cmark_parser_finish(parser)
    rendered = (_lib.cmark_render_plaintext(document, 0, 72) if plain
                else _lib.cmark_render_html(document, 0, None))
    result = ctypes.string_at(rendered).decode("utf-8")
    _libc.free(rendered)
    _lib.cmark_node_free(document)
    _lib.cmark_parser_free(parser)
    return result


def render_html(text):
    return _render(text, False)


def render_text(text):
    return _render(text, True)
