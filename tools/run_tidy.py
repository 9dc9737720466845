#!/usr/bin/env python3
"""Runs clang-tidy, with the checks of the tree's .clang-tidy, over every source file of one or
more build trees (their compile_commands.json), several files at a time. Exits 1 when a check
reports anything, 2 when the run itself could not be made.

A file that passed is remembered in a cache in the user's cache folder ($XDG_CACHE_HOME or
~/.cache, under vq-tidy), under the hash of its preprocessed text, its compile command, the
configuration and the clang-tidy version, with the tree's own folder taken out of the text and the
command: it is checked again only when one of them changes, so a second run over an unchanged
tree is quick, also from a fresh clone of it in another folder.

Usage: run_tidy.py [-p BUILD]... [-j JOBS] [--no-cache] [PATH...]
  -p BUILD     a build tree with compile_commands.json (default: build/asan); may be repeated
  -j JOBS      files checked at a time (default: $JOBS, else 4)
  --no-cache   check every file, whatever the cache holds
  PATH         check only the files under these paths (relative to the tree's root)
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import shlex
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# One file may take this long; a loaded machine slows a run, it never hangs it.
FILE_TIMEOUT_S = 300


def tool(name):
    found = shutil.which(name)
    if not found:
        sys.exit(f"run_tidy: {name} not found")
    return found


def command_args(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def preprocess_args(args):
    """The compile command turned into one that writes the preprocessed text to stdout."""
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a.startswith("-o"):
            continue
        out.append(a)
    return out + ["-E", "-o", "-"]


def sources(builds, paths):
    """(file, build, args) of every file of the tree the builds compile, once each."""
    seen = {}
    for build in builds:
        db = os.path.join(build, "compile_commands.json")
        try:
            with open(db) as f:
                entries = json.load(f)
        except OSError as e:
            sys.exit(f"run_tidy: cannot read {db}: {e}")
        for entry in entries:
            path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
            rel = os.path.relpath(path, ROOT)
            if rel.startswith("..") or rel.startswith("build" + os.sep):
                continue  # outside the tree, or generated into a build tree
            if paths and not any(rel == p or rel.startswith(p.rstrip("/") + "/") for p in paths):
                continue
            seen.setdefault(rel, (path, build, entry))
    return sorted(seen.items())


def cache_key(path, entry, salt):
    args = command_args(entry)
    try:
        pre = subprocess.run(preprocess_args(args), cwd=entry["directory"], capture_output=True,
                             timeout=FILE_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        return None
    if pre.returncode != 0:
        return None  # clang-tidy will say why
    # Where the tree lies does not change what clang-tidy finds in it.
    root = ROOT.encode()
    h = hashlib.sha256(salt)
    h.update("\0".join(args).encode().replace(root, b"<tree>"))
    h.update(pre.stdout.replace(root, b"<tree>"))
    return h.hexdigest()


def check(clang_tidy, rel, path, build, entry, cache_dir, salt):
    key = cache_key(path, entry, salt) if cache_dir else None
    stamp = os.path.join(cache_dir, key) if key else None
    if stamp and os.path.exists(stamp):
        return rel, 0, "", True
    try:
        run = subprocess.run([clang_tidy, "--quiet", "-p", build, "--warnings-as-errors=*",
                              "--extra-arg=-Wno-unknown-warning-option", path],
                             cwd=ROOT, capture_output=True, text=True, timeout=FILE_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        return rel, 1, f"clang-tidy took more than {FILE_TIMEOUT_S} s\n", False
    # The findings are on stdout; stderr only counts the warnings the filters suppressed, unless
    # the file could not be read or compiled.
    text = run.stdout if run.stdout or run.returncode == 0 else run.stderr
    if run.returncode == 0 and stamp:
        with open(stamp, "w"):
            pass
    return rel, run.returncode, text, False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-p", dest="builds", action="append")
    parser.add_argument("-j", dest="jobs", type=int, default=int(os.environ.get("JOBS", "4")))
    parser.add_argument("--no-cache", action="store_true")
    parser.add_argument("paths", nargs="*")
    opts = parser.parse_args()
    builds = [os.path.abspath(b) for b in (opts.builds or [os.path.join(ROOT, "build", "asan")])]

    clang_tidy = tool("clang-tidy")
    version = subprocess.run([clang_tidy, "--version"], capture_output=True, text=True).stdout
    with open(os.path.join(ROOT, ".clang-tidy"), "rb") as f:
        salt = version.encode() + f.read()
    cache_dir = None
    if not opts.no_cache:
        cache_home = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
        cache_dir = os.path.join(cache_home, "vq-tidy")
        os.makedirs(cache_dir, exist_ok=True)

    files = sources(builds, opts.paths)
    if not files:
        sys.exit("run_tidy: no source file to check")
    failed = cached = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        jobs = [pool.submit(check, clang_tidy, rel, path, build, entry, cache_dir, salt)
                for rel, (path, build, entry) in files]
        for job in concurrent.futures.as_completed(jobs):
            rel, rc, text, hit = job.result()
            cached += hit
            if rc != 0:
                failed += 1
                sys.stdout.write(f"== {rel}\n{text}")
                sys.stdout.flush()
    print(f"run_tidy: {len(files)} files, {cached} unchanged since a clean check, "
          f"{failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
