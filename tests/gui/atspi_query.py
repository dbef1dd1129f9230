#!/usr/bin/python3
# Asks the accessibility bus where widgets of the program "Krelvan" are on the screen.
#   atspi_query.py extents "role|name"  one "x y w h" per showing widget of that role and name
#   atspi_query.py table                one "role|name|x|y|w|h" per child of the first showing
#                                       list with column headers: the headers, then the cells
#                                       row by row
# Exits 1 when the program is not on the bus.
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        return False


def walk(node, depth=0):
    if depth > 0 and not showing(node):
        return
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child, depth + 1)


def box(node):
    e = node.get_extents(Atspi.CoordType.SCREEN)
    return "%d %d %d %d" % (e.x, e.y, e.width, e.height)


def label(node):
    return "%s|%s" % (node.get_role_name(), node.get_name() or "")


def main():
    desktop = Atspi.get_desktop(0)
    app = None
    for i in range(desktop.get_child_count()):
        candidate = desktop.get_child_at_index(i)
        if candidate is not None and candidate.get_name() == "Krelvan":
            app = candidate
    if app is None:
        return 1
    if sys.argv[1] == "extents":
        for node in walk(app):
            if label(node) == sys.argv[2]:
                print(box(node))
    elif sys.argv[1] == "table":
        for node in walk(app):
            if node.get_role_name() not in ("tree", "tree table", "table"):
                continue
            first = node.get_child_at_index(0) if node.get_child_count() else None
            if first is None or first.get_role_name() != "table column header":
                continue
            for i in range(node.get_child_count()):
                cell = node.get_child_at_index(i)
                if cell is not None:
                    print("%s|%s" % (label(cell), box(cell).replace(" ", "|")))
            break
    return 0


sys.exit(main())
