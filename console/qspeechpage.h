#ifndef QSPEECHPAGE_H
#define QSPEECHPAGE_H

#include <QWidget>

class QSkinButton;

// Speech page: asks the server, through the terminal core, for speech with
// the one terminal selected in the shared terminal selector.
class QSpeechPage : public QWidget
{
    Q_OBJECT
public:
    explicit QSpeechPage(QWidget *parent = nullptr);
    ~QSpeechPage() override;

protected slots:
    int slotstartspeechbtclicked();
    int slotstopspeechbtclicked();

private:
    QSkinButton *m_startSpeechButton;
    QSkinButton *m_stopSpeechButton;
};

#endif
