#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>

// Qt's own texts in Simplified Chinese, like the rest of the window: the
// standard context menus of the panes and fields, the buttons of message
// boxes, the file dialog and Qt's error reasons. They come from Qt's own
// translations (qtbase_zh_CN.qm, in Debian's qt6-translations-l10n). Where
// those are missing, a few texts of our own still cover what the operator
// meets most: the edit menus of the panes and fields and the standard buttons.
// Installed for as long as the object lives.
class QtTranslations
{
public:
    // Qt's translations from its own folder.
    QtTranslations();
    // From folder instead (a folder without them leaves only our own texts).
    explicit QtTranslations(const QString &folder);
    ~QtTranslations();

    QtTranslations(const QtTranslations &) = delete;
    QtTranslations &operator=(const QtTranslations &) = delete;

    // True when Qt's own translations were found and are in use.
    bool qtLoaded() const { return qtLoaded_; }

    static QString qtFolder();

private:
    class CommonTexts : public QTranslator
    {
    public:
        QString translate(const char *context, const char *sourceText,
                          const char *disambiguation = nullptr, int n = -1) const override;
        bool isEmpty() const override { return false; }
    };

    QLocale previousLocale_; // the default before, back when the object goes
    CommonTexts common_;
    QTranslator qt_;
    bool qtLoaded_ = false;
};
