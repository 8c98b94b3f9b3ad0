// A library for the conformance tests to load and hold as a loaded image. It does nothing.
#include "winapi/winapi.h"

extern "C" __declspec(dllexport) int ImageLibraryAnswer() { return 42; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
