// A status text of one line and a fixed width, as the progress lines of a window.
#pragma once

#include <QLabel>

// A plain-text label of one line: a text longer than the line shows its beginning and "…", and
// then the whole text is the tool tip. text() and the accessible name stay the whole text.
class StatusLine : public QLabel {
public:
    explicit StatusLine(const QString& text, QWidget* parent = nullptr);

    // True while the text does not fit the line and shows shortened.
    bool Elided() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The whole text as the tool tip while it is shortened, none otherwise.
    void syncToolTip();
};
