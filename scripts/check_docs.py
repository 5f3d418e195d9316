#!/usr/bin/env python3
"""Fails when the README or a page under docs/ names something that is not there.

On every page:
- a backticked token that looks like a path of the checkout (it holds a '/'
  or ends in a source extension; the first word of a backticked command line
  too) must exist, from the top of the checkout or from the page's folder.
  Paths outside the checkout (/usr/..., ~/..., $VAR/...), in the build folder,
  with a placeholder (FOLDER, NAME.cpp) or a pattern ({n}, *) are not paths of
  the checkout and are passed over;
- a markdown link to a file must reach it;
- a backticked `name()` or `Class::name()` must be declared or defined as
  `name(` in one of the files named on the same line, or in their .cpp/.hpp
  companions, or, on a line that names no file, anywhere in the sources;
- `vexo-tool COMMAND`, in backticks or in a code block, must name a command
  that vexo-tool has (an add_subcommand of commands/).

And the tables of docs/ARCHITECTURE.md under "Mutable globals and system
conditionals" must list exactly the mutable globals and the #if, #ifdef and
#ifndef of the sources, as scripts/cxx_inventory.py finds them (its own
self-test first): a row for each, by file, name or directive, and the
function it is in.
"""
import collections
import pathlib
import re
import sys

import cxx_inventory

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE_SUFFIXES = (".cpp", ".hpp", ".sh", ".py", ".md", ".cmake", ".txt", ".in", ".h2m", ".json", ".html")
SOURCE_FOLDERS = ("shell", "portrait", "patches", "display", "editor", "menu", "archive_access", "demo", "pictures",
                  "operations", "commands", "studio_api", "platforms", "start", "tool", "build_tools", "tests", "bench")
PLACEHOLDER = re.compile(r"^[A-Z][A-Z0-9_]*$|(^|[^A-Za-z])(NAME|KIND|FOLDER|LIBRARY|PROGRAM|COMMAND)([^A-Za-z]|$)")


def pages():
    return [ROOT / "README.md"] + sorted((ROOT / "docs").rglob("*.md"))


def is_checkout_path(token):
    if any(c in token for c in " *{}<>|") or token.startswith(("/", "~", "$", "-", "http:", "https:")):
        return False
    if not ("/" in token or token.endswith(SOURCE_SUFFIXES)):
        return False
    parts = [p for p in token.split("/") if p not in ("", ".", "..")]
    if not parts or parts[0] == "build" or any(PLACEHOLDER.search(p) for p in parts):
        return False
    if not any(c.isalpha() for c in token):  # a picture named by its number, as ./12
        return False
    return True


def exists(page, path):
    path = path.rstrip("/")
    if "/" not in path:  # a file named alone: anywhere in the checkout
        return any(p for p in ROOT.rglob(path) if "build" not in p.relative_to(ROOT).parts[:1])
    return (ROOT / path).exists() or (page.parent / path).exists()


def companions(path):
    found = [path]
    if path.suffix in (".cpp", ".hpp"):
        found.append(path.with_suffix(".hpp" if path.suffix == ".cpp" else ".cpp"))
    return [p for p in found if p.is_file()]


def all_sources():
    files = []
    for folder in SOURCE_FOLDERS:
        files += [p for p in (ROOT / folder).rglob("*") if p.suffix in (".cpp", ".hpp")]
    return files


def tool_commands():
    names = set()
    for source in (ROOT / "commands").glob("*.cpp"):
        names.update(re.findall(r'add_subcommand\(\s*"([a-z][a-z-]*)"', source.read_text(errors="replace")))
    return names


def check_page(page, commands, sources, problems):
    name = page.relative_to(ROOT)
    in_code = False
    for number, line in enumerate(page.read_text().splitlines(), 1):
        where = f"{name}: line {number}"
        if line.lstrip().startswith("```"):
            in_code = not in_code
            continue
        named = re.findall(r"(?:^|[\s/])vexo-tool\s+([a-z][a-z-]*)", line) if in_code else []
        named += re.findall(r"`vexo-tool\s+([a-z][a-z-]*)", line)
        for command in named:
            if command not in commands:
                problems.append(f"{where}: vexo-tool has no command {command}")
        if in_code:
            continue
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            target = target.split("#")[0]
            if target and not target.startswith(("http:", "https:", "mailto:")) and not exists(page, target):
                problems.append(f"{where}: the link {target} leads nowhere")
        tokens = re.findall(r"`([^`]+)`", line)
        paths = []
        for token in tokens:
            first = token.split()[0] if token.split() else token
            for candidate in {token, first}:
                if is_checkout_path(candidate):
                    paths.append(candidate)
                    if not exists(page, candidate):
                        problems.append(f"{where}: {candidate} does not exist")
        functions = [t for t in tokens if re.fullmatch(r"[A-Za-z_][\w:]*\(\)", t)]
        if not functions:
            continue
        files = [f for p in paths if (ROOT / p).is_file() for f in companions(ROOT / p)]
        if not files:
            files = sources
        texts = [f.read_text(errors="replace") for f in files]
        for function in functions:
            bare = function[:-2].split("::")[-1]
            if not any(re.search(rf"\b{re.escape(bare)}\(", text) for text in texts):
                problems.append(f"{where}: {function} is not in {', '.join(paths) or 'the sources'}")


INVENTORY_PAGE = "docs/ARCHITECTURE.md"
INVENTORY_HEADING = "## Mutable globals and system conditionals"


def where_cell(where):
    return f"`{where}()`" if where else "-"


def inventory_rows(page):
    """The rows of the inventory's tables, {(file, global or directive, where): [line numbers]};
    None without the section."""
    rows = collections.defaultdict(list)
    inside = seen = False
    for number, line in enumerate(page.read_text().splitlines(), 1):
        if line.startswith("## "):
            inside = line.strip() == INVENTORY_HEADING
            seen = seen or inside
            continue
        if not inside or not line.startswith("| `"):
            continue
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 4:
            rows[("", line, "")].append(number)
            continue
        file, item, where = (cell.strip("`") for cell in cells[:3])
        where = "" if where == "-" else where.removesuffix("()")
        rows[(file, item, where)].append(number)
    return rows if seen else None


def check_inventory(problems):
    page = ROOT / INVENTORY_PAGE
    if cxx_inventory.self_test(quiet=True) != 0:
        problems.append("scripts/cxx_inventory.py: its self-test fails (python3 scripts/cxx_inventory.py --self-test)")
        return
    try:
        found_globals, found_conditionals = cxx_inventory.scan(ROOT)
    except cxx_inventory.ScanError as error:
        problems.append(f"scripts/cxx_inventory.py cannot read {error}")
        return
    rows = inventory_rows(page)
    if rows is None:
        problems.append(f"{INVENTORY_PAGE}: no section \"{INVENTORY_HEADING[3:]}\"")
        return
    listed = collections.Counter({key: len(lines) for key, lines in rows.items()})
    found = collections.Counter()
    kinds = {}
    for g in found_globals:
        found[(g.file, g.name, g.where)] += 1
        kinds[(g.file, g.name, g.where)] = "mutable globals"
    for c in found_conditionals:
        found[(c.file, c.directive, c.where)] += 1
        kinds[(c.file, c.directive, c.where)] = "conditionals"
    for key, count in (found - listed).items():
        file, item, where = key
        for _ in range(count):
            problems.append(f"{INVENTORY_PAGE}: add to the table of {kinds[key]} the row "
                            f"| `{file}` | `{item}` | {where_cell(where)} | WHY |")
    for key, count in (listed - found).items():
        file, item, where = key
        for number in rows[key][-count:]:
            if not file:
                problems.append(f"{INVENTORY_PAGE}: line {number}: a row of four cells is due: {item}")
                continue
            place = f" in {where}()" if where else " outside any function"
            problems.append(f"{INVENTORY_PAGE}: line {number}: remove the row of `{item}` ({file}{place}): "
                            "the sources have no such global or conditional")


def main():
    problems = []
    check_inventory(problems)
    commands = tool_commands()
    if not commands:
        problems.append("commands: no vexo-tool command found")
    sources = all_sources()
    for page in pages():
        check_page(page, commands, sources, problems)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
