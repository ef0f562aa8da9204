// The main window's reactions to its controls and to the worker's link-state
// codes. The handlers never talk to the box: they write the user's choices
// into the session fields, which the worker reads at its next step.

#include "monitor/SelectCheck.h"
#include "ui/ApplicationCaption.h"
#include "ui/QuarnForVxUpdateOnlyDlg.h"

#include <QTimer>

namespace quarn {

void CQuarnForVxUpdateOnlyDlg::OnSelectClicked()
{
    const ESelectReason refused = m_session.Select([this] {
        m_progress.SetText(QString());
        m_progress.SetPos(0);
        m_progress.Invalidate();
        // Disabling the focused control would pass the focus on to MIN, where
        // a Space meant for SELECT minimises the window: the window keeps it
        // until the update has ended.
        if (m_btnSelect.hasFocus() || m_radioBox.hasFocus() || m_radioEsc.hasFocus() || m_chkRepair.hasFocus())
            setFocus(Qt::OtherFocusReason);
        m_btnSelect.setEnabled(false);
        m_radioBox.setEnabled(false);
        m_radioEsc.setEnabled(false);
        m_chkRepair.setEnabled(false);
    });
    if (refused != ESelectReason::None)
        ShowRefusal(refused);
}

void CQuarnForVxUpdateOnlyDlg::ShowRefusal(ESelectReason reason)
{
    const SSelectRefusalRow& row = SelectRefusalRow(reason);
    ShowBox(QString::fromStdString(SelectRefusalText(m_session, reason)),
            row.caption ? QString::fromLatin1(row.caption) : ApplicationCaption(), BoxIcon(row.icon));
}

void CQuarnForVxUpdateOnlyDlg::OnBoxRadioClicked() { SelectTarget(TARGET_BOX); }

void CQuarnForVxUpdateOnlyDlg::OnEscRadioClicked() { SelectTarget(TARGET_ESC); }

void CQuarnForVxUpdateOnlyDlg::SelectTarget(std::uint8_t target)
{
    if (!m_session.SelectTarget(target))
        return;
    m_bTooOldDismissed = false;
    ResetProgress();
    m_ledBox.SetOn(false);
    m_ledEsc.SetOn(false);
}

void CQuarnForVxUpdateOnlyDlg::OnRepairClicked()
{
    m_session.RepairToggled();
    m_bTooOldDismissed = false;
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
        WarnBoxTooOld();
    return 0;
}

// The worker posts code 2 at every cycle in which the box reports its old
// version, and a box's modal loop handles the next ones: one warning at a
// time, and after the user has read it, none until the user changed
// something or plugged the box in again.
void CQuarnForVxUpdateOnlyDlg::WarnBoxTooOld()
{
    if (m_bTooOldShown || m_bTooOldDismissed)
        return;
    m_bTooOldShown = true;
    ShowRefusal(ESelectReason::BoxTooOld);
    m_bTooOldShown = false;
    m_bTooOldDismissed = true;
}

void CQuarnForVxUpdateOnlyDlg::RefreshLinkDisplay()
{
    const std::uint8_t state = m_session.LinkState();
    const bool targetIsBox = m_session.Target() == TARGET_BOX;
    switch (state) {
    case LINK_NONE:
        // The box is gone: the one plugged in next is warned of afresh.
        m_bTooOldDismissed = false;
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

void CQuarnForVxUpdateOnlyDlg::EnableAfterUpdate()
{
    // The worker clears the start flag right after asking for this. Giving the
    // controls back only once it has done so means a SELECT pressed at once
    // cannot have its request wiped out by that clearing.
    if (m_session.IsUpdateRequested()) {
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
