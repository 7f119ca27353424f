#!/usr/bin/env python3
"""Writes the HTML5 browser workload's eight saved pages as synthetic sites.

Every site gets its own stylesheet, a script that is never run and PNG/JPEG
images; the text comes from a seeded word generator, so the output is the
same on every run. Usage: gen_html5_sites.py <out dir> [--fixture]
(--fixture writes two small pages only, for tests).
"""
import io
import os
import random
import sys

from PIL import Image, ImageDraw

SEED = 20250103
SYLLABLES = ["ka", "lo", "mi", "ra", "te", "vo", "sen", "dar", "qui", "bel", "tor", "nim",
             "pa", "ule", "ost", "rin", "ga", "fe", "lum", "cor", "dis", "an", "ex", "ho"]


class Text:
    def __init__(self, rng):
        self.rng = rng
        self.words = ["".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 3)))
                      for _ in range(2000)]

    def words_(self, n):
        return " ".join(self.rng.choice(self.words) for _ in range(n))

    def title(self, lo=3, hi=9):
        return self.words_(self.rng.randint(lo, hi)).capitalize()

    def sentence(self):
        return self.words_(self.rng.randint(6, 18)).capitalize() + "."

    def paragraph(self, lo=3, hi=7):
        return " ".join(self.sentence() for _ in range(self.rng.randint(lo, hi)))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode) as f:
        f.write(data)


def picture(rng, w, h, kind):
    """A small deterministic picture: gradients, shapes or a flat logo."""
    image = Image.new("RGB", (w, h), tuple(rng.randint(0, 255) for _ in range(3)))
    draw = ImageDraw.Draw(image)
    if kind == "photo":
        top = [rng.randint(0, 255) for _ in range(3)]
        bottom = [rng.randint(0, 255) for _ in range(3)]
        for y in range(h):
            t = y / max(1, h - 1)
            draw.line([(0, y), (w, y)], fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)))
        for _ in range(6):
            x0, y0 = rng.randint(0, w), rng.randint(0, h)
            r = rng.randint(4, max(5, w // 4))
            draw.ellipse([x0 - r, y0 - r, x0 + r, y0 + r],
                         fill=tuple(rng.randint(0, 255) for _ in range(3)))
    else:
        for _ in range(3):
            x0, y0 = rng.randint(0, w // 2), rng.randint(0, h // 2)
            draw.rectangle([x0, y0, x0 + w // 3, y0 + h // 3],
                           fill=tuple(rng.randint(0, 255) for _ in range(3)))
    return image


def save(image, path):
    buffer = io.BytesIO()
    if path.endswith(".png"):
        image.save(buffer, "PNG", optimize=False)
    else:
        image.save(buffer, "JPEG", quality=85)
    write(path, buffer.getvalue())


def script(text, kb):
    """A script of about `kb` KiB that nothing runs."""
    lines = ["'use strict';"]
    i = 0
    while sum(len(line) for line in lines) < kb * 1024:
        lines.append("function %s_%d(state) { const label = \"%s\"; "
                     "return state.items.filter(x => x.id %% %d === 0).map(x => label + x.name); }"
                     % (text.rng.choice(text.words), i, text.title(), i % 7 + 2))
        i += 1
    return "\n".join(lines) + "\n"


def page(title, css, js, body):
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<title>%s</title><link rel=\"stylesheet\" href=\"%s\">"
            "<script src=\"%s\"></script></head>\n<body>\n%s\n</body></html>\n"
            % (title, css, js, body))


COMMON_CSS = """
body { margin: 0; font-family: Roboto, Arial, sans-serif; font-size: 15px; color: #222; background-color: #fff; }
a { color: #1a5fb4; text-decoration: none; }
.nav { background-color: %(accent)s; color: #fff; padding: 10px 24px; }
.nav a { color: #fff; margin-right: 18px; font-weight: bold; }
.wrap { width: 1180px; margin: 0 auto; }
h1, h2, h3 { font-weight: bold; }
"""


def css_for(site, accent, extra, rng, text):
    rules = [COMMON_CSS % {"accent": accent}, extra]
    # Unused rules, as real stylesheets carry many.
    for i in range(300):
        rules.append(".%s-%d { margin: %dpx; padding: %dpx; color: #%06x; }"
                     % (site, i, rng.randint(0, 12), rng.randint(0, 12), rng.randint(0, 0xffffff)))
    return "\n".join(rules) + "\n"


def nav(text, n=6):
    return "<div class=\"nav\">" + "".join("<a href=\"#\">%s</a>" % text.title(1, 2) for _ in range(n)) + "</div>"


def tech_news(rng, text, out, cards):
    save(picture(rng, 300, 60, "logo"), out + "/arstechnica/images/logo.png")
    for i in range(8):
        save(picture(rng, 240, 150, "photo"), out + "/arstechnica/images/thumb%d.jpg" % i)
    extra = """
.card { display: block; overflow: hidden; border-bottom: 1px solid #ddd; padding: 14px 0; }
.card img { float: left; margin-right: 16px; border: 1px solid #bbb; }
.card h2 { font-size: 21px; margin: 0 0 6px 0; }
.card .byline { color: #888; font-size: 12px; text-transform: uppercase; }
.card p { margin: 6px 0; line-height: 20px; }
.logo { display: block; width: 300px; height: 60px; background-image: url(images/logo.png); background-repeat: no-repeat; }
"""
    write(out + "/arstechnica/style.css", css_for("ars", "#ff4e00", extra, rng, text))
    write(out + "/arstechnica/app.js", script(text, 600))
    body = [nav(text), "<div class=\"wrap\"><div class=\"logo\"></div>"]
    for i in range(cards):
        body.append("<div class=\"card\"><img src=\"images/thumb%d.jpg\" width=\"240\" height=\"150\">"
                    "<h2><a href=\"#\">%s</a></h2><div class=\"byline\">%s</div><p>%s</p><p>%s</p></div>"
                    % (i % 8, text.title(), text.title(2, 3), text.paragraph(), text.paragraph()))
    body.append("</div>")
    write(out + "/arstechnica/index.html", page(text.title(), "style.css", "app.js", "\n".join(body)))


def photo_grid(rng, text, out, rows):
    for i in range(12):
        save(picture(rng, 290, 290, "photo"), out + "/instagram/images/p%d.jpg" % i)
    save(picture(rng, 64, 64, "logo"), out + "/instagram/images/avatar.png")
    extra = """
.profile { padding: 24px; overflow: hidden; }
.avatar { float: left; width: 64px; height: 64px; border-radius: 32px; border: 2px solid #c13584; margin-right: 24px; }
.grid { width: 900px; margin: 0 auto; }
.cell { display: inline-block; width: 290px; margin: 4px; vertical-align: top; }
.cell p { font-size: 12px; color: #555; margin: 4px 0 12px 0; }
"""
    write(out + "/instagram/style.css", css_for("ig", "#c13584", extra, rng, text))
    write(out + "/instagram/app.js", script(text, 600))
    body = [nav(text, 4), "<div class=\"profile\"><img class=\"avatar\" src=\"images/avatar.png\" width=\"64\" height=\"64\">"
            "<h1>%s</h1><p>%s</p></div><div class=\"grid\">" % (text.title(1, 2), text.paragraph(1, 2))]
    for i in range(rows * 3):
        body.append("<div class=\"cell\"><img src=\"images/p%d.jpg\" width=\"290\" height=\"290\"><p>%s</p></div>"
                    % (i % 12, text.sentence()))
    body.append("</div>")
    write(out + "/instagram/index.html", page(text.title(), "style.css", "app.js", "\n".join(body)))


FORUM_CSS = """
.post { border: 1px solid #ccc; border-radius: 4px; margin: 10px 0; padding: 8px 12px; background-color: #fafafa; overflow: hidden; }
.votes { float: left; width: 40px; text-align: center; font-weight: bold; color: #ff4500; }
.post h3 { margin: 0 0 4px 0; font-size: 17px; }
.meta { font-size: 12px; color: #777; }
.comment { border-left: 2px solid #e0e0e0; margin: 8px 0 0 14px; padding-left: 10px; }
.comment p { margin: 4px 0; }
ol.rank { margin: 0; }
"""


def forum(rng, text, out, posts, comments):
    save(picture(rng, 120, 40, "logo"), out + "/reddit/images/logo.png")
    write(out + "/reddit/style.css", css_for("rd", "#ff4500", FORUM_CSS, rng, text))
    write(out + "/reddit/app.js", script(text, 700))
    body = [nav(text), "<div class=\"wrap\"><img src=\"images/logo.png\" width=\"120\" height=\"40\"><ol class=\"rank\">"]
    for _ in range(posts):
        body.append("<li><div class=\"post\"><div class=\"votes\">%d</div><h3>%s</h3><div class=\"meta\">%s</div><p>%s</p></div></li>"
                    % (rng.randint(1, 40000), text.title(), text.title(2, 4), text.paragraph(1, 3)))
    body.append("</ol></div>")
    write(out + "/reddit/index.html", page(text.title(), "style.css", "app.js", "\n".join(body)))

    def thread(depth, n):
        parts = []
        for _ in range(n):
            parts.append("<div class=\"comment\"><div class=\"meta\">%s &middot; %d points</div><p>%s</p>"
                         % (text.title(1, 2), rng.randint(1, 900), text.paragraph(1, 4)))
            if depth < 5 and rng.random() < 0.55:
                parts.append(thread(depth + 1, rng.randint(1, 3)))
            parts.append("</div>")
        return "".join(parts)

    body = [nav(text), "<div class=\"wrap\"><div class=\"post\"><h3>%s</h3><p>%s</p></div>" % (text.title(), text.paragraph(4, 8))]
    body.append(thread(0, comments))
    body.append("</div>")
    write(out + "/reddit/post.html", page(text.title(), "style.css", "app.js", "\n".join(body)))


def newspaper(rng, text, out, stories):
    for i in range(6):
        save(picture(rng, 360, 220, "photo"), out + "/star/images/s%d.jpg" % i)
    extra = """
body { font-family: 'Roboto Serif', Georgia, serif; }
.masthead { text-align: center; font-size: 44px; font-weight: bold; padding: 12px; border-bottom: 3px double #000; }
.column { float: left; width: 370px; margin-right: 20px; }
.story { border-bottom: 1px solid #999; padding: 8px 0; }
.story h2 { font-size: 22px; margin: 4px 0; }
.story em { color: #555; }
.clear { clear: both; }
"""
    write(out + "/star/style.css", css_for("st", "#b00", extra, rng, text))
    write(out + "/star/app.js", script(text, 600))
    body = [nav(text, 8), "<div class=\"masthead\">%s</div><div class=\"wrap\">" % text.title(2, 3)]
    per = stories // 3
    for c in range(3):
        body.append("<div class=\"column\">")
        for s in range(per):
            img = ("<img src=\"images/s%d.jpg\" width=\"360\" height=\"220\">" % ((c + s) % 6)) if s % 4 == 0 else ""
            body.append("<div class=\"story\">%s<h2>%s</h2><em>%s</em><p>%s</p></div>"
                        % (img, text.title(), text.sentence(), text.paragraph(2, 5)))
        body.append("</div>")
    body.append("<div class=\"clear\"></div></div>")
    write(out + "/star/index.html", page(text.title(), "style.css", "app.js", "\n".join(body)))


SOCIAL_CSS = """
.timeline { width: 600px; margin: 0 auto; border-left: 1px solid #e6ecf0; border-right: 1px solid #e6ecf0; }
.tweet { border-bottom: 1px solid #e6ecf0; padding: 10px 14px; overflow: hidden; }
.tweet .pic { float: left; width: 48px; height: 48px; margin-right: 10px; border-radius: 24px; border: 1px solid #1da1f2; }
.tweet b { color: #14171a; }
.tweet .handle { color: #657786; }
.tweet p { margin: 4px 0 4px 60px; line-height: 19px; }
.actions { margin-left: 60px; color: #657786; font-size: 13px; }
.media { margin-left: 60px; border-radius: 12px; border: 1px solid #ccd6dd; }
"""


def social(rng, text, out, tweets, replies):
    for i in range(6):
        save(picture(rng, 48, 48, "logo"), out + "/twitter/images/a%d.png" % i)
    for i in range(4):
        save(picture(rng, 500, 280, "photo"), out + "/twitter/images/m%d.jpg" % i)
    write(out + "/twitter/style.css", css_for("tw", "#1da1f2", SOCIAL_CSS, rng, text))
    write(out + "/twitter/app.js", script(text, 800))

    def tweet(i):
        media = ("<img class=\"media\" src=\"images/m%d.jpg\" width=\"500\" height=\"280\">" % (i % 4)) if i % 5 == 0 else ""
        return ("<div class=\"tweet\"><img class=\"pic\" src=\"images/a%d.png\" width=\"48\" height=\"48\">"
                "<b>%s</b> <span class=\"handle\">@%s</span><p>%s</p>%s<div class=\"actions\">%d replies &nbsp; %d likes</div></div>"
                % (i % 6, text.title(1, 2), rng.choice(text.words), text.paragraph(1, 2), media,
                   rng.randint(0, 500), rng.randint(0, 9000)))

    body = [nav(text, 5), "<div class=\"timeline\">"] + [tweet(i) for i in range(tweets)] + ["</div>"]
    write(out + "/twitter/timeline.html", page(text.title(), "style.css", "app.js", "\n".join(body)))
    body = [nav(text, 5), "<div class=\"timeline\">", tweet(0)] + [tweet(i + 1) for i in range(replies)] + ["</div>"]
    write(out + "/twitter/post.html", page(text.title(), "style.css", "app.js", "\n".join(body)))


def encyclopedia(rng, text, out, sections):
    save(picture(rng, 260, 180, "photo"), out + "/wikipedia/images/machine.jpg")
    save(picture(rng, 135, 135, "logo"), out + "/wikipedia/images/globe.png")
    extra = """
body { font-family: sans-serif; font-size: 14px; }
.content { margin-left: 170px; padding: 10px 24px; border-left: 1px solid #a7d7f9; }
.sidebar { float: left; width: 150px; padding: 10px; }
h1 { font-family: 'Roboto Serif', 'Linux Libertine', serif; font-weight: normal; font-size: 28px; border-bottom: 1px solid #a2a9b1; }
h2 { font-family: 'Roboto Serif', serif; font-weight: normal; font-size: 21px; border-bottom: 1px solid #a2a9b1; }
.infobox { float: right; width: 280px; border: 1px solid #a2a9b1; background-color: #f8f9fa; margin: 0 0 10px 14px; font-size: 12px; }
.infobox th { text-align: left; padding: 3px; }
.infobox td { padding: 3px; }
.toc { display: inline-block; border: 1px solid #a2a9b1; background-color: #f8f9fa; padding: 8px 14px; }
table.wikitable { border-collapse: collapse; margin: 10px 0; }
table.wikitable td, table.wikitable th { border: 1px solid #a2a9b1; padding: 4px 8px; }
table.wikitable th { background-color: #eaecf0; }
.references { font-size: 12px; }
"""
    write(out + "/wikipedia/style.css", css_for("wk", "#36c", extra, rng, text))
    write(out + "/wikipedia/app.js", script(text, 600))
    heads = [text.title(1, 3) for _ in range(sections)]
    body = ["<div class=\"sidebar\"><img src=\"images/globe.png\" width=\"135\" height=\"135\">"
            + "".join("<div><a href=\"#\">%s</a></div>" % text.title(1, 2) for _ in range(20)) + "</div>",
            "<div class=\"content\"><h1>%s</h1>" % text.title(2, 3),
            "<table class=\"infobox\"><tr><th colspan=\"2\"><img src=\"images/machine.jpg\" width=\"260\" height=\"180\"></th></tr>"
            + "".join("<tr><th>%s</th><td>%s</td></tr>" % (text.title(1, 2), text.words_(4)) for _ in range(14)) + "</table>",
            "<p>%s</p>" % text.paragraph(5, 9),
            "<div class=\"toc\"><b>Contents</b><ol>" + "".join("<li><a href=\"#\">%s</a></li>" % h for h in heads) + "</ol></div>"]
    ref = 1
    for h in heads:
        body.append("<h2>%s</h2>" % h)
        for _ in range(rng.randint(2, 5)):
            body.append("<p>%s<sup>[%d]</sup> %s</p>" % (text.paragraph(), ref, text.paragraph(1, 3)))
            ref += 1
        if rng.random() < 0.4:
            body.append("<table class=\"wikitable\"><tr>" + "".join("<th>%s</th>" % text.title(1, 2) for _ in range(5)) + "</tr>"
                        + "".join("<tr>" + "".join("<td>%s</td>" % text.words_(2) for _ in range(5)) + "</tr>" for _ in range(8)) + "</table>")
    body.append("<h2>References</h2><ol class=\"references\">"
                + "".join("<li>%s <i>%s</i>.</li>" % (text.title(2, 4), text.sentence()) for _ in range(ref)) + "</ol></div>")
    write(out + "/wikipedia/atari-st.html", page(text.title(), "style.css", "app.js", "\n".join(body)))


def main():
    out = sys.argv[1]
    fixture = "--fixture" in sys.argv[2:]
    rng = random.Random(SEED)
    text = Text(rng)
    if fixture:
        forum(rng, text, out, 4, 3)
        return
    tech_news(rng, text, out, 20)
    photo_grid(rng, text, out, 8)
    forum(rng, text, out, 30, 12)
    newspaper(rng, text, out, 24)
    social(rng, text, out, 30, 24)
    encyclopedia(rng, text, out, 8)
    with open(out + ".stamp", "w") as f:
        f.write("done\n")


if __name__ == "__main__":
    main()
