#include "mainwindow/Unit1.h"

TForm1* Form1 = nullptr;

// What TForm1 publishes, found by name when its description TFORM1 is read.
const tk::TClass& TForm1::ClassInfo()
{
    static const tk::TClass info = tk::ClassBuilder<TForm1, tk::TForm>("TForm1")
                                       .Field<&TForm1::Button1>("Button1")
                                       .Field<&TForm1::Edit1>("Edit1")
                                       .Field<&TForm1::Label1>("Label1")
                                       .Method<&TForm1::Button1Click>("Button1Click");
    return info;
}
