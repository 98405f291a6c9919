#pragma once

#include "Center.h"
#include "StuckListener.h"
#include "Wait.h"

#include "../../src/platform/Application.h"
#include "../../src/platform/TcpClient.h"
#include "../../src/platform/Timer.h"
#include "../../src/widgets/ReceivePane.h"
#include "../../src/window/TForm1.h"

#include <QHostAddress>
#include <gtest/gtest.h>
#include <memory>

inline QString face(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

inline QColor groupColour(const TForm1 &form)
{
    return form.GroupBox1->palette().color(QPalette::Window);
}

inline QColor skyBlue()
{
    return QColor(166, 202, 240);
}

inline QColor silver()
{
    return QColor(192, 192, 192);
}

inline QByteArray login(const QByteArray &number)
{
    return QByteArray("\xFF\x0D\x09\x01", 4) + number;
}

// The real window, offscreen, pointed at a center of the test's own on
// loopback, with the long intervals shortened.
class FormFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Application::setTerminated(false);
        form = std::make_unique<TForm1>();
        form->Edit1->setText(QStringLiteral("127.0.0.1"));
        form->Edit2->setText(QString::number(center.port()));
        form->Timer2->setInterval(50);
        form->IdTCPClient1->setConnectTimeout(3000);
        form->show();
    }

    void TearDown() override
    {
        form.reset();
        Application::setTerminated(false);
    }

    // The one way tests connect: never anywhere but loopback.
    void clickConnect()
    {
        const QString host = form->Edit1->text();
        ASSERT_TRUE(QHostAddress(host).isLoopback() || host == QLatin1String("localhost"))
            << "tests connect to loopback only, not " << host.toStdString();
        form->Button1->click();
    }

    // The next connect goes to a listener that never answers, and gives up after limitMs.
    void aimAtSilentListener(const StuckListener &stuck, int limitMs)
    {
        form->Edit2->setText(QString::number(stuck.port()));
        form->IdTCPClient1->setConnectTimeout(limitMs);
    }

    // Leaves the center's index of the new connection in link.
    void connectAndLogIn()
    {
        const int next = center.connections();
        clickConnect();
        ASSERT_EQ(form->StaticText1->text(), face("已连接中心"));
        link = center.awaitConnection(next);
        ASSERT_GE(link, 0);
        ASSERT_TRUE(waitUntil([&] { return center.received(link).size() >= 15; }));
    }

    QString status() const { return form->StaticText1->text(); }
    QString shown() const { return form->RichEdit1->text(); }
    // Waits until the receive pane shows exactly text.
    bool shows(const QString &text, int limitMs = 5000)
    {
        return waitUntil([&] { return shown() == text; }, limitMs);
    }

    Center center;
    std::unique_ptr<TForm1> form;
    int link = -1; // the center's index of the connection connectAndLogIn made
};

// The same, connected and logged in to the center before each test.
class LoggedInFixture : public FormFixture
{
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        connectAndLogIn();
    }
};
