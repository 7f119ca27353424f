"""Exports of documents as JSON, Markdown, HTML and text."""
import json


def to_json(document, index):
    record = document.to_dict()
    record["top_words"] = [[word, count] for word, count in index.top_words(document.name)]
    return json.dumps(record, indent=2, sort_keys=True, ensure_ascii=False) + "\n"


def to_markdown(documents):
    """One Markdown index page listing every document with its tags."""
    lines = ["# Notes", ""]
    for document in sorted(documents, key=lambda d: d.name):
        tags = " ".join("#" + tag for tag in document.tags)
        lines.append("- [%s](%s.md) %s" % (document.title, document.name, tags))
    return "\n".join(lines).rstrip() + "\n"


def to_text(document, text, related, index):
    lines = [document.title, "=" * len(document.title), "", text.rstrip(), "", "Top words:"]
    lines += ["  %s %d" % (word, count) for word, count in index.top_words(document.name)]
    if related:
        lines += ["", "Related:"] + ["  " + name for name in related]
    return "\n".join(lines) + "\n"
