#!/usr/bin/python3.11
"""The Python workload's inputs: encyclopedia-like articles and notes.

gen_inputs.py [--fixture] <wikipedia dir> <notes dir>

Seeded, so every build writes the same bytes. Articles are Markdown with
headings, paragraphs, lists, a fact table, quotes, code and links to other
articles; the fixture mode keeps the names and writes short texts.
"""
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


def article(rng, name, names, fixture):
    lines = ["# " + title_of(name), ""]
    lines += ["| Fact | Value |", "| --- | --- |"]
    for _ in range(rng.randint(2, 5)):
        lines.append("| %s | %d |" % (rng.choice(WORDS).capitalize(), rng.randint(1950, 2024)))
    lines.append("")
    sections = 1 if fixture else rng.randint(4, 8)
    for s in range(sections):
        lines += ["## " + " ".join(rng.choice(WORDS) for _ in range(2)).capitalize(), ""]
        for _ in range(1 if fixture else rng.randint(2, 5)):
            lines += [paragraph(rng, names, 1 if fixture else rng.randint(3, 8)), ""]
        if not fixture and rng.random() < 0.6:
            for _ in range(rng.randint(3, 7)):
                lines.append("- " + sentence(rng, names))
            lines.append("")
        if not fixture and rng.random() < 0.3:
            lines += ["> " + sentence(rng, names), ""]
        if not fixture and rng.random() < 0.2:
            lines += ["```", "10 PRINT \"%s\"" % rng.choice(WORDS).upper(), "20 GOTO 10", "```", ""]
    lines += ["## See also", ""]
    for target in sorted(rng.sample(names, 3)):
        lines.append("- [%s](%s)" % (title_of(target), target))
    lines.append("")
    return "\n".join(lines)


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
    reset(wikipedia)
    for name in names:
        with open(os.path.join(wikipedia, name + ".md"), "w", encoding="utf-8", newline="\n") as f:
            f.write(article(rng, name, names, fixture))
    reset(notes)
    for index in range(6 if fixture else 48):
        with open(os.path.join(notes, "note-%03d.md" % index), "w", encoding="utf-8", newline="\n") as f:
            f.write(note(rng, index, names, fixture))
    for directory in (wikipedia, notes):
        with open(directory + ".stamp", "w") as f:
            f.write("done\n")


main()
