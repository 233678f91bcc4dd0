#!/usr/bin/env python3
"""Checks that the shell's includes go down its layers, never up or across.

Every source file under src/ and config/ belongs to one layer, by the folder
it lies in. A file may include the headers of its own layer and of the layers
that its layer links, directly or through them; an include of any other
layer's header is an error, as is a file in no layer or a layer that links
one above it; an entry of ALLOWED_FOR_NOW that is no longer needed is an
error too, so that it goes with the include it allowed. The order is the
README's too (its Layout section has the line
"Layers, lowest first: ..."), and the two must agree.

    check_layers.py <source tree>     checks the tree; exit status 1 on errors
    check_layers.py --self-test       checks the checker on a tree of its own
"""

import os
import re
import sys
import tempfile

# The layers, lowest first: the folders (or files) each holds, and the
# layers its library links. A folder's subfolders are its layer's unless a
# longer entry claims them.
LAYERS = [
    ("base", ["src/base"], []),
    ("procfs", ["src/procfs"], ["base"]),
    ("pages", ["src/pages"], []),
    ("config", ["config"], ["base", "pages"]),
    ("platform_api", ["src/platform/*", "src/platform/process"], ["base", "procfs", "config"]),
    # What the web content may do.
    ("content_policy", ["src/content_policy"], ["base", "procfs", "config", "platform_api"]),
    ("platform_headless", ["src/platform/headless"], ["platform_api", "content_policy"]),
    ("platform_gtk", ["src/platform/gtk"], ["platform_api", "content_policy"]),
    ("scripting", ["src/scripting"], ["base", "config", "platform_api", "content_policy"]),
    ("channel", ["src/channel"], ["base", "platform_api"]),
    ("state", ["src/state"], ["platform_api"]),
    ("sidecar", ["src/sidecar"], ["base", "procfs", "pages", "platform_api", "channel", "state"]),
    ("shell", ["src/shell"], ["platform_api", "scripting", "channel", "state"]),
    ("assembly", ["src/assembly"], ["shell", "sidecar", "scripting"]),
    ("main", ["src/main.cpp"], ["assembly", "platform_gtk"]),
]

# Headers of a layer that some layers above it must still not use, though
# they link it: the permission table is the content policy's to read, not
# the window-system port's.
FORBIDDEN = {
    "config/permissions.h": ["platform_api", "platform_headless", "platform_gtk"],
}

# Includes that break the rules above for now, each until the move that
# ends it. None is left; a new one names the move that will end it.
ALLOWED_FOR_NOW = set()

SOURCE_SUFFIXES = (".h", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]', re.MULTILINE)
README_ORDER = re.compile(r"^Layers, lowest first:((?:.|\n)*?)\.\s*$", re.MULTILINE)


def layer_table():
    """Each layer's position and what it may include, checked for order."""
    errors = []
    position = {name: i for i, (name, _, _) in enumerate(LAYERS)}
    reachable = {}
    for name, _, links in LAYERS:
        allowed = {name}
        for link in links:
            if link not in position:
                errors.append(f"layer {name} links {link}, which is no layer")
            elif position[link] >= position[name]:
                errors.append(f"layer {name} links {link}, which is not below it")
            else:
                allowed |= reachable[link]
        reachable[name] = allowed
    return reachable, errors


def layer_of(path):
    """The layer of a path relative to the tree, by its longest entry."""
    best = None
    for name, places, _ in LAYERS:
        for place in places:
            if place.endswith("/*"):
                folder = place[:-2]
                hit = os.path.dirname(path) == folder
                length = len(folder)
            else:
                hit = path == place or path.startswith(place + "/")
                length = len(place)
            if hit and (best is None or length > best[1]):
                best = (name, length)
    return best[0] if best else None


def resolve(root, including, header):
    """The tree-relative path of an include, or None for one outside the tree."""
    for base in (os.path.dirname(including), "src", ""):
        candidate = os.path.normpath(os.path.join(base, header))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def sources(root):
    for top in ("src", "config"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for file in sorted(files):
                if file.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, file), root)


def readme_errors(root):
    readme = os.path.join(root, "README.md")
    if not os.path.isfile(readme):
        return []
    with open(readme, encoding="utf-8") as f:
        match = README_ORDER.search(f.read())
    if not match:
        return ['README.md has no line "Layers, lowest first: ..."']
    written = [word.strip() for word in re.split(r"<", " ".join(match.group(1).split()))]
    wanted = [name for name, _, _ in LAYERS]
    if written != wanted:
        return [f"README.md gives the layers as {' < '.join(written)}, the table as {' < '.join(wanted)}"]
    return []


def check(root, allowed_for_now=ALLOWED_FOR_NOW):
    reachable, errors = layer_table()
    used_allowances = set()
    errors += readme_errors(root)
    for path in sources(root):
        layer = layer_of(path)
        if layer is None:
            errors.append(f"{path}: in no layer; add its folder to LAYERS in {__file__}")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            header = match.group(1)
            target = resolve(root, path, header)
            if target is None:
                continue
            line = text.count("\n", 0, match.start()) + 1
            target_layer = layer_of(target)
            if (path, header) in allowed_for_now:
                used_allowances.add((path, header))
                continue
            if target_layer not in reachable[layer]:
                errors.append(f"{path}:{line}: the {layer} layer includes {header} of the {target_layer} layer, "
                              "which it does not link")
            elif layer in FORBIDDEN.get(header, []):
                errors.append(f"{path}:{line}: the {layer} layer includes {header}, which is not for it")
    for path, header in sorted(allowed_for_now - used_allowances):
        errors.append(f"{path} no longer includes {header}: take it out of ALLOWED_FOR_NOW")
    return errors


def self_test():
    """The checker on a tree with known faults: it finds them, and only them."""
    files = {
        "src/base/result.h": "",
        "src/base/up.cpp": '#include "procfs/tcp.h"\n',
        "src/procfs/tcp.h": '#include "base/result.h"\n#include <vector>\n',
        "src/channel/across.cpp": '#include "base/result.h"\n#include "scripting/request.h"\n',
        "src/scripting/request.h": '#include "platform/app.h"\n#include "config/permissions.h"\n',
        "src/platform/app.h": '#include "procfs/tcp.h"\n',
        "src/platform/menu.cpp": '#include "config/permissions.h"\n',
        "src/platform/navigation_policy.cpp": '#include "config/permissions.h"\n',
        "src/platform/gtk/window.cpp": '#include "platform/app.h"\n#include "shell/log.h"\n',
        "src/shell/log.h": '#include "state/app_state.h"\n#include <string>\n',
        "src/state/sneaky.cpp": '#include "../shell/log.h"\n#include <channel/x.h>\n',
        "src/channel/x.h": "",
        "src/state/app_state.h": "",
        "src/stray/file.cpp": "",
        "config/permissions.h": '#include "generated.inc"\n',
    }
    expected = [
        "src/base/up.cpp:1: the base layer includes procfs/tcp.h",
        "src/channel/across.cpp:2: the channel layer includes scripting/request.h",
        "src/platform/gtk/window.cpp:2: the platform_gtk layer includes shell/log.h",
        "src/platform/menu.cpp:1: the platform_api layer includes config/permissions.h, which is not for it",
        "src/state/sneaky.cpp:1: the state layer includes ../shell/log.h",
        "src/state/sneaky.cpp:2: the state layer includes channel/x.h",
        "src/stray/file.cpp: in no layer",
        "src/platform/gone.cpp no longer includes config/permissions.h",
    ]
    allowed_for_now = {
        ("src/platform/navigation_policy.cpp", "config/permissions.h"),
        ("src/platform/gone.cpp", "config/permissions.h"),
    }
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        errors = check(root, allowed_for_now)
    unexplained = [e for e in errors if not any(e.startswith(x) for x in expected)]
    missed = [x for x in expected if not any(e.startswith(x) for e in errors)]
    for e in unexplained:
        print(f"self-test: reported wrongly: {e}")
    for x in missed:
        print(f"self-test: not reported: {x}")
    return 1 if unexplained or missed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    errors = check(argv[1])
    for error in errors:
        print(error)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
