#!/usr/bin/env python3
"""The links of the README and the notes in docs/, each to a file of the tree
and, with #anchor, to a heading of that note as GitHub names its anchor:

    python3 tests/doc_links_test.py SOURCE_DIR

Prints each link that leads nowhere and ends with status 1 if there is one.
Links with a scheme (https:, mailto:) are left alone. Markdown in code spans
and code blocks is not a link."""
import pathlib
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def prose(text):
    """The text without fenced code blocks and code spans."""
    lines, inside = [], False
    for line in text.splitlines():
        if line.startswith("```"):
            inside = not inside
            continue
        if not inside:
            lines.append(re.sub(r"`[^`]*`", "", line))
    return lines


def anchors(path):
    """The anchors GitHub gives the headings of a Markdown file: lower case,
    punctuation other than hyphens and underscores dropped, spaces made
    hyphens, and a repeated one numbered."""
    seen = {}
    found = set()
    inside = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            inside = not inside
            continue
        match = None if inside else HEADING.match(line)
        if not match:
            continue
        text = re.sub(r"`([^`]*)`", r"\1", match.group(1)).lower()
        slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def broken_links(root):
    files = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    for source in files:
        for number, line in enumerate(prose(source.read_text(encoding="utf-8")), 1):
            for target in LINK.findall(line):
                if re.match(r"^[a-z][a-z+.-]*:", target):
                    continue
                path, _, anchor = target.partition("#")
                dest = (source.parent / path).resolve() if path else source
                where = f"{source.relative_to(root)}: {target}"
                if not dest.exists():
                    yield f"{where}: no such file"
                elif anchor and dest.suffix == ".md" and anchor not in anchors(dest):
                    yield f"{where}: no heading with that anchor"


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    broken = list(broken_links(root))
    for link in broken:
        print(link)
    if broken:
        return 1
    print("every link of the README and docs/*.md leads to a file and heading of the tree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
