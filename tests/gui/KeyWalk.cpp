// A walk through the program's windows with the keyboard, followed on the accessibility bus.
#include "KeyWalk.h"

#include "XSession.h"
#include "support/TempProgram.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

namespace {

// Whether `what` shows: a line of the accessible state, or a widget found by "role|name".
bool Shows(const XSession& x, const QString& what, QStringList* seen) {
    if (what.startsWith(QStringLiteral("WINDOW ")) || what.startsWith(QStringLiteral("CHILD "))) {
        *seen = x.accessibleState();
        return seen->contains(what);
    }
    seen->clear();
    return !x.accessibleExtents(what).isEmpty();
}

} // namespace

bool Walk(XSession& x, const Step* steps, std::size_t count, int* number, const QString& dir) {
    auto text = [&](const char* s) {
        QString t = QString::fromUtf8(s);
        t.replace(QStringLiteral("$DIR"), dir);
        return t;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const Step& step = steps[i];
        ++*number;
        const QString keys = text(step.keys);
        if (keys.startsWith(QLatin1Char('=')))
            x.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                       keys.mid(1)});
        else if (!keys.isEmpty())
            x.key(keys);
        const QString focus = text(step.focus);
        if (!focus.isEmpty()) {
            EXPECT_EQ(x.waitForFocus(focus, 15000).toStdString(), focus.toStdString())
                << "step " << *number << " (" << step.keys << ")";
        }
        QString state = text(step.state);
        if (!state.isEmpty()) {
            const bool absent = state.startsWith(QLatin1Char('!'));
            if (absent)
                state = state.mid(1);
            QStringList seen;
            const bool met =
                XSession::waitFor([&] { return Shows(x, state, &seen) != absent; }, 15000);
            EXPECT_TRUE(met) << "step " << *number << " (" << step.keys
                             << "): " << state.toStdString()
                             << (absent ? " is still there" : " is missing") << " in "
                             << seen.join(QStringLiteral("; ")).toStdString();
        }
        if (!x.programRuns()) {
            ADD_FAILURE() << "step " << *number
                          << ": the program ended: " << x.programStderr().toStdString();
            return false;
        }
        if (::testing::Test::HasFailure())
            return false;
    }
    return true;
}

void PrepareOneScannedDirectory(const TempProgram& program) {
    TestDatabase::Exec(program.file(QStringLiteral("NetworkInfo.mdb")),
                       QStringLiteral("INSERT INTO Groups VALUES('Staff');"
                                      "INSERT INTO UsedGroups VALUES('Staff');"
                                      "INSERT INTO Permissions VALUES('/srv/data','Staff',"
                                      "'Full','0','0');"
                                      "INSERT INTO settings VALUES('05/06/2024 10:00:00');"));
    program.writeFile(QStringLiteral("Krelvan.ini"),
                      "[Options]\r\nShowQuickStart=1\r\n[Directories]\r\nDirectoryCount=1\r\n"
                      "Directory1=/srv/data\r\n");
}
