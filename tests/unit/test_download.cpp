// The HTTP/1.0 downloader against a small HTTP server of the test's own on 127.0.0.1: plain
// downloads, the proxy request forms, redirections, not-found and error replies, resuming,
// a header in pieces, servers that close early, refused connections and Cancel.
#include "support/FileBytes.h"
#include "support/LoopbackPeer.h"
#include "support/QtText.h"
#include "update/clsDownload.h"
#include "update/clsSocketMaster.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <thread>

using namespace LoopbackPeer;

// Readable failure messages for byte strings.
void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"' << bytes.left(300).toStdString() << (bytes.size() > 300 ? "...\"" : "\"");
}

namespace {

const QByteArray kAccept =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/vnd.ms-powerpoint, application/vnd.ms-excel, application/msword, "
    "application/x-shockwave-flash, */*\r\n";
const QByteArray kUserAgent =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows 98; Win 9x 4.90)\r\n";
const QString kClosedEarly =
    QStringLiteral("The connection was closed before the whole file had arrived.\r\n\r\n");

// One connection to the test server: the request it read and the socket to answer on.
struct Connection {
    int fd = -1;
    QByteArray request;
    class HttpServer* server = nullptr;
    void send(const QByteArray& data) const { SendAll(fd, data); }
    void waitRelease() const;
};

// An HTTP server on 127.0.0.1 in a thread of its own. Connection i is answered by handler i
// (the last handler answers every further one); the connection is closed after its handler.
class HttpServer {
public:
    using Handler = std::function<void(Connection&)>;

    // The thread is started in the body, not the initialiser list, so every member that run()
    // touches (the listener, m_stop, the mutex, the request list) is fully constructed before the
    // server thread can use it.
    explicit HttpServer(std::vector<Handler> handlers) : m_handlers(std::move(handlers)) {
        m_thread = std::thread([this] { run(); });
    }
    // m_stop ends the accept loop within its 100 ms polls, and release() wakes a handler that is
    // blocked in waitRelease, whose wait also checks m_stop; only then can join return.
    ~HttpServer() {
        m_stop = true;
        release();
        m_thread.join();
    }

    int port() const { return m_listener.port(); }

    // Returns a copy taken under the mutex, because run() appends from the server thread. Called
    // while a download is still going, it may not yet hold every request.
    std::vector<QByteArray> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // Lets a handler that waits in waitRelease go on.
    void release() {
        std::lock_guard lock(m_mutex);
        ++m_releases;
        m_released.notify_all();
    }

    // Waits at most 30 s for a release or for the server to stop. It takes a release only if one
    // is pending, so returning on timeout or stop leaves the count unchanged.
    void waitRelease() {
        std::unique_lock lock(m_mutex);
        m_released.wait_for(lock, std::chrono::seconds(30),
                            [this] { return m_releases > 0 || m_stop; });
        if (m_releases > 0)
            --m_releases;
    }

    // A handler that sends `reply` and closes.
    static Handler reply(const QByteArray& reply) {
        return [reply](Connection& c) { c.send(reply); };
    }

private:
    // Serves connections strictly one after another: accept, read the request, record it, call the
    // handler, close. While a handler is blocked, the downloader's next connection is not yet
    // accepted.
    void run() {
        for (std::size_t index = 0; !m_stop; ++index) {
            int fd = -1;
            // Accept is polled with a 100 ms limit, so a stop request is noticed promptly even
            // when no client ever connects.
            while (!m_stop && fd < 0)
                fd = m_listener.accept(100);
            // Only reached with no socket once m_stop is set, so the thread ends here.
            if (fd < 0)
                return;
            Connection c;
            c.fd = fd;
            c.server = this;
            // Reading one byte at a time stops exactly at the first blank line, so nothing after
            // the header is taken from the socket. An empty read (timeout or close) ends the loop,
            // and the handler still runs with whatever arrived.
            while (!c.request.contains("\r\n\r\n")) {
                const QByteArray piece = RecvExactly(fd, 1, 30000);
                if (piece.isEmpty())
                    break;
                c.request += piece;
            }
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(c.request);
            }
            // Clamps the index to the last handler: with handlers {A, B}, connections 0, 1 and 2
            // get A, B and B. This needs at least one handler, since size() - 1 wraps for an empty
            // vector. The redirection-loop case relies on this, answering all 21 requests with its
            // only handler.
            m_handlers[std::min(index, m_handlers.size() - 1)](c);
            // Closing after the handler returns is what gives the downloader its end of stream.
            // Cases that cut a reply short rely on this close.
            Close(fd);
        }
    }

    Listener m_listener;
    std::vector<Handler> m_handlers;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_released;
    // Pending releases given by release() and not yet taken by waitRelease; guarded by m_mutex.
    int m_releases = 0;
    // Every request in arrival order, one per connection; guarded by m_mutex.
    std::vector<QByteArray> m_requests;
};

// Defined here because Connection, declared above HttpServer, knows the server only as an
// incomplete type.
void Connection::waitRelease() const {
    server->waitRelease();
}

using Errors = std::vector<std::pair<std::int32_t, QString>>;

// Everything a download reported.
struct Events {
    // Records every signal of one download in order, so tests can compare the whole sequence
    // afterwards. The lambdas capture this, so the object must not be moved once constructed.
    explicit Events(clsDownload& d) {
        QObject::connect(&d, &clsDownload::Starting, [this](qint64 size, const QByteArray& header) {
            starting.emplace_back(size, header);
        });
        QObject::connect(&d, &clsDownload::DataArrival,
                         [this](std::int32_t n) { data.push_back(n); });
        QObject::connect(&d, &clsDownload::Error, [this](std::int32_t n, const QString& text) {
            errors.emplace_back(n, text);
        });
        QObject::connect(&d, &clsDownload::Completed, [this] { ++completed; });
    }
    // Completed and any Error both count as the end. Tests wait for this and then check which one
    // happened.
    bool ended() const { return completed > 0 || !errors.empty(); }
    // Sums every DataArrival count, e.g. data {0, 5} gives 5. Tests compare it with the body
    // length to show each byte was reported exactly once.
    qint64 written() const {
        qint64 total = 0;
        for (const std::int32_t n : data)
            total += n;
        return total;
    }
    std::vector<std::pair<qint64, QByteArray>> starting;
    std::vector<std::int32_t> data;
    std::vector<std::pair<std::int32_t, QString>> errors;
    int completed = 0;
};

QByteArray ReadFile(const QString& path) {
    return ReadWholeFile(path, "<missing>");
}

// A 200 reply whose Content-Length matches the body exactly. For example, Ok("fresh") announces 5.
QByteArray Ok(const QByteArray& body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nContent-Type: application/octet-stream\r\n\r\n" + body;
}

// The exact request the downloader is expected to send, in this header order: request line,
// Accept, Referer (the host), User-Agent, optional Range, Host, blank line. A range must carry its
// own CRLF or be empty.
QByteArray Request(const QByteArray& target, const QByteArray& host, const QByteArray& range = {}) {
    return "GET " + target + " HTTP/1.0\r\n" + kAccept + "Referer: " + host + "\r\n" + kUserAgent +
           range + "Host: " + host + "\r\n\r\n";
}

// Each test gets a new temporary directory, so destinations never carry over between tests; only
// cases inside one test share a file.
class DownloadTest : public ::testing::Test {
protected:
    QString dest(const char* name = "file.exe") const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

// The body has every byte value and is longer than 64 KiB. It has a fake header end, status line
// and NUL inserted at offset 100, so any search for header markers in the body would corrupt the
// file.
TEST_F(DownloadTest, DirectDownloadWritesTheExactBytesAndSendsTheRequest) {
    QByteArray body;
    for (int i = 0; i < 70000; ++i)
        body += static_cast<char>(i % 256);
    // The explicit length of 18 (4 for the CRLFs, 13 for the status text, 1 for the NUL) makes the
    // NUL part of the inserted bytes.
    body.insert(100, "\r\n\r\nHTTP/1.0 404 \0", 18);
    const QByteArray reply = Ok(body);
    HttpServer server({HttpServer::reply(reply)});
    // A longer file already at the destination must be replaced, not kept or appended to, for the
    // byte comparison below to hold.
    ASSERT_TRUE(WriteWholeFile(dest(), "an older file that is longer than nothing"));

    clsDownload download;
    Events events(download);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
    // URL and destination carry surrounding spaces; the next two checks expect them trimmed.
    download.Download(QStringLiteral("  http://") + host + "/dir/file.exe ", " " + dest());
    EXPECT_EQ(download.URL(), QStringLiteral("http://") + host + "/dir/file.exe");
    EXPECT_EQ(download.Destination(), dest());
    ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));

    EXPECT_EQ(events.errors, Errors{});
    EXPECT_EQ(events.completed, 1);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], Request("/dir/file.exe", host));
    ASSERT_EQ(events.starting.size(), 1u);
    EXPECT_EQ(events.starting[0].first, body.size());
    // Starting is expected to carry the reply header exactly, up to and including its blank line.
    EXPECT_EQ(events.starting[0].second, reply.left(reply.indexOf("\r\n\r\n") + 4));
    EXPECT_EQ(events.written(), body.size());
    EXPECT_TRUE(ReadFile(dest()) == body);
    EXPECT_EQ(download.FileSize(), 0); // cleared with the connection
}

// With access type 1 the proxy gets the absolute URL; with type 2 it gets only the path, and an
// empty path becomes "/". The Host header always names the target host, not the proxy. In each
// case the test server itself stands in the proxy's place.
TEST_F(DownloadTest, ProxyGetsTheRequestFormOfItsAccessType) {
    struct Case {
        std::int32_t accessType;
        QString proxy;
        QString url;
        QByteArray target;
        QByteArray host;
    };
    const std::vector<Case> cases = {
        {1, "127.0.0.1", "http://updates.example/dir/file.exe",
         "http://updates.example/dir/file.exe", "updates.example"},
        {2, " localhost ", "http://updates.example/dir/file.exe", "/dir/file.exe",
         "updates.example"},
        {2, "127.0.0.1", "http://updates.example", "/", "updates.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        HttpServer server({HttpServer::reply(Ok("via proxy"))});
        clsDownload download;
        Events events(download);
        download.setAccessType(c.accessType);
        download.setProxy(c.proxy);
        // The proxy name is expected to be stored trimmed.
        EXPECT_EQ(download.Proxy(), c.proxy.trimmed());
        download.setProxyPort(server.port());
        download.Download(c.url, dest());
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        EXPECT_EQ(events.completed, 1);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0], Request(c.target, c.host));
        EXPECT_EQ(ReadFile(dest()), QByteArray("via proxy"));
    }
}

// After a relative Location, URL() is expected to hold host and path with no scheme. The second
// request goes to the same host, and Starting fires only for the reply that is the file, with
// length 6.
TEST_F(DownloadTest, RelativeRedirectionKeepsTheHostAndDropsTheScheme) {
    HttpServer server({
        HttpServer::reply("HTTP/1.0 302 Found\r\nLocation: /new/file.exe\r\n\r\nmoved"),
        HttpServer::reply(Ok("second")),
    });
    const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
    clsDownload download;
    Events events(download);
    download.Download(QStringLiteral("http://") + host + "/old.exe", dest());
    ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
    EXPECT_EQ(events.errors, Errors{});
    EXPECT_EQ(events.completed, 1);
    EXPECT_EQ(download.URL(), QString::fromLatin1(host + "/new/file.exe"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], Request("/old.exe", host));
    EXPECT_EQ(requests[1], Request("/new/file.exe", host));
    // Only the reply that is the file starts it.
    ASSERT_EQ(events.starting.size(), 1u);
    EXPECT_EQ(events.starting[0].first, 6);
    EXPECT_EQ(ReadFile(dest()), QByteArray("second"));
}

// The first request is a resume, so it carries a Range for the 1000 bytes on disk. After the
// absolute redirection the new request has no Range, and the file is replaced by the fresh body
// rather than appended to.
TEST_F(DownloadTest, RedirectionFromAResumeDownloadsAfresh) {
    std::unique_ptr<HttpServer> server;
    QByteArray host;
    // The first handler reads host by reference. That is safe because host is set before Download
    // starts the first connection.
    server = std::make_unique<HttpServer>(std::vector<HttpServer::Handler>{
        [&](Connection& c) {
            c.send("HTTP/1.0 301 Moved\r\nLocation: http://" + host + "/abs.exe\r\n\r\n");
        },
        HttpServer::reply(Ok("fresh")),
    });
    host = "127.0.0.1:" + QByteArray::number(server->port());
    ASSERT_TRUE(WriteWholeFile(dest(), QByteArray(1000, 'A')));
    clsDownload download;
    Events events(download);
    download.ResumeDownload(QStringLiteral("http://") + host + "/old.exe", dest());
    ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
    EXPECT_EQ(events.completed, 1);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], Request("/old.exe", host, "Range: bytes=1000-\r\n"));
    EXPECT_EQ(requests[1], Request("/abs.exe", host));
    EXPECT_EQ(download.URL(), QString::fromLatin1("http://" + host + "/abs.exe"));
    EXPECT_EQ(ReadFile(dest()), QByteArray("fresh"));
}

// Only a header line that starts with the exact name Location, in any letter case, on a
// redirection status counts. Content-Location, X-Backup-Location and a Location on a 200 leave a
// single request and the stub file.
TEST_F(DownloadTest, HeaderNamesCountOnlyAtTheStartOfALineAndLoopsEnd) {
    struct Case {
        const char* what;
        QByteArray first;
        std::size_t requests;
        QByteArray file;
    };
    const std::vector<Case> cases = {
        {"Content-Location is no redirection",
         "HTTP/1.0 200 OK\r\nContent-Location: /real.exe\r\nContent-Length: 4\r\n\r\nstub", 1,
         "stub"},
        {"a longer name ending in Location is none",
         "HTTP/1.0 200 OK\r\nX-Backup-Location: /real.exe\r\nContent-Length: 4\r\n\r\nstub", 1,
         "stub"},
        {"Location on a success is not followed",
         "HTTP/1.0 200 OK\r\nLocation: /real.exe\r\nContent-Length: 4\r\n\r\nstub", 1, "stub"},
        {"names in any letter case",
         "HTTP/1.0 302 Found\r\nlOcAtIoN: /real.exe\r\ncontent-length: 0\r\n\r\n", 2, "real"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpServer server({HttpServer::reply(c.first), HttpServer::reply(Ok("real"))});
        clsDownload download;
        Events events(download);
        const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
        download.Download(QStringLiteral("http://") + host + "/file.exe", dest());
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        EXPECT_EQ(events.errors, Errors{});
        EXPECT_EQ(events.completed, 1);
        ASSERT_EQ(server.requests().size(), c.requests);
        if (c.requests == 2) {
            EXPECT_EQ(server.requests()[1], Request("/real.exe", host));
        }
        EXPECT_EQ(ReadFile(dest()), c.file);
    }
    {
        // One handler answers every request with the same redirection. The test expects 21
        // requests and then error 2, that is 20 redirections followed, with the last target in the
        // message.
        HttpServer server({HttpServer::reply("HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n")});
        clsDownload download;
        Events events(download);
        const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
        download.Download(QStringLiteral("http://") + host + "/loop", dest());
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        EXPECT_EQ(events.errors, (Errors{{2, QStringLiteral("Too many redirections.\r\n\r\n") + host + "/loop"}}));
        EXPECT_EQ(server.requests().size(), 21u);
    }
}

// Through a type 1 proxy, a relative Location is resolved against the original URL's scheme and
// host. The second request therefore names the absolute URL and keeps the original Host header.
TEST_F(DownloadTest, RelativeRedirectionThroughAProxyKeepsSchemeAndHost) {
    HttpServer server({
        HttpServer::reply("HTTP/1.0 302 Found\r\nLocation: /new/file.exe\r\n\r\n"),
        HttpServer::reply(Ok("moved")),
    });
    clsDownload download;
    Events events(download);
    download.setAccessType(1);
    download.setProxy(QStringLiteral("127.0.0.1"));
    download.setProxyPort(server.port());
    download.Download(QStringLiteral("http://updates.example/old.exe"), dest());
    ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
    EXPECT_EQ(events.completed, 1);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1],
              Request("http://updates.example/new/file.exe", "updates.example"));
    EXPECT_EQ(ReadFile(dest()), QByteArray("moved"));
}

// A 404 is expected as error 1 with a fixed text. Another failure status (500, or a 302 when
// redirection is disabled) comes as an error numbered by the status, with the status line quoted.
// The URL is appended in each case, no Starting fires, and only one request is made.
TEST_F(DownloadTest, NotFoundAndOtherFailuresAreErrorsNotFiles) {
    struct Case {
        QByteArray reply;
        bool disableRedirection;
        std::int32_t number;
        QString text;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", false, 1,
         "Bestand niet gevonden op de webserver.\r\n\r\n"},
        {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops", false, 500,
         "The web server answered: HTTP/1.1 500 Internal Server Error\r\n\r\n"},
        {"HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n\r\n", true, 302,
         "The web server answered: HTTP/1.0 302 Found\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.left(20).toStdString());
        HttpServer server({HttpServer::reply(c.reply)});
        clsDownload download;
        Events events(download);
        download.setDisableRedirection(c.disableRedirection);
        const QString url = QStringLiteral("http://127.0.0.1:%1/dir/file.exe").arg(server.port());
        download.Download(url, dest());
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        EXPECT_EQ(events.errors, (Errors{{c.number, c.text + url}}));
        EXPECT_TRUE(events.starting.empty());
        EXPECT_EQ(events.completed, 0);
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(ReadFile(dest()), QByteArray());
    }
}

// Resume sends a Range from the size on disk: 1000 bytes gives bytes=1000-. A 206 is appended, a
// plain 200 replaces the file, and a 416 leaves the part as it is and still completes. With no
// file there is no Range header.
TEST_F(DownloadTest, ResumeAppendsOnlyWhatTheServerSentAsARange) {
    struct Case {
        const char* what;
        bool existing;
        QByteArray reply;
        QByteArray expectedRange;
        QByteArray expectedFile;
    };
    const QByteArray part(1000, 'A');
    const std::vector<Case> cases = {
        {"range reply", true,
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 1000-1004/1005\r\n"
         "Content-Length: 5\r\n\r\nBBBBB",
         "Range: bytes=1000-\r\n", part + "BBBBB"},
        {"range ignored", true, Ok("the whole file"), "Range: bytes=1000-\r\n", "the whole file"},
        {"nothing left", true,
         "HTTP/1.0 416 Requested Range Not Satisfiable\r\nContent-Range: bytes */1000\r\n"
         "Content-Length: 11\r\n\r\nerror page!",
         "Range: bytes=1000-\r\n", part},
        {"no file yet", false, Ok("new"), "", "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a known state, either no file or exactly the 1000-byte part.
        QFile::remove(dest());
        if (c.existing) {
            ASSERT_TRUE(WriteWholeFile(dest(), part));
        }
        HttpServer server({HttpServer::reply(c.reply)});
        clsDownload download;
        Events events(download);
        const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
        download.ResumeDownload(QStringLiteral("http://") + host + "/file.exe", dest());
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        EXPECT_EQ(events.errors, Errors{});
        EXPECT_EQ(events.completed, 1);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0], Request("/file.exe", host, c.expectedRange));
        EXPECT_EQ(ReadFile(dest()), c.expectedFile);
    }
}

// On a complete 10240-byte file, a 206 starting at another offset or without Content-Range ends
// with error 4 and leaves the file untouched. A 203 ends with error 203. Only a 200 is taken as
// the whole file, even when it carries a Content-Range.
TEST_F(DownloadTest, ResumeNeverCorruptsTheFile) {
    // A 10,240-byte file that is complete, and replies that must not be appended to it.
    const QByteArray whole(10240, 'W');
    struct Case {
        const char* what;
        QByteArray reply;
        std::int32_t error; // 0: completes
        QByteArray file;
    };
    const std::vector<Case> cases = {
        {"206 at another offset",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 0-999/10240\r\n"
         "Content-Length: 1000\r\n\r\n" +
             QByteArray(1000, 'x'),
         4, whole},
        {"206 without a range", "HTTP/1.0 206 Partial Content\r\nContent-Length: 3\r\n\r\nabc", 4,
         whole},
        {"200 with a range rewrites",
         "HTTP/1.0 200 OK\r\nContent-Range: bytes 10240-10242/10243\r\nContent-Length: 3\r\n"
         "\r\nnew",
         0, "new"},
        {"another success status", "HTTP/1.0 203 Non-Authoritative\r\nContent-Length: 3\r\n\r\nabc",
         203, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteWholeFile(dest(), whole));
        HttpServer server({HttpServer::reply(c.reply)});
        clsDownload download;
        Events events(download);
        download.ResumeDownload(QStringLiteral("http://127.0.0.1:%1/f").arg(server.port()), dest());
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        if (c.error == 0) {
            EXPECT_EQ(events.errors, Errors{});
            EXPECT_EQ(events.completed, 1);
        } else {
            ASSERT_EQ(events.errors.size(), 1u);
            EXPECT_EQ(events.errors[0].first, c.error);
            EXPECT_EQ(events.completed, 0);
        }
        EXPECT_EQ(ReadFile(dest()), c.file);
    }
}

// A partial file longer than the file the server has now (an older, larger version) gets 416
// on its resume: it is downloaded again from its start, once; a second 416 ends the download.
TEST_F(DownloadTest, A416ForAnotherLengthStartsTheFileOverOnce) {
    // No Content-Length, so the 900-byte retry reply is read until the server closes the
    // connection.
    const QByteArray refused =
        "HTTP/1.0 416 Range Not Satisfiable\r\nContent-Range: bytes */900\r\n\r\n";
    const QByteArray now(900, 'n');
    {
        ASSERT_TRUE(WriteWholeFile(dest(), QByteArray(10240, 'o')));
        HttpServer server({HttpServer::reply(refused),
                           HttpServer::reply("HTTP/1.0 200 OK\r\nContent-Length: 900\r\n\r\n" +
                                             now)});
        clsDownload download;
        Events events(download);
        download.ResumeDownload(QStringLiteral("http://127.0.0.1:%1/f").arg(server.port()), dest());
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        EXPECT_EQ(events.errors, Errors{});
        EXPECT_EQ(events.completed, 1);
        EXPECT_EQ(ReadFile(dest()), now);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        // The range starts at the 10240 bytes already on disk; the retry after the 416 carries no
        // Range at all.
        EXPECT_TRUE(requests[0].contains("\r\nRange: bytes=10240-\r\n"));
        EXPECT_FALSE(requests[1].contains("Range:"));
    }
    {
        ASSERT_TRUE(WriteWholeFile(dest(), QByteArray(10240, 'o')));
        // This single handler answers the retry with 416 as well; the test expects two requests
        // and then error 416, not a third attempt.
        HttpServer server({HttpServer::reply(refused)});
        clsDownload download;
        Events events(download);
        download.ResumeDownload(QStringLiteral("http://127.0.0.1:%1/f").arg(server.port()), dest());
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        ASSERT_EQ(events.errors.size(), 1u);
        EXPECT_EQ(events.errors[0].first, 416);
        EXPECT_EQ(server.requests().size(), 2u);
    }
}

// A server that accepts the connection and sends nothing, or stops in the middle of the
// body, ends the download after the idle time with its own error.
TEST_F(DownloadTest, ASilentServerEndsTheDownload) {
    const QByteArray header = "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n";
    // Two cases: nothing sent at all, and a header announcing 1000 bytes followed by only 10. In
    // both, the handler holds the connection open, so only the idle timer can end the download.
    for (const QByteArray& sent : {QByteArray(), header + QByteArray(10, 'x')}) {
        SCOPED_TRACE(sent.size());
        // sent is captured by reference; the loop variable lives for the whole iteration, which
        // outlasts the server.
        HttpServer server({[&](Connection& c) {
            if (!sent.isEmpty())
                c.send(sent);
            c.waitRelease();
        }});
        clsDownload download;
        // An idle time of 1000 ms is reported as "1 seconds" in the expected text.
        download.setIdleTimeoutMs(1000);
        Events events(download);
        const QString url = QStringLiteral("http://127.0.0.1:%1/f").arg(server.port());
        download.Download(url, dest());
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        EXPECT_EQ(events.errors, (Errors{{7, QStringLiteral("The web server sent nothing for 1 seconds.\r\n\r\n") + url}}));
        // Frees the handler that is still holding the connection open, so the server can shut down
        // at the end of the iteration.
        server.release();
    }
    // A new download's idle time defaults to 60000 ms.
    EXPECT_EQ(clsDownload().IdleTimeoutMs(), 60000);
}

// A server that keeps the connection alive with a byte now and then, or sends on past the
// announced length, cannot hold a download beyond its deadlines: the header must be whole within
// the idle time of the connection, and the whole download within its own deadline. The
// connection is closed, so the server's sending fails soon after.
TEST_F(DownloadTest, AServerThatDribblesBytesEndsAtTheDeadlines) {
    // A piece every 50 ms keeps each gap well under the 1 s idle time. So in the header case only
    // the whole-header limit can end the download (error 9), and in the body cases only the 2 s
    // deadline can (error 10).
    struct Case {
        const char* what;
        QByteArray start; // sent once
        QByteArray piece; // then again and again, every 50 ms
        std::int32_t error;
        QString text;
    };
    const Case cases[] = {
        {"a header a byte at a time", "HTTP/1.0 200 OK\r\nX-Filler: ", "a", 9,
         QStringLiteral("The web server did not send its reply header within 1 seconds.")},
        {"a body a byte at a time", "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n", "a",
         10, QStringLiteral("The download did not end within 2 seconds.")},
        {"bytes past the announced length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello",
         QByteArray(1024, 'x'), 10, QStringLiteral("The download did not end within 2 seconds.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set once a send fails, which shows the downloader really closed the socket. The 120 s
        // guard bounds the handler if that never happens.
        std::atomic<bool> refused{false};
        HttpServer server({[&](Connection& conn) {
            bool ok = SendAll(conn.fd, c.start);
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (ok && std::chrono::steady_clock::now() < guard) {
                ok = SendAll(conn.fd, c.piece);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            refused = !ok;
        }});
        clsDownload download;
        download.setIdleTimeoutMs(1000);
        download.setDeadlineMs(2000);
        Events events(download);
        const QString url = QStringLiteral("http://127.0.0.1:%1/f").arg(server.port());
        download.Download(url, dest());
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        EXPECT_EQ(events.errors, (Errors{{c.error, c.text + QStringLiteral("\r\n\r\n") + url}}));
        EXPECT_EQ(events.completed, 0);
        EXPECT_TRUE(WaitUntil([&] { return refused.load(); }));
    }
    // A new download's overall deadline defaults to 3600000 ms.
    EXPECT_EQ(clsDownload().DeadlineMs(), 3600000);
}

// A file larger than an update may be is refused from its announced length, or, without one,
// as soon as the bytes received go beyond the limit.
TEST_F(DownloadTest, AFileLargerThanTheLimitIsRefused) {
    // The expected value is 268435456 bytes, the 256 MiB named in the error text below.
    const qint64 limit = clsDownload::kMaxFileSize;
    EXPECT_EQ(limit, 256LL * 1024 * 1024);
    {
        // A Content-Length just one byte over the limit is refused before Starting, and no file is
        // created at all.
        HttpServer server({HttpServer::reply(
            "HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(limit + 1) + "\r\n\r\n")});
        clsDownload download;
        Events events(download);
        const QString url = QStringLiteral("http://127.0.0.1:%1/f").arg(server.port());
        download.Download(url, dest());
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        EXPECT_EQ(events.errors, (Errors{{8, QStringLiteral("The file on the web server is larger than the 256 MiB that an " "update may have.\r\n\r\n") + url}}));
        EXPECT_TRUE(events.starting.empty());
        EXPECT_FALSE(QFileInfo::exists(dest()));
    }
    {
        // A resumed file of nearly the limit (sparse) to which the server adds more than fits:
        // what was received is not kept to be resumed again.
        {
            // resize makes a sparse file of limit - 10 bytes, so nearly 256 MiB is never written.
            // The resume then asks for a range from that offset.
            QFile f(dest());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_TRUE(f.resize(limit - 10));
        }
        HttpServer server({[&](Connection& c) {
            // The range covers limit - 10 to limit + 89, which is 100 bytes, all sent below. Only
            // the first 10 fit under the limit, so error 8 must come from the bytes received, and
            // the partial file is deleted.
            c.send("HTTP/1.0 206 Partial Content\r\nContent-Range: bytes " +
                   QByteArray::number(limit - 10) + "-" + QByteArray::number(limit + 89) + "/" +
                   QByteArray::number(limit + 90) + "\r\n\r\n");
            c.send(QByteArray(100, 'x'));
            // Keeping the connection open means the error can only come from the size check, not
            // from an early close.
            c.waitRelease();
        }});
        clsDownload download;
        Events events(download);
        download.ResumeDownload(QStringLiteral("http://127.0.0.1:%1/f").arg(server.port()), dest());
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        ASSERT_EQ(events.errors.size(), 1u);
        EXPECT_EQ(events.errors[0].first, 8);
        EXPECT_FALSE(QFileInfo::exists(dest()));
        server.release();
    }
}

TEST_F(DownloadTest, BodyAndHeaderStayWithinTheirLimits) {
    {
        // Bytes beyond the announced length are not part of the file.
        HttpServer server(
            {HttpServer::reply("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello, and more")});
        clsDownload download;
        Events events(download);
        download.Download(QStringLiteral("http://127.0.0.1:%1/f").arg(server.port()), dest());
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        EXPECT_EQ(events.completed, 1);
        EXPECT_EQ(events.written(), 5);
        EXPECT_EQ(ReadFile(dest()), QByteArray("hello"));
    }
    {
        // A negative Content-Length is expected to be refused as error 6 before Starting.
        HttpServer server(
            {HttpServer::reply("HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nhello")});
        clsDownload download;
        Events events(download);
        const QString url = QStringLiteral("http://127.0.0.1:%1/f").arg(server.port());
        download.Download(url, dest());
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        EXPECT_EQ(events.errors, (Errors{{6, QStringLiteral("The web server's reply has an invalid length.\r\n\r\n") + url}}));
        EXPECT_TRUE(events.starting.empty());
    }
    {
        // A header that never ends: the download gives up after 64 KiB instead of reading on.
        std::atomic<bool> serverSawClose{false};
        // Each filler line is 10 + 4096 + 2 = 4108 bytes, so 64 of them are about 263 KB. The
        // downloader should give up after about 16 lines past 64 KiB, and the loop stops sending
        // as soon as a send fails.
        HttpServer server({[&](Connection& c) {
            c.send("HTTP/1.0 200 OK\r\n");
            for (int i = 0; i < 64 && !serverSawClose; ++i)
                serverSawClose = !SendAll(c.fd, "X-Filler: " + QByteArray(4096, 'a') + "\r\n");
            c.waitRelease();
        }});
        clsDownload download;
        Events events(download);
        const QString url = QStringLiteral("http://127.0.0.1:%1/f").arg(server.port());
        download.Download(url, dest());
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        // Released before the checks, so the handler finishes even if an assertion below ends the
        // test early.
        server.release();
        EXPECT_EQ(events.errors, (Errors{{5, QStringLiteral("The web server's reply header is too long.\r\n\r\n") + url}}));
        EXPECT_TRUE(events.starting.empty());
        EXPECT_EQ(ReadFile(dest()), QByteArray());
    }
}

// The first 20 bytes end in the middle of the Content-Length name. Until the rest arrives, no
// Starting, no DataArrival and no file bytes may appear.
TEST_F(DownloadTest, HeaderInPiecesWritesNothingUntilItsEnd) {
    const QByteArray header = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n";
    HttpServer server({[&](Connection& c) {
        c.send(header.left(20));
        c.waitRelease();
        c.send(header.mid(20) + "hello");
    }});
    clsDownload download;
    Events events(download);
    download.Download(QStringLiteral("http://127.0.0.1:%1/f").arg(server.port()), dest());
    // The socket is found as a child of the download. Its own DataArrival is counted to know that
    // the first piece has arrived before the checks below run.
    auto* socket = download.findChild<clsSocketMaster*>();
    ASSERT_NE(socket, nullptr);
    int pieces = 0;
    QObject::connect(socket, &clsSocketMaster::DataArrival, [&](std::int32_t) { ++pieces; });
    ASSERT_TRUE(WaitUntil([&] { return pieces == 1; }));
    EXPECT_TRUE(events.starting.empty());
    EXPECT_TRUE(events.data.empty());
    EXPECT_EQ(ReadFile(dest()), QByteArray());
    server.release();
    ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
    EXPECT_EQ(events.completed, 1);
    ASSERT_EQ(events.starting.size(), 1u);
    // Starting carries the announced length 5 and the whole header as one piece.
    EXPECT_EQ(events.starting[0], std::make_pair(qint64(5), header));
    EXPECT_EQ(events.data, std::vector<std::int32_t>{5});
    EXPECT_EQ(ReadFile(dest()), QByteArray("hello"));
}

// A piece that ends exactly at the blank line gives Starting, and FileSize() is already 5,
// followed by DataArrival(0). The body's 5 bytes arrive as a second report.
TEST_F(DownloadTest, PieceEndingWithTheHeaderGivesStartingAndNoBytes) {
    HttpServer server({[](Connection& c) {
        c.send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n");
        c.waitRelease();
        c.send("hello");
    }});
    clsDownload download;
    Events events(download);
    download.Download(QStringLiteral("http://127.0.0.1:%1/f").arg(server.port()), dest());
    ASSERT_TRUE(WaitUntil([&] { return !events.starting.empty(); }));
    EXPECT_EQ(events.starting[0].first, 5);
    EXPECT_EQ(download.FileSize(), 5);
    EXPECT_EQ(events.data, std::vector<std::int32_t>{0});
    server.release();
    ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
    EXPECT_EQ(events.data, (std::vector<std::int32_t>{0, 5}));
    EXPECT_EQ(events.completed, 1);
}

// With a Content-Length, closing before the body is complete is error 3 and keeps the bytes
// already written (40 of 100). Without a length, or without any header, the close ends the file
// successfully.
TEST_F(DownloadTest, ServerThatClosesEarly) {
    struct Case {
        const char* what;
        QByteArray reply;
        bool completes;
        QByteArray file;
    };
    const QByteArray header100 = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n";
    const std::vector<Case> cases = {
        {"body cut short", header100 + QByteArray(40, 'x'), false, QByteArray(40, 'x')},
        {"header cut short", "HTTP/1.0 200 OK\r\nCont", false, ""},
        {"nothing at all", "", false, ""},
        {"no length announced", "HTTP/1.0 200 OK\r\n\r\nuntil the end", true, "until the end"},
        {"reply without header", "plain text, no header", true, "plain text, no header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpServer server({HttpServer::reply(c.reply)});
        clsDownload download;
        Events events(download);
        const QString url = QStringLiteral("http://127.0.0.1:%1/f").arg(server.port());
        download.Download(url, dest());
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        EXPECT_EQ(ReadFile(dest()), c.file);
        if (c.completes) {
            EXPECT_EQ(events.errors, Errors{});
            EXPECT_EQ(events.completed, 1);
            EXPECT_EQ(events.written(), c.file.size());
        } else {
            EXPECT_EQ(events.completed, 0);
            EXPECT_EQ(events.errors, (Errors{{3, kClosedEarly + url}}));
        }
    }
    // Without a header the whole reply is the file and Starting has its length.
    HttpServer server({HttpServer::reply("raw")});
    clsDownload download;
    Events events(download);
    download.Download(QStringLiteral("http://127.0.0.1:%1/f").arg(server.port()), dest());
    ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
    ASSERT_EQ(events.starting.size(), 1u);
    EXPECT_EQ(events.starting[0], std::make_pair(qint64(3), QByteArray()));
}

TEST_F(DownloadTest, ConnectionFailuresComeAsErrors) {
    {
        clsDownload download;
        Events events(download);
        // FreePort gives a port nobody listens on. The expected error text carries no URL, unlike
        // the reply errors.
        download.Download(QStringLiteral("http://127.0.0.1:%1/f").arg(FreePort()), dest());
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        EXPECT_EQ(events.errors, (Errors{{10061, QStringLiteral("Connection refused.")}}));
    }
    {
        clsDownload download;
        Events events(download);
        download.setAccessType(1);
        download.setProxy(QStringLiteral("127.0.0.1"));
        download.setProxyPort(0);
        download.Download(QStringLiteral("http://updates.example/f"), dest());
        // There is no wait here: a proxy port of 0 is expected to give its error during the
        // Download call itself.
        EXPECT_EQ(events.errors, (Errors{{40014, QStringLiteral("The argument passed to a function was not in the correct " "format or in the specified range.")}}));
    }
    {
        // A destination that cannot be opened.
        HttpServer server({HttpServer::reply(Ok("x"))});
        clsDownload download;
        Events events(download);
        download.Download(QStringLiteral("http://127.0.0.1:%1/f").arg(server.port()),
                          m_dir.filePath("missing/dir/file.exe"));
        ASSERT_TRUE(WaitUntil([&] { return events.ended(); }));
        EXPECT_EQ(events.errors, (Errors{{75, QStringLiteral("Path/File access error")}}));
    }
}

// Cancel is called from inside the first DataArrival, after the first 10 of 20 bytes. The server
// then checks that the peer closed before sending the rest. Neither Completed nor Error may
// follow, only the first 10 bytes reach the file, and the socket child is gone.
TEST_F(DownloadTest, CancelClosesTheConnectionAndNothingFollows) {
    std::atomic<bool> serverSawClose{false};
    HttpServer server({[&](Connection& c) {
        c.send("HTTP/1.0 200 OK\r\nContent-Length: 20\r\n\r\n0123456789");
        c.waitRelease();
        serverSawClose = PeerClosed(c.fd);
        c.send("abcdefghij");
    }});
    clsDownload download;
    Events events(download);
    // The download is given as context object, so this connection ends with it.
    QObject::connect(&download, &clsDownload::DataArrival, &download,
                     [&](std::int32_t) { download.Cancel(); });
    download.Download(QStringLiteral("http://127.0.0.1:%1/f").arg(server.port()), dest());
    ASSERT_TRUE(WaitUntil([&] { return !events.data.empty(); }));
    server.release();
    // Waits for the server's PeerClosed check, which runs only after the release, so
    // serverSawClose holds its final value.
    ASSERT_TRUE(WaitUntil([&] { return server.requests().size() == 1 && serverSawClose; }));
    EXPECT_EQ(events.data, std::vector<std::int32_t>{10});
    EXPECT_EQ(events.completed, 0);
    EXPECT_EQ(events.errors, Errors{});
    EXPECT_EQ(ReadFile(dest()), QByteArray("0123456789"));
    EXPECT_EQ(download.findChild<clsSocketMaster*>(), nullptr);
}

} // namespace
