#!/usr/bin/env python3
"""Measures the core's structure: its units, the include arrows between them, the arrows
that run back up against the layers, the pairs of units that include each other, the units
whose namespace is not their file's name, and the units tested only in another unit's file.

A unit is a source path without its ending (src/db.cpp and src/db.hpp are the unit src/db).
A unit's test file is tests/<its name>_test.cpp. A unit has tests when a test file includes its
header and names what the header declares (with the unit's namespace), or calls one of the
header's functions by its namespace.
Usage: tools/house.py [--list] [SRC_DIR]
"""
import re
import sys
from pathlib import Path

# Lowest first. A unit may include units of its own layer or below; an arrow to a higher
# layer runs back up. Units under src/platform/ and src/shell/ take their folder's layer.
LAYERS = ["platform", "store", "domain", "hooks and commands", "command table", "shell"]
LAYER_OF = {
    # what the operating system and the language give, with no state of the application
    "platform": ["error", "try", "text", "strict"],
    "store": ["db", "settings", "paths", "git", "blocking", "login_shell", "overrides",
              "logging", "crash", "app"],
    "domain": ["projects", "ws", "ws_records", "notepads", "pty", "pty_modes", "pty_replay", "pty_ring",
               "pty_output", "sessions", "attention", "keep_awake", "notifications", "vantorel",
               "updater", "prerequisites", "claude_sessions", "codex_sessions", "agent_sessions",
               "diff", "merge", "menu", "claude_hooks", "claude_hooks_settings", "openers",
               "quit"],
    "hooks and commands": ["socket_server", "socket_lines", "hooks", "mcp", "mcp_rpc",
                           "mcp_notes", "mcp_tools", "ws_actions", "git_actions",
                           "command"],
    "command table": ["lifecycle", "commands"],
    "shell": ["main"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# The operating system's headers, as scripts/check-platform lists them.
OS_HEADERS = re.compile(r'^\s*#\s*include\s+<(unistd\.h|fcntl\.h|signal\.h|csignal|poll\.h|malloc\.h|pthread\.h|'
                        r'execinfo\.h|ext/stdio_filebuf\.h|sys/[^>]+|netinet/[^>]+|arpa/[^>]+)>')


def layer(unit: str) -> int:
    parts = unit.split("/")
    if len(parts) > 2 and parts[1] in ("platform", "shell"):
        return LAYERS.index(parts[1])
    name = parts[-1]
    for lay, names in LAYER_OF.items():
        if name in names:
            return LAYERS.index(lay)
    raise SystemExit(f"{unit}: no layer defined in tools/house.py")


def code_of(text: str) -> str:
    """The text without comments and without the insides of string and character literals."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                         re.S)
    return pattern.sub(lambda m: '""' if m.group(0)[:1] in 'R"' else ("" if m.group(0)[:1] == "/" else "''"),
                       text)


NAMESPACE = re.compile(r'\bnamespace\s+([\w:]+)\s*\{|\bnamespace\s*\{|[{}]')
FORWARD_ONLY = re.compile(r'^\s*(?:(?:class|struct)\s+\w+\s*;\s*)*$')


def own_namespaces(code: str) -> list[tuple[str, str]]:
    """The outermost named namespaces of a file with the code inside each, leaving out blocks that
    only declare types ahead (`namespace app { class App; }`)."""
    found, stack = [], []
    for m in NAMESPACE.finditer(code):
        token = m.group(0)
        if token == "}":
            if stack:
                name, start = stack.pop()
                if name and not stack:
                    body = code[start:m.start()]
                    if not FORWARD_ONLY.match(body):
                        found.append((name, body))
            continue
        # Only an outermost block is a unit's own namespace; `namespace {` has no name.
        outermost = token.startswith("namespace") and not stack
        stack.append((m.group(1) if outermost else None, m.end()))
    return found


def declared(body: str) -> tuple[set[str], set[str]]:
    """The functions and all the names a header's namespace declares."""
    functions = set(re.findall(r'\b(\w+)\s*\(', body))
    names = functions | set(re.findall(r'\b(?:class|struct|enum(?:\s+class)?|using)\s+(\w+)', body))
    names |= set(re.findall(r'\b(\w+)\s*(?:=|\{)', body))
    return functions, names


def test_figures(src: Path, core: list[str]) -> tuple[dict[str, list[str]], list[str]]:
    """The test files that test each core unit, and the units with tests but no file of their name."""
    tests = src.parent / "tests"
    headers = {}
    for unit in core:
        header = src / (unit.removeprefix("src/") + ".hpp")
        if header.exists():
            spaces = own_namespaces(code_of(header.read_text(errors="replace")))
            functions, names = set(), set()
            for _, body in spaces:
                f, n = declared(body)
                functions |= f
                names |= n
            headers[unit] = ({s for s, _ in spaces}, functions, names)
    tested = {}
    for test in sorted(tests.glob("*_test.cpp")):
        code = code_of(test.read_text(errors="replace"))
        includes = set(re.findall(r'^\s*#\s*include\s+"([^"]+)\.hpp"', test.read_text(errors="replace"), re.M))
        named = set(re.findall(r'\b([\w]+)::(\w+)\b', code))
        called = set(re.findall(r'\b(\w+)::(\w+)\s*[(<]', code))
        for unit, (spaces, functions, names) in headers.items():
            if unit.removeprefix("src/") in includes:
                hit = any(s in spaces and n in names for s, n in named)
            else:
                hit = any(s in spaces and n in functions for s, n in called)
            if hit:
                tested.setdefault(unit, []).append(test.stem)
    untested_name = sorted(u for u in tested if not (tests / f"{u.removeprefix('src/')}_test.cpp").exists())
    return tested, untested_name


def main() -> None:
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    show = "--list" in sys.argv
    src = Path(args[0] if args else Path(__file__).resolve().parent.parent / "src")
    files = [p for p in src.rglob("*") if p.suffix in (".cpp", ".hpp")]
    unit_of = {p: "src/" + str(p.relative_to(src).with_suffix("")) for p in files}
    units = set(unit_of.values())
    named = {n for names in LAYER_OF.values() for n in names}
    missing = sorted(n for n in named if f"src/{n}" not in units)
    if missing:
        raise SystemExit(f"tools/house.py names units that do not exist: {', '.join(missing)}")
    arrows = set()
    for p, unit in unit_of.items():
        for line in p.read_text(errors="replace").splitlines():
            m = INCLUDE.match(line)
            if not m:
                continue
            for base in (src, p.parent):
                target = base / m.group(1)
                if target in unit_of:
                    if unit_of[target] != unit:
                        arrows.add((unit, unit_of[target]))
                    break
    pairs = sorted((a, b) for a, b in arrows if a < b and (b, a) in arrows)
    # Of two units of one layer that include each other, one arrow runs back up all the same.
    up = sorted([(a, b) for a, b in arrows if layer(b) > layer(a)] +
                [(a, b) for a, b in pairs if layer(a) == layer(b)])
    core = sorted(u for u in units if u.count("/") == 1 and u != "src/main")
    os_units = sorted({unit_of[p] for p in files if unit_of[p] in core and any(
        OS_HEADERS.match(l) for l in p.read_text(errors="replace").splitlines())})
    # A unit's namespace is its file's name (or one nested in it: `command::detail`); the shell
    # folder's units share `shell`.
    spaces = {}
    for p, unit in unit_of.items():
        if unit in core or unit.startswith("src/platform/"):
            spaces.setdefault(unit, set()).update(
                name for name, _ in own_namespaces(code_of(p.read_text(errors="replace"))))
    differing = sorted(u for u, s in spaces.items()
                       if any(n.split("::")[0] != u.rsplit("/", 1)[-1] for n in s))
    tested, untested_name = test_figures(src, core)
    print(f"units: {len(units)} (core {len(core)}, platform "
          f"{sum(u.startswith('src/platform/') for u in units)}, shell "
          f"{sum(u.startswith('src/shell/') for u in units)}, entry 1)")
    print(f"include arrows: {len(arrows)}")
    print(f"arrows back up: {len(up)}")
    print(f"pairs including each other: {len(pairs)}")
    print(f"core units reaching the OS headers: {len(os_units)}")
    print(f"namespaces that differ from their file's name: {sum(u in core for u in differing)} core units "
          f"(platform {sum(u not in core for u in differing)})")
    print(f"core units without a test file of their name (where the unit has tests): {len(untested_name)} "
          f"(of {len(tested)} with tests)")
    if show:
        for a, b in up:
            print(f"  up: {a} ({LAYERS[layer(a)]}) -> {b} ({LAYERS[layer(b)]})"
                  + (" (a pair in one layer)" if layer(a) == layer(b) else ""))
        for a, b in pairs:
            print(f"  pair: {a} <-> {b}")
        for u in os_units:
            print(f"  os: {u}")
        for u in differing:
            print(f"  namespace: {u}: {', '.join(sorted(spaces[u]))}")
        for u in untested_name:
            print(f"  tests: {u}: in {', '.join(tested[u])}")


if __name__ == "__main__":
    main()
