// The main window's reactions to its controls and to the worker's link-state
// codes. The handlers never talk to the box: they write the user's choices
// into the session fields, which the worker reads at its next step.

#include "link/OpenRefusal.h"
#include "monitor/SelectCheck.h"
#include "ui/ApplicationCaption.h"
#include "ui/QuarnForVxUpdateOnlyDlg.h"

#include <QTimer>

namespace quarn {

namespace {
const char* const NO_BOX_LINE = "No programming box was found.";

// A box that is there but cannot be opened is not "no box": which one, why,
// and what to do about it.
QString NoBoxLine(CBoxLink& link)
{
    const SOpenRefusal refusal = link.OpenRefusal();
    if (refusal.reason == EOpenRefusal::None)
        return QString::fromLatin1(NO_BOX_LINE);
    return QString::fromStdString("The programming box at USB " + refusal.busPath + " was found but cannot be opened: "
                                  + RefusalReason(refusal.reason) + ".\n" + RefusalFix(refusal.reason));
}
} // namespace

void CQuarnForVxUpdateOnlyDlg::OnSelectClicked()
{
    switch (CheckSelect(m_session)) {
    case ESelectRefusal::NoBox:
        // The first line alone does not tell a user what is wrong.
        ShowBox(QString::fromLatin1(TEXT_ERROR_HANDLE) + QLatin1Char('\n') + NoBoxLine(m_session.Link()),
                ApplicationCaption(), QMessageBox::NoIcon);
        return;
    case ESelectRefusal::NotIdentified:
        ShowBox(QString::fromLatin1(TEXT_DEVICE_CONNECTION_ERROR), QString::fromLatin1(CAPTION_QUARN),
                QMessageBox::Critical);
        return;
    case ESelectRefusal::BoxTooOld:
        ShowBoxTooOld();
        return;
    case ESelectRefusal::None:
        break;
    }
    m_progress.SetText(QString());
    m_progress.SetPos(0);
    m_progress.Invalidate();
    // Disabling the focused control would pass the focus on to MIN, where a
    // Space meant for SELECT minimises the window: the window keeps it
    // until the update has ended.
    if (m_btnSelect.hasFocus() || m_radioBox.hasFocus() || m_radioEsc.hasFocus() || m_chkRepair.hasFocus())
        setFocus(Qt::OtherFocusReason);
    m_btnSelect.setEnabled(false);
    m_radioBox.setEnabled(false);
    m_radioEsc.setEnabled(false);
    m_chkRepair.setEnabled(false);
    // Last: the worker may start the update at once.
    m_session.m_bStartUpdate = 1;
}

void CQuarnForVxUpdateOnlyDlg::OnBoxRadioClicked() { SelectTarget(TARGET_BOX); }

void CQuarnForVxUpdateOnlyDlg::OnEscRadioClicked() { SelectTarget(TARGET_ESC); }

void CQuarnForVxUpdateOnlyDlg::SelectTarget(std::uint8_t target)
{
    if (!m_session.SelectTarget(target))
        return;
    ResetProgress();
    m_ledBox.SetOn(false);
    m_ledEsc.SetOn(false);
}

void CQuarnForVxUpdateOnlyDlg::OnRepairClicked()
{
    m_session.RepairToggled();
    ResetProgress();
    m_ledBox.SetOn(false);
    m_ledEsc.SetOn(false);
}

void CQuarnForVxUpdateOnlyDlg::ResetProgress()
{
    m_progress.SetPos(0);
    m_progress.SetText(QString());
}

int CQuarnForVxUpdateOnlyDlg::OnLinkState(int code, int)
{
    if (code == LINK_CODE_REFRESH)
        RefreshLinkDisplay();
    else if (code == LINK_CODE_BOX_TOO_OLD)
        ShowBoxTooOld();
    return 0;
}

void CQuarnForVxUpdateOnlyDlg::RefreshLinkDisplay()
{
    const std::uint8_t state = m_session.m_nLinkState;
    const bool targetIsBox = m_session.m_nTarget == TARGET_BOX;
    switch (state) {
    case LINK_NONE:
        m_ledUsb.SetOn(false);
        m_ledBox.SetOn(false);
        m_ledEsc.SetOn(false);
        m_staticVersion.setText(QString());
        break;
    case LINK_BOX_OPEN:
        m_ledUsb.SetOn(true);
        m_ledBox.SetOn(false);
        m_ledEsc.SetOn(false);
        m_staticVersion.setText(QString());
        break;
    case LINK_IDENTIFIED:
        m_ledUsb.SetOn(true);
        m_ledBox.SetOn(targetIsBox);
        m_ledEsc.SetOn(!targetIsBox);
        m_staticVersion.setText(QString::fromStdString(m_session.VersionText()));
        break;
    default:
        break;
    }
}

void CQuarnForVxUpdateOnlyDlg::ShowBoxTooOld()
{
    ShowBox(QString::fromLatin1(TEXT_BOX_TOO_OLD), QString::fromLatin1(CAPTION_WARNING), QMessageBox::Warning);
}

void CQuarnForVxUpdateOnlyDlg::EnableAfterUpdate()
{
    // The worker clears the start flag right after asking for this. Giving the
    // controls back only once it has done so means a SELECT pressed at once
    // cannot have its request wiped out by that clearing.
    if (m_session.m_bStartUpdate) {
        QTimer::singleShot(1, this, &CQuarnForVxUpdateOnlyDlg::EnableAfterUpdate);
        return;
    }
    m_btnSelect.setEnabled(true);
    m_radioBox.setEnabled(true);
    m_radioEsc.setEnabled(true);
    m_chkRepair.setEnabled(true);
    // The focus comes back where the work is: a Space meant for SELECT must
    // never find MIN.
    m_btnSelect.setFocus(Qt::OtherFocusReason);
    FinishPendingClose();
}

void CQuarnForVxUpdateOnlyDlg::SetVersionText(const QString& text) { m_staticVersion.setText(text); }

} // namespace quarn
