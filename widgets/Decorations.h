// The lines and title faces that the windows draw the same way.
#pragma once

#include <QString>

class QFrame;
class QWidget;

// A horizontal sunken line across `parent`, named `name` when one is given.
QFrame* SunkenLine(QWidget* parent, const QString& name = QString());

// Gives `w` its font in bold, `scale` times as large: a window's or a dialog's title.
void SetTitleFont(QWidget* w, double scale);
