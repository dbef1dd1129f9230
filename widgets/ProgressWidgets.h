// Adapters that hand a window's QProgressBar and QLabel to an engine (windows only).
#pragma once

#include "core/Progress.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>

// The window's progress bar as the engines see it. The bar must outlive the adapter.
class ProgressBarAdapter : public IProgressBar {
public:
    explicit ProgressBarAdapter(QProgressBar* bar) : m_bar(bar) {}
    void setMaximum(int maximum) override { m_bar->setMaximum(maximum); }
    int maximum() const override { return m_bar->maximum(); }
    void setValue(int value) override { m_bar->setValue(value); }
    int value() const override { return m_bar->value(); }

private:
    QProgressBar* m_bar;
};

// The window's status label as the engines see it. The label must outlive the adapter.
class StatusLabelAdapter : public IStatusLabel {
public:
    explicit StatusLabelAdapter(QLabel* label) : m_label(label) {}
    void setText(const QString& text) override { m_label->setText(text); }
    QString text() const override { return m_label->text(); }

private:
    QLabel* m_label;
};

// A window's progress bar for a long run: the engine may set its value once per row, the bar
// itself is repainted at most every 50 ms, and at once when the value reaches the maximum or
// goes back to 0. The bar must outlive the adapter; at its end the bar shows the last value.
class ThrottledProgressBar : public IProgressBar {
public:
    explicit ThrottledProgressBar(QProgressBar* bar);
    ~ThrottledProgressBar() override;
    void setMaximum(int maximum) override;
    int maximum() const override { return m_maximum; }
    void setValue(int value) override;
    int value() const override { return m_value; }
    // Shows the last maximum and value on the bar now.
    void flush();

private:
    QProgressBar* m_bar;
    int m_maximum;
    int m_value;
    QElapsedTimer m_sinceShown;
};
