#!/usr/bin/python3
# Prints what the accessibility bus shows of the program "Krelvan", one JSON object per line
# and per accessible that shows, in tree order: "depth", "role", "name", "text" (what a text
# box holds), "box" ([x, y, width, height] on the screen) and "states" ("focused", "selected",
# "expanded", "expandable", "enabled", "checked", "showing"). The windows have depth 1. The
# rows of lists and trees (read through their Table interface where they have one) are listed
# whether they show or not.
# Exit status 1 when the program is not on the bus.
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

STATES = {
    "focused": Atspi.StateType.FOCUSED,
    "selected": Atspi.StateType.SELECTED,
    "expanded": Atspi.StateType.EXPANDED,
    "expandable": Atspi.StateType.EXPANDABLE,
    "enabled": Atspi.StateType.ENABLED,
    "checked": Atspi.StateType.CHECKED,
    "showing": Atspi.StateType.SHOWING,
}
# The rows of lists and trees are listed whether they show or not.
VIEWS = {"list", "tree", "tree table", "table"}


def walk(node, depth, out, in_view=False):
    try:
        states = node.get_state_set()
        role = node.get_role_name()
        name = node.get_name() or ""
    except Exception:
        return
    if depth > 0 and not in_view and not states.contains(Atspi.StateType.SHOWING):
        return
    entry = {"depth": depth, "role": role, "name": name, "text": "", "box": [0, 0, 0, 0],
             "states": [key for key, state in STATES.items() if states.contains(state)]}
    try:
        text = node.get_text_iface()
        if text is not None:
            entry["text"] = Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text))
    except Exception:
        pass
    try:
        component = node.get_component_iface()
        if component is not None:
            r = Atspi.Component.get_extents(component, Atspi.CoordType.SCREEN)
            entry["box"] = [r.x, r.y, r.width, r.height]
    except Exception:
        pass
    out.append(entry)
    if role in VIEWS:
        # Rows through the Table interface: a tree gives its children no other way.
        try:
            table = node.get_table_iface()
        except Exception:
            table = None
        if table is not None:
            for row in range(Atspi.Table.get_n_rows(table)):
                cell = Atspi.Table.get_accessible_at(table, row, 0)
                if cell is not None:
                    walk(cell, depth + 1, out, True)
            return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, out, role in VIEWS)


def main():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == "Krelvan":
            out = []
            walk(app, 0, out)
            for entry in out:
                print(json.dumps(entry))
            return 0
    return 1


sys.exit(main())
