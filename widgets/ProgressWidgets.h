// Adapters that hand a window's QProgressBar and QLabel to an engine (windows only).
#pragma once

#include "core/Progress.h"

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
