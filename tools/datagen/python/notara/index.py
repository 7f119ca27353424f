"""A word index over documents."""
import collections


class Index:
    """Word counts per document, and the documents that share words."""

    def __init__(self):
        self.counts = {}
        self.postings = collections.defaultdict(set)

    def add(self, name, words):
        counts = collections.Counter(words)
        self.counts[name] = counts
        for word in counts:
            self.postings[word].add(name)

    def top_words(self, name, count=10):
        counts = self.counts[name]
        return sorted(counts.items(), key=lambda item: (-item[1], item[0]))[:count]

    def related(self, name, count=5):
        """Documents sharing the most of `name`'s top words, best first."""
        scores = collections.Counter()
        for word, _ in self.top_words(name, 20):
            for other in self.postings[word]:
                if other != name:
                    scores[other] += 1
        return [other for other, _ in sorted(scores.items(), key=lambda i: (-i[1], i[0]))[:count]]

    def search(self, words):
        """Names holding every word, sorted."""
        result = None
        for word in words:
            found = self.postings.get(word, set())
            result = set(found) if result is None else result & found
        return sorted(result or ())
