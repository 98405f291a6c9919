#include "SessionNotice.h"

void SessionNotice::set(Part part, const QString &text)
{
    if (SessionNotice::part(part) == text)
        return;
    if (text.isEmpty())
        parts_.erase(part);
    else
        parts_[part] = text;
    emit changed(this->text());
}

QString SessionNotice::part(Part part) const
{
    const auto it = parts_.find(part);
    return it == parts_.end() ? QString() : it->second;
}

QString SessionNotice::text() const
{
    QString joined;
    for (const auto &[part, text] : parts_) {
        if (!joined.isEmpty())
            joined += QStringLiteral("；");
        joined += text;
    }
    return joined;
}
