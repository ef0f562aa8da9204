/*
 * Builds and runs the main window: a frameless dialog with a painted background that supplies its
 * own title, dragging, system menu and focus mark. Showing it starts the session's worker, whose
 * requests come back through m_port as calls on this thread. The ways of closing meet in done(),
 * which holds a close back while an update or the watch over a restarting device is under way;
 * FinishPendingClose later carries it out or drops it. Dialogs opened here go through RunModal, so
 * that done() can dismiss them, and the destructor releases the worker before joining it.
 */
#include "ui/QuarnForVxUpdateOnlyDlg.h"

#include "ui/AboutDlg.h"
#include "ui/AccessibleControls.h"
#include "ui/ApplicationCaption.h"
#include "ui/DialogFont.h"
#include "ui/FileFilter.h"
#include "ui/SystemMenu.h"
#include "ui/WindowGeometry.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QWindow>

// Outside the namespace, as Qt's resource initialiser requires.
static void InitWindowResources() { Q_INIT_RESOURCE(resources); }

namespace quarn {

namespace {
using namespace geometry;

// Serves both as the painted title and as the window's name for a screen reader.
const char* const TITLE_TEXT = "Quarn Tarnvale Link V2.7";
const char* const CLOSING_NOTE = "The update is still running. This window closes as soon as it has ended: "
                                 "do not unplug the device.";
const char* const CLOSING_NOTE_RESTART = "The file was loaded. This window closes as soon as the device has been "
                                         "identified again: do not unplug it.";
// How long a loaded device gets to start its new firmware and be identified
// again before the window says that it was not.
constexpr std::uint32_t RESTART_LIMIT_MS = 10'000;
constexpr int FONT_CELL_HEIGHT = 18;
constexpr int WEIGHT_TITLE = 500;
constexpr int WEIGHT_VERSION = 400;

const QColor FOCUS_ON_STRIP(24, 44, 88);
const QColor FOCUS_ON_ARTWORK(255, 204, 64);
// Space between a control and the outer edge of its focus mark. It equals the pen's width, so the
// stroke just fits without touching the control; change the two together.
constexpr int FOCUS_MARGIN = 2;
constexpr qreal FOCUS_PEN = 2.0;
constexpr qreal FOCUS_RADIUS = 4.0;

CArtwork Bitmap(const char* name) { return CArtwork(QLatin1String(name)); }

// Fixes the text colour whatever the desktop's theme is: on a dark theme the default could be a
// light text on the light title strip.
void SetBlackText(QWidget& widget)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    widget.setPalette(palette);
}
} // namespace

// The lamps keep references to the two lamp pictures, which are still empty here; InitControls
// assigns to those same members later, so the lamps then draw the loaded pictures. The port only
// stores its reference to the window while this runs.
CQuarnForVxUpdateOnlyDlg::CQuarnForVxUpdateOnlyDlg(CUsbXpress& usb, CClock& clock, QWidget* parent)
    : QDialog(parent)
    , m_port(*this)
    , m_session(usb, clock, m_port)
    , m_staticTitle(this)
    , m_btnMin(this)
    , m_btnClose(this)
    , m_chkRepair(this)
    , m_radioBox(this)
    , m_radioEsc(this)
    , m_staticVersion(this)
    , m_btnSelect(this)
    , m_progress(this)
    , m_ledBox(m_bmpLedOff, m_bmpLedOn, this)
    , m_ledEsc(m_bmpLedOff, m_bmpLedOn, this)
    , m_ledUsb(m_bmpLedOff, m_bmpLedOn, this)
    , m_menuSystem(this)
    , m_staticClosing(this)
{
    // Comes before InitControls, which loads the icon and the pictures.
    InitWindowResources();
    InitControls();
    ConnectControls();
    // Sets the limit before the first show starts the worker.
    m_session.WatchRestarts(RESTART_LIMIT_MS);
}

CQuarnForVxUpdateOnlyDlg::~CQuarnForVxUpdateOnlyDlg()
{
    // The window goes first; then the worker finishes its cycle (a running
    // update included) and is joined; then the box is closed.
    m_port.BeginClose();
    hide();
    // Blocks until the worker has ended. BeginClose has to come first: a worker waiting in
    // RunAndWait for a job on this thread would otherwise never be released. When done() has
    // already called it, the second call only sets the same flag again.
    m_session.StopWorker();
}

// Sets up each control's look and place. The fonts come before their users, the closing note among
// them, and the keyboard order and names come last.
void CQuarnForVxUpdateOnlyDlg::InitControls()
{
    setObjectName(QStringLiteral("IDD_MAIN_DIALOG"));
    // Without a frame the system draws no title bar, so the title, the two buttons, the dragging
    // and the menu below stand in for it.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    setWindowTitle(ApplicationCaption());

    m_hIcon = ArtworkIcon(QStringLiteral("app_icon.png"));
    setWindowIcon(m_hIcon);

    // Always at the top-left corner of the screen, whatever its size.
    setGeometry(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT);
    setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);

    m_fontTitle = CellHeightFont(QStringLiteral("Arial"), FONT_CELL_HEIGHT, WEIGHT_TITLE);
    m_fontVersion = CellHeightFont(QStringLiteral("Arial"), FONT_CELL_HEIGHT, WEIGHT_VERSION);

    m_staticTitle.setObjectName(QStringLiteral("IDC_STATIC_TITLE"));
    m_staticTitle.setText(QString::fromLatin1(TITLE_TEXT));
    m_staticTitle.setGeometry(RECT_TITLE);
    m_staticTitle.setFont(m_fontTitle);
    m_staticTitle.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Lets a press on the title fall through to the window, which then drags as it does from the
    // bare surface.
    m_staticTitle.setAttribute(Qt::WA_TransparentForMouseEvents);
    SetBlackText(m_staticTitle);

    m_bmpBackground = Bitmap("background.png");
    // Assigned into the members the lamps already refer to; pictures held in other variables would
    // not reach them.
    m_bmpLedOff = Bitmap("led_off.png");
    m_bmpLedOn = Bitmap("led_on.png");

    // The labels of these three are pixels of the background image.
    m_chkRepair.setObjectName(QStringLiteral("IDC_CHECK_REPAIR"));
    m_radioBox.setObjectName(QStringLiteral("IDC_RADIO_BOX"));
    m_radioEsc.setObjectName(QStringLiteral("IDC_RADIO_ESC"));
    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(&m_chkRepair), static_cast<QAbstractButton*>(&m_radioBox),
          static_cast<QAbstractButton*>(&m_radioEsc)}) {
        button->setText(QString());
        // Stops a right click on these controls from being passed on to the window, where it would
        // open the system menu.
        button->setContextMenuPolicy(Qt::PreventContextMenu);
    }
    m_chkRepair.setGeometry(RECT_REPAIR);
    m_radioBox.setGeometry(RECT_RADIO_BOX);
    m_radioEsc.setGeometry(RECT_RADIO_ESC);
    // Makes the two targets exclude each other; the REPAIR MODE box stays outside the group and is
    // ticked independently.
    m_groupTarget.addButton(&m_radioBox);
    m_groupTarget.addButton(&m_radioEsc);
    m_groupTarget.setExclusive(true);

    m_staticVersion.setObjectName(QString::fromLatin1(VERSION_FIELD));
    m_staticVersion.setText(QString());
    m_staticVersion.setGeometry(RECT_VERSION);
    m_staticVersion.setFont(m_fontVersion);
    m_staticVersion.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // A label is normally transparent; filling it with the white set below hides the background
    // picture behind the version.
    m_staticVersion.setAutoFillBackground(true);
    {
        QPalette palette = m_staticVersion.palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, Qt::black);
        m_staticVersion.setPalette(palette);
    }
    m_staticVersion.setAttribute(Qt::WA_TransparentForMouseEvents);

    m_ledBox.setObjectName(QStringLiteral("IDC_LED_BOX"));
    m_ledEsc.setObjectName(QStringLiteral("IDC_LED_ESC"));
    m_ledUsb.setObjectName(QStringLiteral("IDC_LED_USB"));
    m_ledBox.setGeometry(RECT_LED_BOX);
    m_ledEsc.setGeometry(RECT_LED_ESC);
    m_ledUsb.setGeometry(RECT_LED_USB);

    m_progress.setObjectName(QStringLiteral("IDC_PROGRESS"));
    // The bar starts with the range 0 to 0, in which SetPos accepts nothing but 0; this range lets
    // positions up to 100 through.
    m_progress.SetRange(0, 100);
    m_progress.SetPos(0);
    m_progress.Invalidate();
    // Replaces the bar's initial "0%". The repaint check requested above is only queued, so it
    // already finds the empty text.
    m_progress.SetText(QString());
    m_progress.setGeometry(RECT_PROGRESS);

    m_btnSelect.setObjectName(QStringLiteral("IDC_BTN_SELECT"));
    m_btnMin.setObjectName(QStringLiteral("IDC_BTN_MIN"));
    m_btnClose.setObjectName(QStringLiteral("IDC_BTN_CLOSE"));
    m_btnSelect.LoadBitmaps(Bitmap("select_up.png"), Bitmap("select_down.png"));
    m_btnMin.LoadBitmaps(Bitmap("min_up.png"), Bitmap("min_down.png"));
    m_btnClose.LoadBitmaps(Bitmap("close_up.png"), Bitmap("close_down.png"));
    m_btnSelect.setGeometry(RECT_SELECT);
    m_btnMin.setGeometry(RECT_MIN);
    m_btnClose.setGeometry(RECT_CLOSE);

    m_menuSystem.setObjectName(QStringLiteral("systemMenu"));
    const SSystemMenu menu = BuildSystemMenu(m_menuSystem, QString::fromUtf8(IDS_ABOUTBOX));
    connect(menu.minimize, &QAction::triggered, this, &QWidget::showMinimized);
    // Leads to done(), as the CLOSE button does, so a close from the menu is held back during an
    // update too.
    connect(menu.close, &QAction::triggered, this, &QDialog::reject);
    // The menu may come without an about entry.
    if (menu.about)
        connect(menu.about, &QAction::triggered, this, &CQuarnForVxUpdateOnlyDlg::ShowAboutBox);
    // Alt+Space is often the window manager's own; Shift+F10 and the Menu
    // key open the same menu wherever the focus is.
    for (const QKeySequence& key :
         {QKeySequence(Qt::ALT | Qt::Key_Space), QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        // Owned by the window, which deletes it.
        auto* systemMenuKey = new QShortcut(key, this);
        // Opens at the left edge just below the title strip, since a key press has no pointer
        // position to open at.
        connect(systemMenuKey, &QShortcut::activated, this,
                [this] { ShowSystemMenu(mapToGlobal(QPoint(0, TITLE_STRIP_HEIGHT))); });
    }
    InitClosingNote();
    InitKeyboardAndNames();
}

void CQuarnForVxUpdateOnlyDlg::InitKeyboardAndNames()
{
    // The target choice comes first: a Space pressed at once then chooses a
    // target instead of minimising the window.
    setTabOrder(&m_radioBox, &m_radioEsc);
    // Each call places its second control right after its first, so the pairs have to follow the
    // chain from front to back.
    setTabOrder(&m_radioEsc, &m_chkRepair);
    setTabOrder(&m_chkRepair, &m_btnSelect);
    setTabOrder(&m_btnSelect, &m_btnMin);
    setTabOrder(&m_btnMin, &m_btnClose);
    m_radioBox.setFocus();
    // Routes the focus changes of these six to eventFilter, which repaints the mark. A new
    // focusable control needs to be added here, or its mark appears only with the next unrelated
    // repaint.
    for (QWidget* control :
         {static_cast<QWidget*>(&m_radioBox), static_cast<QWidget*>(&m_radioEsc), static_cast<QWidget*>(&m_chkRepair),
          static_cast<QWidget*>(&m_btnSelect), static_cast<QWidget*>(&m_btnMin), static_cast<QWidget*>(&m_btnClose)})
        control->installEventFilter(this);

    // The labels are pixels of the background, so a screen reader learns
    // them only from these names.
    InstallAccessibleControls();
    // The names follow InstallAccessibleControls because giving a name can already create a
    // widget's description for the screen reader, which would then not be one of the window's own.
    setAccessibleName(QString::fromLatin1(TITLE_TEXT));
    m_radioBox.setAccessibleName(QStringLiteral("PROGRAM BOX"));
    m_radioEsc.setAccessibleName(QStringLiteral("ESC"));
    m_chkRepair.setAccessibleName(QStringLiteral("REPAIR MODE"));
    m_btnSelect.setAccessibleName(QStringLiteral("SELECT"));
    m_btnMin.setAccessibleName(QStringLiteral("Minimise"));
    m_btnClose.setAccessibleName(QStringLiteral("Close"));
    m_chkRepair.setAccessibleDescription(
        QStringLiteral("Reaches a device whose firmware no longer starts, through its loader"));
    m_btnSelect.setAccessibleDescription(QStringLiteral("Chooses a firmware file and loads it into the chosen device"));
    m_btnMin.setAccessibleDescription(QStringLiteral("Minimises the window"));
    m_btnClose.setAccessibleDescription(QStringLiteral("Ends the program"));
    m_radioBox.setAccessibleDescription(QStringLiteral("Chooses the programming box itself as the device to update"));
    m_radioEsc.setAccessibleDescription(QStringLiteral("Chooses the ESC behind the box as the device to update"));
    m_staticVersion.setAccessibleDescription(
        QStringLiteral("The firmware version of the chosen device, once identified"));
    m_progress.setAccessibleName(QStringLiteral("Progress"));
    // A lamp adds its state to the label, so this one reads "Program Box Connection: not
    // connected" at first.
    m_ledBox.SetLabel(QStringLiteral("Program Box Connection"));
    m_ledEsc.SetLabel(QStringLiteral("ESC Connection"));
    m_ledUsb.SetLabel(QStringLiteral("USB Connection"));
}

// The area the focus mark surrounds, in window coordinates: the control itself, joined with its
// painted label where it has one, so that the mark encloses both.
QRect CQuarnForVxUpdateOnlyDlg::FocusArea(const QWidget* control) const
{
    QRect area = control->geometry();
    if (control == &m_chkRepair)
        area = area.united(INK_REPAIR);
    else if (control == &m_radioBox)
        area = area.united(INK_PROGRAM_BOX);
    else if (control == &m_radioEsc)
        area = area.united(INK_ESC);
    return area.adjusted(-FOCUS_MARGIN, -FOCUS_MARGIN, FOCUS_MARGIN, FOCUS_MARGIN);
}

// Prepares the note hidden; ShowClosingNote picks the text that fits the moment.
void CQuarnForVxUpdateOnlyDlg::InitClosingNote()
{
    m_staticClosing.setObjectName(QStringLiteral("closingNote"));
    m_staticClosing.setText(QString::fromLatin1(CLOSING_NOTE));
    m_staticClosing.setGeometry(RECT_CLOSING_NOTE);
    m_staticClosing.setWordWrap(true);
    m_staticClosing.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Starts from the title's font, so m_fontTitle must be set by now.
    QFont font = m_fontTitle;
    font.setPixelSize(13);
    font.setBold(true);
    m_staticClosing.setFont(font);
    QPalette palette = m_staticClosing.palette();
    // The same amber as FOCUS_ON_ARTWORK, written out separately: changing one leaves the other.
    palette.setColor(QPalette::WindowText, QColor(255, 204, 64));
    m_staticClosing.setPalette(palette);
    m_staticClosing.setAttribute(Qt::WA_TransparentForMouseEvents);
    // Hidden explicitly, because a child that is not would appear together with the window.
    m_staticClosing.hide();
}

void CQuarnForVxUpdateOnlyDlg::ConnectControls()
{
    connect(&m_btnMin, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    // The button accepts while the menu rejects; both end in done() and differ only in the result
    // code.
    connect(&m_btnClose, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(&m_btnSelect, &QAbstractButton::clicked, this, &CQuarnForVxUpdateOnlyDlg::OnSelectClicked);
    connect(&m_radioBox, &QAbstractButton::clicked, this, &CQuarnForVxUpdateOnlyDlg::OnBoxRadioClicked);
    connect(&m_radioEsc, &QAbstractButton::clicked, this, &CQuarnForVxUpdateOnlyDlg::OnEscRadioClicked);
    // A click changes the tick first, emitting toggled, and emits clicked afterwards. The worker's
    // copy set below is therefore up to date when OnRepairClicked runs.
    connect(&m_chkRepair, &QAbstractButton::clicked, this, &CQuarnForVxUpdateOnlyDlg::OnRepairClicked);
    // The worker reads REPAIR MODE from a copy that follows the check box.
    connect(&m_chkRepair, &QAbstractButton::toggled, this, [this](bool checked) { m_port.SetRepairChecked(checked); });
}

void CQuarnForVxUpdateOnlyDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The last step of bringing the window up; later shows (after a
    // minimise) find the worker running.
    m_session.StartWorker();
}

// The common end of accept(), reject() and the window manager's close, which QDialog turns into a
// reject. It may run twice for one close: first to note the request, then from FinishPendingClose
// to carry it out.
void CQuarnForVxUpdateOnlyDlg::done(int result)
{
    if (IsUpdateRunning() || m_session.RestartWatch() == ERestartWatch::Watching) {
        CloseWhenUpdateEnds(result);
        return;
    }
    m_nCloseResult.reset();
    // Comes before the dialogs are dismissed: the worker stops waiting for their answers, and
    // RunModal refuses any new one.
    m_port.BeginClose();
    emit Closing();
    // reject() only tells a dialog's event loop to end. RunModal takes the entry off the list
    // after exec() returns, which is after this loop, so the list does not change while it is
    // walked.
    for (const QPointer<QDialog>& modal : m_openModals)
        if (modal)
            modal->reject();
    // Hides the window and lets its exec() return.
    QDialog::done(result);
}

void CQuarnForVxUpdateOnlyDlg::CloseWhenUpdateEnds(int result)
{
    // The first close counts; asking again changes nothing.
    if (m_nCloseResult)
        return;
    // Keeps the result code for the later call of done(); a value here also marks that a close is
    // pending.
    m_nCloseResult = result;
    ShowClosingNote();
}

void CQuarnForVxUpdateOnlyDlg::ShowClosingNote()
{
    // Chosen at each call: the note first speaks of the running update and, once that has ended
    // with the watch still on, of the device's restart.
    m_staticClosing.setText(QString::fromLatin1(IsUpdateRunning() ? CLOSING_NOTE : CLOSING_NOTE_RESTART));
    m_staticClosing.show();
}

void CQuarnForVxUpdateOnlyDlg::FinishPendingClose()
{
    // The controls come back before the watch over the device's restart
    // ends, and the watch may end before they come back: whichever is last
    // decides.
    if (!m_nCloseResult || IsUpdateRunning())
        return;
    // Read once, so that both tests below judge the same state.
    const ERestartWatch watch = m_session.RestartWatch();
    if (watch == ERestartWatch::Watching) {
        ShowClosingNote();
        return;
    }
    // A failed update, or a loaded device that did not start, may need
    // REPAIR MODE, which only this window offers: the close is dropped, and
    // the failure stays shown.
    const EUpdateResult result = m_session.LastOutcome().result;
    if (result == EUpdateResult::FailedUnchanged || result == EUpdateResult::FailedMayHaveChanged
        || watch == ERestartWatch::NotBack) {
        // Forgets the request, so the user has to ask again to close; the window stays usable for
        // a repair.
        m_nCloseResult.reset();
        m_staticClosing.hide();
        return;
    }
    // The code is passed by value, so done() can reset m_nCloseResult without losing it.
    done(*m_nCloseResult);
}

// Reached through the port's queue, on the window's thread. With no close pending it has no
// effect.
void CQuarnForVxUpdateOnlyDlg::OnRestartWatchSettled() { FinishPendingClose(); }

// Runs a dialog in a nested event loop and lists it meanwhile, so that done() can reach it. The
// caller keeps ownership and gets Rejected, with nothing shown, once the window is closing.
int CQuarnForVxUpdateOnlyDlg::RunModal(QDialog& dialog)
{
    if (m_port.IsClosing())
        return QDialog::Rejected;
    // A QPointer turns null if its dialog is destroyed, and done() skips such entries.
    m_openModals.append(QPointer<QDialog>(&dialog));
    const int result = dialog.exec();
    m_openModals.removeAll(QPointer<QDialog>(&dialog));
    return result;
}

void CQuarnForVxUpdateOnlyDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_bmpBackground.Draw(painter, QPoint(0, 0));

    // The focus mark: a rounded frame just outside the focused control, dark
    // on the light title strip and amber on the dark blue artwork. The
    // picture buttons and the platform's glyphs show no focus of their own.
    const QWidget* focused = focusWidget();
    // focusWidget() still names a control while the window is inactive, so hasFocus() is what
    // takes the mark away then. Only direct children qualify, as FocusArea reads a geometry
    // relative to this window.
    if (!focused || focused == this || !focused->hasFocus() || focused->parentWidget() != this)
        return;
    const QRect area = FocusArea(focused);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(area.top() < TITLE_STRIP_HEIGHT ? FOCUS_ON_STRIP : FOCUS_ON_ARTWORK, FOCUS_PEN));
    painter.setBrush(Qt::NoBrush);
    // Drawn one pixel inside the area, so that the two-pixel pen stays within the margin. For a
    // control spanning x 100 to 150 the area spans 98 to 152 and the line runs at 99 and 151,
    // covering 98 to 100 and 150 to 152.
    painter.drawRoundedRect(QRectF(area).adjusted(1, 1, -1, -1), FOCUS_RADIUS, FOCUS_RADIUS);
}

bool CQuarnForVxUpdateOnlyDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The focus mark is painted by the window, under the controls.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        update();
    // The event is only observed, so the control still receives it.
    return QDialog::eventFilter(watched, event);
}

// Finds the control whose painted label lies under a point in window coordinates; null means the
// surface that drags the window.
QAbstractButton* CQuarnForVxUpdateOnlyDlg::LabelledControlAt(const QPoint& pos)
{
    if (INK_REPAIR.contains(pos))
        return &m_chkRepair;
    if (INK_PROGRAM_BOX.contains(pos))
        return &m_radioBox;
    if (INK_ESC.contains(pos))
        return &m_radioEsc;
    return nullptr;
}

void CQuarnForVxUpdateOnlyDlg::mousePressEvent(QMouseEvent* event)
{
    // Controls take their own presses; a painted label belongs to its
    // control; the rest of the surface (and the plain pictures and texts on
    // it) moves the window.
    if (event->button() == Qt::LeftButton) {
        // Only remembered here; the control is clicked on release, as a real button would be.
        m_pPressedLabel = LabelledControlAt(event->position().toPoint());
        m_bPressPending = m_pPressedLabel == nullptr;
        m_bDragging = false;
        // In screen coordinates, because window coordinates shift while the window moves.
        m_pressPos = event->globalPosition().toPoint();
    }
    QDialog::mousePressEvent(event);
}

void CQuarnForVxUpdateOnlyDlg::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pointer = event->globalPosition().toPoint();
    // A short slip of the hand does not move the window. With a drag distance of 10, moving 6
    // right and 4 down gives 10 and starts the drag.
    if (m_bPressPending && (event->buttons() & Qt::LeftButton)
        && (pointer - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared first, so the system's move is tried once for each press.
        m_bPressPending = false;
        if (!StartSystemMove()) {
            m_bDragging = true;
            // The pointer's offset from the window's corner at the press, used when the platform
            // cannot move the window itself. Pressed at (130, 20) with the window at (100, 0) it
            // is (30, 20); a pointer at (150, 45) then puts the window at (120, 25).
            m_dragOffset = m_pressPos - frameGeometry().topLeft();
        }
    }
    if (m_bDragging && (event->buttons() & Qt::LeftButton))
        move(pointer - m_dragOffset);
    QDialog::mouseMoveEvent(event);
}

void CQuarnForVxUpdateOnlyDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Copied, and the press state reset, before click() runs the control's handlers.
        QAbstractButton* label = m_pPressedLabel;
        m_pPressedLabel = nullptr;
        m_bPressPending = false;
        m_bDragging = false;
        // Letting go elsewhere cancels the press, as with an ordinary button.
        if (label && label == LabelledControlAt(event->position().toPoint()) && label->isEnabled()) {
            // click() alone does not move the focus, so it is given here as a press on the control
            // would.
            label->setFocus(Qt::MouseFocusReason);
            label->click();
        }
    }
    QDialog::mouseReleaseEvent(event);
}

bool CQuarnForVxUpdateOnlyDlg::StartSystemMove()
{
    // Null until the window has a native counterpart; the caller then moves the window itself.
    QWindow* window = windowHandle();
    return window && window->startSystemMove();
}

void CQuarnForVxUpdateOnlyDlg::contextMenuEvent(QContextMenuEvent* event) { ShowSystemMenu(event->globalPos()); }

void CQuarnForVxUpdateOnlyDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape are easily pressed by accident: ending the program is
    // left to CLOSE, Alt+F4 and the window manager. Enter presses the focused
    // control, as Space does.
    switch (event->key()) {
    // Swallowed here, since QDialog's own handler would reject the dialog.
    case Qt::Key_Escape:
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        PressFocusedControl();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CQuarnForVxUpdateOnlyDlg::PressFocusedControl()
{
    // Null when nothing has the focus or when the focused widget is not a button.
    auto* button = qobject_cast<QAbstractButton*>(focusWidget());
    if (button && button->parentWidget() == this && button->isEnabled())
        button->click();
}

// popup() returns at once, so the event handlers calling this are not held up while the menu is
// open.
void CQuarnForVxUpdateOnlyDlg::ShowSystemMenu(const QPoint& globalPos) { m_menuSystem.popup(globalPos); }

void CQuarnForVxUpdateOnlyDlg::ShowAboutBox()
{
    CAboutDlg about(this);
    about.setWindowIcon(m_hIcon);
    RunModal(about);
}

// Called through the port while the worker waits for the answer. Cancelling, a closing window and
// an empty selection all give nullopt.
std::optional<QString> CQuarnForVxUpdateOnlyDlg::AskOpenFile(const QString& filter, const QString& defaultExt)
{
    // The target cannot change while its update runs.
    const EUpdatedDevice device = DeviceOfTarget(m_session.Target());
    // Falls back to the home folder when no folder was given.
    const QString firstFolder = m_strFileFolder.isEmpty() ? QDir::homePath() : m_strFileFolder;
    QFileDialog dialog(this, QString(), m_folders.StartFolder(device, firstFolder));
    ConfigureOpenDialog(dialog, filter, defaultExt);
    if (RunModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString chosen = dialog.selectedFiles().constFirst();
    // Remembered per device and only after a choice, so cancelling leaves the folder as it was.
    m_folders.Remember(device, chosen);
    return chosen;
}

void CQuarnForVxUpdateOnlyDlg::ShowBox(const QString& text, const QString& caption, QMessageBox::Icon icon)
{
    // Through RunModal, so a closing window dismisses the box and the waiting worker is not held
    // up by it.
    QMessageBox box(icon, caption, text, QMessageBox::Ok, this);
    RunModal(box);
}

} // namespace quarn
