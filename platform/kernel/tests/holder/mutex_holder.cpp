// Test helper: takes the named mutex given as the only argument (ASCII), says
// so by writing "1" to standard output, then waits to be killed.
#include <unistd.h>

#include <string>

#include "platform/kernel/sync.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::u16string name;
    for (const char* p = argv[1]; *p; ++p) name += static_cast<char16_t>(*p);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) return 3;
    DWORD result = WaitForSingleObject(mutex, INFINITE);
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) return 4;
    if (::write(STDOUT_FILENO, "1", 1) != 1) return 5;
    for (;;) ::pause();
}
