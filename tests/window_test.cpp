/*
 * Holds the main window to literal values: captions, start state, control geometry, behavior on
 * resizing, tab order and the names a screen reader gets. The tests work on the fixture's form,
 * while the start state is read from a second TForm1 that the fixture has not touched. Positions
 * are written for a client area of 566 by 461 with the foot bar added below, so the resize tests
 * reason in differences from that size. Tests that resize or move focus first wait for the window
 * to follow, since layout and activation arrive through the event loop.
 */
#include "support/FormFixture.h"

#include "../src/sessionview/FootBar.h"

#include <QAccessible>
#include <QKeyEvent>

namespace {

class WindowTest : public FormFixture
{
};

TEST_F(WindowTest, CaptionsAndDefaults)
{
    EXPECT_EQ(form->windowTitle(), face("Velkor终端模拟"));
    const std::vector<std::pair<QAbstractButton *, const char *>> buttons = {
        {form->Button1, "连接中心"},
        {form->Button2, "发送数据"},
        {form->Button3, "断开连接"},
        {form->Button4, "清除接收"},
        {form->Button5, "关闭程序"},
        {form->Button6, "清除发送"},
        {form->SpeedButton1, " 应答更新成功 "},
        {form->SpeedButton2, " 应答更新失败 "},
        {form->dxchk, "断线自动连接"},
        {form->xschk, "16进制显示"},
        {form->fschk, "16进制发送"},
    };
    for (const auto &[button, text] : buttons)
        EXPECT_EQ(button->text(), face(text)) << button->objectName().toStdString();
    const std::vector<std::pair<QGroupBox *, const char *>> groups = {
        {form->GroupBox1, "连接中心"}, {form->GroupBox2, "操作"},    {form->GroupBox3, "接收数据"},
        {form->GroupBox4, "发送数据"}, {form->GroupBox5, "LED测试"},
    };
    for (const auto &[group, text] : groups)
        EXPECT_EQ(group->title(), face(text));
    EXPECT_EQ(form->StaticText5->text(), face("设备编号"));
    EXPECT_EQ(form->StaticText3->text(), face("中心IP"));
    EXPECT_EQ(form->StaticText4->text(), face("中心端口"));
    EXPECT_TRUE(form->SpeedButton1->font().underline());
    EXPECT_TRUE(form->SpeedButton1->autoRaise());
}

TEST_F(WindowTest, StartsUnconnectedWithItsDefaults)
{
    // A fresh window, not the fixture's, which points at the test center.
    TForm1 fresh;
    // The address is checked by kind, not by value. Text that does not parse as an address has no
    // IPv4 protocol, so an empty or malformed default fails here too.
    const QHostAddress address(fresh.Edit1->text());
    EXPECT_EQ(address.protocol(), QAbstractSocket::IPv4Protocol);
    EXPECT_FALSE(address.isLoopback());
    EXPECT_TRUE(fresh.Edit1->text().startsWith(QLatin1String("192.168.")));
    EXPECT_EQ(fresh.Edit2->text(), QStringLiteral("2881"));
    EXPECT_EQ(fresh.Edit3->text(), QStringLiteral("12345678910"));
    EXPECT_EQ(fresh.StaticText1->text(), face("未连接中心"));
    EXPECT_EQ(fresh.StaticText1->palette().color(QPalette::WindowText), QColor(128, 0, 0));
    // Equal Window colors mean the connection band starts without a background color of its own.
    EXPECT_EQ(fresh.GroupBox1->palette().color(QPalette::Window),
              fresh.palette().color(QPalette::Window));
    for (QCheckBox *box : {fresh.dxchk, fresh.xschk, fresh.fschk})
        EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(fresh.Timer1->enabled());
    EXPECT_FALSE(fresh.Timer2->enabled());
    EXPECT_EQ(fresh.Timer1->interval(), 10);
    EXPECT_EQ(fresh.Timer2->interval(), 20000);
    EXPECT_EQ(fresh.IdTCPClient1->connectTimeout(), 120000);
    EXPECT_FALSE(fresh.IdTCPClient1->isConnected());
    EXPECT_TRUE(fresh.RichEdit1->text().isEmpty());
    EXPECT_FALSE(fresh.RichEdit1->isReadOnly());
    EXPECT_FALSE(fresh.RichEdit2->isReadOnly());
}

TEST_F(WindowTest, ControlsSitWhereDesigned)
{
    // A control and its expected x, y, width and height. QWidget::geometry() is relative to the
    // parent, so similar coordinates in the table can be different places on the window.
    struct Place
    {
        QWidget *widget;
        QRect rect;
    };
    const std::vector<Place> places = {
        {form->Edit3, {72, 14, 241, 21}},       {form->Edit1, {72, 38, 113, 21}},
        {form->Edit2, {264, 38, 49, 21}},       {form->StaticText1, {16, 72, 64, 17}},
        {form->Button1, {110, 68, 75, 25}},     {form->dxchk, {208, 72, 105, 17}},
        {form->GroupBox5, {398, 15, 166, 80}},  {form->SpeedButton1, {53, 16, 89, 22}},
        {form->SpeedButton2, {53, 40, 89, 22}}, {form->xschk, {8, 5, 89, 17}},
        {form->Button4, {110, 3, 75, 25}},      {form->fschk, {8, 19, 97, 17}},
        {form->Button2, {110, 15, 75, 25}},     {form->Button6, {198, 15, 75, 25}},
        {form->Button3, {336, 15, 75, 25}},     {form->Button5, {422, 15, 75, 25}},
    };
    for (const Place &p : places)
        EXPECT_EQ(p.widget->geometry(), p.rect) << p.widget->objectName().toStdString();
    // The designed client area, and the foot bar below it.
    EXPECT_EQ(form->size(), QSize(566, 461 + FootBar::kHeight));
    EXPECT_EQ(form->FootBar1->geometry(), QRect(0, 461, 566, FootBar::kHeight));
    // The button band ends where the foot bar begins: 461 - 48 = 413 is its top, 461 its bottom.
    EXPECT_EQ(form->GroupBox2->geometry(), QRect(0, 461 - 48, 566, 48));
    EXPECT_EQ(form->GroupBox1->height(), 97);
    EXPECT_EQ(form->GroupBox2->height(), 48);
    EXPECT_EQ(form->GroupBox4->height(), 101);
    EXPECT_EQ(form->Splitter1->handleWidth(), 3);
}

TEST_F(WindowTest, ResizingGrowsTheReceiveBandOnly)
{
    // The heights before the resize are the baseline for the growth measured below.
    const int sendHeight = form->GroupBox4->height();
    const int receiveHeight = form->GroupBox3->height();
    // The client area grows from 461 to 600. All 139 extra pixels must go to the receive band,
    // while the other bands keep their heights.
    form->resize(800, 600 + FootBar::kHeight);
    ASSERT_TRUE(waitUntil([&] { return form->GroupBox1->width() == 800; }));
    EXPECT_EQ(form->GroupBox3->height(), receiveHeight + 139);
    EXPECT_EQ(form->FootBar1->geometry(), QRect(0, 600, 800, FootBar::kHeight));
    EXPECT_EQ(form->GroupBox4->height(), sendHeight);
    EXPECT_EQ(form->GroupBox1->height(), 97);
    EXPECT_EQ(form->GroupBox2->height(), 48);
    // The LED group follows the right edge with a gap of 2: x is 632 here and 566 - 2 - 166 = 398
    // at the designed width.
    EXPECT_EQ(form->GroupBox5->geometry(), QRect(800 - 2 - 166, 15, 166, 80));
    // The buttons do not follow: Button5 keeps its designed position at any extra width.
    EXPECT_EQ(form->Button5->pos(), QPoint(422, 15));
}

TEST_F(WindowTest, NarrowestWindowKeepsTheLedGroupClearOfTheFields)
{
    const QList<QWidget *> fields = {form->Edit1, form->Edit2,   form->Edit3,
                                     form->dxchk, form->Button1, form->Bevel1};
    // Two widths below the designed 566, then 0 for as narrow as the window will go. It may stop
    // shrinking earlier, so the wait compares the band with the form's actual width, not with the
    // one asked for.
    for (const int asked : {335, 560, 0}) {
        SCOPED_TRACE(asked);
        form->resize(asked, 461);
        ASSERT_TRUE(waitUntil([&] { return form->GroupBox1->width() == form->width(); }));
        const QRect led = form->GroupBox5->geometry();
        // QRect::right() is x + width - 1, so a gap of 2 shows as width - 3: at 566, 398 + 166 - 1
        // = 563.
        EXPECT_EQ(led.right(), form->GroupBox1->width() - 3); // still at the right edge
        for (const QWidget *field : fields)
            EXPECT_FALSE(led.intersects(field->geometry())) << field->objectName().toStdString();
        // Nothing in the button band is cut off either.
        EXPECT_LE(form->Button5->geometry().right(), form->GroupBox2->width());
    }
}

TEST_F(WindowTest, TabVisitsTheControlsInOrder)
{
    form->activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, and the lines
    // below dereference it.
    ASSERT_TRUE(waitUntil([&] { return form->isActiveWindow(); }));
    form->Button1->setFocus();
    QStringList visited{QApplication::focusWidget()->objectName()};
    // There are 14 stops, so 14 presses must come back round to Button1 and give 15 names.
    for (int i = 0; i < 14; ++i) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        // The key goes straight to whichever widget has the focus. A text pane that kept Tab as
        // input would show up as its name twice in a row.
        QApplication::sendEvent(QApplication::focusWidget(), &tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited.join(' ').toStdString(),
              "Button1 Edit1 Edit2 Edit3 dxchk Button5 Button2 Button3 fschk Button6 "
              "RichEdit1 Button4 xschk RichEdit2 Button1");
}

} // namespace

namespace {

// A screen reader names each field of the connection band by its label, not
// all three by the band's title.
TEST_F(WindowTest, TheConnectionFieldsAreNamedByTheirLabels)
{
    const std::vector<std::pair<QLineEdit *, const char *>> fields = {
        {form->Edit3, "设备编号"}, {form->Edit1, "中心IP"}, {form->Edit2, "中心端口"}};
    for (const auto &[field, name] : fields) {
        // Qt owns the returned interface and caches it, so it is not deleted here.
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(field);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(QAccessible::Name), face(name)) << field->objectName().toStdString();
        EXPECT_EQ(a->role(), QAccessible::EditableText);
    }
}

} // namespace
