// The peer a Linux user would pick: Qt 5, a window like the program's, a QThread worker that hands
// each of 1..65535 to the main thread with QMetaObject::invokeMethod(...,
// Qt::BlockingQueuedConnection), which writes it into a QLineEdit and lets the worker go. Started
// by a click on its button "Старт потока", like the program. The probe (probe.h) hears every value
// written and every paint of the line edit (its Paint events).
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <QWidget>

#include "bench/gtk/probe.h"

namespace {

bench::Probe probe;

class PaintCounter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) probe.Drawn();
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QString::fromUtf8("Потоки"));
    window.setFixedSize(233, 138);
    window.move(349, 262);
    auto* box = new QLineEdit(&window);
    box->setGeometry(80, 40, 144, 23);
    auto* label = new QLabel(QString::fromUtf8("Результат"), &window);
    label->setGeometry(11, 40, 65, 20);
    QFont labelFont(QStringLiteral("Arial Narrow"));
    labelFont.setPixelSize(16);
    labelFont.setBold(true);
    label->setFont(labelFont);
    label->setBuddy(box);
    auto* button = new QPushButton(QString::fromUtf8("Старт потока"), &window);
    button->setGeometry(64, 88, 104, 25);
    PaintCounter counter;
    box->installEventFilter(&counter);

    QThread* worker = nullptr;
    QObject::connect(button, &QPushButton::clicked, [&] {
        if (worker) return;
        worker = QThread::create([box] {
            for (unsigned value = 1; value <= bench::Probe::kLast; ++value) {
                QMetaObject::invokeMethod(
                    box,
                    [box, value] {
                        box->setText(QString::number(value));
                        probe.Written(value);
                    },
                    Qt::BlockingQueuedConnection);
            }
        });
        worker->start();
    });
    window.show();
    const int status = application.exec();
    if (worker) {
        worker->wait();
        delete worker;
    }
    return status;
}
