/*
 * Records boxes through a static hook: the constructor sets current and QGlobal::boxHook, the
 * destructor clears both, and hook appends each box, runs whileShown, then answers.
 */
#include "qt_boxrecorder.h"

#include "qglobal.h"

#include <cstdio>
#include <cstdlib>

BoxRecorder *BoxRecorder::current = nullptr;

BoxRecorder::BoxRecorder()
{
    if (current) {
        std::fprintf(stderr, "BoxRecorder: a recorder is already installed\n");
        std::abort();
    }
    current = this;
    QGlobal::boxHook = &BoxRecorder::hook;
}

BoxRecorder::~BoxRecorder()
{
    QGlobal::boxHook = nullptr;
    current = nullptr;
}

void BoxRecorder::script(const QList<int> &a)
{
    answers = a;
}

void BoxRecorder::clear()
{
    boxes.clear();
    answers.clear();
}

QStringList BoxRecorder::texts() const
{
    QStringList list;
    for (const RecordedBox &b : boxes)
        list << b.text;
    return list;
}

int BoxRecorder::hook(bool question, int icon, const QString &title, const QString &text)
{
    BoxRecorder *r = current;
    r->boxes.append(RecordedBox{question, icon, title, text});
    if (r->whileShown)
        r->whileShown();
    // Only a question takes a scripted answer; a message box, or a question once the script is
    // used up, returns 0.
    if (question && !r->answers.isEmpty())
        return r->answers.takeFirst();
    return 0;
}
