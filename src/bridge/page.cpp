#include "bridge/page.h"

#include "bridge/textops.h"

namespace posshell::bridge {

void Page::sendResultToPage(const QString& tmpl, const QString& placeholder, const QString& value,
                            const QString& variable)
{
    const QString name = variable.isEmpty() ? DefaultVariable : variable;
    // The declaration goes with the first chunk: a short answer, the usual one, is then two
    // scripts instead of three, and every script handed over is a step of the round trip.
    QString declaration = QStringLiteral("var ") + name + QStringLiteral("=\"\";");
    if (value.isEmpty())
        runPageScript(declaration);
    qsizetype pos = 0;
    while (pos < value.size()) {
        qsizetype len = qMin<qsizetype>(ChunkSize, value.size() - pos);
        // Never end a chunk between the two halves of a surrogate pair.
        if (pos + len < value.size() && len > 1 && value.at(pos + len - 1).isHighSurrogate())
            --len;
        QString chunk = escapeForScript(value.mid(pos, len));
        processPendingEvents();
        runPageScript(declaration + name + QStringLiteral("+=\"") + chunk + QStringLiteral("\";"));
        declaration.clear();
        pos += len;
    }
    runPageScript(replaceAll(tmpl, placeholder, name));
}

} // namespace posshell::bridge
