// potoki: a window whose button starts worker threads that count, each count shown by the main
// thread.
#include "mainwindow/Unit1.h"

int main()
{
    tk::RequireDerivedFormResource = true;
    tk::Application->Initialize();
    tk::Application->CreateForm(Form1);
    tk::Application->Run();
}
