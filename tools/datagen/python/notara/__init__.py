"""notara: a small notes application.

Notes are Markdown documents with a front matter block (title, tags,
links). The package parses them, renders them through the interpreter's
Markdown module, indexes their words and exports JSON, Markdown and HTML.
"""
from notara.document import Document, parse
from notara.index import Index
from notara import export, render

__all__ = ["Document", "Index", "export", "parse", "render"]
