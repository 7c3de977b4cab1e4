// Runs the command line that follows its own name with Ctrl+C ignored, as a parent that called
// SetConsoleCtrlHandler(NULL, TRUE) starts its children (a script's background job, say), waits
// for it and exits with its status. Run under Wine by tests/e2e/test_wine.py.
#include <windows.h>

#include <string>

int main() {
  const wchar_t* line = GetCommandLineW();
  // This program's own name: quoted, or up to the first blank.
  if (*line == L'"') {
    for (++line; *line != L'\0' && *line != L'"'; ++line) {
    }
    if (*line == L'"') ++line;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t')
      ++line;
  }
  while (*line == L' ' || *line == L'\t')
    ++line;
  std::wstring child(line);
  if (child.empty() || !SetConsoleCtrlHandler(nullptr, TRUE)) return 2;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, child.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return 3;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 4;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
