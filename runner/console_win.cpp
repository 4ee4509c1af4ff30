#include "console.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace plenk::runner {

namespace {

void reopen(FILE *stream, int descriptor) {
    FILE *unused = nullptr;
    if (::freopen_s(&unused, "CONOUT$", "w", stream) != 0)
        ::_dup2(::_fileno(stdout), descriptor);
}

} // namespace

void attachConsole() {
    // A GUI program's streams lead nowhere even after it joins a console: both the parent's
    // console and a new one under a debugger need them opened on it.
    const bool console = ::AttachConsole(ATTACH_PARENT_PROCESS) || (::IsDebuggerPresent() && ::AllocConsole());
    if (!console)
        return;
    reopen(stdout, 1);
    reopen(stderr, 2);
    std::ios::sync_with_stdio();
}

} // namespace plenk::runner
