#!/usr/bin/env python3
"""Measures the core's structure: its units, the include arrows between them, the arrows
that run back up against the layers, and the pairs of units that include each other.

A unit is a source path without its ending (src/db.cpp and src/db.hpp are the unit src/db).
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
              "log", "crash", "app", "command_args"],
    "domain": ["projects", "ws", "ws_records", "notepads", "pty", "pty_modes", "pty_replay", "pty_ring",
               "pty_output", "sessions", "attention", "keep_awake", "notifications", "vantorel",
               "updater", "prerequisites", "claude_sessions", "codex_sessions", "agent_sessions",
               "diff", "merge", "menu", "claude_hooks", "claude_hooks_settings", "openers",
               "exit"],
    "hooks and commands": ["socket", "socket_lines", "line_protocol", "hooks", "mcp", "mcp_rpc",
                           "mcp_notes", "mcp_tools", "ws_actions", "git_actions",
                           "command"],
    "command table": ["lifecycle", "commands"],
    "shell": ["main"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer(unit: str) -> int:
    parts = unit.split("/")
    if len(parts) > 2 and parts[1] in ("platform", "shell"):
        return LAYERS.index(parts[1])
    name = parts[-1]
    for lay, names in LAYER_OF.items():
        if name in names:
            return LAYERS.index(lay)
    raise SystemExit(f"{unit}: no layer defined in tools/house.py")


def main() -> None:
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    show = "--list" in sys.argv
    src = Path(args[0] if args else Path(__file__).resolve().parent.parent / "src")
    files = [p for p in src.rglob("*") if p.suffix in (".cpp", ".hpp")]
    unit_of = {p: "src/" + str(p.relative_to(src).with_suffix("")) for p in files}
    units = set(unit_of.values())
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
    up = sorted((a, b) for a, b in arrows if layer(b) > layer(a))
    pairs = sorted((a, b) for a, b in arrows if a < b and (b, a) in arrows)
    core = [u for u in units if u.count("/") == 1 and u != "src/main"]
    os_headers = re.compile(r'^\s*#\s*include\s+<(unistd\.h|fcntl\.h|signal\.h|poll\.h|sys/[^>]+|netinet/[^>]+|arpa/[^>]+)>')
    os_units = sorted({unit_of[p] for p in files if unit_of[p] in core and any(
        os_headers.match(l) for l in p.read_text(errors="replace").splitlines())})
    print(f"units: {len(units)} (core {len(core)}, platform "
          f"{sum(u.startswith('src/platform/') for u in units)}, shell "
          f"{sum(u.startswith('src/shell/') for u in units)}, entry 1)")
    print(f"include arrows: {len(arrows)}")
    print(f"arrows back up: {len(up)}")
    print(f"pairs including each other: {len(pairs)}")
    print(f"core units reaching the OS headers: {len(os_units)}")
    if show:
        for a, b in up:
            print(f"  up: {a} ({LAYERS[layer(a)]}) -> {b} ({LAYERS[layer(b)]})")
        for a, b in pairs:
            print(f"  pair: {a} <-> {b}")
        for u in os_units:
            print(f"  os: {u}")


if __name__ == "__main__":
    main()
