#include "afxwin.h"

// The application object theApp is defined in ovrel_app.cpp.
int main(int argc, char* argv[]) { return AfxWinMain(argc, argv); }
