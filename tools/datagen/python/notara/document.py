"""Parsing of notes and articles."""
import re

_LINK = re.compile(r"\[([^\]]+)\]\(([a-z0-9-]+)\)")
_HEADING = re.compile(r"^(#{1,6})\s+(.*)$")
_WORD = re.compile(r"[a-z0-9]+")


class Document:
    """One parsed document: its name, metadata, body and structure."""

    def __init__(self, name, meta, body):
        self.name = name
        self.meta = meta
        self.body = body
        self.title = meta.get("title") or name
        self.headings = []
        for line in body.split("\n"):
            match = _HEADING.match(line)
            if match:
                self.headings.append((len(match.group(1)), match.group(2).strip()))
        if "title" not in meta and self.headings:
            self.title = self.headings[0][1]
        self.links = sorted(set(target for _, target in _LINK.findall(body))
                            | set(meta.get("links", [])))
        self.tags = sorted(set(meta.get("tags", [])))

    def words(self):
        """Lower-case words of the body without link targets and markup."""
        text = _LINK.sub(lambda m: m.group(1), self.body).lower()
        return _WORD.findall(text)

    def to_dict(self):
        return {"name": self.name, "title": self.title, "tags": self.tags, "links": self.links,
                "headings": [{"level": level, "text": text} for level, text in self.headings]}


def parse(name, text):
    """A Document from Markdown text with an optional front matter block."""
    meta = {}
    body = text
    if text.startswith("---\n"):
        end = text.find("\n---\n", 4)
        if end >= 0:
            for line in text[4:end].split("\n"):
                key, sep, value = line.partition(":")
                if not sep:
                    continue
                key, value = key.strip(), value.strip()
                if key in ("tags", "links"):
                    meta[key] = [v.strip() for v in value.split(",") if v.strip()]
                else:
                    meta[key] = value
            body = text[end + 5:]
    return Document(name, meta, body)
