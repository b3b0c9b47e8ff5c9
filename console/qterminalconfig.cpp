// QTerminalConfig: the terminal management page (see qterminalconfig.h).
#include "qterminalconfig.h"

#include "pagehelpers.h"
#include "qglobal.h"
#include "qskinbutton.h"
#include "qtabterminalinfo.h"

#include <QMessageBox>

QTerminalConfig::QTerminalConfig(QWidget *parent)
    : QWidget(parent)
{
    m_deleteButton = pagehelpers_make_button(this, tr("DeleteTerminal"), 29, 30, "termdelbt");
    connect(m_deleteButton, qOverload<>(&QSkinButton::clicked), this,
            &QTerminalConfig::slotdeletebtclicked);
}

QTerminalConfig::~QTerminalConfig()
{
    delete m_deleteButton;
}

int QTerminalConfig::slotdeletebtclicked()
{
    QTabTerminalInfo *selector = g_global.tabTerminalInfo;
    if (!selector)
        return 0;
    // Shows "Please select one terminal at least!" itself.
    if (!selector->checkSelection())
        return 0;
    if (g_global.questionBox(tr("Delete terminal may make some task run abnormally,Are you sure?"),
                             QMessageBox::Warning) != 0)
        return 0;
    // One bound DELETE per selected terminal; a failure has shown the
    // database layer's box and the deletion still counts as run.
    selector->deleteSelectedTerminals();
    return 1;
}
