// Prints the golden table of the code page 936 conversion (cp936-golden.txt
// is its output on Linux), or with "decode LL" / "encode HH" one block's lines.
#include "Cp936Table.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QStringList lines;
    if (args.size() == 2 && args[0] == QLatin1String("decode"))
        lines = Cp936Table::decodeBlock(args[1].toInt(nullptr, 16));
    else if (args.size() == 2 && args[0] == QLatin1String("encode"))
        lines = Cp936Table::encodeBlock(args[1].toInt(nullptr, 16));
    else if (args.isEmpty())
        lines = Cp936Table::digests();
    else {
        QTextStream(stderr) << "usage: cp936_table [decode LL | encode HH]\n";
        return 2;
    }
    QTextStream out(stdout);
    for (const QString &line : lines)
        out << line << '\n';
    return 0;
}
