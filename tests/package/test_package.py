"""The Debian package from start to end: a Release build with tests on,
packaged by scripts/package.sh; its contents and metadata (the file list,
the control fields, lintian, appstreamcli validate-tree,
desktop-file-validate); then
installed with apt-get, started as /usr/bin/kesta under Xvfb
(installed_app.py), and removed again, whatever happened before.

Installing into /usr is only safe on a machine that is there for it, such as
CI's, which runs as root: anyone else, or a machine where kesta is already
installed, skips the test (status 77).

    test_package.py --source DIR --build-dir DIR [--artifacts DIR]
"""

import argparse
import configparser
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
PACKAGE = "kesta"
IDENTIFIER = "app.kesta"
PRIVATE_DIR = "/usr/lib/kesta"

# Dependencies the computed list must name: the toolkit, the web engine, the
# tray library, the C library, and procps for the `kill` the shell runs.
REQUIRED_DEPENDENCIES = ["libgtk-3-0", "libwebkit2gtk-4.1-0", "libayatana-appindicator3-1", "libc6", "procps"]

# Every file a user needs, as `dpkg-deb -c` lists it (patterns are regular
# expressions over the path).
REQUIRED_FILES = [
    rf"\./usr/lib/kesta/kesta",
    rf"\./usr/lib/kesta/libkesta-web\.so",
    rf"\./usr/lib/kesta/desktop",
    rf"\./usr/lib/kesta/backend/bin/desktop",
    rf"\./usr/lib/kesta/backend/releases/start_erl\.data",
    # The release brings its own runtime, so no Erlang package is needed.
    rf"\./usr/lib/kesta/backend/erts-[0-9.]+/bin/beam\.smp",
    rf"\./usr/share/applications/{IDENTIFIER}\.desktop",
    rf"\./usr/share/metainfo/{IDENTIFIER}\.metainfo\.xml",
    rf"\./usr/share/icons/hicolor/32x32/apps/{IDENTIFIER}\.png",
    rf"\./usr/share/icons/hicolor/128x128/apps/{IDENTIFIER}\.png",
    rf"\./usr/share/icons/hicolor/256x256/apps/{IDENTIFIER}\.png",
    rf"\./usr/share/icons/hicolor/scalable/apps/{IDENTIFIER}\.svg",
    r"\./usr/share/doc/kesta/copyright",
    r"\./usr/share/doc/kesta/changelog\.gz",
    r"\./usr/share/man/man1/kesta\.1\.gz",
]

# Modes that matter: the programs run, the module is only opened.
REQUIRED_MODES = {
    "./usr/lib/kesta/kesta": "-rwxr-xr-x",
    "./usr/lib/kesta/desktop": "-rwxr-xr-x",
    "./usr/lib/kesta/libkesta-web.so": "-rw-r--r--",
}

# The application identifier is two labels; AppStream wants three for a
# desktop application and allows this one finding to be lowered for an
# identifier that must stay as it is. Everything else must pass.
APPSTREAM_OVERRIDE = "cid-desktopapp-is-not-rdns=info"


class Failure(Exception):
    pass


def log(text):
    print(text, flush=True)


def run(args, what, env=None, capture=True, timeout=3600, cwd=None):
    """Runs a command; its output is returned (captured) or shown (not)."""
    result = subprocess.run(args, env=env, cwd=cwd, text=True, timeout=timeout,
                            stdout=subprocess.PIPE if capture else None,
                            stderr=subprocess.STDOUT if capture else None)
    if result.returncode != 0:
        raise Failure(f"{what} failed with status {result.returncode}" +
                      (f":\n{result.stdout}" if capture else ""))
    return result.stdout if capture else ""


def package_state():
    """dpkg's state of the package ("installed", "half-configured", ...), or
    None when dpkg has no trace of it."""
    result = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE], capture_output=True, text=True)
    state = result.stdout.strip()
    return state if result.returncode == 0 and state not in ("", "not-installed") else None


class Timer:
    def __init__(self):
        self.figures = []

    def step(self, name, function, *args):
        started = time.monotonic()
        log(f"--- {name}")
        try:
            return function(*args)
        finally:
            self.figures.append((name, time.monotonic() - started))

    def report(self):
        log("timings: " + ", ".join(f"{name} {seconds:.0f}s" for name, seconds in self.figures))


# ------------------------------------------------------------------- build


def build_package(source, build_dir):
    """A Release build with tests on, then the package from it."""
    env = dict(os.environ)
    # Mix's compile output for the release is shared with the build this
    # test belongs to: the sources are the same, only the release is laid
    # out anew.
    shared_mix = os.environ.get("KESTA_SHARED_MIX_BUILD")
    if shared_mix:
        env["KESTA_BACKEND_BUILD_DIR"] = shared_mix
    # The options apply when the folder is first configured.
    result = subprocess.run(["bash", os.path.join(source, "scripts", "package.sh"), build_dir, "-DKESTA_BUILD_TESTS=ON"],
                            env=env,
                            stdout=subprocess.PIPE, text=True, timeout=3600)
    if result.returncode != 0:
        raise Failure(f"scripts/package.sh failed with status {result.returncode}")
    lines = result.stdout.splitlines()
    if len(lines) != 1 or not lines[0].endswith(".deb") or not os.path.isfile(lines[0]):
        raise Failure(f"scripts/package.sh printed {result.stdout!r}, not the path of a package")
    deb = lines[0]
    log(f"package: {deb} ({os.path.getsize(deb) / 1e6:.1f} MB)")
    return deb


# ---------------------------------------------------------------- contents


def listing(deb):
    """(mode, owner, path, link target or None) for every entry."""
    entries = []
    for line in run(["dpkg-deb", "-c", deb], "listing the package").splitlines():
        fields = line.split(None, 5)
        mode, owner, rest = fields[0], fields[1], fields[5]
        target = None
        if mode.startswith("l"):
            rest, target = rest.split(" -> ", 1)
        entries.append((mode, owner, rest, target))
    return entries


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    return struct.unpack(">II", header[16:24])


def check_contents(deb, unpacked):
    entries = listing(deb)
    paths = {path: (mode, target) for mode, _, path, target in entries}
    problems = []
    for pattern in REQUIRED_FILES:
        if not any(re.fullmatch(pattern, path) for path in paths):
            problems.append(f"nothing matches {pattern}")
    for path, want in REQUIRED_MODES.items():
        if path in paths and paths[path][0] != want:
            problems.append(f"{path} has mode {paths[path][0]}, not {want}")
    link = paths.get("./usr/bin/kesta")
    if link != ("lrwxrwxrwx", "../lib/kesta/kesta"):
        problems.append(f"./usr/bin/kesta is {link}, not a link to ../lib/kesta/kesta")
    problems += [f"{path} is owned by {owner}" for _, owner, path, _ in entries if owner != "root/root"]
    problems += [f"{path} lies outside /usr" for _, _, path, _ in entries
                 if path not in ("./", "./usr/") and not path.startswith("./usr/")]
    # Neither the release's cookie nor Mix's build folder belong in it.
    problems += [f"{path} should not be packaged" for path in paths
                 if path.endswith("/COOKIE") or "/_build/" in path]
    # Each bitmap lies in the folder of its size.
    for size in (32, 128, 256):
        icon = os.path.join(unpacked, f"usr/share/icons/hicolor/{size}x{size}/apps/{IDENTIFIER}.png")
        if os.path.exists(icon) and png_size(icon) != (size, size):
            problems.append(f"{icon} is {png_size(icon)}, in the folder for {size}x{size}")
    if problems:
        raise Failure("the package's contents:\n  " + "\n  ".join(problems))
    log(f"contents: {len(entries)} entries, every required file present")


def check_control(deb, source):
    fields = {name: run(["dpkg-deb", "-f", deb, name], f"reading {name}").strip()
              for name in ("Package", "Version", "Architecture", "Depends", "Maintainer", "Description")}
    problems = []
    arch = run(["dpkg", "--print-architecture"], "asking dpkg for the architecture").strip()
    changelog_version = run(["dpkg-parsechangelog", "-l", os.path.join(source, "packaging", "debian", "changelog"),
                             "-S", "Version"], "reading the changelog").strip()
    if fields["Package"] != PACKAGE:
        problems.append(f"Package is {fields['Package']!r}")
    if fields["Architecture"] != arch:
        problems.append(f"Architecture is {fields['Architecture']!r}, not {arch!r}")
    if fields["Version"] != changelog_version:
        problems.append(f"Version {fields['Version']!r} is not the changelog's {changelog_version!r}")
    depends = [alternative.split()[0] for item in fields["Depends"].split(",") for alternative in item.split("|")]
    problems += [f"Depends lacks {name}: {fields['Depends']}" for name in REQUIRED_DEPENDENCIES if name not in depends]
    problems += [f"Depends names {name}, but the release brings its own runtime" for name in depends
                 if name.startswith(("erlang", "elixir"))]
    if problems:
        raise Failure("the package's control fields:\n  " + "\n  ".join(problems))
    log(f"Version: {fields['Version']}\nDepends: {fields['Depends']}")


def check_metadata(deb, unpacked):
    result = subprocess.run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", deb],
                            capture_output=True, text=True, timeout=1800)
    tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
    counts = {kind: sum(line.startswith(kind + ":") for line in tags) for kind in "EWI"}
    log(f"lintian: {counts['E']} errors, {counts['W']} warnings, {counts['I']} notes")
    for line in tags:
        log(f"  {line}")
    if result.returncode != 0 or counts["E"]:
        raise Failure(f"lintian found errors (status {result.returncode}):\n{result.stdout}{result.stderr}")

    # The whole tree: the metadata, and the desktop entry it names beside it.
    log(run(["appstreamcli", "validate-tree", "--no-net", "--pedantic", f"--override={APPSTREAM_OVERRIDE}",
             unpacked], "appstreamcli validate-tree").strip())
    entry = os.path.join(unpacked, f"usr/share/applications/{IDENTIFIER}.desktop")
    run(["desktop-file-validate", entry], "desktop-file-validate")
    log("desktop-file-validate: no findings")
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(entry)
    fields = parser["Desktop Entry"]
    want = {"Exec": "kesta", "Icon": IDENTIFIER, "StartupWMClass": IDENTIFIER}
    got = {key: fields.get(key) for key in want}
    if got != want:
        raise Failure(f"the desktop entry has {got}, not {want}")


# ------------------------------------------------------------ installation


def apt_get(*args):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return run(["apt-get", "-y", "-q", *args], "apt-get " + " ".join(args), env=env)


def files_below(folder):
    found = set()
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            found.add(os.path.join(root, name))
    return found


def check_installed():
    if os.path.realpath("/usr/bin/kesta") != f"{PRIVATE_DIR}/kesta":
        raise Failure(f"/usr/bin/kesta leads to {os.path.realpath('/usr/bin/kesta')}")
    if not shutil.which("kesta") == "/usr/bin/kesta":
        raise Failure(f"`kesta` on PATH is {shutil.which('kesta')}")


def run_installed_app(source, artifacts):
    before = files_below(PRIVATE_DIR)
    env = dict(os.environ, KESTA_SOURCE_DIR=source, KESTA_E2E_ARTIFACTS=artifacts,
               PYTHONPATH=os.pathsep.join([os.path.join(source, "tests", "e2e", "harness"),
                                           os.path.join(source, "tests", "platform")]))
    run([os.path.join(source, "tests", "e2e", "run_e2e.sh"), "/usr/bin/python3",
         os.path.join(source, "tests", "package", "installed_app.py")], "the installed Kesta", env=env,
        capture=False, timeout=600)
    written = files_below(PRIVATE_DIR) - before
    if written:
        raise Failure(f"the running program wrote into its installation folder: {sorted(written)}")


def remove():
    apt_get("purge", PACKAGE)
    left = [path for path in ("/usr/bin/kesta", PRIVATE_DIR, f"/usr/share/applications/{IDENTIFIER}.desktop")
            if os.path.lexists(path)]
    if left or package_state():
        raise Failure(f"left after apt-get purge: {left or package_state()}")
    log("removed: nothing of the package is left")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--artifacts", default=tempfile.gettempdir())
    options = parser.parse_args()

    if os.geteuid() != 0:
        log("SKIPPED: the package test installs Kesta into /usr with apt-get and needs root "
            "(CI runs it as root, on a machine of its own)")
        return SKIPPED
    if package_state():
        log(f"SKIPPED: {PACKAGE} is already installed on this machine; the test would replace and then remove "
            f"it (apt-get purge {PACKAGE} first to run it)")
        return SKIPPED

    os.makedirs(options.artifacts, exist_ok=True)
    timer = Timer()
    unpacked = tempfile.mkdtemp(prefix="kesta-deb-")
    try:
        deb = timer.step("Release build with tests, and the package", build_package, options.source,
                         os.path.abspath(options.build_dir))
        run(["dpkg-deb", "-x", deb, unpacked], "unpacking the package")
        timer.step("contents", check_contents, deb, unpacked)
        timer.step("control fields", check_control, deb, options.source)
        timer.step("lintian, appstreamcli, desktop-file-validate", check_metadata, deb, unpacked)
        try:
            timer.step("apt-get install", apt_get, "install", deb)
            check_installed()
            timer.step("the installed Kesta under Xvfb", run_installed_app, options.source, options.artifacts)
        except Failure as failure:
            # Said before the removal, which might fail too.
            log(f"FAILED: {failure}")
            failure.reported = True
            raise
        finally:
            # Removed even when something above failed, as far as the
            # installation got.
            if package_state():
                timer.step("apt-get purge", remove)
    except Failure as failure:
        if not getattr(failure, "reported", False):
            log(f"FAILED: {failure}")
        return 1
    finally:
        shutil.rmtree(unpacked, ignore_errors=True)
        timer.report()
    log("the package builds, passes its checks, installs, runs, quits and goes again")
    return 0


if __name__ == "__main__":
    sys.exit(main())
