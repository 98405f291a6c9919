#pragma once

#include "../frames/FrameTemplate.h"

#include <QByteArray>
#include <QString>
#include <functional>

// Where the tools' frames go: the window's one send path (its link state,
// queued-send rules and record), and what a template needs to know about
// this terminal.
struct SendPort
{
    // False when nothing went out.
    std::function<bool(const QByteArray &bytes, const QString &origin)> send;
    std::function<TemplateContext()> context;
};

// "第 N 个字符：…", the way every tool shows a refused line.
QString describeError(const TemplateError &error);
