/* Loaded into the scan (LD_PRELOAD) by a test: opening a directory whose URL holds "Broken"
   fails as if the server had ended the connection, on every connection and at every attempt.
   Every other call goes to the library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <libsmbclient.h>
#include <string.h>

typedef smbc_opendir_fn (*get_opendir_fn)(SMBCCTX*);

static smbc_opendir_fn real_opendir;

static SMBCFILE* broken_opendir(SMBCCTX* ctx, const char* url) {
    if (strstr(url, "Broken") != NULL) {
        errno = ECONNRESET;
        return NULL;
    }
    return real_opendir(ctx, url);
}

smbc_opendir_fn smbc_getFunctionOpendir(SMBCCTX* ctx) {
    static get_opendir_fn real_get;
    if (real_get == NULL) {
        void* symbol = dlsym(RTLD_NEXT, "smbc_getFunctionOpendir");
        memcpy(&real_get, &symbol, sizeof symbol);
    }
    real_opendir = real_get(ctx);
    return broken_opendir;
}
