#!/usr/bin/env python3
"""Writes the HTML5 browser workload's eight saved pages as synthetic sites.

Every site gets its own stylesheet, a script that is never run and PNG/JPEG
images; the text comes from a seeded word generator, so the output is the
same on every run. The pages are the size of real article pages (about 60
to 85 KB of HTML each): like saved pages they carry their weight in the
markup the engine parses, styles and lays out (long link addresses,
tracking and accessibility attributes, inline icons, nested wrappers, link
lists in headers and footers), not in scripts.
Usage: gen_html5_sites.py <out dir> [--fixture]
(--fixture writes two small pages only, for tests).
"""
import io
import os
import random
import re
import sys
import zlib

from PIL import Image, ImageDraw

SEED = 20250103
# Per site: the never-run script's size (the fixture's is small).
SCRIPT_KB = 40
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

    def slug(self, lo=3, hi=7):
        return "-".join(self.rng.choice(self.words) for _ in range(self.rng.randint(lo, hi)))


class Markup:
    """The weight real pages carry around their text: addresses, attributes, icons."""

    def __init__(self, rng, text, site):
        self.rng = rng
        self.text = text
        self.site = site

    def href(self):
        rng = self.rng
        return ("/%d/%02d/%s/?utm_source=%s&amp;utm_medium=web&amp;utm_campaign=%s"
                % (rng.randint(2015, 2025), rng.randint(1, 12), self.text.slug(),
                   self.site, rng.choice(self.text.words)))

    def link(self, label, cls="link"):
        rng = self.rng
        return ("<a class=\"%s %s__%s\" href=\"%s\" data-link-name=\"%s\" data-component=\"%s-%d\" "
                "title=\"%s\">%s</a>"
                % (cls, self.site, cls, self.href(), self.text.slug(2, 3), cls,
                   rng.randint(1, 99), self.text.title(2, 5), label))

    def rich(self, lo=3, hi=7):
        """A paragraph's text with the inline links and emphasis of article prose."""
        parts = []
        for _ in range(self.rng.randint(lo, hi)):
            words = self.text.sentence().split(" ")
            at = self.rng.randrange(len(words))
            span = min(len(words) - at, self.rng.randint(1, 3))
            kind = self.rng.random()
            inner = " ".join(words[at:at + span])
            if kind < 0.45:
                inner = self.link(inner, "inline")
            elif kind < 0.65:
                inner = "<em>%s</em>" % inner
            elif kind < 0.8:
                inner = "<strong>%s</strong>" % inner
            words[at:at + span] = [inner]
            parts.append(" ".join(words))
        return " ".join(parts)

    def icon(self, name):
        """An inline SVG icon: elements the engine styles and places inline."""
        rng = self.rng
        points = " ".join("%s%.2f %.2f" % (rng.choice("MLQCT"), rng.uniform(0, 24), rng.uniform(0, 24))
                          for _ in range(rng.randint(6, 14)))
        return ("<svg class=\"icon icon--%s\" width=\"16\" height=\"16\" viewBox=\"0 0 24 24\" "
                "aria-hidden=\"true\" focusable=\"false\"><path fill=\"currentColor\" d=\"%sZ\"></path></svg>"
                % (name, points))

    def srcset(self, src, widths):
        return ", ".join("%s?w=%d&amp;q=75&amp;fit=crop %dw" % (src, w, w) for w in widths)

    def time(self):
        rng = self.rng
        y, m, d = rng.randint(2015, 2025), rng.randint(1, 12), rng.randint(1, 28)
        return ("<time datetime=\"%d-%02d-%02dT%02d:%02d:00Z\" data-relative=\"true\">%d/%02d/%02d</time>"
                % (y, m, d, rng.randint(0, 23), rng.randint(0, 59), y, m, d))

    def footer(self, columns=5, links=8):
        """The site map under every page: columns of small links."""
        out = ["<footer class=\"site-footer\" role=\"contentinfo\"><div class=\"site-footer__inner\">"]
        for _ in range(columns):
            out.append("<div class=\"site-footer__col\"><h4 class=\"site-footer__head\">%s</h4><ul class=\"site-footer__list\">"
                       % self.text.title(1, 2))
            out.extend("<li class=\"site-footer__item\">%s</li>" % self.link(self.text.title(1, 3), "footer-link")
                       for _ in range(links))
            out.append("</ul></div>")
        out.append("<div class=\"site-footer__legal\">%s</div></div></footer>" % self.text.paragraph(2, 3))
        return "".join(out)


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
.icon { display: inline-block; width: 16px; height: 16px; vertical-align: middle; margin-right: 4px; }
a.inline { border-bottom: 1px solid #c0d4ee; }
.site-footer { background-color: #f2f2f2; border-top: 4px solid %(accent)s; padding: 16px 0; font-size: 11px; line-height: 14px; }
.site-footer__inner { width: 1180px; margin: 0 auto; overflow: hidden; }
.site-footer__col { float: left; width: 186px; margin-right: 10px; }
.site-footer__head { font-size: 12px; margin: 0 0 4px 0; text-transform: uppercase; }
.site-footer__list { list-style-type: none; margin: 0; padding: 0; }
.site-footer__item a { color: #444; }
.site-footer__legal { clear: both; color: #777; padding-top: 10px; }
"""


def css_for(site, accent, extra, rng, text):
    return "\n".join([COMMON_CSS % {"accent": accent}, extra]) + "\n"


CLASS_ATTRIBUTE = re.compile(r'class="([^"]*)"')
CLASS_SELECTOR = re.compile(r"\.([A-Za-z_][A-Za-z0-9_-]*)")
PALETTE = ["#222", "#333", "#444", "#555", "#1a5fb4", "#0b57d0", "#6b6b6b", "#8a2be2"]


def style_components(site_dir):
    """Gives every class that the site's pages use and its stylesheet does
    not name yet a rule of its own, as a site's stylesheet styles each of
    its components: the rules match the pages' elements, none is dead."""
    css_path = os.path.join(site_dir, "style.css")
    with open(css_path) as f:
        css = f.read()
    used = set()
    for name in sorted(os.listdir(site_dir)):
        if name.endswith(".html"):
            with open(os.path.join(site_dir, name)) as f:
                for attribute in CLASS_ATTRIBUTE.findall(f.read()):
                    used.update(attribute.split())
    # Shared rules for components a site does not have are dropped.
    kept = [line for line in css.split("\n")
            if set(CLASS_SELECTOR.findall(line.split("{")[0])) <= used]
    css = "\n".join(kept)
    styled = set(CLASS_SELECTOR.findall(css))
    rules = []
    for name in sorted(used - styled):
        colour = PALETTE[zlib.crc32(name.encode()) % len(PALETTE)]
        rules.append(".%s { color: %s; }" % (name, colour))
    with open(css_path, "w") as f:
        f.write(css + "\n".join(rules) + "\n")


def nav(text, n=6):
    return "<div class=\"nav\">" + "".join("<a href=\"#\">%s</a>" % text.title(1, 2) for _ in range(n)) + "</div>"


def tech_news(rng, text, out, cards, footer=True):
    m = Markup(rng, text, "ars")
    save(picture(rng, 300, 60, "logo"), out + "/arstechnica/images/logo.png")
    for i in range(8):
        save(picture(rng, 240, 150, "photo"), out + "/arstechnica/images/thumb%d.jpg" % i)
    extra = """
.listing { overflow: hidden; }
.card { float: left; width: 373px; height: 420px; overflow: hidden; margin: 0 20px 0 0; border-bottom: 1px solid #ddd; padding: 14px 0; }
.card img { display: block; margin-bottom: 8px; border: 1px solid #bbb; }
.card h2 { font-size: 19px; margin: 0 0 6px 0; }
.card .byline { color: #888; font-size: 12px; text-transform: uppercase; }
.card p { margin: 6px 0; font-size: 13px; line-height: 17px; }
.card .tags a { font-size: 11px; color: #666; margin-right: 6px; }
.card .share a { color: #888; margin-right: 8px; }
.logo { display: block; width: 300px; height: 60px; background-image: url(images/logo.png); background-repeat: no-repeat; }
"""
    write(out + "/arstechnica/style.css", css_for("ars", "#ff4e00", extra, rng, text))
    write(out + "/arstechnica/app.js", script(text, SCRIPT_KB))
    body = [nav(text), "<div class=\"wrap\"><div class=\"logo\"></div><div class=\"listing\">"]
    for i in range(cards):
        body.append(
            "<article class=\"card card--%s\" id=\"post-%d\" itemscope itemtype=\"https://schema.org/NewsArticle\" "
            "data-post-id=\"%d\" data-section=\"%s\"><div class=\"card__media\"><a href=\"%s\" aria-hidden=\"true\" tabindex=\"-1\">"
            "<img src=\"images/thumb%d.jpg\" srcset=\"%s\" sizes=\"(min-width: 1024px) 240px, 100vw\" width=\"240\" "
            "height=\"150\" alt=\"%s\" loading=\"lazy\" decoding=\"async\" itemprop=\"image\"></a></div>"
            "<header class=\"card__header\"><h2 class=\"card__title\" itemprop=\"headline\">%s</h2>"
            "<div class=\"byline\"><span itemprop=\"author\">%s</span> &middot; %s</div></header>"
            "<div class=\"card__body\" itemprop=\"description\"><p>%s</p><p>%s</p></div>"
            "<div class=\"tags\">%s</div><div class=\"share\">%s%s%s</div></article>"
            % (rng.choice(text.words), i, rng.randint(10000, 99999), rng.choice(text.words), m.href(),
               i % 8, m.srcset("images/thumb%d.jpg" % (i % 8), (240, 480, 720)), text.title(),
               m.link(text.title(), "headline"), m.link(text.title(2, 3), "author"), m.time(),
               m.rich(2, 4), m.rich(2, 3), "".join(m.link(text.title(1, 1), "tag") for _ in range(4)),
               m.link(m.icon("comment") + "%d" % rng.randint(0, 900), "comments"),
               m.link(m.icon("share"), "share"), m.link(m.icon("save"), "save")))
    body.append("</div></div>")
    if footer:
        body.append(m.footer())
    write(out + "/arstechnica/index.html", page(text.title(), "style.css", "app.js", "\n".join(body)))


def photo_grid(rng, text, out, rows, footer=True):
    m = Markup(rng, text, "ig")
    for i in range(12):
        save(picture(rng, 290, 290, "photo"), out + "/instagram/images/p%d.jpg" % i)
    save(picture(rng, 64, 64, "logo"), out + "/instagram/images/avatar.png")
    extra = """
.profile { padding: 24px; overflow: hidden; }
.avatar { float: left; width: 64px; height: 64px; border-radius: 32px; border: 2px solid #c13584; margin-right: 24px; }
.grid { width: 1200px; margin: 0 auto; }
.cell { display: inline-block; width: 290px; margin: 4px; vertical-align: top; }
.cell p { font-size: 11px; line-height: 14px; color: #555; margin: 4px 0; }
.cell .counts { font-size: 11px; font-weight: bold; }
.cell .tags a { font-size: 10px; margin-right: 4px; }
.cell .replies { font-size: 10px; color: #777; }
"""
    write(out + "/instagram/style.css", css_for("ig", "#c13584", extra, rng, text))
    write(out + "/instagram/app.js", script(text, SCRIPT_KB))
    body = [nav(text, 4), "<div class=\"profile\"><img class=\"avatar\" src=\"images/avatar.png\" width=\"64\" height=\"64\">"
            "<h1>%s</h1><p>%s</p></div><div class=\"grid\">" % (text.title(1, 2), text.paragraph(1, 2))]
    for i in range(rows * 4):
        body.append(
            "<div class=\"cell\" role=\"button\" tabindex=\"0\" data-media-id=\"%d_%d\" data-owner=\"%s\">"
            "<a href=\"%s\" aria-label=\"%s\"><img src=\"images/p%d.jpg\" srcset=\"%s\" width=\"290\" height=\"290\" "
            "alt=\"%s\" decoding=\"auto\"></a><div class=\"counts\">%s %d %s %d</div><p>%s</p>"
            "<div class=\"tags\">%s</div><div class=\"replies\">%s</div></div>"
            % (rng.randint(10 ** 9, 10 ** 10), rng.randint(10 ** 6, 10 ** 7), rng.choice(text.words), m.href(),
               text.title(), i % 12, m.srcset("images/p%d.jpg" % (i % 12), (150, 290, 640, 1080)), text.sentence(),
               m.icon("heart"), rng.randint(0, 90000), m.icon("comment"), rng.randint(0, 900), text.sentence(),
               "".join(m.link("#" + rng.choice(text.words), "hashtag") for _ in range(5)),
               "".join("<div>%s %s</div>" % (m.link(rng.choice(text.words), "user"), text.words_(6))
                       for _ in range(2))))
    body.append("</div>")
    if footer:
        body.append(m.footer())
    write(out + "/instagram/index.html", page(text.title(), "style.css", "app.js", "\n".join(body)))


FORUM_CSS = """
.post { border: 1px solid #ccc; border-radius: 4px; margin: 6px 0; padding: 6px 10px; background-color: #fafafa; overflow: hidden; }
.votes { float: left; width: 40px; text-align: center; font-weight: bold; color: #ff4500; }
.post h3 { margin: 0 0 4px 0; font-size: 15px; }
.post p { margin: 2px 0 2px 50px; font-size: 12px; line-height: 15px; }
.meta { font-size: 11px; color: #777; }
.meta a { color: #777; margin-right: 6px; }
.comment { border-left: 2px solid #e0e0e0; margin: 6px 0 0 14px; padding-left: 10px; font-size: 13px; }
.comment p { margin: 3px 0; line-height: 16px; }
.comment .tools a { font-size: 11px; color: #888; margin-right: 8px; }
ol.rank { margin: 0; }
"""


def forum(rng, text, out, posts, comments, footer=True):
    m = Markup(rng, text, "rd")
    save(picture(rng, 120, 40, "logo"), out + "/reddit/images/logo.png")
    write(out + "/reddit/style.css", css_for("rd", "#ff4500", FORUM_CSS, rng, text))
    write(out + "/reddit/app.js", script(text, SCRIPT_KB))
    body = [nav(text), "<div class=\"wrap\"><img src=\"images/logo.png\" width=\"120\" height=\"40\"><ol class=\"rank\">"]
    for _ in range(posts):
        body.append(
            "<li><div class=\"post\" id=\"t3_%x\" data-fullname=\"t3_%x\" data-subreddit=\"%s\" data-author=\"%s\" "
            "data-score=\"%d\" data-nsfw=\"false\"><div class=\"votes\">%s<br>%d</div><h3>%s</h3>"
            "<div class=\"meta\">%s %s %s %s %s</div><p>%s</p></div></li>"
            % (rng.getrandbits(32), rng.getrandbits(32), rng.choice(text.words), rng.choice(text.words),
               rng.randint(1, 40000), m.icon("upvote"), rng.randint(1, 40000), m.link(text.title(), "title"),
               m.link("r/" + rng.choice(text.words), "subreddit"), m.link("u/" + rng.choice(text.words), "author"),
               m.time(), m.link(m.icon("comment") + "%d comments" % rng.randint(0, 3000), "comments"),
               m.link(m.icon("share") + "share", "share"), m.rich(1, 2)))
    body.append("</ol></div>")
    if footer:
        body.append(m.footer())
    write(out + "/reddit/index.html", page(text.title(), "style.css", "app.js", "\n".join(body)))

    def thread(depth, n):
        parts = []
        for _ in range(n):
            parts.append(
                "<div class=\"comment\" id=\"t1_%x\" data-depth=\"%d\" data-author=\"%s\"><div class=\"meta\">%s "
                "&middot; %d points &middot; %s</div><p>%s</p><div class=\"tools\">%s%s%s%s</div>"
                % (rng.getrandbits(32), depth, rng.choice(text.words), m.link(text.title(1, 2), "author"),
                   rng.randint(1, 900), m.time(), m.rich(1, 3), m.link(m.icon("upvote"), "vote"),
                   m.link(m.icon("downvote"), "vote"), m.link("reply", "reply"), m.link("permalink", "permalink")))
            if depth < 5 and rng.random() < 0.5:
                parts.append(thread(depth + 1, rng.randint(1, 3)))
            parts.append("</div>")
        return "".join(parts)

    body = [nav(text), "<div class=\"wrap\"><div class=\"post\"><h3>%s</h3><p>%s</p></div>" % (text.title(), m.rich(4, 8))]
    body.append(thread(0, comments))
    body.append("</div>")
    if footer:
        body.append(m.footer())
    write(out + "/reddit/post.html", page(text.title(), "style.css", "app.js", "\n".join(body)))


def newspaper(rng, text, out, stories, footer=True):
    m = Markup(rng, text, "st")
    for i in range(6):
        # As large as the column shows them: larger images are not drawn.
        save(picture(rng, 280, 171, "photo"), out + "/star/images/s%d.jpg" % i)
    extra = """
body { font-family: 'Roboto Serif', Georgia, serif; }
.masthead { text-align: center; font-size: 44px; font-weight: bold; padding: 12px; border-bottom: 3px double #000; }
.column { float: left; width: 280px; margin-right: 15px; }
.story { border-bottom: 1px solid #999; padding: 6px 0; font-size: 12px; line-height: 15px; }
.story h2 { font-size: 17px; line-height: 20px; margin: 4px 0; }
.story em { color: #555; }
.story p { margin: 4px 0; }
.story .related a { display: block; font-size: 11px; }
.clear { clear: both; }
"""
    write(out + "/star/style.css", css_for("st", "#b00", extra, rng, text))
    write(out + "/star/app.js", script(text, SCRIPT_KB))
    body = [nav(text, 8), "<div class=\"masthead\">%s</div><div class=\"wrap\">" % text.title(2, 3)]
    columns = 4
    per = stories // columns
    for c in range(columns):
        body.append("<div class=\"column\">")
        for s in range(per):
            img = (("<figure class=\"story__figure\"><img src=\"images/s%d.jpg\" srcset=\"%s\" width=\"280\" "
                    "height=\"171\" alt=\"%s\"></figure>")
                   % ((c + s) % 6, m.srcset("images/s%d.jpg" % ((c + s) % 6), (280, 360, 720)), text.title())
                   if s % 5 == 0 else "")
            body.append(
                "<div class=\"story\" data-story-id=\"%d\" data-section=\"%s\">%s<h2>%s</h2><em>%s</em> %s"
                "<p>%s</p><div class=\"related\">%s</div></div>"
                % (rng.randint(10 ** 6, 10 ** 7), rng.choice(text.words), img, m.link(text.title(), "headline"),
                   text.sentence(), m.time(), m.rich(2, 4),
                   "".join(m.link(text.title(3, 6), "related") for _ in range(3))))
        body.append("</div>")
    body.append("<div class=\"clear\"></div></div>")
    if footer:
        body.append(m.footer())
    write(out + "/star/index.html", page(text.title(), "style.css", "app.js", "\n".join(body)))


SOCIAL_CSS = """
.timeline { width: 600px; margin: 0 auto; border-left: 1px solid #e6ecf0; border-right: 1px solid #e6ecf0; }
.tweet { border-bottom: 1px solid #e6ecf0; padding: 8px 14px; overflow: hidden; font-size: 13px; }
.tweet .pic { float: left; width: 48px; height: 48px; margin-right: 10px; border-radius: 24px; border: 1px solid #1da1f2; }
.tweet b { color: #14171a; }
.tweet .handle { color: #657786; }
.tweet p { margin: 3px 0 3px 60px; line-height: 17px; }
.actions { margin-left: 60px; color: #657786; font-size: 12px; }
.actions a { color: #657786; margin-right: 24px; }
.media { margin-left: 60px; border-radius: 12px; border: 1px solid #ccd6dd; }
"""


def social(rng, text, out, tweets, replies, footer=True):
    m = Markup(rng, text, "tw")
    for i in range(6):
        save(picture(rng, 48, 48, "logo"), out + "/twitter/images/a%d.png" % i)
    for i in range(4):
        save(picture(rng, 500, 280, "photo"), out + "/twitter/images/m%d.jpg" % i)
    write(out + "/twitter/style.css", css_for("tw", "#1da1f2", SOCIAL_CSS, rng, text))
    write(out + "/twitter/app.js", script(text, SCRIPT_KB))

    def tweet(i):
        media = (("<img class=\"media\" src=\"images/m%d.jpg\" srcset=\"%s\" width=\"500\" height=\"280\" alt=\"%s\">")
                 % (i % 4, m.srcset("images/m%d.jpg" % (i % 4), (360, 500, 680, 900)), text.title())
                 if i % 9 == 0 else "")
        return ("<article class=\"tweet\" role=\"article\" tabindex=\"0\" aria-labelledby=\"id__%x\" data-testid=\"tweet\" "
                "data-tweet-id=\"%d\"><div class=\"tweet__avatar\"><a href=\"%s\" aria-hidden=\"true\" role=\"link\" tabindex=\"-1\">"
                "<img class=\"pic\" src=\"images/a%d.png\" width=\"48\" height=\"48\" alt=\"\"></a></div>"
                "<div class=\"tweet__head\" id=\"id__%x\"><b>%s</b> <span class=\"handle\">@%s</span> &middot; %s</div>"
                "<p lang=\"en\" dir=\"auto\">%s</p>%s<div class=\"actions\" role=\"group\" aria-label=\"%d replies, %d reposts, %d likes\">"
                "%s%s%s%s</div></article>"
                % (rng.getrandbits(40), rng.randint(10 ** 17, 10 ** 18), m.href(), i % 6, rng.getrandbits(40),
                   m.link(text.title(1, 2), "name"), rng.choice(text.words), m.time(), m.rich(1, 3), media,
                   rng.randint(0, 500), rng.randint(0, 900), rng.randint(0, 9000),
                   m.link(m.icon("reply") + "%d" % rng.randint(0, 500), "reply"),
                   m.link(m.icon("repost") + "%d" % rng.randint(0, 900), "repost"),
                   m.link(m.icon("like") + "%d" % rng.randint(0, 9000), "like"),
                   m.link(m.icon("share"), "share")))

    body = [nav(text, 5), "<div class=\"timeline\">"] + [tweet(i) for i in range(tweets)] + ["</div>"]
    if footer:
        body.append(m.footer())
    write(out + "/twitter/timeline.html", page(text.title(), "style.css", "app.js", "\n".join(body)))
    body = [nav(text, 5), "<div class=\"timeline\">", tweet(0)] + [tweet(i + 1) for i in range(replies)] + ["</div>"]
    if footer:
        body.append(m.footer())
    write(out + "/twitter/post.html", page(text.title(), "style.css", "app.js", "\n".join(body)))


def encyclopedia(rng, text, out, sections, footer=True):
    m = Markup(rng, text, "wk")
    save(picture(rng, 260, 180, "photo"), out + "/wikipedia/images/machine.jpg")
    save(picture(rng, 135, 135, "logo"), out + "/wikipedia/images/globe.png")
    extra = """
body { font-family: sans-serif; font-size: 14px; }
.content { margin-left: 170px; padding: 10px 24px; border-left: 1px solid #a7d7f9; }
.sidebar { float: left; width: 150px; padding: 10px; font-size: 12px; }
h1 { font-family: 'Roboto Serif', 'Linux Libertine', serif; font-weight: normal; font-size: 28px; border-bottom: 1px solid #a2a9b1; }
h2 { font-family: 'Roboto Serif', serif; font-weight: normal; font-size: 21px; border-bottom: 1px solid #a2a9b1; }
.infobox { float: right; width: 280px; border: 1px solid #a2a9b1; background-color: #f8f9fa; margin: 0 0 10px 14px; font-size: 12px; }
.infobox th { text-align: left; padding: 3px; }
.infobox td { padding: 3px; }
.toc { display: inline-block; border: 1px solid #a2a9b1; background-color: #f8f9fa; padding: 8px 14px; }
table.wikitable { border-collapse: collapse; margin: 10px 0; font-size: 12px; }
table.wikitable td, table.wikitable th { border: 1px solid #a2a9b1; padding: 2px 6px; }
table.wikitable th { background-color: #eaecf0; }
.references { font-size: 11px; line-height: 13px; }
.navbox { border: 1px solid #a2a9b1; font-size: 11px; margin-top: 12px; }
.navbox th { background-color: #ccf; padding: 2px 6px; text-align: right; }
.navbox td a { margin-right: 6px; }
"""
    write(out + "/wikipedia/style.css", css_for("wk", "#36c", extra, rng, text))
    write(out + "/wikipedia/app.js", script(text, SCRIPT_KB))

    def wikilink(label):
        target = text.slug(1, 3).capitalize()
        return ("<a href=\"/wiki/%s\" title=\"%s\" class=\"mw-redirect\">%s</a>"
                % (target, target.replace("-", " "), label))

    def prose(lo, hi):
        words = []
        for sentence in (text.sentence() for _ in range(rng.randint(lo, hi))):
            parts = sentence.split(" ")
            for k in range(0, len(parts), 4):
                if rng.random() < 0.5:
                    parts[k] = wikilink(parts[k])
            words.append(" ".join(parts))
        return " ".join(words)

    heads = [text.title(1, 3) for _ in range(sections)]
    body = ["<div class=\"sidebar\" role=\"navigation\"><img src=\"images/globe.png\" width=\"135\" height=\"135\">"
            + "".join("<div class=\"mw-portlet\"><a href=\"/wiki/Special:%s\" title=\"%s [alt-shift-%s]\" accesskey=\"%s\">%s</a></div>"
                      % (text.slug(1, 2), text.title(), "xyzq"[k % 4], "xyzq"[k % 4], text.title(1, 2)) for k in range(40)) + "</div>",
            "<div class=\"content\" id=\"mw-content-text\" lang=\"en\" dir=\"ltr\"><h1 id=\"firstHeading\">%s</h1>" % text.title(2, 3),
            "<table class=\"infobox\"><tr><th colspan=\"2\"><img src=\"images/machine.jpg\" width=\"260\" height=\"180\"></th></tr>"
            + "".join("<tr><th scope=\"row\">%s</th><td>%s</td></tr>" % (text.title(1, 2), prose(1, 1)) for _ in range(20)) + "</table>",
            "<p>%s</p>" % prose(5, 9),
            "<div class=\"toc\" id=\"toc\" role=\"navigation\" aria-labelledby=\"mw-toc-heading\"><b>Contents</b><ol>"
            + "".join("<li class=\"toclevel-1 tocsection-%d\"><a href=\"#%s\"><span class=\"tocnumber\">%d</span> "
                      "<span class=\"toctext\">%s</span></a></li>" % (k + 1, h.replace(" ", "_"), k + 1, h)
                      for k, h in enumerate(heads)) + "</ol></div>"]
    ref = 1
    for h in heads:
        body.append("<h2><span class=\"mw-headline\" id=\"%s\">%s</span></h2>" % (h.replace(" ", "_"), h))
        for _ in range(rng.randint(2, 5)):
            body.append("<p>%s<sup id=\"cite_ref-%d\" class=\"reference\"><a href=\"#cite_note-%d\">[%d]</a></sup> %s</p>"
                        % (prose(3, 7), ref, ref, ref, prose(1, 3)))
            ref += 1
        if rng.random() < 0.5:
            body.append("<table class=\"wikitable sortable\"><tr>" + "".join("<th scope=\"col\">%s</th>" % text.title(1, 2) for _ in range(6))
                        + "</tr>" + "".join("<tr>" + "".join("<td>%s</td>" % wikilink(text.words_(2)) for _ in range(6)) + "</tr>"
                                            for _ in range(12)) + "</table>")
    body.append("<h2>References</h2><ol class=\"references\">"
                + "".join("<li id=\"cite_note-%d\"><span class=\"mw-cite-backlink\"><a href=\"#cite_ref-%d\">^</a></span> "
                          "<cite class=\"citation book cs1\">%s (%d). <a rel=\"nofollow\" class=\"external text\" href=\"https://archive.example%s\">"
                          "<i>%s</i></a>. %s. pp.&nbsp;%d&ndash;%d. ISBN&nbsp;978-%d.</cite></li>"
                          % (k, k, text.title(2, 3), rng.randint(1970, 2024), m.href(), text.sentence(), text.title(1, 2),
                             rng.randint(1, 200), rng.randint(201, 400), rng.randint(10 ** 9, 10 ** 10))
                          for k in range(1, ref)) + "</ol>")
    for _ in range(1):
        body.append("<table class=\"navbox\" role=\"presentation\"><tr><th colspan=\"2\">%s</th></tr>" % text.title(2, 3)
                    + "".join("<tr><th scope=\"row\">%s</th><td>%s</td></tr>"
                              % (text.title(1, 2), " &middot; ".join(wikilink(text.title(1, 3)) for _ in range(16)))
                              for _ in range(8)) + "</table>")
    body.append("</div>")
    if footer:
        body.append(m.footer())
    write(out + "/wikipedia/atari-st.html", page(text.title(), "style.css", "app.js", "\n".join(body)))


def main():
    out = sys.argv[1]
    fixture = "--fixture" in sys.argv[2:]
    rng = random.Random(SEED)
    text = Text(rng)
    if fixture:
        global SCRIPT_KB
        SCRIPT_KB = 4
        forum(rng, text, out, 4, 3, footer=False)
        style_components(os.path.join(out, "reddit"))
        return
    tech_news(rng, text, out, 12)
    photo_grid(rng, text, out, 4)
    forum(rng, text, out, 24, 8)
    newspaper(rng, text, out, 28)
    social(rng, text, out, 18, 16)
    encyclopedia(rng, text, out, 4)
    for site in sorted(os.listdir(out)):
        style_components(os.path.join(out, site))
    with open(out + ".stamp", "w") as f:
        f.write("done\n")


if __name__ == "__main__":
    main()
