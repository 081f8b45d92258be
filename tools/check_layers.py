#!/usr/bin/python3
"""Fails when a source file includes a header of a folder its library does not link,
or lives in a namespace its folder does not name.

Every folder under src/ belongs to the library (or program) its CMakeLists.txt
makes there: quorvel_layer(name) for the folder itself, quorvel_layer(name
folder) for a folder below it, add_library/add_executable for the folder of
the CMakeLists.txt. The target_link_libraries lines are the one statement of
the layer order; this script reads them and allows a file to include from its
own folder and from the folders of every library its library links, directly
or through others. Anything else is an include running the wrong way.

A folder of INNER_UPPER sits above the rest of its library: it is built
into the same library, but the library's other files never include from it
(the stages of a combined route run on the pipeline's shared code, which
never names a stage). Its own files include the rest of the library freely.

Namespaces follow folders: a file under src/<layer>/... declares its names
in router::<layer> or a namespace below it (src/app's sub-folders all share
router::app; src/cluster's share router::cluster). A namespace block holding
only forward declarations names another layer's type ahead and is no home.
Anonymous namespaces are file-local and may sit anywhere, and a file that
opens no named namespace (a program's main, a build-time tool) is left out.
NAMESPACE_EXTRA lists the folders whose files may also use other namespaces.

Usage: tools/check_layers.py [source root], from anywhere; exit status 1 with
one line per offending include or file, 0 when every include runs downward
and every namespace follows its folder.
"""

import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
SRC = os.path.join(ROOT, "src")

CALL = re.compile(r"\b(quorvel_layer|add_library|add_executable|target_link_libraries)\s*\(([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "STATIC", "SHARED", "OBJECT"}
# Folders (relative to src/) above the rest of the library that builds them.
INNER_UPPER = ("pipeline/stages",)
# Folder (relative to src/) -> the namespaces its files may use besides
# router::<layer>. src/core is the floor every layer sees, so its names sit in
# router itself; scrivel is the logging library, kept apart from the router.
NAMESPACE_EXTRA = {
    "core": ("router", "router::platform", "router::json"),
    "geometry": ("router::compute", "router::placement"),
    "scrivel": ("scrivel", "scrivel::detail", "scrivel::detail::zstd", "scrivel::platform", "lapwatch"),
}
NAMESPACE_OPEN = re.compile(r"\bnamespace\s+([A-Za-z_][\w:]*)?\s*\{")
FORWARD_ONLY = re.compile(r"(\s*(class|struct|enum(\s+class)?)\s+\w+(\s*:\s*[\w:]+)?\s*;)*\s*")
CODE_NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(\\.|[^"\\\n])*"|\'(\\.|[^\'\\\n])*\'', re.S)


def cmake_calls(path):
    text = "\n".join(line.split("#", 1)[0] for line in open(path, encoding="utf-8").read().splitlines())
    for match in CALL.finditer(text):
        yield match.group(1), match.group(2).split()


def read_targets():
    """Target -> folder (relative to src/) and target -> linked targets."""
    folders, links = {}, {}
    for directory, _, files in os.walk(SRC):
        if "CMakeLists.txt" not in files:
            continue
        here = os.path.relpath(directory, SRC)
        for command, args in cmake_calls(os.path.join(directory, "CMakeLists.txt")):
            if not args:
                continue
            if command == "quorvel_layer":
                folder = os.path.normpath(os.path.join(here, args[1])) if len(args) > 1 else here
                folders["quorvel_" + args[0]] = folder
            elif command in ("add_library", "add_executable"):
                folders[args[0]] = here
            else:
                deps = [a for a in args[1:] if a not in LINK_KEYWORDS and not a.startswith("$")]
                links.setdefault(args[0], set()).update(deps)
    return folders, links


def closure(target, links, seen=None):
    seen = set() if seen is None else seen
    for dep in links.get(target, ()):
        if dep not in seen:
            seen.add(dep)
            closure(dep, links, seen)
    return seen


def owner(folder, owned):
    """The nearest folder at or above `folder` that some target owns."""
    while True:
        if folder in owned:
            return folder
        if folder in ("", "."):
            return None
        folder = os.path.dirname(folder)


def inner_upper(folder):
    """The INNER_UPPER folder at or above `folder`, or None."""
    for upper in INNER_UPPER:
        if folder == upper or folder.startswith(upper + "/"):
            return upper
    return None


def top_namespaces(text):
    """(name, body) of each namespace block at file level; "" for an anonymous one."""
    code = CODE_NOISE.sub(lambda m: " " if m.group(0).startswith(("/", "R")) else '""', text)
    code = "\n".join(line for line in code.splitlines() if not line.lstrip().startswith("#"))
    depth, position = 0, 0
    while position < len(code):
        match = NAMESPACE_OPEN.search(code, position)
        if match is None:
            return
        depth += code.count("{", position, match.start()) - code.count("}", position, match.start())
        start = end = match.end()
        if depth == 0:
            inner = 1
            while end < len(code) and inner:
                inner += {"{": 1, "}": -1}.get(code[end], 0)
                end += 1
            yield match.group(1) or "", code[start:end - 1]
            position = end
        else:
            depth += 1
            position = start


def namespace_fault(path, here):
    """Why the file at `path` (in folder `here` of src/) is in the wrong namespace, or None."""
    layer = here.split("/")[0]
    home = "router::" + layer
    extra = next((names for folder, names in NAMESPACE_EXTRA.items()
                  if here == folder or here.startswith(folder + "/")), ())
    named = [(name, body) for name, body in top_namespaces(open(path, encoding="utf-8").read()) if name]
    wrong = sorted({name for name, body in named
                    if name != home and not name.startswith(home + "::") and name not in extra
                    and not FORWARD_ONLY.fullmatch(body)})
    if wrong:
        return f"declares names in namespace {', '.join(wrong)}, not in {home}"
    return None


def main():
    folders, links = read_targets()
    owned = {}  # folder -> targets made there
    for target, folder in folders.items():
        owned.setdefault(folder, set()).add(target)
    allowed = {}  # folder -> folders it may include from
    for folder, targets in owned.items():
        reach = {folder}
        for target in targets:
            reach.update(folders[t] for t in closure(target, links) if t in folders)
        allowed[folder] = reach

    faults = []
    for directory, _, files in sorted(os.walk(SRC)):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(directory, name)
            shown = os.path.relpath(path, ROOT)
            here = os.path.relpath(directory, SRC)
            home = owner(here, owned)
            if home is None:
                faults.append(f"{shown}: no library in a CMakeLists.txt owns this folder")
                continue
            wrong_namespace = namespace_fault(path, here)
            if wrong_namespace:
                faults.append(f"{shown}: {wrong_namespace}")
            for number, line in enumerate(open(path, encoding="utf-8"), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                header = match.group(1)
                if os.path.exists(os.path.join(SRC, header)):
                    header_path = header
                    target_folder = owner(os.path.dirname(os.path.normpath(header)), owned)
                elif os.path.exists(os.path.join(directory, header)):
                    header_path = os.path.relpath(os.path.join(directory, header), SRC)
                    target_folder = owner(os.path.dirname(header_path), owned)
                else:
                    faults.append(f'{shown}:{number}: includes "{header}", which is no file of src/')
                    continue
                if target_folder not in allowed[home]:
                    libraries = ", ".join(sorted(owned[home]))
                    faults.append(f'{shown}:{number}: includes "{header}" from src/{target_folder}, '
                                  f"which {libraries} does not link")
                    continue
                upper = inner_upper(os.path.dirname(os.path.normpath(header_path)))
                if upper is not None and inner_upper(here) != upper:
                    faults.append(f'{shown}:{number}: includes "{header}" from src/{upper}, '
                                  f"which sits above the rest of src/{owner(upper, owned)}")

    for fault in faults:
        print(fault)
    if faults:
        print(f"check_layers: {len(faults)} fault(s): includes running against the layer order "
              "(the target_link_libraries lines of src/) or namespaces leaving their folder", file=sys.stderr)
        return 1
    print(f"check_layers: every include of src/ runs downward and every namespace follows its folder "
          f"({len(owned)} folders)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
