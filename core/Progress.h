// What a long operation needs of its caller: a progress bar, a status label, a pump and a stop
// request.
#pragma once

#include <QString>
#include <functional>
#include <vector>

// The caller's progress bar. The windows pass an adapter over a QProgressBar; tests and
// the command-line modes pass a recorder.
class IProgressBar {
public:
    virtual ~IProgressBar() = default;
    virtual void setMaximum(int maximum) = 0;
    virtual int maximum() const = 0;
    virtual void setValue(int value) = 0;
    virtual int value() const = 0;
};

// The caller's status label.
class IStatusLabel {
public:
    virtual ~IStatusLabel() = default;
    virtual void setText(const QString& text) = 0;
    virtual QString text() const = 0;
};

// Lets pending window messages through (timers, a Stop click). May be empty.
using PumpEvents = std::function<void()>;

// The caller's request that a long operation stop after the item it works on. The caller sets
// it (a Stop click that the operation's pump let through); the operation clears it when it
// starts, so that a request made before has no effect, and reads it between two items. Each
// operation that can be stopped is given its own, so that a stop reaches that one alone.
class StopRequest {
public:
    void Request() { m_requested = true; }
    void Clear() { m_requested = false; }
    bool Requested() const { return m_requested; }

private:
    bool m_requested = false;
};

// A plain progress bar that only remembers its values.
class ProgressRecorder : public IProgressBar {
public:
    void setMaximum(int maximum) override { m_maximum = maximum; }
    int maximum() const override { return m_maximum; }
    void setValue(int value) override { m_value = value; }
    int value() const override { return m_value; }

private:
    int m_maximum = 100;
    int m_value = 0;
};

// A plain status label that remembers its text and every text it was given.
class StatusRecorder : public IStatusLabel {
public:
    void setText(const QString& text) override {
        m_text = text;
        m_history.push_back(text);
    }
    QString text() const override { return m_text; }
    const std::vector<QString>& history() const { return m_history; }

private:
    QString m_text;
    std::vector<QString> m_history;
};
