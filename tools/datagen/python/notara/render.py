"""Rendering through the interpreter's Markdown module."""
import html

import _cmark


def html_body(document):
    return _cmark.render_html(document.body)


def plain_text(document):
    return _cmark.render_text(document.body)


def html_page(document, body, related):
    """A complete HTML page around a rendered body."""
    parts = ["<!DOCTYPE html>", "<html>", "<head>", '<meta charset="utf-8">',
             "<title>%s</title>" % html.escape(document.title), "</head>", "<body>",
             '<article id="%s">' % html.escape(document.name), body, "</article>"]
    if document.tags:
        parts.append('<p class="tags">%s</p>' % ", ".join(html.escape(t) for t in document.tags))
    if related:
        parts.append('<nav class="related"><ul>')
        for name, title in related:
            parts.append('<li><a href="%s.html">%s</a></li>' % (html.escape(name), html.escape(title)))
        parts.append("</ul></nav>")
    parts += ["</body>", "</html>", ""]
    return "\n".join(parts)
