// Speech page (GUI thread): asks for speech with exactly one selected
// terminal and stops it again through the terminal core.
#include "qspeechpage.h"

#include "displayinfo.h"
#include "pagehelpers.h"
#include "qglobal.h"
#include "qskinbutton.h"
#include "qtabterminalinfo.h"

#include <QListWidget>
#include <QMessageBox>

// Each button gets a caption, two skin indices and a skin name; start and stop then alternate, so
// stop stays disabled until a speech request has been sent.
QSpeechPage::QSpeechPage(QWidget *parent)
    : QWidget(parent)
{
    m_startSpeechButton = pagehelpers_make_button(this, tr("StartSpeech"), 21, 22, "startspeechbt");
    m_stopSpeechButton = pagehelpers_make_button(this, tr("StopSpeech"), 23, 24, "stopspeechbt");
    connect(m_startSpeechButton, qOverload<>(&QSkinButton::clicked), this, &QSpeechPage::slotstartspeechbtclicked);
    connect(m_stopSpeechButton, qOverload<>(&QSkinButton::clicked), this, &QSpeechPage::slotstopspeechbtclicked);
    m_stopSpeechButton->disable();
}

QSpeechPage::~QSpeechPage()
{
    delete m_startSpeechButton;
    delete m_stopSpeechButton;
}

// Counts selected terminals, not items, since one terminal can have an item in the "All Terminal"
// tab and one per group; returns 1 after asking for speech, 0 when none or more than one terminal
// is selected.
int QSpeechPage::slotstartspeechbtclicked()
{
    int counted = 0;
    int terminalid = 0;
    if (g_global.tabTerminalInfo != nullptr) {
        const QList<TerminalItem *> &items = *g_global.tabTerminalInfo->terminalItemList();
        for (int i = 0; i < items.size(); i++) {
            const TerminalItem *t = items.at(i);
            QListWidgetItem *entry = t->item;
            if (entry == nullptr || entry->listWidget() == nullptr || !entry->isSelected())
                continue;
            if (++counted > 1) {
                g_global.messageBox(tr("Only one terminal can be selected!"), QMessageBox::Warning);
                return 0;
            }
            terminalid = t->id;
            // Items of one terminal sit next to each other, so a following item with the same id
            // is passed over; with items 5/All and 5/group 3 both selected, counted stays 1.
            if (i + 1 < items.size() && items.at(i + 1)->id == t->id)
                i++;
        }
    }
    if (counted == 0) {
        g_global.messageBox(tr("Please select a terminal!"), QMessageBox::Warning);
        return 0;
    }
    displayinfo_request_speech(terminalid);
    m_startSpeechButton->disable();
    m_stopSpeechButton->enable();
    return 1;
}

int QSpeechPage::slotstopspeechbtclicked()
{
    // Asks the core to stop and resets the button pair without checking the result.
    displayinfo_stop_speech();
    m_startSpeechButton->enable();
    m_stopSpeechButton->disable();
    return 1;
}
