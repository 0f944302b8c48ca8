#!/usr/bin/env python3
"""Holds every library's includes to the floors of libs/floors.txt.

floors_test.py SOURCE_DIR

A library may include the libraries of lower floors and those listed before it
on its own floor; a library marked "kind" only libs/lifecycle includes. The
libraries it includes are read from its "#include <qv/NAME/...>" lines, NAME
being a folder under some library's include/qv (or testing/include/qv). Every
folder of a library counts except its tests/. The table must list each library
under libs/ once, with floors that never go down, and the drawing of
docs/architecture.md must put each library on the floor the table gives it.
Prints every fault found and exits 1 when there is any.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]qv/([^/">]+)/', re.M)
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.c', '.inc')


def read_floors(path):
    """[(floor, library, is_kind)] in the table's order."""
    rows = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            words = line.split('#', 1)[0].split()
            if not words:
                continue
            if len(words) not in (2, 3) or not words[0].isdigit() or (len(words) == 3 and words[2] != 'kind'):
                sys.exit(f'{path}:{number}: expected "FLOOR LIBRARY [kind]", read {line.strip()!r}')
            rows.append((int(words[0]), words[1], len(words) == 3))
    return rows


def owners(libs_dir, libraries):
    """Include folder name -> the library whose headers it holds."""
    found = {}
    for lib in libraries:
        for sub in ('include/qv', 'testing/include/qv'):
            folder = os.path.join(libs_dir, lib, sub)
            if os.path.isdir(folder):
                for name in os.listdir(folder):
                    found[name] = lib
    return found


def includes_of(lib_dir):
    """(file, included folder name) for every qv/ include outside tests/."""
    for top, dirs, files in os.walk(lib_dir):
        dirs[:] = [d for d in dirs if d != 'node_modules' and not (top == lib_dir and d == 'tests')]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(top, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    for folder in INCLUDE.findall(f.read()):
                        yield path, folder


def drawing_floors(doc_path):
    """(floor, library) for each line of the doc's drawing that begins with a library."""
    placed = []
    floor = None
    in_block = False
    with open(doc_path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('```'):
                if in_block:
                    break
                in_block = True
                continue
            if not in_block:
                continue
            words = line.split()
            if len(words) >= 2 and words[0] == 'floor' and words[1].isdigit():
                floor = int(words[1])
                words = words[2:]
            if words and words[0].startswith('libs/') and floor is not None:
                placed.append((floor, words[0][len('libs/'):].rstrip(',')))
    return placed


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    libs_dir = os.path.join(root, 'libs')
    rows = read_floors(os.path.join(libs_dir, 'floors.txt'))
    faults = []

    place = {}
    for at, (floor, lib, _) in enumerate(rows):
        if lib in place:
            faults.append(f'floors.txt lists {lib} twice')
        place[lib] = at
        if at and floor < rows[at - 1][0]:
            faults.append(f'floors.txt: {lib} (floor {floor}) comes after floor {rows[at - 1][0]}')
    floor_of = {lib: floor for floor, lib, _ in rows}
    kinds = {lib for _, lib, kind in rows if kind}
    present = sorted(d for d in os.listdir(libs_dir) if os.path.isfile(os.path.join(libs_dir, d, 'CMakeLists.txt')))
    for lib in present:
        if lib not in place:
            faults.append(f'libs/{lib} is on no floor of floors.txt')
    for lib in place:
        if lib not in present:
            faults.append(f'floors.txt lists {lib}, which is no folder of libs/')

    owner = owners(libs_dir, [lib for lib in present if lib in place])
    for lib in present:
        if lib not in place:
            continue
        reported = set()
        for path, folder in includes_of(os.path.join(libs_dir, lib)):
            used = owner.get(folder)
            if used is None or used == lib or (lib, used) in reported:
                continue
            where = os.path.relpath(path, root)
            if place[used] > place[lib]:
                above = 'above its floor' if floor_of[used] > floor_of[lib] else 'listed after it on its floor'
                faults.append(f'{where}: libs/{lib} (floor {floor_of[lib]}) includes libs/{used} '
                              f'(floor {floor_of[used]}), {above}')
                reported.add((lib, used))
            elif used in kinds and lib != 'lifecycle':
                faults.append(f'{where}: libs/{lib} includes the kind libs/{used}; only libs/lifecycle includes a kind')
                reported.add((lib, used))

    doc = os.path.join(root, 'docs', 'architecture.md')
    drawn = {}
    for floor, lib in drawing_floors(doc):
        drawn.setdefault(lib, floor)
        if lib in floor_of and floor != floor_of[lib]:
            faults.append(f'docs/architecture.md draws libs/{lib} on floor {floor}; floors.txt has {floor_of[lib]}')
        elif lib not in floor_of:
            faults.append(f'docs/architecture.md draws libs/{lib}, which floors.txt does not list')
    for lib in floor_of:
        if lib not in drawn:
            faults.append(f'docs/architecture.md does not draw libs/{lib}')

    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} fault(s); see libs/floors.txt')
        return 1
    print(f'{len(present)} libraries on {len(set(floor_of.values()))} floors, every include in its place')
    return 0


if __name__ == '__main__':
    sys.exit(main())
