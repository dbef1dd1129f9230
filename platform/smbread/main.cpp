// krelvan-smbread: reads network directories ahead of a scan, on a connection of its own.
#include "platform/KrelvanError.h"
#include "platform/SmbAuth.h"
#include "platform/smb/DescriptorText.h"
#include "platform/smb/ReaderProtocol.h"
#include "platform/smb/SmbContext.h"

#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <poll.h>

namespace smb {
namespace {

// Answers the requests that come on `in` on `out` until `in` ends; the process's exit status.
int RunSmbReader(int in, int out) {
    signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<SmbContext> context;
    try {
        context = std::make_unique<SmbContext>(CurrentSmbCredentials());
    } catch (const KrelvanError&) {
        return 1; // the scan reads everything itself
    }
    // Servers that refused this reader's logon: their reads are left to the scan, which reports
    // the refusal, so that refused credentials are not tried again and again.
    QSet<QString> refused;
    QSet<QString> loggedOn;
    Message request;
    for (;;) {
        pollfd waiting{in, POLLIN, 0};
        int ready = 0;
        do {
            ready = poll(&waiting, 1, kReaderIdleMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0)
            return 0; // no work for a while: the connection is given back
        if (!ReadMessage(in, request))
            break;
        Message answer;
        answer.id = request.id;
        const QString url = QString::fromUtf8(request.body);
        const QString server = url.mid(6).section(QLatin1Char('/'), 0, 0); // after "smb://"
        if (refused.contains(server)) {
            answer.code = kUnreadAnswer;
            if (!WriteMessage(out, answer))
                return 1;
            continue;
        }
        int err = 0;
        const std::int64_t start = NowNs();
        if (request.code == kListingRequest) {
            if (auto entries = context->readDirectory(url, err)) {
                for (const SmbEntry& e : *entries) {
                    const QByteArray name = e.name.toUtf8();
                    const std::uint32_t header[2] = {e.type,
                                                     static_cast<std::uint32_t>(name.size())};
                    answer.body.append(reinterpret_cast<const char*>(header), sizeof header);
                    answer.body.append(name);
                }
            }
        } else if (request.code == kDescriptorRequest) {
            if (auto text = ReadDescriptorText(context->get(), request.body, err))
                answer.body = *text;
        } else {
            return 1;
        }
        answer.code = static_cast<std::uint32_t>(err);
        answer.micros = static_cast<std::uint32_t>(
            std::min<std::int64_t>((NowNs() - start) / 1000, 0xFFFFFFFF));
        if (err == 0) {
            loggedOn.insert(server);
        } else if (IsLogonErrno(err, context->credentials()) && !loggedOn.contains(server)) {
            QString detail;
            if (LogonFails(*context, QUrl::fromPercentEncoding(server.toUtf8()), detail)) {
                refused.insert(server);
                answer.code = kUnreadAnswer;
                answer.body.clear();
            } else {
                loggedOn.insert(server);
            }
        }
        if (!WriteMessage(out, answer))
            return 1;
    }
    return 0;
}

} // namespace
} // namespace smb

int main() {
    return smb::RunSmbReader(0, 1);
}
