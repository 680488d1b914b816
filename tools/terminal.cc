#include "terminal.h"

#include <csignal>
#include <cstdio>
#include <iostream>

#include "host_platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace quorvane_host {
namespace {

#if defined(_WIN32)

HANDLE Console() { return GetStdHandle(STD_INPUT_HANDLE); }

DWORD saved_mode = 0;

// Ctrl+C while echo is off: the console is shared with the shell, which
// would go on without echo.
BOOL WINAPI RestoreOnInterrupt(DWORD /*event*/) {
  SetConsoleMode(Console(), saved_mode);
  return FALSE;  // and let the default handler end the process
}

// Reads wide characters from the console up to the line end: the narrow
// standard input would give them in the ANSI code page, which cannot hold
// every password.
std::optional<std::string> ReadConsoleLine(size_t max_bytes) {
  std::wstring line;
  wchar_t c = 0;
  DWORD read = 0;
  while (ReadConsoleW(Console(), &c, 1, &read, nullptr) != 0 && read == 1 &&
         c != L'\n') {
    if (c != L'\r') {
      line += c;
    }
    if (line.size() > max_bytes) {  // a UTF-8 byte at least per character
      return std::nullopt;
    }
  }
  const int n = WideCharToMultiByte(CP_UTF8, 0, line.data(),
                                    static_cast<int>(line.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                      text.data(), n, nullptr, nullptr);
  if (text.size() > max_bytes) {
    return std::nullopt;
  }
  return text;
}

#else

termios saved_mode{};

// A signal while echo is off: the terminal is shared with the shell, which
// would go on without echo. Restores it, then dies of the signal as usual.
void RestoreOnSignal(int signal_number) {
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_mode);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

#endif

}  // namespace

bool StdinIsTerminal() {
#if defined(_WIN32)
  DWORD mode = 0;
  return GetConsoleMode(Console(), &mode) != 0;
#else
  return isatty(STDIN_FILENO) != 0;
#endif
}

std::optional<std::string> ReadSecretLine(const std::string& prompt,
                                          size_t max_bytes,
                                          std::string* error) {
  std::optional<std::string> line;
#if defined(_WIN32)
  if (GetConsoleMode(Console(), &saved_mode) == 0) {
    *error = "cannot read the terminal";
    return std::nullopt;
  }
  SetConsoleCtrlHandler(RestoreOnInterrupt, TRUE);
  SetConsoleMode(Console(), saved_mode & ~DWORD{ENABLE_ECHO_INPUT});
  std::cerr << prompt << std::flush;
  line = ReadConsoleLine(max_bytes);
  SetConsoleMode(Console(), saved_mode);
  SetConsoleCtrlHandler(RestoreOnInterrupt, FALSE);
  std::cerr << std::endl;  // the line end that was typed did not show
#else
  if (tcgetattr(STDIN_FILENO, &saved_mode) != 0) {
    *error = "cannot read the terminal";
    return std::nullopt;
  }
  for (int signal_number : kRestoringSignals) {
    std::signal(signal_number, RestoreOnSignal);
  }
  termios quiet = saved_mode;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;  // the line end still shows, not the line
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::cerr << prompt << std::flush;
  line = ReadFirstLine(std::cin, max_bytes);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_mode);
  for (int signal_number : kRestoringSignals) {
    std::signal(signal_number, SIG_DFL);
  }
#endif
  if (!line) {
    *error = "the password typed is longer than " + std::to_string(max_bytes) +
             " bytes";
  }
  return line;
}

}  // namespace quorvane_host
