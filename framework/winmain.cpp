// The program's entry point lives in the framework, as in the class library:
// the application only defines its CWinApp object. In a file of its own so
// that test programs with their own main() do not pull it in. It reads
// nothing of its arguments: the show state and command line are unused.
#include <windows.h>

int AfxWinMain();

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return AfxWinMain();
}
