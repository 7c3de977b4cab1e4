// The Windows entry takes the command line as UTF-16 (wmain, linked with -municode), not through
// the ANSI code page, whose best-fit mapping would turn look-alike letters into option text (a
// full-width "－std" into "-std"). The options are then searched in its UTF-8 form.
#include <windows.h>

#include <string>
#include <vector>

#include "main.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);
    arguments.push_back(std::move(utf8));
  }
  std::vector<char*> pointers;
  for (std::string& argument : arguments)
    pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return SkeldorMain(argc, pointers.data());
}
