// Message-box recorder for console tests: while one exists, every
// QGlobal::messageBox / questionBox is recorded instead of shown, and
// questionBox answers from a script (0 confirm, 1 cancel; confirm when the
// script is empty). Only one recorder may exist at a time.
//
//   BoxRecorder boxes;                 // installs itself
//   boxes.script({1});                 // next question: cancel
//   ... code under test ...
//   QCOMPARE(boxes.texts(), QStringList{"No task!"});
//   QCOMPARE(boxes.at(0).icon, int(QMessageBox::Warning));
//   boxes.whileShown = [] { ... };    // runs while each box "is up", as
//                                      // the box's own event loop would
#ifndef KORVANE_QT_BOXRECORDER_H
#define KORVANE_QT_BOXRECORDER_H

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct RecordedBox {
    bool question;   // questionBox (true) or messageBox (false)
    int icon;        // QMessageBox::Icon
    QString title;   // "promptinfo" (translated when a catalogue is installed)
    QString text;
};

class BoxRecorder
{
public:
    BoxRecorder();
    ~BoxRecorder();
    BoxRecorder(const BoxRecorder &) = delete;
    BoxRecorder &operator=(const BoxRecorder &) = delete;

    // Answers for the next questionBox calls, in order.
    void script(const QList<int> &answers);
    void clear();

    int count() const { return boxes.size(); }
    const RecordedBox &at(int i) const { return boxes.at(i); }
    QStringList texts() const;

    QList<RecordedBox> boxes;
    QList<int> answers;
    // Runs after each box is recorded, before it is answered.
    std::function<void()> whileShown;

private:
    static int hook(bool question, int icon, const QString &title, const QString &text);
    static BoxRecorder *current;
};

#endif
