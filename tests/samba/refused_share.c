/* Loaded into the scan (LD_PRELOAD) by a test: a share that turns clients away for a while.
   KRELVAN_REFUSE_LISTING names a text: opening a directory whose URL holds it fails with ENOENT,
   as libsmbclient reports a tree connect that the server refuses, during KRELVAN_REFUSE_MS
   milliseconds from the first such open in any process of the scan (its time is kept in the file
   KRELVAN_REFUSE_STAMP, which the first one makes). KRELVAN_REFUSE_ACL names a text: reading the
   access list of a URL that holds it fails with EACCES, as for an account that may read only some
   of them. Every other call goes to the library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <libsmbclient.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef smbc_opendir_fn (*get_opendir_fn)(SMBCCTX*);
typedef smbc_getxattr_fn (*get_getxattr_fn)(SMBCCTX*);

static smbc_opendir_fn real_opendir;
static smbc_getxattr_fn real_getxattr;

static long long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* The time of the first refusal, in milliseconds: written by the first process that refuses. */
static long long first_refusal(void) {
    const char* stamp = getenv("KRELVAN_REFUSE_STAMP");
    if (stamp == NULL)
        return now_ms();
    char text[32];
    int fd = open(stamp, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        int n = snprintf(text, sizeof text, "%lld\n", now_ms());
        if (write(fd, text, (size_t)n) != n)
            n = 0;
        close(fd);
    }
    for (int tries = 0; tries < 100; ++tries) {
        fd = open(stamp, O_RDONLY);
        if (fd >= 0) {
            ssize_t n = read(fd, text, sizeof text - 1);
            close(fd);
            if (n > 1 && text[n - 1] == '\n') {
                text[n] = '\0';
                return atoll(text);
            }
        }
        usleep(1000);
    }
    return now_ms();
}

static int refused(const char* url) {
    const char* match = getenv("KRELVAN_REFUSE_LISTING");
    const char* span = getenv("KRELVAN_REFUSE_MS");
    if (match == NULL || span == NULL || strstr(url, match) == NULL)
        return 0;
    return now_ms() < first_refusal() + atoll(span);
}

static SMBCFILE* refusing_opendir(SMBCCTX* ctx, const char* url) {
    if (refused(url)) {
        errno = ENOENT;
        return NULL;
    }
    return real_opendir(ctx, url);
}

static int refusing_getxattr(SMBCCTX* ctx, const char* url, const char* name, const void* value,
                             size_t size) {
    const char* match = getenv("KRELVAN_REFUSE_ACL");
    if (match != NULL && strstr(url, match) != NULL) {
        errno = EACCES;
        return -1;
    }
    return real_getxattr(ctx, url, name, value, size);
}

smbc_opendir_fn smbc_getFunctionOpendir(SMBCCTX* ctx) {
    static get_opendir_fn real_get;
    if (real_get == NULL) {
        void* symbol = dlsym(RTLD_NEXT, "smbc_getFunctionOpendir");
        memcpy(&real_get, &symbol, sizeof symbol);
    }
    real_opendir = real_get(ctx);
    return refusing_opendir;
}

smbc_getxattr_fn smbc_getFunctionGetxattr(SMBCCTX* ctx) {
    static get_getxattr_fn real_get;
    if (real_get == NULL) {
        void* symbol = dlsym(RTLD_NEXT, "smbc_getFunctionGetxattr");
        memcpy(&real_get, &symbol, sizeof symbol);
    }
    real_getxattr = real_get(ctx);
    return refusing_getxattr;
}
