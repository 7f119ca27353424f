# python_workload.py: the workload's program.
# Each iteration reads the articles and notes, renders every article to
# HTML and text, indexes the words and exports one page and one text per
# article, a JSON record per note and a Markdown index. Thread i works on
# every thread-count-th article in interpreter i, which has its own lock, so
# the threads run at the same time; every output depends only on the
# inputs, so the files are the same for any thread count.
import marshal
import sys
import concurrent.futures

import notara

vfs = sys.modules["vfs"]

try:
    import _interpqueues
    import _interpreters
except ImportError:
    _interpreters = None
# The embedded interpreter has "_vfs" built in. A standalone interpreter
# (the digest recorder's) serves it from a host module that another
# interpreter cannot import: there the threads share this interpreter.
SUBINTERPRETERS = _interpreters is not None and "_vfs" in sys.builtin_module_names
# Queue items are bytes (shareable as they are); an item of a destroyed
# interpreter is dropped.
_SHAREABLE, _UNBOUND_REMOVE = 0, 1

ROOT = "/workload/workload"
ARTICLES = ROOT + "/cpu/wikipedia"
NOTES = ROOT + "/cpu/notara"
EXPORT = ROOT + "/export"
JSON = ROOT + "/json"
MARKDOWN = ROOT + "/markdown"
# Words per article that decide its related articles (notara.Index.related).
RELATED_WORDS = 20


class Context:
    """What the iterations share: the thread count, one interpreter and its
    reply queue (or, in a standalone run, one namespace) per thread index,
    each prepared by running the scripts in it, and the log of preparation
    calls."""

    def __init__(self, threads):
        self.threads = threads
        self.interpreters = {}
        self.queues = {}
        self.namespaces = {}
        self.calls = []
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, threads))


# Per interpreter (or namespace): the articles of its thread, rendered, and
# their word index.
_articles = {}
_index = None


def render_articles(names):
    """Parses, renders and indexes these articles; (name, title, the words
    that pick related articles) of each."""
    global _index
    _articles.clear()
    _index = notara.Index()
    summary = []
    for name in names:
        document = notara.parse(name, vfs.read_text("%s/%s.md" % (ARTICLES, name)))
        _articles[name] = (document, notara.render.html_body(document),
                           notara.render.plain_text(document))
        _index.add(name, document.words())
        summary.append((name, document.title,
                        [word for word, _ in _index.top_words(name, RELATED_WORDS)]))
    return summary


def share_postings(words):
    """(word, names of this thread's articles holding it) of the given words."""
    return [(word, sorted(_index.postings[word])) for word in words if word in _index.postings]


def write_articles(titles, postings, notes):
    """Exports this thread's articles, related by the postings of every
    article's deciding words, and the notes if asked; the number of articles
    written."""
    # related() reads only the postings of an article's deciding words.
    _index.postings = postings
    for name, (document, body, text) in _articles.items():
        related = _index.related(name)
        vfs.write_text("%s/%s.html" % (EXPORT, name), notara.render.html_page(
            document, body, [(other, titles[other]) for other in related]))
        vfs.write_text("%s/%s.txt" % (EXPORT, name),
                       notara.export.to_text(document, text, related, _index))
    if notes:
        export_notes()
    return len(_articles)


# In a thread's interpreter: the arguments of a call and its reply, over
# the thread's two queues (_queues, set once at creation).
def _arguments():
    return marshal.loads(_interpqueues.get(_queues[0])[0])


def _reply(value):
    _interpqueues.put(_queues[1], marshal.dumps(value), _SHAREABLE, _UNBOUND_REMOVE)


def _call(context, index, function, arguments):
    """function(*arguments) in thread index's interpreter or namespace."""
    if not SUBINTERPRETERS:
        return context.namespaces.get(index, globals())[function](*arguments)
    interpreter = context.interpreters[index]
    inbox, outbox = context.queues[index]
    _interpqueues.put(inbox, marshal.dumps(arguments), _SHAREABLE, _UNBOUND_REMOVE)
    failure = _interpreters.exec(interpreter, "_reply(%s(*_arguments()))" % function)
    if failure is not None:
        raise RuntimeError("thread %d: %s" % (index, failure.formatted))
    return marshal.loads(_interpqueues.get(outbox)[0])


def _on_every_thread(context, function, arguments):
    """The results of function(*arguments[i]) on every thread i, in order.
    This thread only waits: the callers need its interpreter's lock."""
    futures = [context.pool.submit(_call, context, i, function, a) for i, a in enumerate(arguments)]
    return [future.result() for future in futures]


def export_notes():
    notes = [notara.parse(entry[:-3], vfs.read_text("%s/%s" % (NOTES, entry)))
             for entry in vfs.listdir(NOTES) if entry.endswith(".md")]
    note_index = notara.Index()
    for note in notes:
        note_index.add(note.name, note.words())
    for note in notes:
        vfs.write_text("%s/%s.json" % (JSON, note.name), notara.export.to_json(note, note_index))
        vfs.write_text("%s/%s.md" % (MARKDOWN, note.name), note.body)
    vfs.write_text(MARKDOWN + "/index.md", notara.export.to_markdown(notes))


def python_initialize(threads):
    return Context(int(threads))


def python_execute(context, index, text):
    context.calls.append((index, text.split("\n", 1)[0]))
    if SUBINTERPRETERS:
        interpreter = context.interpreters.get(index)
        if interpreter is None:
            interpreter = _interpreters.create("isolated")
            context.interpreters[index] = interpreter
            context.queues[index] = tuple(_interpqueues.create(0, _SHAREABLE, _UNBOUND_REMOVE)
                                          for _ in range(2))
            _interpreters.set___main___attrs(interpreter, {"_queues": context.queues[index]})
        failure = _interpreters.exec(interpreter, text)
        if failure is not None:
            raise RuntimeError("thread %d: %s" % (index, failure.formatted))
        return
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
    titles = {}
    deciding = set()
    for summary in _on_every_thread(context, "render_articles", [(chunk,) for chunk in chunks]):
        for name, title, words in summary:
            titles[name] = title
            deciding.update(words)
    deciding = sorted(deciding)
    postings = {}
    for shared in _on_every_thread(context, "share_postings", [(deciding,)] * threads):
        for word, holders in shared:
            postings.setdefault(word, []).extend(holders)
    # The last thread also exports the notes.
    return sum(_on_every_thread(context, "write_articles",
                                [(titles, postings, i == threads - 1) for i in range(threads)]))


def python_finalize(context):
    context.pool.shutdown()
    for interpreter in context.interpreters.values():
        _interpreters.destroy(interpreter)
    for queues in context.queues.values():
        for queue in queues:
            _interpqueues.destroy(queue)
    context.interpreters.clear()
    context.queues.clear()
    context.namespaces.clear()
