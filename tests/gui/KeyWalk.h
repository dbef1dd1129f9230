// A walk through the program's windows with the keyboard, step by step, followed on the
// accessibility bus.
#pragma once

#include <QString>
#include <cstddef>

class TempProgram;
class XSession;

// One step: the keys pressed (xdotool names, blank-separated; empty: none; "=" and a text:
// that text typed), then the widget that must have the keyboard ("role|name"; a text box by
// its text; empty: not looked at), and what must show ("WINDOW role|name" or "CHILD
// role|name" of the accessible state, or any widget's "role|name"), or with "!" in front must
// not. "$DIR" in a step stands for the folder given to the walk.
struct Step {
    const char* keys;
    const char* focus;
    const char* state;
};

// Runs the steps in turn and stops at the first that fails (the failure is reported with the
// step's number, counted on from `*number`). True when every step passed.
bool Walk(XSession& x, const Step* steps, std::size_t count, int* number, const QString& dir = {});

template <std::size_t N>
bool Walk(XSession& x, const Step (&steps)[N], int* number, const QString& dir = {}) {
    return Walk(x, steps, N, number, dir);
}

// Prepares `program` for a walk over one scanned directory: group "Staff" has Full rights on
// "/srv/data" (scanned on 05/06/2024), and the settings list that directory and show the quick
// start.
void PrepareOneScannedDirectory(const TempProgram& program);
