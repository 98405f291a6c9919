#include "QtTranslations.h"

#include <QLocale>

#include <QCoreApplication>
#include <QLibraryInfo>

#include <cstring>

namespace {

struct Text
{
    const char *context;
    const char *source;
    const char *chinese;
};

// The same words Qt's own translations use, so that nothing changes when
// they are installed. A dozen menus' worth: a linear search is plenty.
constexpr Text kCommonTexts[] = {
    // The edit menu of the panes (QPlainTextEdit) and of the fields (QLineEdit).
    {"QWidgetTextControl", "&Undo", "撤消(&U)"},
    {"QWidgetTextControl", "&Redo", "重做(&R)"},
    {"QWidgetTextControl", "Cu&t", "剪切(&T)"},
    {"QWidgetTextControl", "&Copy", "复制(&C)"},
    {"QWidgetTextControl", "&Paste", "粘贴(&P)"},
    {"QWidgetTextControl", "Delete", "删除"},
    {"QWidgetTextControl", "Select All", "全选"},
    {"QWidgetTextControl", "Copy &Link Location", "复制链接地址(&L)"},
    {"QLineEdit", "&Undo", "撤消(&U)"},
    {"QLineEdit", "&Redo", "重做(&R)"},
    {"QLineEdit", "Cu&t", "剪切(&T)"},
    {"QLineEdit", "&Copy", "复制(&C)"},
    {"QLineEdit", "&Paste", "粘贴(&P)"},
    {"QLineEdit", "Delete", "删除"},
    {"QLineEdit", "Select All", "全选"},
    // The standard buttons of message boxes and dialogs.
    {"QPlatformTheme", "OK", "确定"},
    {"QPlatformTheme", "Save", "保存"},
    {"QPlatformTheme", "Save All", "全部保存"},
    {"QPlatformTheme", "Open", "打开"},
    {"QPlatformTheme", "&Yes", "是(&Y)"},
    {"QPlatformTheme", "Yes to &All", "全是(&A)"},
    {"QPlatformTheme", "&No", "否(&N)"},
    {"QPlatformTheme", "N&o to All", "全否(&O)"},
    {"QPlatformTheme", "Abort", "中止"},
    {"QPlatformTheme", "Retry", "重试"},
    {"QPlatformTheme", "Ignore", "忽略"},
    {"QPlatformTheme", "Close", "关闭"},
    {"QPlatformTheme", "Cancel", "取消"},
    {"QPlatformTheme", "Discard", "丢弃"},
    {"QPlatformTheme", "Help", "帮助"},
    {"QPlatformTheme", "Apply", "应用"},
    {"QPlatformTheme", "Reset", "重置"},
    {"QPlatformTheme", "Restore Defaults", "恢复默认值"},
    // The file dialog's kind of a folder.
    {"QAbstractFileIconProvider", "Folder", "文件夹"},
    // The same on Windows, where Qt names it as Explorer does.
    {"QAbstractFileIconProvider", "File Folder", "文件夹"},
    {"QMessageBox", "Show Details...", "显示详情..."},
    {"QMessageBox", "Hide Details...", "隐藏详情..."},
    // The same buttons where the desktop is GNOME's.
    {"QGnomeTheme", "&OK", "确定(&O)"},
    {"QGnomeTheme", "&Save", "保存(&S)"},
    {"QGnomeTheme", "&Cancel", "取消(&C)"},
    {"QGnomeTheme", "&Close", "关闭(&C)"},
    {"QGnomeTheme", "Close without Saving", "关闭且不保存"},
    // The context menu of the panes' scroll bars.
    {"QScrollBar", "Scroll here", "滚动至此"},
    {"QScrollBar", "Top", "顶端"},
    {"QScrollBar", "Bottom", "底部"},
    {"QScrollBar", "Left edge", "左边缘"},
    {"QScrollBar", "Right edge", "右边缘"},
    {"QScrollBar", "Page up", "向上翻页"},
    {"QScrollBar", "Page down", "向下翻页"},
    {"QScrollBar", "Page left", "向左翻页"},
    {"QScrollBar", "Page right", "向右翻页"},
    {"QScrollBar", "Scroll up", "向上滚动"},
    {"QScrollBar", "Scroll down", "向下滚动"},
    {"QScrollBar", "Scroll left", "向左滚动"},
    {"QScrollBar", "Scroll right", "向右滚动"},
};

} // namespace

QString QtTranslations::CommonTexts::translate(const char *context, const char *sourceText,
                                               const char *disambiguation, int n) const
{
    Q_UNUSED(disambiguation);
    Q_UNUSED(n);
    if (!context || !sourceText)
        return {};
    for (const Text &text : kCommonTexts) {
        if (std::strcmp(text.context, context) == 0 && std::strcmp(text.source, sourceText) == 0)
            return QString::fromUtf8(text.chinese);
    }
    return {};
}

QString QtTranslations::qtFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

QtTranslations::QtTranslations() : QtTranslations(qtFolder()) {}

QtTranslations::QtTranslations(const QString &folder)
{
    // The kinds of file in the file dialog ("JSON 文档") follow the default
    // locale, not the translators.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // The translator installed last is asked first: Qt's own, then ours.
    QCoreApplication::installTranslator(&common_);
    qtLoaded_ = qt_.load(QStringLiteral("qtbase_zh_CN"), folder);
    if (qtLoaded_)
        QCoreApplication::installTranslator(&qt_);
}

QtTranslations::~QtTranslations()
{
    QCoreApplication::removeTranslator(&qt_);
    QCoreApplication::removeTranslator(&common_);
    QLocale::setDefault(previousLocale_);
}
