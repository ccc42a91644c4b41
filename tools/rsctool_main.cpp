// rsctool's entry point.
#include "tools/rsctool.h"
#include "tools/tool_main.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return netup::RunTool(&netup::RunRsctool, argc, argv); }
#else
int main(int argc, char** argv) { return netup::RunTool(&netup::RunRsctool, argc, argv); }
#endif
