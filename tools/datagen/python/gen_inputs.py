#!/usr/bin/python3.11
"""The Python workload's inputs: encyclopedia-like articles and notes.

gen_inputs.py [--fixture] <wikipedia dir> <notes dir>

Seeded, so every build writes the same bytes. Articles are Markdown with
an infobox table, a lead, sections and subsections of paragraphs, lists,
tables, quotes, code, references and links to other articles, in words
drawn as real text draws them (function words, then a ranked vocabulary).
Their lengths are those of encyclopedia articles on such subjects: from
stubs of a few KB to 50-115 KB for the largest, 25 KB in the middle. The
fixture mode keeps the names and writes short texts.
"""
import bisect
import os
import random
import shutil
import sys

ARTICLES = """
32-bit-computing acorn-archimedes activision altera amd-lance-am7990 amiga amiga-1000 amiga-1200
amiga-2000 amiga-4000 amiga-500 amiga-600 amiga-cd32 amiga-custom-chips amiga-format
amiga-software amiga-support-and-maintenance-software amiga-zorro-iii amigaone-x1000 amigaos
amusement-arcade analog-stick animation antic apple-inc arcade-game arcnet ars-technica artist
atari atari-2600 atari-5200 atari-7800 atari-8-bit-family atari-corporation atari-games
atari-inc atari-inc-publisher atari-jaguar atari-joystick-port atari-lynx atari-st
bandai-namco-entertainment bcpl beos bios blender-software booting breadboard bus-computing
central-processing-unit character-generator charge-coupled-device classic-mac-os
clone-computing color-depth commodore-64 commodore-international commodore-pet commodore-usa
commodore-vic-20 compuserve computer-program computer-space consumer-electronics-show
coprocessor crash-computing crowdfunding cryptic-studios csg-65ce02 d-subminiature debian
decstation device-driver devo dire-straits direct-memory-access display-resolution
dragonfly-bsd enter-the-matrix federated-group floating-point-unit floppy-disk-controller
fourth-generation-of-video-game-consoles framebuffer game-boy gateway-inc go-game
golden-age-of-arcade-video-games graphical-user-interface hang-on hdmi hold-and-modify
humongous-entertainment hyperion-entertainment inmos inputoutput instruction-pipelining
instruction-set-architecture intel inter-process-communication joystick jpeg las-vegas lgbt
library-computing lightwave-3d linux logo mac-os-8 macintosh magnavox-odyssey mame
massively-multiplayer-online-role-playing-game max-headroom-tv-series megabyte
memory-protection menu-bar microkernel microprocessor microsoft midway-games minicomputer modem
morphos mos-technology-6502 mos-technology-cia motorola-68030 motorola-68040 motorola-68060
multicast multiplexing music-tracker namco nasa netbsd new-wave-music
nintendo-entertainment-system operating-system original-equipment-manufacturer os2 pa-risc pal
parallel-ata pc-card pc-world pdp-11 peek-and-poke personal-computer pinball pong powerpc
powerup-accelerator printed-circuit-board proprietary-software random-access-memory
read-only-memory sd-card sega serial-port show-control sound-blaster sound-card sound-design
sprite-computer-graphics super-nintendo-entertainment-system tengen-company the-b-52s
the-weather-network trademark tripos united-states-district-court usb video-game-console
video-game-crash-of-1983 video-toaster volume-computing warnermedia whitespace-character wintel
workstation x-window-system xbox xilinx yellow-dog-linux
""".split()

# Invented people; any likeness is chance.
PERSONS = ["edda-marwick", "tobin-aszalos", "rhoswen-tallach", "ildiko-brenner", "casimir-oyelaran"]

WORDS = """
signal memory circuit display register chip board cartridge sprite palette pixel bus clock cycle
design engineer market price console arcade system kernel driver archive floppy tape modem screen
keyboard joystick sound channel sample tracker release version licence company founder studio
studio game player level score network protocol packet address storage sector volume block file
format standard committee vendor retail magazine review column issue edition launch prototype
wafer logic gate transistor instruction pipeline cache branch vector float integer stack heap
process thread scheduler interrupt timer serial parallel port cable connector socket slot card
""".split()


def title_of(name):
    return " ".join(part.capitalize() for part in name.split("-"))


# Words every English text is mostly made of, most frequent first.
FUNCTION_WORDS = """
the of and in to a was is for as with by on that it from at which his an its
were be are this or has had first also their other after one two new not but
they been more than into most later its such over only used can while when
""".split()

SYLLABLES = """
ar ba bel ca cor da del den dra el en er fa for gal gen ha har in is ka kel
la lan len lo ma mar mer mi mon na nor o pa per po ra ran re ri ro sa sel
son ta ter tha tor u va ver vi wa wel ya zo
""".split()

# Articles as long as encyclopedia articles on these subjects are: the large
# companies, systems and places run to 50-100 KB of text, a few are stubs of
# 3-6 KB, the rest sit around 12-30 KB.
LONG = set("""
amiga apple-inc atari atari-2600 atari-st commodore-64 commodore-international debian intel
las-vegas lgbt linux macintosh microsoft nasa nintendo-entertainment-system operating-system
personal-computer sega super-nintendo-entertainment-system xbox video-game-console
central-processing-unit microprocessor random-access-memory usb jpeg animation game-boy
classic-mac-os x-window-system graphical-user-interface amigaos instruction-set-architecture
""".split())
STUBS = set("""
amd-lance-am7990 amiga-support-and-maintenance-software csg-65ce02 federated-group
powerup-accelerator atari-inc-publisher amiga-zorro-iii commodore-usa tengen-company peek-and-poke
show-control hold-and-modify
""".split())


def vocabulary(rng, count):
    """Invented words of two to four syllables, ranked: rank r is drawn with
    weight 1/(r + 8), about as words are in real text."""
    words, seen = [], set(FUNCTION_WORDS) | set(WORDS)
    while len(words) < count:
        word = "".join(rng.choice(SYLLABLES) for _ in range(rng.choice((2, 2, 3, 3, 4))))
        if word not in seen:
            seen.add(word)
            words.append(word)
    # The subject words rank high among the content words.
    ranked = []
    for i, word in enumerate(words):
        ranked.append(word)
        if i % 8 == 0 and WORDS[i // 8 % len(WORDS)] not in ranked:
            ranked.append(WORDS[i // 8 % len(WORDS)])
    return ranked


class Writer:
    def __init__(self, rng, names, fixture):
        self.rng = rng
        self.names = names
        self.fixture = fixture
        self.content = vocabulary(rng, 600 if fixture else 12000)
        weights = [1.0 / (rank + 8) for rank in range(len(self.content))]
        self.cumulative = []
        total = 0.0
        for w in weights:
            total += w
            self.cumulative.append(total)

    def content_word(self):
        i = bisect.bisect_left(self.cumulative, self.rng.random() * self.cumulative[-1])
        return self.content[min(i, len(self.content) - 1)]

    def sentence(self, topic):
        rng = self.rng
        words = []
        for _ in range(rng.randint(8, 28)):
            if rng.random() < 0.45:
                words.append(rng.choice(FUNCTION_WORDS[:40] if rng.random() < 0.8 else FUNCTION_WORDS))
            elif rng.random() < 0.08:
                words.append(topic)
            else:
                words.append(self.content_word())
        if rng.random() < 0.12:
            words.insert(rng.randrange(len(words)), str(rng.randint(1950, 2024)))
        if rng.random() < 0.3:
            target = rng.choice(self.names)
            words.insert(rng.randrange(len(words)), "[%s](%s)" % (title_of(target), target))
        if rng.random() < 0.1:
            i = rng.randrange(len(words))
            words[i] = "**%s**" % words[i]
        if rng.random() < 0.06:
            i = rng.randrange(len(words))
            words[i] = "`%s`" % words[i]
        if rng.random() < 0.15:
            words.append("[%d]" % rng.randint(1, 120))
        text = " ".join(words)
        return text[0].upper() + text[1:] + rng.choice([".", ".", ".", ".", ",", "!"]).replace(",", ".")

    def paragraph(self, topic, count):
        return " ".join(self.sentence(topic) for _ in range(count))


def article(writer, name, fixture):
    rng = writer.rng
    topic = name.split("-")[0]
    lines = ["# " + title_of(name), ""]
    lines += ["| Fact | Value |", "| --- | --- |"]
    for _ in range(rng.randint(2, 5) if fixture else rng.randint(5, 14)):
        lines.append("| %s | %s |" % (writer.content_word().capitalize(),
                                      rng.choice([str(rng.randint(1950, 2024)), title_of(rng.choice(writer.names)),
                                                  "%d %s" % (rng.randint(2, 900), writer.content_word())])))
    lines.append("")
    if fixture:
        lines += ["## " + " ".join(rng.choice(WORDS) for _ in range(2)).capitalize(), "",
                  writer.paragraph(topic, 1), ""]
    else:
        if name in LONG:
            target = rng.uniform(50000, 100000)
        elif name in STUBS:
            target = rng.uniform(3000, 6000)
        else:
            target = min(50000, max(6000, rng.lognormvariate(9.75, 0.45)))
        for _ in range(rng.randint(2, 4)):
            lines += [writer.paragraph(topic, rng.randint(3, 8)), ""]
        size = sum(len(line) + 1 for line in lines)
        while size < target:
            section = ["## " + " ".join(writer.content_word() for _ in range(rng.randint(1, 3))).capitalize(), ""]
            for sub in range(rng.choice((0, 0, 1, 2, 3))):
                if sub:
                    section += ["### " + " ".join(writer.content_word() for _ in range(rng.randint(1, 3))).capitalize(), ""]
                for _ in range(rng.randint(1, 4)):
                    section += [writer.paragraph(topic, rng.randint(3, 9)), ""]
                if rng.random() < 0.35:
                    for _ in range(rng.randint(3, 9)):
                        section.append("- " + writer.sentence(topic))
                    section.append("")
                if rng.random() < 0.12:
                    section += ["| Year | %s | %s |" % (writer.content_word().capitalize(), writer.content_word().capitalize()),
                                "| --- | --- | --- |"]
                    for _ in range(rng.randint(3, 12)):
                        section.append("| %d | %s | %d |" % (rng.randint(1960, 2024), writer.content_word(), rng.randint(1, 5000)))
                    section.append("")
                if rng.random() < 0.1:
                    section += ["> " + writer.sentence(topic), ""]
                if rng.random() < 0.05:
                    section += ["```", "10 PRINT \"%s\"" % rng.choice(WORDS).upper(), "20 GOTO 10", "```", ""]
            lines += section
            size += sum(len(line) + 1 for line in section)
        lines += ["## References", ""]
        for k in range(max(3, int(size / 900))):
            lines.append("%d. %s, %s (%d). \"%s\". *%s*. Retrieved %d." % (
                k + 1, writer.content_word().capitalize(), writer.content_word()[0].upper(), rng.randint(1975, 2024),
                " ".join(writer.content_word() for _ in range(rng.randint(3, 9))).capitalize(),
                title_of(rng.choice(writer.names)), rng.randint(2005, 2024)))
        lines.append("")
    lines += ["## See also", ""]
    for target in sorted(rng.sample(writer.names, 3 if fixture else rng.randint(3, 8))):
        lines.append("- [%s](%s)" % (title_of(target), target))
    lines.append("")
    return "\n".join(lines)


def sentence(rng, names):
    words = [rng.choice(WORDS) for _ in range(rng.randint(6, 16))]
    if rng.random() < 0.3:
        target = rng.choice(names)
        words.insert(rng.randrange(len(words)), "[%s](%s)" % (title_of(target), target))
    if rng.random() < 0.2:
        i = rng.randrange(len(words))
        words[i] = "**%s**" % words[i]
    if rng.random() < 0.15:
        i = rng.randrange(len(words))
        words[i] = "`%s`" % words[i]
    text = " ".join(words)
    return text[0].upper() + text[1:] + rng.choice([".", ".", ".", "!", "?"])


def paragraph(rng, names, count):
    return " ".join(sentence(rng, names) for _ in range(count))


def note(rng, index, names, fixture):
    links = sorted(rng.sample(names, rng.randint(1, 4)))
    tags = sorted(set(rng.choice(WORDS) for _ in range(rng.randint(1, 3))))
    body = [paragraph(rng, names, 2 if fixture else rng.randint(3, 10))]
    if not fixture:
        body += ["", "- [ ] " + sentence(rng, names), "- [x] " + sentence(rng, names)]
    return "\n".join(["---", "title: Note %d on %s" % (index, title_of(links[0])),
                      "tags: " + ", ".join(tags), "links: " + ", ".join(links), "---", ""]
                     + body + [""])


def reset(directory):
    if os.path.exists(directory):
        shutil.rmtree(directory)
    os.makedirs(directory)


def main():
    args = sys.argv[1:]
    fixture = args[0] == "--fixture"
    if fixture:
        args = args[1:]
    wikipedia, notes = args
    names = ARTICLES + PERSONS
    assert len(names) == 190 and len(set(names)) == 190
    rng = random.Random(202 if not fixture else 2020)
    writer = Writer(random.Random(2021 if not fixture else 2022), names, fixture)
    reset(wikipedia)
    for name in names:
        with open(os.path.join(wikipedia, name + ".md"), "w", encoding="utf-8", newline="\n") as f:
            f.write(article(writer, name, fixture))
    reset(notes)
    for index in range(6 if fixture else 48):
        with open(os.path.join(notes, "note-%03d.md" % index), "w", encoding="utf-8", newline="\n") as f:
            f.write(note(rng, index, names, fixture))
    for directory in (wikipedia, notes):
        with open(directory + ".stamp", "w") as f:
            f.write("done\n")


main()
