#!/usr/bin/env python3
"""Holds every library's includes, and the program's, to the floors of libs/floors.txt.

floors_test.py SOURCE_DIR

A library may include the libraries of lower floors and those listed before it
on its own floor; a library marked "kind" only libs/lifecycle includes; the
part libs/driver/http (the headers under qv/driver/http) only the libraries
marked "http" include. Every #include of every folder of a library counts
except its tests/: one of a "qv/NAME/..." header names the library whose
include folder holds that file (or, for a file no folder holds, the library
whose include/qv has the folder NAME); any other is read from the including
file's own folder, and one that leaves the library's folder that way (or has
a ".." that leads nowhere from there) is a fault, since a library reaches
another only through its qv/ headers. The program's sources under app/ stand
above every floor: they may include any library but a kind's, and no part of
the HTTP drivers, and reach no folder of libs/ by a relative path either.
The table must list each library under libs/ once, with floors that never go
down, and the drawing of docs/architecture.md must put each library on the
floor the table gives it and app/ above them all. Prints every fault found
and exits 1 when there is any.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.c', '.inc')
MARKS = {'kind', 'http'}
# The part of libs/driver that only the drivers speaking HTTP include.
HTTP_PART = ('driver', 'http')
# The program's own sources: above every floor.
PROGRAM = 'app'


def read_floors(path):
    """[(floor, library, marks)] in the table's order."""
    rows = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            words = line.split('#', 1)[0].split()
            if not words:
                continue
            if len(words) < 2 or not words[0].isdigit() or not set(words[2:]) <= MARKS:
                sys.exit(f'{path}:{number}: expected "FLOOR LIBRARY [kind] [http]", read {line.strip()!r}')
            rows.append((int(words[0]), words[1], set(words[2:])))
    return rows


def walk_sources(folder, skip_tests):
    """Every source file under the folder, its top tests/ left out when asked."""
    for top, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if d != 'node_modules' and not (skip_tests and top == folder and d == 'tests')]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(top, name)


def include_roots(libs_dir, libraries):
    """[(include folder, library, part)]: every include/qv of a library outside its tests/.

    The part is the folder the include/ sits in, relative to the library: "" for
    the library's own headers, "http" for libs/driver/http, "testing" for a
    library's test helpers.
    """
    roots = []
    for lib in libraries:
        lib_dir = os.path.join(libs_dir, lib)
        for top, dirs, _ in os.walk(lib_dir):
            dirs[:] = [d for d in dirs if d != 'node_modules' and not (top == lib_dir and d == 'tests')]
            if os.path.basename(top) == 'include' and os.path.isdir(os.path.join(top, 'qv')):
                part = os.path.relpath(os.path.dirname(top), lib_dir)
                roots.append((top, lib, '' if part == '.' else part))
    return roots


def owner_of(header, roots, by_folder):
    """(library, part) of a "qv/..." header, or None for one of no library."""
    for root, lib, part in roots:
        if os.path.isfile(os.path.join(root, header)):
            return lib, part
    folder = header.split('/')[1] if header.count('/') >= 1 else ''
    if folder in by_folder:
        return by_folder[folder], ''
    return None


def library_at(path, libs_dir):
    """The library folder a path lies in, or None when it lies outside libs/."""
    rel = os.path.relpath(path, libs_dir)
    if rel.startswith('..'):
        return None
    return rel.split(os.sep)[0]


def includes_of(folder, skip_tests=True):
    """(file, quote, included text) for every #include of the folder's sources."""
    for path in walk_sources(folder, skip_tests):
        with open(path, encoding='utf-8', errors='replace') as f:
            for quote, text in INCLUDE.findall(f.read()):
                yield path, quote, text.strip()


def drawing_floors(doc_path):
    """(floor, name) for each line of the doc's drawing that begins with a library or app/."""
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
            if words and floor is not None:
                if words[0].startswith('libs/'):
                    placed.append((floor, words[0][len('libs/'):].rstrip(',')))
                elif words[0] == PROGRAM + '/':
                    placed.append((floor, PROGRAM + '/'))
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
    kinds = {lib for _, lib, marks in rows if 'kind' in marks}
    speaks_http = {lib for _, lib, marks in rows if 'http' in marks}
    present = sorted(d for d in os.listdir(libs_dir) if os.path.isfile(os.path.join(libs_dir, d, 'CMakeLists.txt')))
    for lib in present:
        if lib not in place:
            faults.append(f'libs/{lib} is on no floor of floors.txt')
    for lib in place:
        if lib not in present:
            faults.append(f'floors.txt lists {lib}, which is no folder of libs/')

    known = [lib for lib in present if lib in place]
    roots = include_roots(libs_dir, known)
    by_folder = {}
    for include_dir, lib, part in roots:
        if part in ('', 'testing'):
            for name in os.listdir(os.path.join(include_dir, 'qv')):
                by_folder.setdefault(name, lib)

    def judge(who, folder, is_program):
        """Faults of the includes of one library (or of the program's folder)."""
        found = []
        reported = set()
        name = f'{PROGRAM}/' if is_program else f'libs/{who}'
        for path, quote, text in includes_of(folder):
            where = os.path.relpath(path, root)
            if text.startswith('qv/'):
                owner = owner_of(text, roots, by_folder)
                if owner is None:
                    continue
                used, part = owner
                if used == who:
                    # The library's own part for the HTTP drivers stays theirs.
                    part_dir = os.path.join(folder, *HTTP_PART[1:])
                    if (used, part) == HTTP_PART and not path.startswith(part_dir + os.sep):
                        found.append(f'{where}: {name} includes {text}, the part libs/driver/http of the drivers '
                                     f'that speak HTTP, outside that part')
                    continue
                if (used, part) == HTTP_PART and who not in speaks_http and (who, 'http') not in reported:
                    found.append(f'{where}: {name} includes {text}, the part libs/driver/http of the drivers '
                                 f'that speak HTTP; only a library marked "http" includes it')
                    reported.add((who, 'http'))
                if (who, used) in reported:
                    continue
                if not is_program and place[used] > place[who]:
                    above = 'above its floor' if floor_of[used] > floor_of[who] else 'listed after it on its floor'
                    found.append(f'{where}: libs/{who} (floor {floor_of[who]}) includes libs/{used} '
                                 f'(floor {floor_of[used]}), {above}')
                    reported.add((who, used))
                elif used in kinds and who != 'lifecycle':
                    found.append(f'{where}: {name} includes the kind libs/{used}; only libs/lifecycle includes a kind')
                    reported.add((who, used))
                continue
            # Any other include: from the including file's folder, when a file
            # is there (a quoted one), else from the include paths.
            beside = os.path.normpath(os.path.join(os.path.dirname(path), text))
            leads = '..' in text.replace('\\', '/').split('/')
            if quote == '"' and os.path.isfile(beside):
                lands = os.path.relpath(beside, root)
                inside = os.path.commonpath([os.path.abspath(beside), os.path.abspath(folder)]) == os.path.abspath(folder)
                if not inside:
                    other = library_at(beside, libs_dir)
                    what = f'libs/{other}' if other else os.path.dirname(lands) + '/'
                    found.append(f'{where}: {name} includes {lands} by a relative path, a file of {what}; '
                                 f'a library reaches another only through its qv/ headers')
            elif leads:
                found.append(f'{where}: {name} includes "{text}", a path with ".." that leads to no file from '
                             f'the including file\'s folder')
        return found

    for lib in known:
        faults.extend(judge(lib, os.path.join(libs_dir, lib), False))
    program_dir = os.path.join(root, PROGRAM)
    if os.path.isdir(program_dir):
        faults.extend(judge(PROGRAM, program_dir, True))

    doc = os.path.join(root, 'docs', 'architecture.md')
    drawn = {}
    for floor, lib in drawing_floors(doc):
        drawn.setdefault(lib, floor)
        if lib == PROGRAM + '/':
            if floor <= max(floor_of.values(), default=0):
                faults.append(f'docs/architecture.md draws {PROGRAM}/ on floor {floor}, not above every library')
        elif lib in floor_of and floor != floor_of[lib]:
            faults.append(f'docs/architecture.md draws libs/{lib} on floor {floor}; floors.txt has {floor_of[lib]}')
        elif lib not in floor_of:
            faults.append(f'docs/architecture.md draws libs/{lib}, which floors.txt does not list')
    for lib in floor_of:
        if lib not in drawn:
            faults.append(f'docs/architecture.md does not draw libs/{lib}')
    if os.path.isdir(program_dir) and PROGRAM + '/' not in drawn:
        faults.append(f'docs/architecture.md does not draw {PROGRAM}/')

    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} fault(s); see libs/floors.txt')
        return 1
    print(f'{len(present)} libraries on {len(set(floor_of.values()))} floors and {PROGRAM}/ above them, '
          f'every include in its place')
    return 0


if __name__ == '__main__':
    sys.exit(main())
