// The test programs' main: GoogleTest's, plus a trace for a test process
// that dies. Under wine, with wine's own diagnostics off, a test program
// that took an access violation just vanished: CTest showed the last
// "[ RUN      ]" line and nothing else. Here every death says how it died
// and in which test, on standard error:
//   - an unhandled Windows exception (access violation, stack overflow, a
//     C++ exception thrown through a noexcept frame into the OS): its code,
//     its address and the module that holds the address; the process then
//     ends with the exception code as its exit status;
//   - a console event (Ctrl+C, the console closing) that ends the process;
//   - a call of exit() (or a return from main) while a test still runs.
// A crash on Linux already shows in CTest as the signal that ended it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// The running test's full name, copied in when it starts: the crash path
// reads it without allocating or calling into GoogleTest.
char running_test[512];

class RunningTestListener : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo& info) override {
    std::snprintf(running_test, sizeof running_test, "%s.%s",
                  info.test_suite_name(), info.name());
  }
  void OnTestEnd(const testing::TestInfo& /*info*/) override {
    running_test[0] = '\0';
  }
};

void ReportExitDuringTest() {
  if (running_test[0] != '\0') {
    std::fprintf(stderr, "\ntest process exited while %s was running\n",
                 running_test);
    std::fflush(stderr);
  }
}

#if defined(_WIN32)

const char* RunningTest() {
  return running_test[0] == '\0' ? "(between tests)" : running_test;
}

LONG WINAPI ReportUnhandledException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  char module[MAX_PATH] = "?";
  HMODULE holder = nullptr;
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(record.ExceptionAddress),
                         &holder) != 0) {
    GetModuleFileNameA(holder, module, sizeof module);
  }
  std::fprintf(stderr,
               "\ntest process died: unhandled exception 0x%08lX at %p (%s, "
               "offset 0x%llx) in %s, thread %lu; exit status 0x%08lX\n",
               static_cast<unsigned long>(record.ExceptionCode),
               record.ExceptionAddress, module,
               static_cast<unsigned long long>(
                   static_cast<const char*>(record.ExceptionAddress) -
                   reinterpret_cast<const char*>(holder)),
               RunningTest(), static_cast<unsigned long>(GetCurrentThreadId()),
               static_cast<unsigned long>(record.ExceptionCode));
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
      record.NumberParameters >= 2) {
    std::fprintf(stderr, "  %s address %p\n",
                 record.ExceptionInformation[0] == 0   ? "reading"
                 : record.ExceptionInformation[0] == 1 ? "writing"
                                                       : "executing",
                 reinterpret_cast<void*>(record.ExceptionInformation[1]));
  }
  std::fflush(stderr);
  running_test[0] = '\0';  // the exit below is not an exit during a test
  // Ends the process with the exception's code as its status, without the
  // debugger that an unhandled exception would otherwise start.
  TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// A console event ends a process that has no handler of its own (the
// default handler calls ExitProcess, which runs no atexit function): say
// which, then let that default handling go on.
BOOL WINAPI ReportConsoleEvent(DWORD event) {
  std::fprintf(stderr, "\ntest process got console event %lu in %s\n",
               static_cast<unsigned long>(event), RunningTest());
  std::fflush(stderr);
  return FALSE;
}

void InstallCrashTrace() {
  SetConsoleCtrlHandler(ReportConsoleEvent, TRUE);
  // Room for the report when the exception is a stack overflow.
  ULONG reserve = 64 * 1024;
  SetThreadStackGuarantee(&reserve);
  SetUnhandledExceptionFilter(ReportUnhandledException);
  // No error boxes: a test program has nobody to click them.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

#else

void InstallCrashTrace() {}

#endif

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  InstallCrashTrace();
  std::atexit(ReportExitDuringTest);
  // Owned by GoogleTest's listener list from here on.
  testing::UnitTest::GetInstance()->listeners().Append(new RunningTestListener);
  return RUN_ALL_TESTS();
}
