// The adapters that hand a window's progress bar and status label to an engine.
#include "widgets/ProgressWidgets.h"

#include <QtTest>

class tst_progressWidgets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The start and the end of a run show at once, whatever the pace of the values between.
    void throttledBarShowsTheStartAndTheEndAtOnce() {
        QProgressBar bar;
        bar.setRange(0, 100);
        bar.setValue(40);
        ThrottledProgressBar adapter(&bar);
        QCOMPARE(adapter.maximum(), 100);
        QCOMPARE(adapter.value(), 40);
        adapter.setMaximum(5000);
        QCOMPARE(bar.maximum(), 5000);
        adapter.setValue(0);
        QCOMPARE(bar.value(), 0);
        for (int i = 1; i <= 5000; ++i) {
            adapter.setValue(i);
            QCOMPARE(adapter.value(), i);
        }
        QCOMPARE(bar.value(), 5000);
    }

    // A run that stops half-way, or overshoots its maximum, leaves the bar where it ended: the
    // value last set, or a full bar (a bar told a value above its maximum would keep the old one).
    void throttledBarEndsWhereTheRunLeftIt() {
        QProgressBar bar;
        bar.setRange(0, 100);
        bar.setValue(0);
        {
            ThrottledProgressBar adapter(&bar);
            for (int i = 1; i <= 37; ++i)
                adapter.setValue(i);
        }
        QCOMPARE(bar.value(), 37);

        {
            ThrottledProgressBar adapter(&bar);
            adapter.setValue(250);
            QCOMPARE(bar.value(), 100);
            adapter.setValue(90);
            adapter.flush();
            QCOMPARE(bar.value(), 90);
            adapter.setMaximum(50);
            QCOMPARE(bar.maximum(), 50);
            QCOMPARE(bar.value(), 50);
        }
        QCOMPARE(bar.maximum(), 50);
        QCOMPARE(bar.value(), 50);
    }
};

QTEST_MAIN(tst_progressWidgets)
#include "tst_progressWidgets.moc"
