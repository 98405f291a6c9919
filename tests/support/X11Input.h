#pragma once

// Real input on the test's private X server: a window manager (openbox) and
// xdotool's mouse and keys, while the window goes on taking its events.

#include "Wait.h"

#include <QPoint>
#include <QProcess>
#include <QStringList>
#include <QWidget>

// A window manager for the test's private display, when none runs yet.
class WindowManager
{
public:
    WindowManager()
    {
        if (running())
            return;
        process_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        started_ = process_.waitForStarted(10000) && waitUntil([this] { return running(); }, 20000);
    }
    ~WindowManager()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(5000);
    }
    bool ready() const { return started_ || running(); }

private:
    // A window manager names itself on the root window.
    static bool running()
    {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"),
                    {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        return xprop.waitForFinished(5000) && xprop.exitCode() == 0 &&
               xprop.readAllStandardOutput().contains("window id");
    }

    QProcess process_;
    bool started_ = false;
};

// The one window manager of the test program, started when first wanted.
inline WindowManager &windowManager()
{
    static WindowManager wm;
    return wm;
}

// Runs xdotool with these arguments while the window goes on taking its events.
inline bool xdotool(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    if (!p.waitForStarted(5000))
        return false;
    if (!waitUntil([&] { return p.state() == QProcess::NotRunning; }, 20000))
        return false;
    settle(100); // the events xdotool made reach the window
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Moves the pointer there. (Not --sync: that waits for a motion, and there
// is none when the pointer is there already.)
inline bool moveTo(QWidget *widget, QPoint at)
{
    const QPoint global = widget->mapToGlobal(at);
    return xdotool(
        {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
}

inline bool clickAt(QWidget *widget, QPoint at)
{
    return moveTo(widget, at) && xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

inline bool click(QWidget *widget)
{
    return clickAt(widget, widget->rect().center());
}

inline bool type(const QString &text)
{
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
}

inline bool keys(const QStringList &names)
{
    return xdotool(
        QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")} +
        names);
}

inline bool hover(QWidget *widget)
{
    return moveTo(widget, widget->rect().center());
}
