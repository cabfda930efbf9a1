// Unit1: the main window TForm1 and the program-wide reference Form1.
#pragma once

#include "toolkit/forms.h"
#include "toolkit/stdctrls.h"

class TForm1 : public tk::TForm {
public:
    // Published: set by name while the stored form description is read.
    tk::TButton* Button1 = nullptr;
    tk::TEdit* Edit1 = nullptr;
    tk::TLabel* Label1 = nullptr;

    // Published: the click handler of Button1, bound by name in the form description.
    void Button1Click(tk::TObject* Sender);

    using tk::TForm::TForm;
    static const tk::TClass& ClassInfo();
};

extern TForm1* Form1;
