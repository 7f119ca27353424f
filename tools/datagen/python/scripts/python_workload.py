# python_workload.py: the workload's program.
# Each iteration reads the articles and notes, renders every article to
# HTML and text, indexes the words and exports one page and one text per
# article, a JSON record per note and a Markdown index. Threads share the
# articles by index; every output depends only on the inputs, so the files
# are the same for any thread count.
import sys
import concurrent.futures

import notara

vfs = sys.modules["vfs"]

ROOT = "/workload/workload"
ARTICLES = ROOT + "/cpu/wikipedia"
NOTES = ROOT + "/cpu/notara"
EXPORT = ROOT + "/export"
JSON = ROOT + "/json"
MARKDOWN = ROOT + "/markdown"


class Context:
    """What the iterations share: the thread count, one namespace per
    thread index (each prepared by running the scripts in it) and the log
    of preparation calls."""

    def __init__(self, threads):
        self.threads = threads
        self.namespaces = {}
        self.calls = []


def render_articles(names):
    rendered = {}
    for name in names:
        document = notara.parse(name, vfs.read_text("%s/%s.md" % (ARTICLES, name)))
        rendered[name] = (document, notara.render.html_body(document),
                          notara.render.plain_text(document))
    return rendered


def write_articles(names, rendered, index):
    for name in names:
        document, body, text = rendered[name]
        related = index.related(name)
        titles = [(other, rendered[other][0].title) for other in related]
        vfs.write_text("%s/%s.html" % (EXPORT, name), notara.render.html_page(document, body, titles))
        vfs.write_text("%s/%s.txt" % (EXPORT, name),
                       notara.export.to_text(document, text, related, index))
    return len(names)


def python_initialize(threads):
    return Context(int(threads))


def python_execute(context, index, text):
    context.calls.append((index, text.split("\n", 1)[0]))
    namespace = context.namespaces.get(index)
    if namespace is None:
        namespace = {"__name__": "thread_%d" % index, "__builtins__": __builtins__}
        context.namespaces[index] = namespace
    exec(compile(text, "<thread %d>" % index, "exec"), namespace)


def python_workload(context):
    names = [entry[:-3] for entry in vfs.listdir(ARTICLES) if entry.endswith(".md")]
    for folder in (EXPORT, JSON, MARKDOWN):
        vfs.makedirs(folder)
    threads = max(1, context.threads)
    chunks = [names[i::threads] for i in range(threads)]
    namespace = lambda i: context.namespaces.get(i, globals())
    rendered = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
        for future in [pool.submit(namespace(i)["render_articles"], chunk)
                       for i, chunk in enumerate(chunks)]:
            rendered.update(future.result())
        index = notara.Index()
        for name in names:
            index.add(name, rendered[name][0].words())
        written = sum(future.result() for future in
                      [pool.submit(namespace(i)["write_articles"], chunk, rendered, index)
                       for i, chunk in enumerate(chunks)])
    notes = [notara.parse(entry[:-3], vfs.read_text("%s/%s" % (NOTES, entry)))
             for entry in vfs.listdir(NOTES) if entry.endswith(".md")]
    note_index = notara.Index()
    for note in notes:
        note_index.add(note.name, note.words())
    for note in notes:
        vfs.write_text("%s/%s.json" % (JSON, note.name), notara.export.to_json(note, note_index))
        vfs.write_text("%s/%s.md" % (MARKDOWN, note.name), note.body)
    vfs.write_text(MARKDOWN + "/index.md", notara.export.to_markdown(notes))
    return written


def python_finalize(context):
    context.namespaces.clear()
