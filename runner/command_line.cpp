/*
 * Turns the raw argv bytes into text one argument at a time, keeping a failed one as an empty
 * entry so the later arguments hold their positions.
 */
#include "command_line.h"

#include <QStringDecoder>

namespace plenk::runner {

QString decodeArgument(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

#ifndef Q_OS_WIN
QStringList commandLineArguments(int argc, char **argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << decodeArgument(QByteArray(argv[i]));
    return arguments;
}
#endif

} // namespace plenk::runner
