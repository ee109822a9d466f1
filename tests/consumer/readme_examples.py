"""Writes the README's C and Python examples and the outputs it shows for
them into a folder: the first ```c and ```python blocks of its section
"Using the tracer from other programs", each followed by its output in the
next fenced block. Fails when the section or a block is missing."""
import pathlib
import re
import sys

SECTION = "## Using the tracer from other programs"


def main():
    readme, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    text = readme.read_text()
    start = text.find(SECTION)
    if start < 0:
        sys.exit(f"{readme}: no section '{SECTION}'")
    end = text.find("\n## ", start + len(SECTION))
    section = text[start : end if end >= 0 else len(text)]
    blocks = re.findall(r"^```(\w*)\n(.*?)^```$", section, re.M | re.S)
    for language, name in (("c", "c"), ("python", "python")):
        kinds = [kind for kind, _ in blocks]
        if language not in kinds or kinds.index(language) + 1 >= len(blocks):
            sys.exit(f"{readme}: no {language} example followed by its output")
        k = kinds.index(language)
        source = "example.c" if language == "c" else "example.py"
        (out / source).write_text(blocks[k][1])
        (out / f"{name}_expected.txt").write_text(blocks[k + 1][1])


main()
