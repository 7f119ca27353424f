// The interpreter's built-in module "_cmark": Markdown to HTML or plain
// text through cmark-gfm used as a plain CommonMark parser (no syntax
// extension, default options). Parsing and rendering run without the
// interpreter lock, so threads render at the same time.
//
//   render_html(text) -> str   the HTML rendering
//   render_text(text) -> str   the plain-text rendering, wrapped at 72
//
// The text must be a str without NUL characters (the argument parser
// refuses one with ValueError). Parser, document and rendered text live on
// the program's heap.
#pragma once

#include <Python.h>

// The module's definition for multi-phase initialisation; the Python
// workload registers it under "_cmark" before the interpreter starts.
extern "C" PyObject* PyInit__cmark(void);
