#pragma once
// The main window with its two modal seams replaced: file dialogs answer from
// a script and message boxes are recorded instead of shown. Everything here
// runs on the window's thread, which is the test's thread.

#include "emulator/EmulatedBox.h"
#include "link/Clock.h"
#include "ui/QuarnForVxUpdateOnlyDlg.h"

#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quarn::test {

struct SShownBox {
    QString text;
    QString caption;
    QMessageBox::Icon icon;
};

struct SFileQuestion {
    QString filter;
    QString defaultExt;
};

class CTestWindow final : public CQuarnForVxUpdateOnlyDlg {
public:
    using CQuarnForVxUpdateOnlyDlg::CQuarnForVxUpdateOnlyDlg;

    std::optional<QString> AskOpenFile(const QString& filter, const QString& defaultExt) override
    {
        m_questions.push_back({filter, defaultExt});
        if (m_onAsk)
            m_onAsk();
        // No answer left, or an empty one, is a cancelled dialog.
        if (m_answers.empty())
            return std::nullopt;
        const QString answer = m_answers.front();
        m_answers.pop_front();
        if (answer.isEmpty())
            return std::nullopt;
        return answer;
    }

    void ShowBox(const QString& text, const QString& caption, QMessageBox::Icon icon) override
    {
        m_boxes.push_back({text, caption, icon});
        if (m_onBox)
            m_onBox();
    }

    // Counts the window manager moves asked for; like the offscreen
    // platform, it has none unless `m_bSystemMoveWorks` is set.
    bool StartSystemMove() override
    {
        ++m_nSystemMoves;
        return m_bSystemMoveWorks;
    }

    // The real dialogs, for tests of the window's own modal handling.
    std::optional<QString> RealAskOpenFile(const QString& filter, const QString& ext)
    {
        return CQuarnForVxUpdateOnlyDlg::AskOpenFile(filter, ext);
    }
    void RealShowBox(const QString& text, const QString& caption, QMessageBox::Icon icon)
    {
        CQuarnForVxUpdateOnlyDlg::ShowBox(text, caption, icon);
    }

    std::deque<QString> m_answers;
    std::vector<SFileQuestion> m_questions;
    std::vector<SShownBox> m_boxes;
    std::function<void()> m_onAsk;
    std::function<void()> m_onBox;
    int m_nSystemMoves = 0;
    bool m_bSystemMoveWorks = false;
};

template <class T> T* Control(QWidget& window, const char* name)
{
    return window.findChild<T*>(QString::fromLatin1(name));
}

// The fixture of the suites that drive the whole window: an emulated box and
// the test window on it, on the real clock as in the program.
class CWindowRig {
protected:
    // A new box, unplugged unless `plugged`, and a window on it, not shown yet.
    void MakeWindow(SEmulatedBoxConfig config = {}, bool plugged = true)
    {
        m_pWindow.reset();
        m_pBox = std::make_unique<CEmulatedBox>(m_clock, config);
        if (!plugged)
            m_pBox->Unplug();
        m_pWindow = std::make_unique<CTestWindow>(*m_pBox, m_clock);
    }
    // The window first: its worker talks to the box until it ends.
    void CloseWindow()
    {
        m_pWindow.reset();
        m_pBox.reset();
    }
    CTestWindow& Window() { return *m_pWindow; }
    CEmulatedBox& Box() { return *m_pBox; }

    CRealClock m_clock;
    std::unique_ptr<CEmulatedBox> m_pBox;
    std::unique_ptr<CTestWindow> m_pWindow;
};

} // namespace quarn::test
