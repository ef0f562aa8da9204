#pragma once
// The main window: a captionless 600 x 333 skinned window at the top-left
// corner of the screen. Everything that looks like a caption, label or frame
// is painted in the background image; the real controls sit over it at fixed
// pixel positions. The window owns the whole session for the run: the link to
// the box, the session fields and the worker thread, which starts when the
// window is first shown and is joined when the window object goes.

#include "monitor/SelectCheck.h"
#include "monitor/Session.h"
#include "ui/Artwork.h"
#include "ui/BitmapButton.h"
#include "ui/Lamp.h"
#include "ui/ProcessCtrlEx.h"
#include "ui/QtWindowPort.h"
#include "ui/RememberedFolders.h"
#include "ui/WholeRectButton.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QList>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>

#include <optional>

namespace quarn {

class CQuarnForVxUpdateOnlyDlg : public QDialog {
    Q_OBJECT
public:
    CQuarnForVxUpdateOnlyDlg(CUsbXpress& usb, CClock& clock, QWidget* parent = nullptr);
    ~CQuarnForVxUpdateOnlyDlg() override;

    // Folder in which the file dialogs open until a file of their kind has
    // been chosen (the demo's samples); empty: the user's home folder.
    void SetFileFolder(const QString& folder) { m_strFileFolder = folder; }

    // Clicks of the controls and the worker's link-state codes.
    void OnSelectClicked();
    void OnBoxRadioClicked();
    void OnEscRadioClicked();
    void OnRepairClicked();
    int OnLinkState(int code, int unused);
    void RefreshLinkDisplay();
    void ResetProgress();

    // What the worker asks of the window, carried out on the window's thread.
    void EnableAfterUpdate();
    void OnRestartWatchSettled();
    void SetVersionText(const QString& text);
    // The file-open dialog; nothing when cancelled.
    virtual std::optional<QString> AskOpenFile(const QString& filter, const QString& defaultExt);
    // A modal box with one OK button.
    virtual void ShowBox(const QString& text, const QString& caption, QMessageBox::Icon icon);

    // From an accepted SELECT until the worker has returned from the update.
    bool IsUpdateRunning() const { return m_session.IsUpdateRequested(); }

    CSession& Session() { return m_session; }
    CProcessCtrlEx& Progress() { return m_progress; }
    CQtWindowPort& Port() { return m_port; }

signals:
    // The window is closing: the run ends and every box it shows goes.
    void Closing();

protected:
    // Ends the run; while an update runs, only once it has returned.
    void done(int result) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Starts the window manager's move of the window; false where the
    // platform has none, and the window follows the pointer itself.
    virtual bool StartSystemMove();

private:
    void InitControls();
    void ConnectControls();
    void SelectTarget(std::uint8_t target);
    void ShowRefusal(ESelectReason reason);
    void WarnBoxTooOld();
    void InitClosingNote();
    void InitKeyboardAndNames();
    // Where the focus mark of `control` is drawn: around the control and,
    // for the boxes whose labels are background pixels, its label too.
    QRect FocusArea(const QWidget* control) const;
    void CloseWhenUpdateEnds(int result);
    void ShowClosingNote();
    void FinishPendingClose();
    void ShowSystemMenu(const QPoint& globalPos);
    // The check box or radio button whose painted label lies under `pos`.
    QAbstractButton* LabelledControlAt(const QPoint& pos);
    void PressFocusedControl();
    void ShowAboutBox();
    int RunModal(QDialog& dialog);

    // The port comes first: the session reports to it from its first step.
    CQtWindowPort m_port;
    CSession m_session;

    QIcon m_hIcon;
    CArtwork m_bmpBackground;
    CArtwork m_bmpLedOff;
    CArtwork m_bmpLedOn;
    QFont m_fontTitle;
    QFont m_fontVersion;
    QString m_strFileFolder;
    CRememberedFolders m_folders;

    QLabel m_staticTitle;
    CBitmapButton m_btnMin;
    CBitmapButton m_btnClose;
    CWholeRectButton<QCheckBox> m_chkRepair;
    CWholeRectButton<QRadioButton> m_radioBox;
    CWholeRectButton<QRadioButton> m_radioEsc;
    QButtonGroup m_groupTarget;
    QLabel m_staticVersion;
    CBitmapButton m_btnSelect;
    CProcessCtrlEx m_progress;
    CLamp m_ledBox;
    CLamp m_ledEsc;
    CLamp m_ledUsb;
    QMenu m_menuSystem;
    QLabel m_staticClosing;

    QList<QPointer<QDialog>> m_openModals;
    // A close asked for during an update, carried out when the update and
    // the watch over the device's restart have ended: a window that vanished
    // would invite unplugging a half-written device, or leave a success
    // standing for a device that does not start.
    std::optional<int> m_nCloseResult;
    // The box-too-old warning is up; it was read, and nothing has changed
    // since that would make it worth showing again.
    bool m_bTooOldShown = false;
    bool m_bTooOldDismissed = false;
    // A left press on the surface moves the window only once the pointer has
    // travelled the platform's drag distance with the button held: a tap
    // must not leave the window stuck to the pointer.
    bool m_bPressPending = false;
    QPoint m_pressPos;
    bool m_bDragging = false;
    QPoint m_dragOffset;
    QAbstractButton* m_pPressedLabel = nullptr;
};

} // namespace quarn
