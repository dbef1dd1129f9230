// krelvan-smbread: reads network directories ahead of a scan, on a connection of its own.
#include "platform/SmbClient.h"

int main() {
    return RunSmbReader(0, 1);
}
