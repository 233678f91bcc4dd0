"""The channel library README's walkthrough, built from the README itself.

The walkthrough marks each code block it wants taken as it stands with an
HTML comment on the line before the block's opening fence:

    <!-- walkthrough: file lib/my_desktop/web.ex -->   the whole file, relative
                                                      to the app's folder
    <!-- walkthrough: run -->                         commands for `sh -eu`,
                                                      run in the workspace

The workspace is a folder that holds the Kesta sources as `kesta/` (a link),
and where the commands make the app's folder (the first `mix new`) and
`dist/`, what goes beside the `kesta` program. Files and commands are taken
in the README's order: a file is written once the commands before it have
run, so that it replaces what `mix new` made.

    /usr/bin/python3 walkthrough.py WORKSPACE [--without-library] [--without-runtime-exs]

builds it there (the workspace must not exist yet) and prints the folder to
stage beside the shell. The variants are for the benchmarks: the same app
without `{KestaShell, ...}` in its supervision tree, or with the contents of
`config/runtime.exs` in `config/config.exs`, read when the app is built
rather than at each boot.
"""

import argparse
import os
import re
import subprocess
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
README = os.path.join(SOURCE, "elixir", "kesta_shell", "README.md")
APP = "my_desktop"

_MARK = re.compile(r"^<!-- walkthrough: (file (?P<path>\S+)|(?P<run>run)) -->$")
_FENCE = re.compile(r"^(?P<fence>```+|~~~+)")


class WalkthroughError(RuntimeError):
    pass


class Step:
    """One marked block: ("file", path, text) or ("run", None, text)."""

    def __init__(self, kind, path, text, line):
        self.kind, self.path, self.text, self.line = kind, path, text, line

    def __repr__(self):
        return f"Step({self.kind}, {self.path}, line {self.line})"


def steps(readme=README):
    """The marked blocks of the README, in order."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found, index = [], 0
    while index < len(lines):
        mark = _MARK.match(lines[index].strip())
        index += 1
        if not mark:
            continue
        fence = _FENCE.match(lines[index]) if index < len(lines) else None
        if not fence:
            raise WalkthroughError(f"{readme}:{index}: a walkthrough mark not followed by a code block")
        start = index + 1
        end = start
        while end < len(lines) and lines[end].strip() != fence.group("fence"):
            end += 1
        if end == len(lines):
            raise WalkthroughError(f"{readme}:{index + 1}: the code block never ends")
        text = "\n".join(lines[start:end]) + "\n"
        path = mark.group("path")
        if path and (os.path.isabs(path) or ".." in path.split("/")):
            raise WalkthroughError(f"{readme}:{index}: {path} is not a path inside the app")
        found.append(Step("run" if mark.group("run") else "file", path, text, index))
        index = end + 1
    if not any(s.kind == "run" for s in found) or not any(s.kind == "file" for s in found):
        raise WalkthroughError(f"{readme}: no walkthrough blocks (marked files and commands) found")
    return found


def without_library(step):
    """The application module without `{KestaShell, ...}` in its tree."""
    if step.kind != "file" or step.path != f"lib/{APP}/application.ex":
        return step
    lines = step.text.split("\n")
    kept = [line for line in lines if not line.strip().startswith("{KestaShell,")]
    if len(lines) - len(kept) != 1:
        raise WalkthroughError(f"{step.path} has not exactly one child {{KestaShell, ...}}")
    return Step(step.kind, step.path, "\n".join(kept), step.line)


def mix_environment():
    """The environment for Mix: nothing of the caller's own Mix settings,
    which would point the build elsewhere or change the project."""
    env = dict(os.environ)
    for name in ("MIX_ENV", "MIX_BUILD_ROOT", "MIX_BUILD_PATH", "MIX_EXS", "MIX_DEPS_PATH", "MIX_TARGET"):
        env.pop(name, None)
    return env


def build(workspace, library=True, runtime_exs=True, readme=README, log=None):
    """Builds the walkthrough in `workspace` (made here) and returns the app's
    folder and the folder with `desktop` and `backend/`."""
    os.makedirs(workspace)
    os.symlink(SOURCE, os.path.join(workspace, "kesta"))
    app = os.path.join(workspace, APP)
    wrote = set()
    for step in steps(readme):
        if not library:
            step = without_library(step)
        if step.kind == "run":
            result = subprocess.run(["sh", "-eu", "-c", step.text], cwd=workspace, env=mix_environment(),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            output = result.stdout.decode(errors="replace")
            if log:
                log.write(output)
            if result.returncode != 0:
                raise WalkthroughError(f"the commands at README line {step.line} failed "
                                       f"(status {result.returncode}):\n{step.text}\n{output}")
            continue
        if step.path == "config/runtime.exs" and not runtime_exs:
            # The same configuration, read when the app is built instead of
            # at each boot.
            step = Step(step.kind, "config/config.exs", step.text, step.line)
        if step.path in wrote:
            raise WalkthroughError(f"README line {step.line}: {step.path} is given twice")
        wrote.add(step.path)
        target = os.path.join(app, step.path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8") as f:
            f.write(step.text)
    dist = os.path.join(workspace, "dist")
    for needed in ("desktop", os.path.join("backend", "bin", "desktop")):
        if not os.access(os.path.join(dist, needed), os.X_OK):
            raise WalkthroughError(f"the walkthrough made no dist/{needed}")
    return app, dist


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("workspace")
    parser.add_argument("--without-library", action="store_true")
    parser.add_argument("--without-runtime-exs", action="store_true")
    args = parser.parse_args()
    try:
        _, dist = build(os.path.abspath(args.workspace), library=not args.without_library,
                        runtime_exs=not args.without_runtime_exs)
    except WalkthroughError as error:
        sys.exit(str(error))
    print(dist)


if __name__ == "__main__":
    main()
