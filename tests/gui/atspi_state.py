#!/usr/bin/python3
# Prints what the accessibility bus knows of the program "Krelvan": one line per window that
# shows ("WINDOW role|name") and the widget that has the keyboard ("FOCUS role|name"; a text
# box is named by its text), and "CHILD role|name" per child window inside a window. Tabs and
# windows, which keep a focused state of their own, are
# not counted as the widget with the keyboard.
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


# Roles that keep a focused state of their own beside the widget inside them that has the
# keyboard (a tab keeps it while a box on its page is typed into).
CONTAINERS = {"application", "frame", "dialog", "filler", "layered pane", "page tab",
              "page tab list", "panel", "internal frame"}


def walk(node, depth, out):
    try:
        states = node.get_state_set()
        role = node.get_role_name()
        name = node.get_name() or ""
    except Exception:
        return
    if not states.contains(Atspi.StateType.SHOWING) and depth > 0:
        return
    if depth == 1:
        out.append("WINDOW %s|%s" % (role, name))
    elif role in ("frame", "internal frame") and name:
        out.append("CHILD %s|%s" % (role, name))
    if states.contains(Atspi.StateType.FOCUSED) and role not in CONTAINERS:
        if role == "text":
            # A text box is named by what it holds.
            try:
                name = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
            except Exception:
                pass
        out.append("FOCUS %s|%s" % (role, name))
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, out)


def main():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == "Krelvan":
            out = []
            walk(app, 0, out)
            focus = [line for line in out if line.startswith("FOCUS ")]
            print("\n".join([line for line in out if not line.startswith("FOCUS ")]))
            if focus:
                print(focus[-1])
            return 0
    return 1


sys.exit(main())
