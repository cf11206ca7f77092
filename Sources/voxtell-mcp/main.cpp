// voxtell-mcp: the Model Context Protocol server that AI agents start as a child process.
// It meets the application only through files of the data folder and its preferences file.
#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("voxtell-mcp"));
    return 0;
}
