/*
 * Reads one new password from standard input, with prompts and messages on stderr so that stdout
 * stays free of them. A terminal is asked twice with echo off and the two entries must be equal;
 * other input gives its first line unasked. An empty line is a valid answer and stays distinct
 * from a missing one, which yields nothing.
 */
#include "password_prompt.h"

#include <cstdio>
#include <iostream>
#include <string>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace plenk {

namespace {

bool inputIsTerminal() {
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

// Hides what is typed for as long as it lives.
class HiddenInput {
public:
    HiddenInput() {
#ifdef Q_OS_WIN
        m_handle = GetStdHandle(STD_INPUT_HANDLE);
        m_hidden = GetConsoleMode(m_handle, &m_mode) && SetConsoleMode(m_handle, m_mode & ~ENABLE_ECHO_INPUT);
#else
        m_hidden = tcgetattr(STDIN_FILENO, &m_mode) == 0;
        if (m_hidden) {
            termios quiet = m_mode;
            // Only the echo bit is cleared: line editing stays on and Enter still ends the entry.
            quiet.c_lflag &= ~tcflag_t(ECHO);
            m_hidden = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
        }
#endif
    }
    ~HiddenInput() {
        if (!m_hidden)
            return;
#ifdef Q_OS_WIN
        SetConsoleMode(m_handle, m_mode);
#else
        tcsetattr(STDIN_FILENO, TCSANOW, &m_mode);
#endif
        // The Enter that ended the entry was not echoed, so the cursor is moved to a new line
        // here.
        std::fputs("\n", stderr);
    }
    HiddenInput(const HiddenInput &) = delete;
    HiddenInput &operator=(const HiddenInput &) = delete;

private:
#ifdef Q_OS_WIN
    HANDLE m_handle = nullptr;
    DWORD m_mode = 0;
#else
    termios m_mode{};
#endif
    bool m_hidden = false;
};

std::optional<QString> readLine() {
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    // getline removes only the "\n": a piped "abc\r\n" would otherwise be stored as "abc\r".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

std::optional<QString> askHidden(const char *question) {
    std::fputs(question, stderr);
    std::fflush(stderr);
    // Lives until readLine has returned, so echo is back before the next prompt, also when the
    // input ended.
    const HiddenInput hidden;
    return readLine();
}

} // namespace

std::optional<QString> readNewPassword() {
    if (!inputIsTerminal())
        return readLine();
    const std::optional<QString> first = askHidden("new password (empty: no password): ");
    if (!first)
        return std::nullopt;
    const std::optional<QString> second = askHidden("the same again: ");
    if (!second || *second != *first) {
        std::fputs("plenk-server: the two entries differ; nothing was stored\n", stderr);
        return std::nullopt;
    }
    return first;
}

} // namespace plenk
