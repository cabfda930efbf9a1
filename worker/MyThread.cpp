#include "worker/MyThread.h"

#include <string>

#include "mainwindow/Unit1.h"

void TForm1::Button1Click(tk::TObject* /*Sender*/)
{
    MyThread* Thread = tk::TThread::Create<MyThread>(false, 4194304);
    Thread->SetPriority(tk::tpNormal);
}

void MyThread::Execute()
{
    Counter = 0;
    for (int i = 1; i <= 65535; ++i) {
        ++Counter;
        Synchronize(&MyThread::ShowCounter);
    }
}

// Runs on the main thread while this worker waits in Synchronize.
void MyThread::ShowCounter()
{
    const std::string text = tk::IntToStr(Counter);  // released on every path, throw or not
    Form1->Edit1->SetText(text);
}
