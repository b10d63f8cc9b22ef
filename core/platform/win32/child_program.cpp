/*
 * Starts a program with a command line built from quoted arguments, waits for it to end and hands
 * back its exit code. SiblingProgramPath names a program in the running executable's folder, or is
 * empty when that folder is unknown.
 */
#include "platform/child_program.h"

#include <windows.h>

#include "platform/file_ops.h"
#include "platform/win32/wide_text.h"

namespace velmora {

namespace {

// One argument quoted as the C runtime's command-line parser reads it back: backslashes doubled
// before a quote and at the end, quotes escaped.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  // An argument with no blank, tab, line end or quote goes in bare. An empty one still gets
  // quotes, so it stays one argument.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes matter only before a quote: there they are doubled and one more escapes the
    // quote, so a\"b becomes a\\\"b. Anywhere else they stay as typed.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Backslashes at the end are doubled so the closing quote is not read as escaped.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

std::string SiblingProgramPath(const std::string& name) {
  const std::string folder = ExecutableDirectory();
  return folder.empty() ? std::string() : folder + "\\" + name + ".exe";
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments, int& exitStatus) {
  const std::wstring path = win32::Widen(program);
  std::wstring line;
  AppendQuoted(line, path);
  for (const std::string& argument : arguments) {
    line += L' ';
    AppendQuoted(line, win32::Widen(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process)) {
    // A failure to start returns an errno number and leaves exitStatus untouched. A return of 0
    // means the program ran.
    return win32::ErrnoFromWin32(GetLastError());
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  exitStatus = static_cast<int>(code);
  return 0;
}

}  // namespace velmora
