// The socket class against real peers on 127.0.0.1: states, events, data types, errors with
// their texts, listening and accepting, UDP.
#include "platform/KrelvanError.h"
#include "support/LoopbackPeer.h"
#include "support/QtText.h"
#include "update/clsSocketMaster.h"
#include "update/modSocketMaster.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryFile>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace LoopbackPeer;

namespace {

// Number, description and source of a raised KrelvanError; a zero number with empty texts means
// nothing was raised.
struct RaisedError {
    std::uint32_t number = 0;
    QString description;
    QString source;
};

// What a call raised (number 0 when it raised nothing).
RaisedError Raised(const std::function<void()>& call) {
    try {
        call();
    } catch (const KrelvanError& e) {
        return {e.number(), e.description(), e.source()};
    }
    return {};
}

// Records the Error events of a socket.
struct ErrorEvents {
    explicit ErrorEvents(clsSocketMaster& socket, bool showMessage = false) {
        // The socket is also the context object, so Qt drops this connection when the socket is
        // destroyed.
        QObject::connect(
            &socket, &clsSocketMaster::Error, &socket,
            [this, showMessage](std::int32_t number, const QString& description, std::int32_t sCode,
                                const QString& source, const QString&, std::int32_t,
                                bool& cancelDisplay) {
                // Each Error event arrives with sCode 0 and cancelDisplay set to true. Clearing it
                // asks the socket to show its message, which the refused-connection test catches
                // through SetMessageBoxHandler.
                EXPECT_EQ(sCode, 0);
                EXPECT_TRUE(cancelDisplay);
                if (showMessage)
                    cancelDisplay = false;
                events.push_back({static_cast<std::uint32_t>(number), description, source});
            });
    }
    std::vector<RaisedError> events;
};

const QString kBadArgument = QStringLiteral(
    "The argument passed to a function was not in the correct format or in the specified range.");
const QString kWrongState =
    QStringLiteral("Wrong protocol or connection state for the requested transaction or request");

// A socket connected to a plain peer that the test reads and writes directly.
struct ConnectedPair {
    // Connect with a dotted address starts at once, so accept() can take the connection before the
    // wait. Waiting for ConnectEvent makes every test start with the object already reporting its
    // connection.
    ConnectedPair() {
        socket = std::make_unique<clsSocketMaster>();
        QObject::connect(socket.get(), &clsSocketMaster::ConnectEvent, [this] { ++connects; });
        socket->Connect(QStringLiteral("127.0.0.1"), listener.port());
        peer = listener.accept();
        WaitUntil([this] { return connects > 0; });
    }
    // Runs before the members are destroyed, so the peer end closes before the socket object and
    // the listener go away.
    ~ConnectedPair() { Close(peer); }
    Listener listener;
    std::unique_ptr<clsSocketMaster> socket;
    // Tests that close the peer themselves set this back to -1.
    int peer = -1;
    // Counts ConnectEvents; one test reconnects the object and waits for this to reach 2.
    int connects = 0;
};

TEST(SocketErrorTexts, EveryListedNumberHasItsTextAndOthersAreUnknown) {
    // The listed Winsock numbers map to their texts. 10059, 0 and 40006 are not in the list and
    // all give "Unknown error.", so the lookup knows only the listed numbers.
    const std::vector<std::pair<int, const char*>> table = {
        {10004, "Interrupted function call."},
        {10013, "Permission denied."},
        {10014, "Bad address."},
        {10022, "Invalid argument."},
        {10024, "Too many open files."},
        {10035, "Resource temporarily unavailable."},
        {10036, "Operation now in progress."},
        {10037, "Operation already in progress."},
        {10038, "Socket operation on nonsocket."},
        {10039, "Destination address required."},
        {10040, "Message too long."},
        {10041, "Protocol wrong type for socket."},
        {10042, "Bad protocol option."},
        {10043, "Protocol not supported."},
        {10044, "Socket type not supported."},
        {10045, "Operation not supported."},
        {10046, "Protocol family not supported."},
        {10047, "Address family not supported by protocol family."},
        {10048, "Address already in use."},
        {10049, "Cannot assign requested address."},
        {10050, "Network is down."},
        {10051, "Network is unreachable."},
        {10052, "Network dropped connection on reset."},
        {10053, "Software caused connection abort."},
        {10054, "Connection reset by peer."},
        {10055, "No buffer space available."},
        {10056, "Socket is already connected."},
        {10057, "Socket is not connected."},
        {10058, "Cannot send after socket shutdown."},
        {10060, "Connection timed out."},
        {10061, "Connection refused."},
        {10065, "No route to host."},
        {10067, "Too many processes."},
        {10091, "Network subsystem is unavailable."},
        {10092, "Winsock.dll version out of range."},
        {10093, "Successful WSAStartup not yet performed."},
        {11001, "Host not found."},
        {11002, "Nonauthoritative host not found."},
        {11003, "This is a nonrecoverable error."},
        {11004, "Valid name, no data record of requested type."},
        {10059, "Unknown error."},
        {0, "Unknown error."},
        {40006, "Unknown error."},
    };
    for (const auto& [number, text] : table)
        EXPECT_EQ(modSocketMaster::WinsockErrorText(number), QString::fromUtf8(text)) << number;
}

TEST(SocketConnect, DottedAddressConnectsAtOnceAndReportsBothEnds) {
    Listener listener;
    clsSocketMaster socket;
    int connects = 0;
    // Stays -1 if the ConnectEvent handler never runs.
    std::int32_t stateAtEvent = -1;
    QObject::connect(&socket, &clsSocketMaster::ConnectEvent, [&] {
        ++connects;
        stateAtEvent = socket.State();
    });
    socket.Connect(QStringLiteral("127.0.0.1"), listener.port());
    // With a dotted address Connect returns in State 6, and the single ConnectEvent sees State 7.
    EXPECT_EQ(socket.State(), 6);
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(WaitUntil([&] { return connects > 0; }));
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(stateAtEvent, 7);
    // The address given to Connect shows in RemoteHostIP, while RemoteHost reads back empty.
    EXPECT_EQ(socket.RemoteHost(), QString());
    EXPECT_EQ(socket.RemoteHostIP(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(socket.RemotePort(), listener.port());
    EXPECT_EQ(socket.LocalIP(), QStringLiteral("127.0.0.1"));
    sockaddr_in client{};
    socklen_t len = sizeof client;
    ::getpeername(peer, reinterpret_cast<sockaddr*>(&client), &len);
    EXPECT_EQ(socket.LocalPort(), ntohs(client.sin_port));
    EXPECT_GE(socket.SocketHandle(), 0);
    Close(peer);
}

TEST(SocketConnect, HostNameIsLookedUpFirst) {
    Listener listener;
    clsSocketMaster socket;
    std::vector<std::int32_t> states;
    QObject::connect(&socket, &clsSocketMaster::ConnectEvent,
                     [&] { states.push_back(socket.State()); });
    socket.Connect(QStringLiteral("localhost"), listener.port());
    // A host name makes Connect return in State 4 while the name is looked up. The recorded states
    // hold only 7, so the lookup step raises no ConnectEvent of its own.
    EXPECT_EQ(socket.State(), 4);
    // The kernel completes the connection into the listen backlog, so the ConnectEvent can come
    // before accept() is called here.
    ASSERT_TRUE(WaitUntil([&] { return !states.empty(); }));
    const int peer = listener.accept();
    EXPECT_GE(peer, 0);
    EXPECT_EQ(states, std::vector<std::int32_t>{7});
    EXPECT_EQ(socket.RemoteHost(), QString());
    EXPECT_EQ(socket.RemoteHostIP(), QStringLiteral("127.0.0.1"));
    Close(peer);
}

TEST(SocketConnect, RefusedAndUnknownHostEndInErrorStateUntilClosed) {
    struct Case {
        QString host;
        int port;
        std::uint32_t number;
        const char* text;
        const char* source;
    };
    // "no such host" is refused by the resolver itself (a blank is no host name): no query
    // leaves this computer.
    const std::vector<Case> cases = {
        {"127.0.0.1", FreePort(), 10061, "Connection refused.", "clsSocketMaster.PostSocket"},
        {"no such host", 80, 11001, "Host not found.", "clsSocketMaster.ConnectToIP"},
    };
    // In each case Connect itself raises nothing. The failure arrives as one Error event with its
    // own number, text and source: a refused connection from PostSocket, an unknown host from
    // ConnectToIP. The object stays in State 9, where a second Connect raises 40020, until
    // CloseSck brings it to 0 with no handle and RemoteHost reading back the host given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        clsSocketMaster socket;
        // showMessage is true, so the recorder clears cancelDisplay and the socket asks for its
        // message box.
        ErrorEvents errors(socket, true);
        std::vector<std::pair<QString, QString>> shown;
        // The handler is set through the class, records text and title instead of showing a box,
        // and is reset to empty after the wait so no later test inherits it.
        clsSocketMaster::SetMessageBoxHandler(
            [&](const QString& text, const QString& title) { shown.emplace_back(text, title); });
        socket.Connect(c.host, c.port);
        ASSERT_TRUE(WaitUntil([&] { return !errors.events.empty(); }));
        clsSocketMaster::SetMessageBoxHandler({});
        ASSERT_EQ(errors.events.size(), 1u);
        EXPECT_EQ(errors.events[0].number, c.number);
        EXPECT_EQ(errors.events[0].description, QString::fromUtf8(c.text));
        EXPECT_EQ(errors.events[0].source, QString::fromUtf8(c.source));
        EXPECT_EQ(socket.State(), 9);
        // The handler asked for the message box: description as text, source as title.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].first, QString::fromUtf8(c.text));
        EXPECT_EQ(shown[0].second, QString::fromUtf8(c.source));

        const RaisedError again = Raised([&] { socket.Connect(c.host, c.port); });
        EXPECT_EQ(again.number, 40020u);
        EXPECT_EQ(again.description, QStringLiteral("Invalid operation at current state"));
        EXPECT_EQ(again.source, QStringLiteral("clsSocketMaster.Connect"));
        socket.CloseSck();
        EXPECT_EQ(socket.State(), 0);
        EXPECT_EQ(socket.SocketHandle(), -1);
        EXPECT_EQ(socket.RemoteHost(), c.host);
    }
}

TEST(SocketArguments, RangeTypeAndStateErrors) {
    struct Case {
        const char* what;
        std::function<void(clsSocketMaster&)> call;
        std::uint32_t number;
        QString description;
        const char* source;
    };
    const QString badState = QStringLiteral("Invalid operation at current state");
    const QString badType = QStringLiteral("Unsupported variant type.");
    // Connect accepts ports 1 to 65535 only, and a text port is an unsupported variant type.
    // Errors found while binding report BindInternal, but a second Bind is refused by Bind itself.
    // An address that cannot be resolved gives the short text "Invalid argument" under the same
    // number 40014.
    const std::vector<Case> cases = {
        {"connect port 0", [](clsSocketMaster& s) { s.Connect("127.0.0.1", 0); }, 40014,
         kBadArgument, "clsSocketMaster.Connect"},
        {"connect port 65536", [](clsSocketMaster& s) { s.Connect("127.0.0.1", 65536); }, 40014,
         kBadArgument, "clsSocketMaster.Connect"},
        {"connect port text",
         [](clsSocketMaster& s) { s.Connect("127.0.0.1", QStringLiteral("http")); }, 40018, badType,
         "clsSocketMaster.Connect"},
        {"remote port -1", [](clsSocketMaster& s) { s.setRemotePort(-1); }, 40014, kBadArgument,
         "clsSocketMaster.RemotePort"},
        {"local port 65536", [](clsSocketMaster& s) { s.setLocalPort(65536); }, 40014, kBadArgument,
         "clsSocketMaster.LocalPort"},
        {"send while closed", [](clsSocketMaster& s) { s.SendData(QStringLiteral("x")); }, 40006,
         kWrongState, "clsSocketMaster.SendData"},
        {"get while closed",
         [](clsSocketMaster& s) {
             QVariant v;
             s.GetData(v);
         },
         40006, kWrongState, "clsSocketMaster.GetData"},
        {"peek while closed",
         [](clsSocketMaster& s) {
             QVariant v;
             s.PeekData(v);
         },
         40006, kWrongState, "clsSocketMaster.PeekData"},
        {"bind port text", [](clsSocketMaster& s) { s.Bind(QStringLiteral("x")); }, 40018, badType,
         "clsSocketMaster.BindInternal"},
        {"bind port 70000", [](clsSocketMaster& s) { s.Bind(70000); }, 40014, kBadArgument,
         "clsSocketMaster.BindInternal"},
        {"bind unknown address",
         [](clsSocketMaster& s) { s.Bind(0, QStringLiteral("no such host")); }, 40014,
         QStringLiteral("Invalid argument"), "clsSocketMaster.BindInternal"},
        {"accept when bound",
         [](clsSocketMaster& s) {
             // Accept is refused once the object is bound, whatever number it gets.
             s.Bind();
             s.Accept(12345);
         },
         40020, badState, "clsSocketMaster.Accept"},
        {"bind twice",
         [](clsSocketMaster& s) {
             s.Bind();
             s.Bind();
         },
         40020, badState, "clsSocketMaster.Bind"},
        {"remote port when bound",
         [](clsSocketMaster& s) {
             // After Bind, an object with the default protocol may no longer change its remote
             // port, remote host or protocol.
             s.Bind();
             s.setRemotePort(80);
         },
         40020, badState, "clsSocketMaster.RemotePort"},
        {"remote host when bound",
         [](clsSocketMaster& s) {
             s.Bind();
             s.setRemoteHost("h");
         },
         40020, badState, "clsSocketMaster.RemoteHost"},
        {"protocol when bound",
         [](clsSocketMaster& s) {
             s.Bind();
             s.setProtocol(1);
         },
         40020, badState, "clsSocketMaster.Protocol"},
        {"listen twice",
         [](clsSocketMaster& s) {
             s.Listen();
             s.Listen();
         },
         40020, badState, "clsSocketMaster.Listen"},
    };
    for (const Case& c : cases) {
        clsSocketMaster socket;
        // A fresh object for each case, so a Bind in one case cannot carry into the next.
        const RaisedError e = Raised([&] { c.call(socket); });
        EXPECT_EQ(e.number, c.number) << c.what;
        EXPECT_EQ(e.description, c.description) << c.what;
        EXPECT_EQ(e.source, QString::fromUtf8(c.source)) << c.what;
    }

    // What the setters accept, and what a UDP object may change while open.
    clsSocketMaster socket;
    // RemotePort takes 0 here, although Connect refuses port 0.
    socket.setRemotePort(0);
    EXPECT_EQ(socket.RemotePort(), 0);
    // CloseSck on an object that never opened a socket raises nothing and leaves State 0.
    socket.CloseSck(); // no socket: nothing changes
    EXPECT_EQ(socket.State(), 0);
    // Protocol 1 and Bind put the object in State 1. Unlike the bound objects above, it may still
    // change remote host and port.
    socket.setProtocol(1);
    socket.Bind();
    EXPECT_EQ(socket.State(), 1);
    socket.setRemoteHost(QStringLiteral("127.0.0.1"));
    socket.setRemotePort(9);
    EXPECT_EQ(socket.RemotePort(), 9);
}

TEST(SocketArguments, AcceptOfANumberThatIsNoSocketLeavesThatFileAlone) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // A descriptor of a regular file, not of a socket.
    const int fd = static_cast<int>(file.handle());
    {
        clsSocketMaster socket;
        // Accept of it raises 10038 from ProcessOptions and leaves the object with no handle.
        const RaisedError e = Raised([&] { socket.Accept(fd); });
        EXPECT_EQ(e.number, 10038u);
        EXPECT_EQ(e.description, QStringLiteral("Socket operation on nonsocket."));
        EXPECT_EQ(e.source, QStringLiteral("clsSocketMaster.ProcessOptions"));
        EXPECT_EQ(socket.SocketHandle(), -1);
        socket.CloseSck();
    }
    // F_GETFD returns -1 only for a descriptor that is not open. The block has already ended the
    // object's life, so this shows that neither CloseSck nor the destructor closed the file.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the program's file was closed";
}

TEST(SocketData, ReceiveBufferGrowsUntilTakenAndCloseEndsInState8) {
    ConnectedPair pair;
    clsSocketMaster& socket = *pair.socket;
    std::vector<std::int32_t> arrivals;
    int closes = 0;
    QObject::connect(&socket, &clsSocketMaster::DataArrival,
                     [&](std::int32_t n) { arrivals.push_back(n); });
    QObject::connect(&socket, &clsSocketMaster::CloseSckEvent, [&] { ++closes; });

    ASSERT_TRUE(SendAll(pair.peer, "abc"));
    ASSERT_TRUE(WaitUntil([&] { return arrivals.size() == 1; }));
    ASSERT_TRUE(SendAll(pair.peer, "de"));
    ASSERT_TRUE(WaitUntil([&] { return arrivals.size() == 2; }));
    // Each event reports the whole buffer, bytes of earlier notifications included.
    EXPECT_EQ(arrivals, (std::vector<std::int32_t>{3, 5}));
    EXPECT_EQ(socket.BytesReceived(), 5);

    // The QString type of the variable makes PeekData return text. Peeking leaves all five bytes
    // buffered for the GetData calls below.
    QVariant peeked = QString();
    socket.PeekData(peeked);
    EXPECT_EQ(peeked, QVariant(QStringLiteral("abcde")));
    QVariant part;
    // An empty QVariant as the type argument names no type and 2 caps the length, so the typeless
    // variable receives the first two bytes as a QByteArray.
    socket.GetData(part, QVariant(), 2);
    EXPECT_EQ(part.typeId(), QMetaType::QByteArray);
    EXPECT_EQ(part.toByteArray(), QByteArray("ab"));
    // A QString variable with no length takes all the rest as text, which empties the buffer.
    QVariant text = QString();
    socket.GetData(text);
    EXPECT_EQ(text, QVariant(QStringLiteral("cde")));
    EXPECT_EQ(socket.BytesReceived(), 0);
    // A negative length is a range error, 40014, reported under GetData.
    const RaisedError negative = Raised([&] {
        QVariant v;
        socket.GetData(v, QVariant(), -1);
    });
    EXPECT_EQ(negative.number, 40014u);
    EXPECT_EQ(negative.source, QStringLiteral("clsSocketMaster.GetData"));

    // The string goes out as its five bytes, with nothing added around them.
    socket.SendData(QStringLiteral("hello"));
    EXPECT_EQ(RecvExactly(pair.peer, 5), QByteArray("hello"));

    // The peer's close comes after every byte sent before it.
    ASSERT_TRUE(SendAll(pair.peer, "last"));
    ::shutdown(pair.peer, SHUT_WR);
    ASSERT_TRUE(WaitUntil([&] { return closes > 0; }));
    EXPECT_EQ(socket.State(), 8);
    // The buffer was emptied by GetData, so the last arrival counts only the four bytes of "last".
    EXPECT_EQ(arrivals.back(), 4);
    EXPECT_EQ(socket.BytesReceived(), 4);
    // In State 8 GetData raises 40006 even though four bytes are still buffered.
    const RaisedError late = Raised([&] {
        QVariant v;
        socket.GetData(v);
    });
    EXPECT_EQ(late.number, 40006u);
    EXPECT_EQ(late.description, kWrongState);
    // CloseSck empties the buffer and clears RemoteHostIP but keeps RemotePort.
    socket.CloseSck();
    EXPECT_EQ(socket.State(), 0);
    EXPECT_EQ(socket.BytesReceived(), 0);
    EXPECT_EQ(socket.RemoteHostIP(), QString());
    EXPECT_EQ(socket.RemotePort(), pair.listener.port());
    EXPECT_TRUE(PeerClosed(pair.peer));
}

TEST(SocketData, ValuesTravelInTheirMemoryForm) {
    ConnectedPair pair;
    clsSocketMaster& socket = *pair.socket;
    const std::vector<std::pair<QVariant, QByteArray>> table = {
        {QVariant(true), QByteArray("\xFF\xFF", 2)},
        {QVariant(false), QByteArray("\x00\x00", 2)},
        {QVariant::fromValue<qint16>(258), QByteArray("\x02\x01", 2)},
        {QVariant::fromValue<qint32>(0x01020304), QByteArray("\x04\x03\x02\x01", 4)},
        {QVariant::fromValue<uchar>(200), QByteArray("\xC8", 1)},
        {QVariant(1.0f), QByteArray("\x00\x00\x80\x3F", 4)},
        {QVariant(1.0), QByteArray("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8)},
        {QVariant::fromValue<qint64>(15000), QByteArray("\x98\x3A\x00\x00\x00\x00\x00\x00", 8)},
        {QVariant(QDateTime(QDate(1900, 1, 1), QTime(12, 0))),
         QByteArray("\x00\x00\x00\x00\x00\x00\x04\x40", 8)}, // 2.5 days after 30 Dec 1899
        {QVariant(QString::fromUtf8("é")), QByteArray("\xC3\xA9")},
        {QVariant(QByteArray("\x00\x01\x02", 3)), QByteArray("\x00\x01\x02", 3)},
        {QVariant(QString()), QByteArray()},
        {QVariant(QByteArray()), QByteArray()},
    };
    QByteArray expected;
    for (const auto& [value, bytes] : table) {
        // SendData writes each value with no framing, so the peer reads the whole stream in one
        // call and compares it with the joined table; empty strings and byte arrays add nothing.
        socket.SendData(value);
        expected += bytes;
    }
    EXPECT_EQ(RecvExactly(pair.peer, static_cast<int>(expected.size())), expected);

    const RaisedError bad = Raised([&] { socket.SendData(QStringList{"x"}); });
    EXPECT_EQ(bad.number, 40018u);
    EXPECT_EQ(bad.description, QStringLiteral("Unsupported variant type."));
    EXPECT_EQ(bad.source, QStringLiteral("clsSocketMaster.SendData"));

    // Reading them back: by the type of the variable, else by varType, else bytes.
    ASSERT_TRUE(SendAll(pair.peer, expected));
    ASSERT_TRUE(WaitUntil([&] { return socket.BytesReceived() == expected.size(); }));
    // The bool type of the variable chooses the read, which fetches the true sent first; the
    // initial false only gives the type.
    QVariant boolean = false;
    socket.GetData(boolean);
    EXPECT_EQ(boolean, QVariant(true));
    // An unset variable takes its type from the varType argument, here vbBoolean, for the false
    // entry.
    QVariant unset;
    socket.GetData(unset, clsSocketMaster::vbBoolean);
    EXPECT_EQ(unset, QVariant(false));
    QVariant integer;
    socket.GetData(integer, clsSocketMaster::vbInteger);
    EXPECT_EQ(integer, QVariant::fromValue<qint16>(258));
    QVariant longValue = QVariant::fromValue<qint32>(0);
    socket.GetData(longValue);
    EXPECT_EQ(longValue, QVariant::fromValue<qint32>(0x01020304));
    QVariant byte;
    socket.GetData(byte, clsSocketMaster::vbByte);
    EXPECT_EQ(byte, QVariant::fromValue<uchar>(200));
    QVariant single = 0.0f;
    socket.GetData(single);
    EXPECT_EQ(single, QVariant(1.0f));
    QVariant dbl = 0.0;
    socket.GetData(dbl);
    EXPECT_EQ(dbl, QVariant(1.0));
    QVariant currency;
    socket.GetData(currency, clsSocketMaster::vbCurrency);
    EXPECT_EQ(currency, QVariant::fromValue<qint64>(15000));
    QVariant date;
    socket.GetData(date, clsSocketMaster::vbDate);
    EXPECT_EQ(date.toDateTime(), QDateTime(QDate(1900, 1, 1), QTime(12, 0)));
    QVariant text = QString();
    // The string went out as two UTF-8 bytes, so a length of 2 reads it back whole.
    socket.GetData(text, QVariant(), 2);
    EXPECT_EQ(text, QVariant(QString::fromUtf8("é")));
    // Fewer bytes than a Double needs: the variable keeps its value.
    QVariant tooShort = 7.0;
    socket.GetData(tooShort);
    EXPECT_EQ(tooShort, QVariant(7.0));
    // The three bytes that the Double read left alone come back raw to a typeless variable.
    QVariant rest;
    socket.GetData(rest);
    EXPECT_EQ(rest, QVariant(QByteArray("\x00\x01\x02", 3)));
    // Reading into an unsupported type is reported from RecvData, not from GetData.
    const RaisedError badType = Raised([&] {
        QVariant v = QStringList();
        socket.GetData(v);
    });
    EXPECT_EQ(badType.number, 40018u);
    EXPECT_EQ(badType.source, QStringLiteral("clsSocketMaster.RecvData"));
}

TEST(SocketData, LargeSendGoesOutWholeThroughWriteNotifications) {
    ConnectedPair pair;
    clsSocketMaster& socket = *pair.socket;
    // Eight mebibytes is more than one write is expected to hand to the kernel, so the send has to
    // continue on write notifications.
    QByteArray data(8 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    int completes = 0;
    std::int64_t reported = 0;
    std::int32_t lastRemaining = -1;
    QObject::connect(&socket, &clsSocketMaster::SendComplete, [&] { ++completes; });
    QObject::connect(&socket, &clsSocketMaster::SendProgress,
                     [&](std::int32_t sent, std::int32_t remaining) {
                         reported += sent;
                         lastRemaining = remaining;
                     });
    QByteArray received;
    // The reader drains the peer while the main thread waits. Without it the peer's buffers fill
    // up and SendComplete never comes. received is written only by the thread and read after join.
    std::thread reader([&] { received = RecvExactly(pair.peer, static_cast<int>(data.size())); });
    socket.SendData(data);
    // The wait result is kept and asserted only after join, because an early return from ASSERT
    // would destroy a joinable std::thread, which calls std::terminate.
    const bool done = WaitUntil([&] { return completes > 0; });
    reader.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(completes, 1);
    EXPECT_EQ(lastRemaining, 0);
    // The sent counts of all SendProgress events add up to the whole size, the last event reports
    // 0 remaining, and SendComplete fires once.
    EXPECT_EQ(reported, data.size());
    EXPECT_TRUE(received == data);
}

TEST(SocketListen, ConnectionRequestAcceptedByAnotherObject) {
    clsSocketMaster listener;
    // Listen with no port set picks one, shown by a nonzero LocalPort, and gives State 2.
    listener.Listen();
    EXPECT_EQ(listener.State(), 2);
    ASSERT_GT(listener.LocalPort(), 0);

    std::unique_ptr<clsSocketMaster> server;
    QString ipDuringRequest;
    // A new object accepts the request id inside the handler. The next test shows that an id left
    // unaccepted is closed when the handler returns.
    QObject::connect(&listener, &clsSocketMaster::ConnectionRequest, [&](std::int32_t id) {
        // While the handler runs, the listener's RemoteHostIP shows the caller; it is checked to
        // be empty again afterwards.
        ipDuringRequest = listener.RemoteHostIP();
        server = std::make_unique<clsSocketMaster>();
        server->Accept(id);
    });
    clsSocketMaster client;
    int clientConnects = 0;
    QObject::connect(&client, &clsSocketMaster::ConnectEvent, [&] { ++clientConnects; });
    client.Connect(QStringLiteral("127.0.0.1"), listener.LocalPort());
    ASSERT_TRUE(WaitUntil([&] { return server && clientConnects > 0; }));
    EXPECT_EQ(ipDuringRequest, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(listener.RemoteHostIP(), QString()); // put back after the event
    EXPECT_EQ(listener.State(), 2);
    // The accepting object is connected in State 7, with the listener's port as its local port and
    // the client's local port as its remote port, while the listener keeps listening.
    EXPECT_EQ(server->State(), 7);
    EXPECT_EQ(server->RemotePort(), client.LocalPort());
    EXPECT_EQ(server->LocalPort(), listener.LocalPort());

    QByteArray atServer;
    QObject::connect(server.get(), &clsSocketMaster::DataArrival, [&](std::int32_t) {
        QVariant v = QByteArray();
        server->GetData(v);
        atServer += v.toByteArray();
    });
    int serverCloses = 0;
    QObject::connect(server.get(), &clsSocketMaster::CloseSckEvent, [&] { ++serverCloses; });
    // Data goes both ways between the two objects, and the client's CloseSck leaves the server in
    // State 8.
    client.SendData(QStringLiteral("ping"));
    ASSERT_TRUE(WaitUntil([&] { return atServer == "ping"; }));
    QByteArray atClient;
    QObject::connect(&client, &clsSocketMaster::DataArrival, [&](std::int32_t) {
        QVariant v = QByteArray();
        client.GetData(v);
        atClient += v.toByteArray();
    });
    server->SendData(QStringLiteral("pong"));
    ASSERT_TRUE(WaitUntil([&] { return atClient == "pong"; }));
    client.CloseSck();
    ASSERT_TRUE(WaitUntil([&] { return serverCloses > 0; }));
    EXPECT_EQ(server->State(), 8);
}

TEST(SocketListen, ConnectionNotAcceptedIsClosedAtOnce) {
    clsSocketMaster listener;
    listener.Listen();
    int requests = 0;
    std::int32_t requestID = -1;
    QObject::connect(&listener, &clsSocketMaster::ConnectionRequest, [&](std::int32_t id) {
        ++requests;
        requestID = id;
        // During the event the id is registered for accepting.
        EXPECT_TRUE(modSocketMaster::IsAcceptRegistered(id));
    });
    const int peer = ConnectTo(listener.LocalPort());
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(WaitUntil([&] { return requests > 0; }));
    // No object took the id, so the connection is closed once the handler returns, and both
    // registrations for the id are gone.
    EXPECT_TRUE(PeerClosed(peer));
    EXPECT_FALSE(modSocketMaster::IsAcceptRegistered(requestID));
    EXPECT_FALSE(modSocketMaster::IsSocketRegistered(requestID));
    Close(peer);
}

TEST(SocketListen, DataAndCloseBeforeAcceptAreHandedOver) {
    clsSocketMaster listener;
    listener.Listen();
    std::unique_ptr<clsSocketMaster> server;
    QByteArray handedOver;
    int closes = 0;
    std::int32_t stateAtData = -1;
    int peer = -1;
    // peer is captured by reference; the test relies on ConnectTo having set it before this
    // handler runs.
    QObject::connect(&listener, &clsSocketMaster::ConnectionRequest, [&](std::int32_t id) {
        // The peer writes and closes while the handler still holds the connection.
        ASSERT_TRUE(SendAll(peer, "early"));
        ::shutdown(peer, SHUT_WR);
        // The object holding the not yet accepted connection already reads from it.
        const std::shared_ptr<clsSocketMaster> holder = modSocketMaster::GetAcceptObject(id);
        ASSERT_TRUE(holder);
        // Waiting inside the handler lets the holder take the five bytes and the end of stream,
        // reaching State 8 before Accept.
        ASSERT_TRUE(WaitUntil([&] { return holder->State() == 8; }));
        EXPECT_EQ(holder->BytesReceived(), 5);
        server = std::make_unique<clsSocketMaster>();
        // Records the state seen on arrival and takes the five handed-over bytes.
        QObject::connect(server.get(), &clsSocketMaster::DataArrival, [&](std::int32_t n) {
            EXPECT_EQ(n, 5);
            stateAtData = server->State();
            QVariant v = QByteArray();
            server->GetData(v);
            handedOver = v.toByteArray();
        });
        QObject::connect(server.get(), &clsSocketMaster::CloseSckEvent, [&] { ++closes; });
        // Accept moves the holder's buffer and its close to this object, which reports the
        // DataArrival in State 7 first and the CloseSckEvent after it.
        server->Accept(id);
    });
    peer = ConnectTo(listener.LocalPort());
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(WaitUntil([&] { return server != nullptr; }));
    EXPECT_EQ(handedOver, QByteArray("early"));
    EXPECT_EQ(stateAtData, 7);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(server->State(), 8);
    const RaisedError send = Raised([&] { server->SendData(QStringLiteral("reply")); });
    EXPECT_EQ(send.number, 40006u); // only State 7 sends
    server->CloseSck();
    // CloseSck still closes the descriptor after the peer has ended its side.
    EXPECT_TRUE(PeerClosed(peer));
    Close(peer);
}

TEST(SocketUdp, DatagramsArriveWithTheirSenderAndNoneIsLost) {
    clsSocketMaster receiver;
    receiver.setProtocol(1);
    receiver.Bind(0, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(receiver.State(), 1);
    ASSERT_GT(receiver.LocalPort(), 0);

    std::vector<QByteArray> taken;
    int events = 0;
    bool skipFirst = false;
    QString senderIP;
    std::int32_t senderPort = 0;
    // Each datagram gets its own DataArrival, n being that datagram's size; during the event
    // RemoteHostIP and RemotePort name its sender.
    QObject::connect(&receiver, &clsSocketMaster::DataArrival, [&](std::int32_t n) {
        ++events;
        if (skipFirst && events == 1)
            return; // left unread: dropped after the event
        QVariant v = QByteArray();
        receiver.GetData(v);
        EXPECT_EQ(v.toByteArray().size(), n);
        taken.push_back(v.toByteArray());
        senderIP = receiver.RemoteHostIP();
        senderPort = receiver.RemotePort();
    });

    clsSocketMaster sender;
    sender.setProtocol(1);
    sender.setRemoteHost(QStringLiteral("127.0.0.1"));
    // The sender is never bound or connected; after SendData it is in State 1, and its local port
    // is the one the receiver reports as the sender's port.
    sender.setRemotePort(receiver.LocalPort());
    sender.SendData(QStringLiteral("one"));
    sender.SendData(QStringLiteral("two"));
    EXPECT_EQ(sender.State(), 1);
    ASSERT_TRUE(WaitUntil([&] { return taken.size() == 2; }));
    EXPECT_EQ(taken, (std::vector<QByteArray>{"one", "two"}));
    EXPECT_EQ(senderIP, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(senderPort, sender.LocalPort());
    // RemoteHost stays empty; only the IP form of the sender is filled in.
    EXPECT_EQ(receiver.RemoteHost(), QString());

    // Second round: the first datagram is left unread in its handler and dropped, so the second
    // event carries only "taken" and nothing stays buffered.
    taken.clear();
    events = 0;
    skipFirst = true;
    sender.SendData(QStringLiteral("ignored"));
    sender.SendData(QStringLiteral("taken"));
    ASSERT_TRUE(WaitUntil([&] { return taken.size() == 1; }));
    EXPECT_EQ(taken, std::vector<QByteArray>{"taken"});
    EXPECT_EQ(events, 2);
    EXPECT_EQ(receiver.BytesReceived(), 0);
}

TEST(SocketNotifications, EachSocketsEventsReachItsOwnObjectAndNoneAfterClose) {
    ConnectedPair a;
    ConnectedPair b;
    QByteArray atA;
    QByteArray atB;
    // Structured bindings cannot be captured directly before C++20, so sink is copied in through
    // an init-capture; s is an ordinary variable.
    for (auto [pair, sink] : {std::pair{&a, &atA}, std::pair{&b, &atB}}) {
        clsSocketMaster* s = pair->socket.get();
        QObject::connect(s, &clsSocketMaster::DataArrival, [s, sink = sink](std::int32_t) {
            QVariant v = QByteArray();
            s->GetData(v);
            *sink += v.toByteArray();
        });
    }
    // Error events of a are recorded to show that the late reset reaches nobody.
    ErrorEvents errors(*a.socket);
    int closesAtA = 0;
    QObject::connect(a.socket.get(), &clsSocketMaster::CloseSckEvent, [&] { ++closesAtA; });
    ASSERT_TRUE(SendAll(a.peer, "to a"));
    ASSERT_TRUE(SendAll(b.peer, "to b"));
    ASSERT_TRUE(WaitUntil([&] { return atA == "to a" && atB == "to b"; }));

    // Data and a reset that come after the close reach nobody.
    ASSERT_TRUE(SendAll(a.peer, "late"));
    // CloseSck comes before the reset. A linger of {1, 0} makes close() send a reset instead of an
    // orderly end.
    a.socket->CloseSck();
    const linger reset{1, 0};
    ::setsockopt(a.peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    Close(a.peer);
    // Set to -1 so the destructor does not close this number again after it may have been reused.
    a.peer = -1;
    EXPECT_EQ(a.socket->State(), 0);

    ASSERT_TRUE(SendAll(b.peer, " again"));
    ASSERT_TRUE(WaitUntil([&] { return atB == "to b again"; }));
    // b still works, while a gets neither the late data, nor an Error for the reset, nor a
    // CloseSckEvent.
    EXPECT_EQ(atA, QByteArray("to a"));
    EXPECT_TRUE(errors.events.empty());
    EXPECT_EQ(closesAtA, 0);
    EXPECT_EQ(a.socket->State(), 0);

    // The closed object connects again and receives the events of its new socket.
    Listener again;
    // The same object connects to a new listener. The ConnectEvent handler from ConnectedPair is
    // still attached, so connects reaches 2, and the DataArrival handler receives the new socket's
    // data.
    a.socket->Connect(QStringLiteral("127.0.0.1"), again.port());
    a.peer = again.accept();
    ASSERT_TRUE(WaitUntil([&] { return a.connects == 2; }));
    ASSERT_TRUE(SendAll(a.peer, " new"));
    ASSERT_TRUE(WaitUntil([&] { return atA == "to a new"; }));
    EXPECT_TRUE(errors.events.empty());
}

TEST(SocketNotifications, ANotificationForASocketClosedMeanwhileReachesNobody) {
    // Both peers reset their connection; both resets are seen before either is handled. The
    // first Error handler closes the other socket, whose reset is then never reported.
    ConnectedPair a;
    ConnectedPair b;
    std::vector<clsSocketMaster*> reported;
    // Each Error handler records its own socket and closes the other one.
    for (auto [self, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        clsSocketMaster* socket = self->socket.get();
        clsSocketMaster* otherSocket = other->socket.get();
        QObject::connect(socket, &clsSocketMaster::Error,
                         [&reported, socket, otherSocket](std::int32_t, const QString&,
                                                          std::int32_t, const QString&,
                                                          const QString&, std::int32_t, bool&) {
                             reported.push_back(socket);
                             otherSocket->CloseSck();
                         });
    }
    const linger reset{1, 0};
    // Both peers reset their connections.
    for (ConnectedPair* pair : {&a, &b}) {
        ::setsockopt(pair->peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        Close(pair->peer);
        pair->peer = -1;
    }
    // poll watches the objects' own descriptors without reading them. A reset shows in revents, so
    // the loop ends once both resets are pending, with each poll waiting up to 30000 ms.
    pollfd both[] = {{a.socket->SocketHandle(), POLLIN, 0}, {b.socket->SocketHandle(), POLLIN, 0}};
    while (!(both[0].revents && both[1].revents))
        ASSERT_GT(::poll(both, 2, 30000), 0);
    // Either reset may be handled first; that handler closes the other object.
    ASSERT_TRUE(WaitUntil([&] { return !reported.empty(); }));
    // Time for a notification that should not come.
    WaitUntil([] { return false; }, 300);
    ASSERT_EQ(reported.size(), 1u);
    // Which object reported depends on handling order, so the closed one is chosen from the
    // report.
    clsSocketMaster* closed = reported[0] == a.socket.get() ? b.socket.get() : a.socket.get();
    // The reporting object ends in State 9 after its error, and the closed one in State 0.
    EXPECT_EQ(reported[0]->State(), 9);
    EXPECT_EQ(closed->State(), 0);
}

} // namespace
