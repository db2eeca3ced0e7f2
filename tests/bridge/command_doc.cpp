// Keeps docs/commands.md in step with the command table: its reference section must name every
// entry of bridge::commandTable(), with its channel, in the table's order, and nothing else.
//
//   command_doc --print          prints the headings the reference section must hold
//   command_doc <commands.md>    exit 0 when the section matches; else lists the differences
#include "bridge/protocol.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdio>

namespace {

using posshell::bridge::CommandEntry;
using posshell::bridge::Step;

// The section of docs/commands.md that the table governs, and its headings.
const QString Section = QStringLiteral("## Command reference");

QString heading(const CommandEntry& e)
{
    switch (e.step) {
    case Step::ConsoleFirst:
    case Step::ConsoleGate:
    case Step::ConsoleSecond:
        return QStringLiteral("### console \"%1\"").arg(e.name);
    case Step::DialogContinue:
    case Step::DialogEnd:
        return QStringLiteral("### dialog \"%1\"").arg(e.name);
    case Step::DialogMember:
        return QStringLiteral("### dialog member \"%1\"").arg(e.name);
    case Step::DialogPanel:
        return QStringLiteral("### dialog panel");
    }
    return {};
}

QStringList expected()
{
    QStringList lines;
    for (const CommandEntry& e : posshell::bridge::commandTable())
        lines << heading(e);
    return lines;
}

// The reference section's command headings ("### console ..." / "### dialog ..."), in order.
QStringList documented(QTextStream& in)
{
    static const QRegularExpression command(QStringLiteral("^### (console|dialog)\\b"));
    QStringList lines;
    bool inside = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1String("## ")))
            inside = line == Section;
        else if (inside && command.match(line).hasMatch())
            lines << line;
    }
    return lines;
}

void print(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: command_doc --print | command_doc <commands.md>\n", stderr);
        return 2;
    }
    const QStringList want = expected();
    if (QString::fromLocal8Bit(argv[1]) == QLatin1String("--print")) {
        for (const QString& h : want)
            print(h);
        return 0;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    QTextStream in(&file);
    const QStringList have = documented(in);
    if (have == want)
        return 0;
    print(QStringLiteral("%1 of %2 does not follow the command table:")
              .arg(Section, file.fileName()));
    for (qsizetype i = 0; i < std::max(have.size(), want.size()); ++i) {
        const QString h = i < have.size() ? have[i] : QStringLiteral("(nothing)");
        const QString w = i < want.size() ? want[i] : QStringLiteral("(nothing)");
        if (h != w)
            print(QStringLiteral("  entry %1: the document has %2, the table %3")
                      .arg(i + 1)
                      .arg(h, w));
    }
    for (const QString& w : want) {
        if (!have.contains(w))
            print(QStringLiteral("  missing: ") + w);
    }
    for (const QString& h : have) {
        if (!want.contains(h))
            print(QStringLiteral("  not in the table: ") + h);
    }
    return 1;
}
