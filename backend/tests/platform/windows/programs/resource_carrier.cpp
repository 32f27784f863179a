// A program file of the graphical subsystem that carries the program's
// Windows resources exactly as the program links them, for the resource test
// to read back. It opens no window and ends at once.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
