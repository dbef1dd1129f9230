// The floor of a local directory scan: what no scan of the same tree can do with less work.
//
//   scan_floor TREE SCANNED_DB TARGET_DB
//
// 1. Walks TREE breadth-first, opening every directory from its parent's descriptor, listing it
//    and reading both of its access-list attributes (the access list and the default list).
// 2. Replaces the rows of TARGET_DB's Permissions table (a scan that overwrites its data empties
//    the table first) by the rows that a scan stored in SCANNED_DB (read beforehand, not timed),
//    in one transaction with one prepared statement, the library set up as the program sets it
//    up (no count of its memory, no lock on the connection).
// Prints "walk <s> insert <s> total <s>" (seconds) and the number of directories walked.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads one attribute into `buffer`; its size, or -1.
ssize_t readAttribute(int fd, const char* name, std::vector<char>& buffer) {
    return fgetxattr(fd, name, buffer.data(), buffer.size());
}

// Walks the tree below `root`; the number of directories (the root counted).
long walk(const char* root) {
    struct Pending {
        int parent; // an open directory, or -1 for the root
        std::string name;
    };
    std::deque<Pending> queue{{-1, root}};
    std::vector<char> buffer(4096);
    std::vector<char> listing(32 * 1024);
    long count = 0;
    // A directory stays open while its sub-directories wait in the queue.
    std::deque<int> openParents;
    while (!queue.empty()) {
        Pending next = std::move(queue.front());
        queue.pop_front();
        const int fd = next.parent < 0 ? open(next.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                       : openat(next.parent, next.name.c_str(),
                                                O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        // Parents whose children have all been taken from the queue are closed.
        while (!openParents.empty() && openParents.front() != next.parent) {
            close(openParents.front());
            openParents.pop_front();
        }
        if (fd < 0)
            continue;
        ++count;
        readAttribute(fd, "system.posix_acl_access", buffer);
        readAttribute(fd, "system.posix_acl_default", buffer);
        bool hasChildren = false;
        ssize_t got = 0;
        while ((got = getdents64(fd, listing.data(), listing.size())) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* ent = reinterpret_cast<const dirent64*>(listing.data() + at);
                at += ent->d_reclen;
                if (ent->d_type != DT_DIR || ent->d_name[0] == '.')
                    continue;
                queue.push_back({fd, ent->d_name});
                hasChildren = true;
            }
        }
        if (hasChildren)
            openParents.push_back(fd);
        else
            close(fd);
    }
    for (const int fd : openParents)
        close(fd);
    return count;
}

struct Row {
    std::string path, member, right, inherited, inheritOnly;
};

bool check(int rc, sqlite3* db, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW)
        return true;
    std::fprintf(stderr, "scan_floor: %s: %s\n", what, sqlite3_errmsg(db));
    return false;
}

std::string column(sqlite3_stmt* st, int i) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
                : std::string();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: scan_floor TREE SCANNED_DB TARGET_DB\n");
        return 2;
    }

    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    std::vector<Row> rows;
    sqlite3* source = nullptr;
    if (!check(sqlite3_open_v2(argv[2], &source, SQLITE_OPEN_READONLY, nullptr), source,
               "open the scanned database"))
        return 1;
    sqlite3_stmt* select = nullptr;
    if (!check(sqlite3_prepare_v2(source, "SELECT * FROM Permissions", -1, &select, nullptr),
               source, "read the rows"))
        return 1;
    while (sqlite3_step(select) == SQLITE_ROW)
        rows.push_back({column(select, 0), column(select, 1), column(select, 2), column(select, 3),
                        column(select, 4)});
    sqlite3_finalize(select);
    sqlite3_close(source);

    const Clock::time_point walkStart = Clock::now();
    const long directories = walk(argv[1]);
    const double walkSeconds = secondsSince(walkStart);

    const Clock::time_point insertStart = Clock::now();
    sqlite3* db = nullptr;
    if (!check(sqlite3_open_v2(argv[3], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
               db, "open the target database"))
        return 1;
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    if (!check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin") ||
        !check(sqlite3_exec(db, "DELETE FROM Permissions", nullptr, nullptr, nullptr), db,
               "empty the table") ||
        !check(sqlite3_prepare_v2(db, "INSERT INTO Permissions VALUES(?,?,?,?,?)", -1, &insert,
                                  nullptr),
               db, "prepare the insert"))
        return 1;
    for (const Row& row : rows) {
        sqlite3_bind_text(insert, 1, row.path.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, row.member.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, row.right.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, row.inherited.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, row.inheritOnly.c_str(), -1, SQLITE_STATIC);
        if (!check(sqlite3_step(insert), db, "insert"))
            return 1;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (!check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit"))
        return 1;
    sqlite3_close(db);
    const double insertSeconds = secondsSince(insertStart);

    std::printf("walk %.3f insert %.3f total %.3f directories %ld rows %zu\n", walkSeconds,
                insertSeconds, walkSeconds + insertSeconds, directories, rows.size());
    return 0;
}
