// The lists of "User details" and "Installed software" on a real display at two screen sizes:
// no title and no text of a column is cut while the columns fit. Each column is made wider with
// the pointer, as a user would to see a cut text whole; what the column showed before must not
// change.
#include "XSession.h"
#include "support/QtText.h"
#include "support/TestDatabase.h"

#include <QImage>
#include <gtest/gtest.h>
#include <string>

namespace {

struct ColumnsCase {
    const char* name;
    int width; // of the screen
    int height;
    const char* tab;
    int columns;
    int rows;
};

// One column of the list as the accessibility bus places it: its title's box and its cells'.
struct Column {
    QString title;
    QRect header;
    QRect cells; // every cell of the column, one box
};

QList<Column> ReadColumns(const QStringList& table, int columns) {
    QList<Column> out(columns);
    for (int i = 0; i < table.size(); ++i) {
        // "role|name|x|y|w|h"; a name may hold "|" itself, so the box is read from the end.
        const QStringList f = table[i].split(QLatin1Char('|'));
        if (f.size() < 6)
            continue;
        const qsizetype n = f.size();
        const QRect box(f[n - 4].toInt(), f[n - 3].toInt(), f[n - 2].toInt(), f[n - 1].toInt());
        Column& c = out[i % columns];
        if (i < columns) {
            c.title = f.mid(1, n - 5).join(QLatin1Char('|'));
            c.header = box;
        } else {
            c.cells = c.cells.isNull() ? box : c.cells.united(box);
        }
    }
    return out;
}

class ColumnsOnDisplay : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(ColumnsOnDisplay, NoTitleOrTextIsCut) {
    const ColumnsCase c = GetParam();
    if (const QString why = XSession::accessibleSessionUnavailableReason(); !why.isEmpty())
        GTEST_SKIP() << S(why);
    XSession x(QSize(c.width, c.height));
    ASSERT_TRUE(x.ok()) << S(x.error());
    ASSERT_TRUE(x.startAccessibilityBus());

    // Long texts of a real network: a domain account's description, a Debian package's name.
    TestDatabase::Exec(
        x.program().file(QStringLiteral("NetworkInfo.mdb")),
        QStringLiteral(
            "INSERT INTO Users VALUES('administrator','KRELVAN\\administrator','False','True',"
            "'05/24/2009 13:45:07','Built-in account for administering the domain','');"
            "INSERT INTO Users VALUES('guest','KRELVAN\\guest','True','False','01/01/1000','',"
            "'');"
            "INSERT INTO InstalledSoftware VALUES('FILESRV01','Debian GNU/Linux keyring of "
            "archive signing keys','2023.3+deb12u1','Debian Release Team','/var/lib/dpkg');"
            "INSERT INTO InstalledSoftware VALUES('WS0042','GNOME','1:43+1','Debian GNOME "
            "Maintainers','');"
            "INSERT INTO settings VALUES('05/06/2024 10:00:00');"));
    x.program().writeFile(QStringLiteral("Krelvan.ini"), "[Options]\r\nShowQuickStart=0\r\n");
    x.startProgram({});
    const QString tab = QStringLiteral("page tab|") + QLatin1String(c.tab);
    ASSERT_TRUE(XSession::waitFor(
        [&] {
            x.key(QStringLiteral("F3"));
            return XSession::waitFor([&] { return !x.accessibleExtents(tab).isEmpty(); }, 3000);
        },
        30000))
        << "the analysis window did not open: " << S(x.programStderr());
    x.click(x.accessibleExtents(tab).first().center());
    const int cells = c.columns * (c.rows + 1);
    ASSERT_TRUE(XSession::waitFor([&] { return x.accessibleTable().size() == cells; }, 20000))
        << S(x.accessibleTable().join(QStringLiteral("; ")));
    const QList<Column> before = ReadColumns(x.accessibleTable(), c.columns);
    const QList<QRect> lists = x.accessibleExtents(QStringLiteral("tree|"));
    ASSERT_FALSE(lists.isEmpty());

    // The columns fit: the last one ends inside the list.
    EXPECT_LE(before.last().header.right(), lists.first().right()) << c.width << " px";
    const QString shots = x.program().folder();
    x.screenshot(shots + QStringLiteral("before.png"));
    const QImage original(shots + QStringLiteral("before.png"));

    // Each column in turn: its right border is dragged `delta` pixels; the last column is made
    // wider by dragging its left border to the left. Then the border goes back.
    constexpr int delta = 80;
    for (int i = 0; i < c.columns; ++i) {
        const bool last = i == c.columns - 1;
        const int border = last ? i - 1 : i;
        const int move = last ? -delta : delta;
        const int shift = last ? -delta : 0; // of the column's left edge
        const QRect grip = before[border].header;
        auto drag = [&](int from, int by) {
            const int y = grip.center().y();
            x.xdotool({QStringLiteral("mousemove"), QString::number(from), QString::number(y),
                       QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mousedown"),
                       QStringLiteral("1"), QStringLiteral("mousemove"),
                       QString::number(from + by / 2), QString::number(y), QStringLiteral("sleep"),
                       QStringLiteral("0.2"), QStringLiteral("mousemove"),
                       QString::number(from + by), QString::number(y), QStringLiteral("sleep"),
                       QStringLiteral("0.2"), QStringLiteral("mouseup"), QStringLiteral("1")});
        };
        const int edge = grip.x() + grip.width() - 1;
        drag(edge, move);
        ASSERT_TRUE(XSession::waitFor(
            [&] {
                const QList<Column> now = ReadColumns(x.accessibleTable(), c.columns);
                return now.size() == c.columns && now[border].header.width() == grip.width() + move;
            },
            10000))
            << "the border of " << S(before[border].title) << " did not move";
        x.screenshot(shots + QStringLiteral("wider.png"));
        const QImage wider(shots + QStringLiteral("wider.png"));

        // What the column showed is still there, pixel for pixel. The right-most pixels are the
        // border line; the first column's title has the sort arrow at its right end.
        const Column& col = before[i];
        const int arrow = i == 0 ? 18 : 3;
        const QRect title(col.header.x(), col.header.y(), col.header.width() - arrow,
                          col.header.height());
        const QRect texts(col.cells.x(), col.cells.y(), col.cells.width() - 3, col.cells.height());
        for (const QRect& area : {title, texts})
            EXPECT_EQ(original.copy(area), wider.copy(area.translated(shift, 0)))
                << c.width << " px: column " << S(col.title) << " is cut ("
                << (area == title ? "title" : "texts") << ")";

        drag(edge + move, -move);
        ASSERT_TRUE(XSession::waitFor(
            [&] {
                const QList<Column> now = ReadColumns(x.accessibleTable(), c.columns);
                return now.size() == c.columns && now[border].header == grip;
            },
            10000))
            << "the border of " << S(before[border].title) << " did not go back";
    }
    EXPECT_TRUE(x.programRuns()) << S(x.programStderr());
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ColumnsOnDisplay,
    ::testing::Values(ColumnsCase{"userDetails1920", 1920, 1080, "User details", 6, 2},
                      ColumnsCase{"userDetails1280", 1280, 800, "User details", 6, 2},
                      ColumnsCase{"software1920", 1920, 1080, "Installed software", 5, 2},
                      ColumnsCase{"software1280", 1280, 800, "Installed software", 5, 2}),
    [](const ::testing::TestParamInfo<ColumnsCase>& info) { return std::string(info.param.name); });

} // namespace
